/*
 * Checks the text, rate and number forms of plan usage against tables of inputs and exact results.
 * A method ending in _data fills the rows that QtTest feeds one at a time to the method of the
 * same name, and a missing percentage travels through them as an empty optional. The rate test
 * turns ages into times before one fixed moment, so its results do not depend on the clock.
 */
#include "model/UsageMath.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Opt = std::optional<double>;
Q_DECLARE_METATYPE(Opt)

class TestAgentStoreUsage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusLineText_data() {
        QTest::addColumn<Opt>("five");
        QTest::addColumn<Opt>("seven");
        QTest::addColumn<QString>("text");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("both") << Opt(23.5) << Opt(41.2) << QStringLiteral("5h 24% · 7d 41%");
        QTest::newRow("seven only") << Opt() << Opt(41.2) << QStringLiteral("7d 41%");
        QTest::newRow("five only") << Opt(0.49) << Opt() << QStringLiteral("5h 0%");
        QTest::newRow("none") << Opt() << Opt() << QString();
        QTest::newRow("halves away from zero") << Opt(2.5) << Opt(-2.5) << QStringLiteral("5h 3% · 7d -3%");
        QTest::newRow("not finite") << Opt(nan) << Opt(inf) << QString();
        QTest::newRow("too large for an integer") << Opt(1e300) << Opt(12.0) << QStringLiteral("7d 12%");
        // Two to the 63rd is one more than the largest signed 64-bit integer and is left out,
        // while its negative is the smallest one and still prints.
        QTest::newRow("just beyond 64 bits")
            << Opt(9223372036854775808.0) << Opt(-9223372036854775808.0) << QStringLiteral("7d -9223372036854775808%");
    }
    void statusLineText() {
        QFETCH(Opt, five);
        QFETCH(Opt, seven);
        QFETCH(QString, text);
        QCOMPARE(UsageMath::statusLineText(five, seven), text);
    }

    void fiveHourRate_data() {
        QTest::addColumn<QList<QPointF>>("samples"); // (seconds before now, percent)
        QTest::addColumn<Opt>("rate");
        QTest::newRow("none") << QList<QPointF>{} << Opt();
        QTest::newRow("half an hour, last 5 min ago") << QList<QPointF>{{2100, 10}, {300, 16}} << Opt(12.0);
        QTest::newRow("last 20 min ago") << QList<QPointF>{{2400, 10}, {1200, 16}} << Opt();
        // Only 300 seconds lie between the samples, too short a span for a rate; the last row
        // shows that 600 are enough.
        QTest::newRow("five minutes apart") << QList<QPointF>{{600, 10}, {300, 16}} << Opt();
        QTest::newRow("falling") << QList<QPointF>{{2100, 16}, {300, 10}} << Opt(0.0);
        // The hour is counted back from the newest sample, not from now: 300 + 3600 = 3900, so
        // that sample still counts and the one at 7200 does not. Going from 10 to 16 over that
        // hour gives 6.0.
        QTest::newRow("only the last hour counts")
            << QList<QPointF>{{7200, 0}, {3900, 10}, {2100, 14}, {300, 16}} << Opt(6.0);
        QTest::newRow("exactly ten minutes") << QList<QPointF>{{900, 10}, {300, 11}} << Opt(6.0);
    }
    void fiveHourRate() {
        QFETCH(QList<QPointF>, samples);
        QFETCH(Opt, rate);
        const double now = 1'800'000'000;
        std::vector<UsageMath::Sample> list;
        for (const QPointF& s : samples) {
            list.emplace_back(now - s.x(), s.y());
        }
        const Opt got = UsageMath::fiveHourRate(list, now);
        // A mismatch returns from the test here, so got holds a value when it is dereferenced
        // below.
        QCOMPARE(got.has_value(), rate.has_value());
        if (rate) {
            QVERIFY(std::fabs(*got - *rate) < 1e-9);
        }
    }

    void reportForms() {
        QCOMPARE(UsageMath::reportNumber(23), QStringLiteral("23.0"));
        QCOMPARE(UsageMath::reportNumber(41.5), QStringLiteral("41.5"));
        QCOMPARE(UsageMath::reportNumber(0.1), QStringLiteral("0.1"));
        QCOMPARE(UsageMath::reportNumber(1.0 / 3), QStringLiteral("0.3333333333333333"));
        QCOMPARE(UsageMath::reportNumber(1e20), QStringLiteral("1e+20"));
        QCOMPARE(UsageMath::reportDate(1769879109.75), QStringLiteral("2026-01-31 17:05:09 +0000"));
    }
};

QTEST_GUILESS_MAIN(TestAgentStoreUsage)
#include "tst_agentstore_usage.moc"
