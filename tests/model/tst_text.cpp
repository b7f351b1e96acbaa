/*
 * Checks cutting a string to a bound counted in UTF-16 units, with an ellipsis added when
 * something was cut. Each row supplies a text, a bound and the expected result, which the test
 * function compares.
 */
#include "model/Text.h"

#include <QTest>

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Cutting never splits what a person sees as one character, and never a surrogate pair.
    void bounded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "abc" << 3 << "abc";
        QTest::newRow("cut") << "abcdef" << 3 << "abc…";
        QTest::newRow("emoji across the cut") << "ab😀cd" << 3 << "ab…";
        QTest::newRow("emoji before the cut") << "ab😀cd" << 4 << "ab😀…";
        // The accent is the fourth unit, so a cut at 3 would part it from its e; the e goes too.
        QTest::newRow("accent across the cut") << "abe\u0301f" << 3 << "ab…";
        QTest::newRow("one character longer than the bound")
            << "a\u0301\u0301\u0301\u0301\u0301" << 4 << "a\u0301\u0301\u0301…";
        QTest::newRow("nothing kept") << "abc" << 0 << "…";
    }
    void bounded() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(Text::bounded(text, max), expected);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
