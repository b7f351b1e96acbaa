/*
 * Checks the functions that turn a usage snapshot and a given time into the strip's texts, colours
 * and forecast, without a widget or a store. The tables set up a PlanUsage, pass it with the other
 * inputs through content, projection or resetText, and compare the result field by field. The time
 * is an argument rather than read from a clock, so every expected text can be worked out from the
 * constant below.
 */
#include "model/Palette.h"
#include "views/UsageText.h"

#include <QTest>

#include <ctime>

using namespace UsageText;

namespace {
// Friday 15 January 2027, 08:00 UTC; the weekday texts below are counted from here.
const double now = 1'800'000'000.0;

// A baseline that gives no stale note: both ages are 10 s. The five-hour figure gets its own
// timestamp only when there is a figure, so a test that wants an old one overwrites fiveHourAsOf
// afterwards.
PlanUsage usage(std::optional<double> five, std::optional<double> fiveResets = std::nullopt,
                std::optional<double> seven = std::nullopt, std::optional<double> sevenResets = std::nullopt) {
    PlanUsage u;
    u.fiveHour = five;
    u.fiveHourResets = fiveResets;
    u.sevenDay = seven;
    u.sevenDayResets = sevenResets;
    u.asOf = now - 10;
    u.fiveHourAsOf = five ? std::optional<double>(now - 10) : std::nullopt;
    u.live = true;
    return u;
}
} // namespace

