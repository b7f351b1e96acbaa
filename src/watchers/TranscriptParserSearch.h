#pragma once

#include <QByteArrayView>

#include <functional>

// Plain byte searches over raw transcript lines, fast enough that a line which holds no needle costs
// little more than reading it.
namespace TranscriptSearch {

// A fixed byte string. Two of its bytes, at anchorA and anchorB, screen candidate positions before a
// full compare; picking rare bytes keeps the screen tight.
struct Needle {
    const char* bytes;
    int length;
    int anchorA;
    int anchorB;
    // When set, a match counts only if this accepts the bytes from the match to the end of the text.
    bool (*accept)(QByteArrayView rest) = nullptr;
};

// Where a needle occurs first and last, -1 when it does not.
struct Hit {
    qsizetype first = -1;
    qsizetype last = -1;
};

// One pass over the text for several needles at once; hits[k] is filled for needles[k].
void scan(QByteArrayView haystack, const Needle* needles, int count, Hit* hits);

// The same over every line of `region`, which ends with a line feed, in one pass that also finds the
// line feeds. onLine gets each line's start and end (its line feed) and the hits inside it, all as
// positions in region. Up to `readable` bytes from the region's start may be read.
void scanLines(QByteArrayView region, qsizetype readable, const Needle* needles, int count,
               const std::function<void(qsizetype, qsizetype, const Hit*)>& onLine);

// Position of the first occurrence, or -1.
qsizetype find(QByteArrayView haystack, const Needle& needle);
inline bool contains(QByteArrayView haystack, const Needle& needle) {
    return find(haystack, needle) >= 0;
}

// The two needles whose absence proves that a JSON text holds no string equal to "assistant": the
// string quoted, and an escaped letter of it (\u00XX). Without either no record in it is of that type.
extern const Needle assistantString;
extern const Needle assistantLetterEscape;

} // namespace TranscriptSearch
