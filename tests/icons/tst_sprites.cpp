#include "icons/IconSettings.h"
#include "icons/Sprites.h"

#include <QtTest>

class TstSprites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogueOrderAndNames() {
        const QStringList expected{"crab", "robot", "ghost", "octopus", "cat",  "rocket",
                                   "owl",  "frog",  "slime", "bee",     "jelly"};
        QCOMPARE(Sprites::order(), expected);
        QCOMPARE(Sprites::frames().size(), 11);
        QCOMPARE(Sprites::names().size(), 11);
        for (const QString& key : expected) {
            QVERIFY2(Sprites::frames().contains(key), qPrintable(key));
            QCOMPARE(Sprites::names().value(key), key.left(1).toUpper() + key.mid(1));
        }
        // The mix rule and the picker walk the shapes, then the creatures.
        QCOMPARE(IconSettings::iconOrder(), IconSettings::shapes() + expected);
    }

    void frameShape_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("pink");
        QTest::addColumn<bool>("amber");
        QTest::newRow("crab") << "crab" << 9 << false << false;
        QTest::newRow("robot") << "robot" << 10 << false << true;
        QTest::newRow("ghost") << "ghost" << 9 << true << false;
        QTest::newRow("octopus") << "octopus" << 8 << true << false;
        QTest::newRow("cat") << "cat" << 9 << true << false;
        QTest::newRow("rocket") << "rocket" << 10 << false << true;
        QTest::newRow("owl") << "owl" << 9 << false << true;
        QTest::newRow("frog") << "frog" << 8 << true << false;
        QTest::newRow("slime") << "slime" << 9 << true << false;
        QTest::newRow("bee") << "bee" << 10 << false << false;
        QTest::newRow("jelly") << "jelly" << 8 << true << false;
    }

    // Both frames: the listed height, 13 cells a row, legend characters only, pink and amber only
    // where they belong, eyes a blink can close, and a second frame that actually moves.
    void frameShape() {
        QFETCH(QString, key);
        QFETCH(int, rows);
        QFETCH(bool, pink);
        QFETCH(bool, amber);
        const Sprites::FramePair& pair = Sprites::frames().value(key);
        QVERIFY(pair[0] != pair[1]);
        for (int f = 0; f < 2; ++f) {
            const Sprites::Frame& frame = pair[f];
            QCOMPARE(frame.size(), rows);
            const QString all = frame.join(QString());
            for (const QString& row : frame) {
                QCOMPARE(row.size(), 13);
                for (QChar c : row)
                    QVERIFY2(QStringLiteral(".Xhdwopf").contains(c), qPrintable(row));
            }
            QCOMPARE(all.contains('p'), pink);
            // The robot's antenna glows only in the first frame.
            QCOMPARE(all.contains('f'), amber && !(key == "robot" && f == 1));
            bool eye = false;
            for (int r = 0; r < rows; ++r) {
                eye = eye || frame[r].contains("wo") || frame[r].contains("ow");
                for (int c = 0; r + 1 < rows && c < 13; ++c)
                    eye = eye || (key == "rocket" && frame[r][c] == 'w' && frame[r + 1][c] == 'o');
            }
            QVERIFY2(eye, qPrintable(QStringLiteral("%1 frame %2 has no eye").arg(key).arg(f)));
        }
    }

    // The menu-bar image is cut from the robot's first frame: a 13 by 10 silhouette whose antenna
    // tip glows, then turns to a highlight.
    void robotAntenna() {
        const Sprites::FramePair& robot = Sprites::frames().value("robot");
        const int tip = robot[0][0].indexOf('f');
        QVERIFY(tip >= 0);
        QCOMPARE(robot[1][0][tip], QChar('h'));
        QVERIFY(robot[0].join(QString()).contains("www"));
    }
};

QTEST_GUILESS_MAIN(TstSprites)
#include "tst_sprites.moc"