class TestUsageText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The weekday form is local time: pin the zone so the expected texts hold anywhere.
        qputenv("TZ", "UTC");
        // The C library may keep the zone it read earlier; tzset makes it take up the changed
        // variable.
        tzset();
    }

    void fiveHourRow_data() {
        QTest::addColumn<PlanUsage>("u");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<double>("used");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("faded");
        const QColor green = Palette::liveGreen(), warn = Palette::attention();
        const double in2h5m = now + 2 * 3600 + 5 * 60;
        // The text counts what is left, 100 - 37 = 63, while the used field keeps the 37 that
        // picks the colour. Together the rows pin the colour steps: green at 37, amber at 50, the
        // attention colour at 80.
        QTest::newRow("37 left 63") << usage(37, in2h5m) << "63% left"
                                    << "· resets in 2h 5m" << 37.0 << green << false;
        QTest::newRow("50 is amber") << usage(50, in2h5m) << "50% left"
                                     << "· resets in 2h 5m" << 50.0 << amber() << false;
        QTest::newRow("80 warns") << usage(80, in2h5m) << "20% left"
                                  << "· resets in 2h 5m" << 80.0 << warn << false;
        // 100 - 120 would be negative, so the text stops at 0, but used stays 120. With no reset
        // time the tail is empty.
        QTest::newRow("120 clamps left") << usage(120) << "0% left"
                                         << "" << 120.0 << warn << false;
        // The remainder is what gets rounded: 100 - 36.5 = 63.5 becomes 64. Rounding the used
        // figure first would give 37, and so 63.
        QTest::newRow("half rounds away") << usage(36.5) << "64% left"
                                          << "" << 36.5 << green << false;
        // The reset lies a minute back, so the 90 belongs to a window that has ended. It counts as
        // 0 used and turns the row green.
        QTest::newRow("window reset") << usage(90, now - 60) << "new window"
                                      << "· reset at " + time(now - 60) << 0.0 << green << false;
        PlanUsage below = usage(std::nullopt);
        // With no exact figure the bound itself drives the bar and colour, and the row is faded to
        // tell it from a measured one.
        below.fiveHourBelow = 23;
        QTest::newRow("only a bound") << below << "under 23% used"
                                      << "· click for the exact figure" << 23.0 << green << true;
    }
    void fiveHourRow() {
        QFETCH(PlanUsage, u);
        // The inputs are, in order: usage, tokens of the last hour, pace in percent per hour,
        // refreshing, and missed.
        const Content c = content({u, 0, std::nullopt, false, false}, now);
        QVERIFY(c.five);
        QCOMPARE(c.five->label, QStringLiteral("5-hour"));
        QFETCH(QString, text);
        QCOMPARE(c.five->text, text);
        QFETCH(QString, tail);
        QCOMPARE(c.five->tail, tail);
        QFETCH(double, used);
        QCOMPARE(c.five->used, used);
        QFETCH(QColor, color);
        QCOMPARE(rowColor(c.five->used, c.five->warnAt), color);
        QFETCH(bool, faded);
        QCOMPARE(c.five->faded, faded);
    }

    void weeklyRowWarnsAt85() {
        // The weekly row words its figure as used, not left, and carries its own warning step: 84
        // is still amber and 85 is not, where the five-hour row already warns at 80.
        const Content at84 = content({usage(std::nullopt, std::nullopt, 84, now + 7 * 3600), 0, {}, false, false}, now);
        QVERIFY(!at84.five);
        QVERIFY(at84.seven);
        QCOMPARE(at84.seven->text, QStringLiteral("84% used"));
        QCOMPARE(rowColor(at84.seven->used, at84.seven->warnAt), amber());
        QCOMPARE(rowColor(85, at84.seven->warnAt), Palette::attention());
        // 1'800'000'000 + 7 h is Friday 15 January 2027, 15:00 UTC.
        QCOMPARE(at84.seven->tail, QStringLiteral("· resets Fri 3:00 PM"));
    }

    void resetTexts_data() {
        QTest::addColumn<double>("left");
        QTest::addColumn<QString>("text");
        QTest::newRow("past") << -5.0 << "now";
        QTest::newRow("exactly now") << 0.0 << "now";
        QTest::newRow("30 s") << 30.0 << "in 0m";
        // Minutes are cut off, not rounded: 3599 s stays at 59m.
        QTest::newRow("59 m 59 s") << 3599.0 << "in 59m";
        QTest::newRow("1 h") << 3600.0 << "in 1h 0m";
        QTest::newRow("5 h 59 m") << 21599.0 << "in 5h 59m";
        // From six hours on the text changes from a duration to a weekday and clock time: 08:00 +
        // 6 h is 2:00 PM. One second less still gives the duration.
        QTest::newRow("6 h") << 21600.0 << "Fri 2:00 PM";
    }
    void resetTexts() {
        QFETCH(double, left);
        QFETCH(QString, text);
        QCOMPARE(resetText(now + left, now), text);
    }

    void staleNote_data() {
        QTest::addColumn<double>("fiveAge");
        QTest::addColumn<double>("restAge");
        QTest::addColumn<QString>("note");
        QTest::newRow("fresh") << 60.0 << 0.0 << "";
        QTest::newRow("old with the rest") << 400.0 << 350.0 << "";
        // The note needs a five-hour figure more than 300 s old beside newer other figures. 400 s
        // is 6 whole minutes; with the rest at 350 s, as in the row above, there is no note.
        QTest::newRow("old, rest newer") << 400.0 << 100.0 << "5-hour figure from 6m ago";
        QTest::newRow("just 300 s") << 300.0 << 0.0 << "";
    }
    void staleNote() {
        PlanUsage u = usage(20);
        QFETCH(double, fiveAge);
        u.fiveHourAsOf = now - fiveAge;
        QFETCH(double, restAge);
        u.asOf = now - restAge;
        const Content c = content({u, 0, {}, false, false}, now);
        QFETCH(QString, note);
        QCOMPARE(c.staleNote.value_or(QString()), note);
    }

    void lastHourAndPace_data() {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("tokenText");
        QTest::addColumn<QString>("rateText");
        QTest::newRow("nothing") << qint64(0) << std::optional<double>() << false << ""
                                 << "";
        QTest::newRow("tokens only") << qint64(1200) << std::optional<double>() << true << "1.2K tokens"
                                     << "";
        // The pace alone makes the last-hour part appear, yet at 0.05 its text stays empty; the
        // flag and the text are decided separately.
        QTest::newRow("slow pace hidden") << qint64(0) << std::optional<double>(0.05) << true << ""
                                          << "";
        // The unrounded 9.96 is below 10, so it keeps one decimal and prints as 10.0; 12.4 in the
        // next row prints as a whole number.
        QTest::newRow("one decimal") << qint64(5) << std::optional<double>(9.96) << true << "5 tokens"
                                     << "· 10.0% of 5h/hr";
        QTest::newRow("whole above 10") << qint64(0) << std::optional<double>(12.4) << true << ""
                                        << "· 12% of 5h/hr";
    }
    void lastHourAndPace() {
        QFETCH(qint64, tokens);
        QFETCH(std::optional<double>, rate);
        const Content c = content({std::nullopt, tokens, rate, false, false}, now);
        QFETCH(bool, shown);
        QCOMPARE(c.lastHour, shown);
        QFETCH(QString, tokenText);
        QCOMPARE(c.tokens, tokenText);
        QFETCH(QString, rateText);
        QCOMPARE(c.rate, rateText);
        // Without usage there are no limit rows and no footer.
        QVERIFY(!c.five && !c.seven && !c.footer);
    }

    void forecast_data() {
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<double>("resetIn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warns");
        // With 40 used, 60 remain, and at 20 per hour they last 3 h. That falls before a reset in
        // 4 h but after one in 2 h, which is the next row.
        QTest::newRow("hits before the reset")
            << std::optional<double>(20) << 4 * 3600.0
            << "At this pace you'll hit the 5-hour limit around " + time(now + 3 * 3600) << true;
        QTest::newRow("lasts") << std::optional<double>(20) << 2 * 3600.0
                               << "At this pace your 5-hour limit lasts until it resets" << false;
        // 60 / 0.05 would be 1200 h, yet a pace this slow gives no forecast at all rather than the
        // one that says the limit lasts.
        QTest::newRow("too slow") << std::optional<double>(0.05) << 4 * 3600.0 << "" << false;
        QTest::newRow("no rate") << std::optional<double>() << 4 * 3600.0 << "" << false;
        QTest::newRow("reset passed") << std::optional<double>(20) << 0.0 << "" << false;
    }
    void forecast() {
        QFETCH(double, resetIn);
        QFETCH(std::optional<double>, rate);
        const Inputs in{usage(40, now + resetIn), 0, rate, false, false};
        const auto f = projection(in, now);
        QFETCH(QString, text);
        QCOMPARE(f ? f->text : QString(), text);
        QFETCH(bool, warns);
        QCOMPARE(f && f->warns, warns);
        // content must carry the same forecast as projection; where there is none, both optionals
        // are empty and compare equal.
        QCOMPARE(content(in, now).forecast, f);
    }

    void footers_data() {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<QString>("text");
        // 60 s still counts as just now, while 95 s is shown as one whole minute.
        QTest::newRow("60 s") << 60.0 << false << false << "Updated just now";
        QTest::newRow("95 s") << 95.0 << false << false << "Updated 1m ago";
        // Both flags are set, and a refresh under way hides the earlier miss.
        QTest::newRow("refreshing wins") << 95.0 << true << true << "Reading your usage from the Claude app…";
        QTest::newRow("missed") << 95.0 << false << true << "Couldn't read your usage from the Claude app just now";
    }
    void footers() {
        PlanUsage u = usage(10);
        QFETCH(double, age);
        u.asOf = now - age;
        QFETCH(bool, refreshing);
        QFETCH(bool, missed);
        const Content c = content({u, 0, {}, refreshing, missed}, now);
        QFETCH(QString, text);
        QCOMPARE(c.footer, std::optional<QString>(text));
    }

    // NaN has no sensible rounding to an integer, so the row stays but shows a dash for the
    // number.
    void notFiniteFigureShowsADash() {
        const Content c = content({usage(std::numeric_limits<double>::quiet_NaN()), 0, {}, false, false}, now);
        QCOMPARE(c.five->text, QStringLiteral("–% left"));
    }
};

QTEST_GUILESS_MAIN(TestUsageText)
#include "tst_usagetext.moc"
