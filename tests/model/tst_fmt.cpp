/*
 * Pins down the short texts for ages and token counts and the colours of the palette, row by row.
 * The set-up runs once before the tests and changes the default locale of the whole process, so
 * the token rows with decimals also show that the point stays a point. Colours are compared by
 * their hex names.
 */
#include "model/Fmt.h"
#include "model/Palette.h"

#include <QLocale>
#include <QtTest>

class TestFmt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A locale with a decimal comma: the texts must not follow it.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void ago_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -5.0 << "0s";
        QTest::newRow("zero") << 0.0 << "0s";
        QTest::newRow("fraction truncates") << 59.9 << "59s";
        QTest::newRow("one minute") << 60.0 << "1m";
        QTest::newRow("last minute") << 3599.0 << "59m";
        QTest::newRow("one hour") << 3600.0 << "1h";
        // Hours run on to 47, and days begin at 48 hours, which is 172800 seconds.
        QTest::newRow("last hour") << 172799.0 << "47h";
        QTest::newRow("two days") << 172800.0 << "2d";
        QTest::newRow("not a number") << std::nan("") << "0s";
        // The seconds are held near the largest signed 64-bit integer, and 9223372036854775807 /
        // 86400 is 106751991167300 whole days.
        QTest::newRow("infinite clamps") << std::numeric_limits<double>::infinity() << "106751991167300d";
    }
    void ago() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(Fmt::ago(seconds), text);
    }

    void tokens_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-3) << "-3";
        QTest::newRow("plain") << qint64(999) << "999";
        QTest::newRow("thousand") << qint64(1000) << "1.0K";
        // The unit follows the unrounded count: 999999 is below a million, so 999.999 becomes
        // 1000.0K and not 1.00M.
        QTest::newRow("rounds up inside K") << qint64(999999) << "1000.0K";
        QTest::newRow("million") << qint64(1000000) << "1.00M";
        QTest::newRow("millions") << qint64(12345678) << "12.35M";
    }
    void tokens() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(Fmt::tokens(count), text);
    }

    void palette_data() {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QString>("rgb");
        QTest::newRow("0") << qint64(0) << "#4fd1a5";
        QTest::newRow("7") << qint64(7) << "#fb923c";
        QTest::newRow("8 wraps to 0") << qint64(8) << "#4fd1a5";
        // In C++ -1 % 8 is -1, so a negative remainder needs 8 added to become a valid index: -1 +
        // 8 = 7, and -9 % 8 is -1 as well.
        QTest::newRow("-1 wraps to 7") << qint64(-1) << "#fb923c";
        QTest::newRow("17 wraps to 1") << qint64(17) << "#6aa9ff";
        QTest::newRow("-9 wraps to 7") << qint64(-9) << "#fb923c";
    }
    void palette() {
        QFETCH(qint64, index);
        QFETCH(QString, rgb);
        const QColor c = Palette::color(index);
        QCOMPARE(c.name(), rgb);
        // The hex text of name() leaves out the alpha, so full opacity is checked on its own.
        QCOMPARE(c.alpha(), 255);
    }

    void accents() {
        QCOMPARE(Palette::colors().size(), 8);
        QCOMPARE(Palette::brand().name(), QStringLiteral("#4fd1a5"));
        QCOMPARE(Palette::liveGreen(), Palette::brand());
        QCOMPARE(Palette::attention().name(), QStringLiteral("#ffa04a"));
    }
};

QTEST_GUILESS_MAIN(TestFmt)
#include "tst_fmt.moc"
