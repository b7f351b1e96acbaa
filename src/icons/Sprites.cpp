/*
 * Keeps the pixel creatures as rows of text in one constant table and hands them out in three
 * read-only shapes: a list of keys, a hash from key to display name and a hash from key to the two
 * frames. The three are built from the same table, so a creature added there turns up in all of
 * them. Each is built on its first call, and later calls return a reference to the same object.
 * The accessors need no call order, because they reach the table through a function that builds it
 * on demand.
 */
#include "icons/Sprites.h"

// Cell legend: "." empty, "X" body colour, "h" highlight, "d" shade, "w" white, "o" dark,
// "p" pink, "f" amber glow. Eyes are "w" beside "o" (the rocket's window "w" above "o") so a blink
// can close them.
namespace Sprites {
namespace {
// Key and name stay plain C strings here and become QStrings when the accessors build their
// containers. The frame rows become QStrings as soon as the table is built.
struct Entry {
    // Must be unique: with a repeated key the two hashes would keep the later entry, while order()
    // would list the key twice. The keys are plain ASCII, so the Latin-1 conversion is exact.
    const char* key;
    const char* name;
    // The two poses of a creature match in height, but creatures differ: the octopus has 8 rows,
    // the crab 9 and the robot 10. Code that lays out a sprite has to take the height from the
    // frame itself.
    FramePair frames;
};

// The table is a local static, so it is built once, at the first call, and concurrent first calls
// wait for that. The 11 stands both in the return type and in the static: a twelfth entry does not
// compile until both are raised. Removing an entry without lowering them does compile, but leaves
// a last entry with a null key, which order() would then list as an empty key.
const std::array<Entry, 11>& catalogue() {
    // Blank rows and dots belong to a pose. The slime has one blank row on top in its first frame
    // and three in its second, so it squashes downward while both frames stay 9 rows tall;
    // trimming the blanks would change the height and shift the drawing.
    static const std::array<Entry, 11> entries{{
        {"crab",
         "Crab",
         {Frame{
              ".X.X.....X.X.",
              ".XXX.....XXX.",
              "..X.......X..",
              "..X.hhhhh.X..",
              "..XXwoXwoXX..",
              "...XXXXXXX...",
              "...ddddddd...",
              "..X.X...X.X..",
              ".X..X...X..X.",
          },
          Frame{
              "X...X...X...X",
              ".XXX.....XXX.",
              "..X.......X..",
              "..X.hhhhh.X..",
              "..XXwoXwoXX..",
              "...XXXXXXX...",
              "...ddddddd...",
              "...X.X.X.X...",
              "..X..X.X..X..",
          }}},
        {"robot",
         "Robot",
         {Frame{
              "......f......",
              "......X......",
              "...hhhhhhh...",
              "...XwoXwoX...",
              "...XXXXXXX...",
              "...XwwwwwX...",
              "...ddddddd...",
              ".XXXXXXXXXXX.",
              ".X..XXXXX..X.",
              "....XX.XX....",
          },
          Frame{
              "......h......",
              "......X......",
              "...hhhhhhh...",
              "...XwoXwoX...",
              "...XXXXXXX...",
              "...XwXwXwX...",
              "X..ddddddd..X",
              ".XXXXXXXXXXX.",
              "....XXXXX....",
              "...XX...XX...",
          }}},
        {"ghost",
         "Ghost",
         {Frame{
              "....XXXXX....",
              "..XXhhhhhXX..",
              ".XXXXXXXXXXX.",
              ".XXwwXXXwwXX.",
              ".XXwoXXXwoXX.",
              ".XpXXXXXXXpX.",
              ".XXXXXXXXXXX.",
              ".XXXXXXXXXXX.",
              ".X.XX.XX.XX..",
          },
          Frame{
              "....XXXXX....",
              "..XXhhhhhXX..",
              ".XXXXXXXXXXX.",
              ".XXwwXXXwwXX.",
              ".XXwoXXXwoXX.",
              ".XpXXXXXXXpX.",
              ".XXXXXXXXXXX.",
              ".XXXXXXXXXXX.",
              "..XX.XX.XX.X.",
          }}},
        {"octopus",
         "Octopus",
         {Frame{
              "....XXXXX....",
              "...XhhhhhX...",
              "..XXwoXwoXX..",
              "..XpXXXXXpX..",
              "..XXXXXXXXX..",
              "..X.X.X.X.X..",
              ".X..X.X.X..X.",
              "X..X.....X..X",
          },
          Frame{
              "....XXXXX....",
              "...XhhhhhX...",
              "..XXwoXwoXX..",
              "..XpXXXXXpX..",
              "..XXXXXXXXX..",
              "..X.X.X.X.X..",
              "..X.X.X.X.X..",
              "...X.X.X.X...",
          }}},
        {"cat",
         "Cat",
         {Frame{
              ".X.....X.....",
              ".XX...XX.....",
              ".XhhhhhX.....",
              ".XwoXwoX.....",
              ".XXXpXXX.....",
              "..XXXXX....X.",
              ".XXXXXXX...X.",
              ".XXXXXXX..X..",
              ".XdXXXdXXX...",
          },
          Frame{
              ".X.....X.....",
              ".XX...XX.....",
              ".XhhhhhX.....",
              ".XwoXwoX.....",
              ".XXXpXXX.....",
              "..XXXXX......",
              ".XXXXXXX....X",
              ".XXXXXXX..XX.",
              ".dXXXXXdXX...",
          }}},
        {"rocket",
         "Rocket",
         {Frame{
              "......X......",
              ".....XhX.....",
              ".....XXX.....",
              "....XXwXX....",
              "....XXoXX....",
              "....XXXXX....",
              "...XXXXXXX...",
              "..XX.ddd.XX..",
              ".....fff.....",
              "......f......",
          },
          Frame{
              "......X......",
              ".....XhX.....",
              ".....XXX.....",
              "....XXwXX....",
              "....XXoXX....",
              "....XXXXX....",
              "...XXXXXXX...",
              "..XX.ddd.XX..",
              "....fffff....",
              ".....f.f.....",
          }}},
        {"owl",
         "Owl",
         {Frame{
              "..X.......X..",
              "..XXXXXXXXX..",
              "..XwwwXwwwX..",
              "..XwowXwowX..",
              "..XXXXfXXXX..",
              "..dXXXXXXXd..",
              "..dXhXhXhXd..",
              "...dXXXXXd...",
              "....ff.ff....",
          },
          Frame{
              "..X.......X..",
              "..XXXXXXXXX..",
              "..XwwwXwwwX..",
              "..XwowXwowX..",
              "..XXXXfXXXX..",
              ".ddXXXXXXXdd.",
              "dd.XhXhXhX.dd",
              "...XXXXXXX...",
              "....ff.ff....",
          }}},
        {"frog",
         "Frog",
         {Frame{
              "..XXX...XXX..",
              "..XwoX.XwoX..",
              ".XXXXXXXXXXX.",
              ".XhhhhhhhhhX.",
              ".XpooooooopX.",
              ".XXXXXXXXXXX.",
              ".XX.XXXXX.XX.",
              "XXX.......XXX",
          },
          Frame{
              "..XXX...XXX..",
              "..XwoX.XwoX..",
              ".XXXXXXXXXXX.",
              ".XhhhhhhhhhX.",
              ".XpooooooopX.",
              ".XXXXXXXXXXX.",
              "XXX.XXXXX.XXX",
              "X...........X",
          }}},
        {"slime",
         "Slime",
         {Frame{
              ".............",
              "......X......",
              "....XXhXX....",
              "...XXhXXXX...",
              "..XXwoXwoXX..",
              "..XXXXpXXXX..",
              "..XXXXXXXXX..",
              ".XXXXXXXXXXX.",
              ".ddddddddddd.",
          },
          Frame{
              ".............",
              ".............",
              ".............",
              ".....XhX.....",
              "..XXhXXXXXX..",
              ".XXXwoXwoXXX.",
              ".XXXXXpXXXXX.",
              "XXXXXXXXXXXXX",
              "ddddddddddddd",
          }}},
        {"bee",
         "Bee",
         {Frame{
              "...ww...ww...",
              "..wwww.wwww..",
              "...ww...ww...",
              "....XXXXX....",
              "...XwoXwoX...",
              "...XXXXXXX...",
              "...ooooooo...",
              "...XXXXXXX...",
              "....ooooo....",
              "......o......",
          },
          Frame{
              "ww.........ww",
              ".www.....www.",
              "..ww.....ww..",
              "....XXXXX....",
              "...XwoXwoX...",
              "...XXXXXXX...",
              "...ooooooo...",
              "...XXXXXXX...",
              "....ooooo....",
              "......o......",
          }}},
        {"jelly",
         "Jelly",
         {Frame{
              "....XXXXX....",
              "..XXhhhhhXX..",
              ".XXXwoXwoXXX.",
              ".XpXXXXXXXpX.",
              ".ddddddddddd.",
              "..X..X.X..X..",
              "...X.X.X.X...",
              "..X..X.X..X..",
          },
          Frame{
              "....XXXXX....",
              "..XXhhhhhXX..",
              ".XXXwoXwoXXX.",
              ".XpXXXXXXXpX.",
              ".ddddddddddd.",
              "..X..X.X..X..",
              ".X..X...X..X.",
              "..X..X.X..X..",
          }}},
    }};
    return entries;
}
} // namespace

// Follows the table, from crab to jelly. QHash promises no order, so a list of creatures shown to
// the user needs its keys from here rather than from names() or frames().
const QStringList& order() {
    // The lambda runs once, while the static is initialised. It calls catalogue() inside, so the
    // table is complete before this list is and is destroyed after it.
    static const QStringList keys = [] {
        QStringList out;
        for (const Entry& e : catalogue())
            out.append(QString::fromLatin1(e.key));
        return out;
    }();
    return keys;
}

// Holds the same keys as order(), so a key taken from there is found here. For an unknown key
// value() gives an empty string, not the key itself.
const QHash<QString, QString>& names() {
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> out;
        for (const Entry& e : catalogue())
            out.insert(QString::fromLatin1(e.key), QString::fromLatin1(e.name));
        return out;
    }();
    return map;
}

// Test an unknown key with contains(): value() would answer with a pair of empty frames, which
// have no rows to measure or draw.
const QHash<QString, FramePair>& frames() {
    static const QHash<QString, FramePair> map = [] {
        QHash<QString, FramePair> out;
        // QStringList is implicitly shared, so copying a pair into the hash copies two list
        // handles, not the rows.
        for (const Entry& e : catalogue())
            out.insert(QString::fromLatin1(e.key), e.frames);
        return out;
    }();
    return map;
}
} // namespace Sprites
