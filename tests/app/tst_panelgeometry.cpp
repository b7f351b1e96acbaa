/*
 * Checks the arithmetic that places the panel by its top right corner. A saved corner is taken
 * back only when a probe point near it falls on a screen; otherwise the panel goes to a default
 * corner of the main screen. The corner is then followed through settings, and through the size
 * changes that must leave it where it was.
 */
#include "app/PanelGeometry.h"
#include "support/TempHome.h"

#include <QSettings>
#include <QTest>

using namespace PanelGeometry;

class TestPanelGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cornerIsRestoredOnlyNearAScreen_data();
    void cornerIsRestoredOnlyNearAScreen();
    void savedCornerRoundTrips();
    void sizeReportsGrowAtOnceAndSettleExactly();
};

// Two screens side by side; the main one has a 30-pixel top bar outside its available area.
static const QList<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
// Ends at x 1920 and starts at y 30, so the fallback corner (1914, 36) lies 6 pixels in from its
// right and top edges.
static const QRectF mainAvailable(0, 30, 1920, 1050);

void TestPanelGeometry::cornerIsRestoredOnlyNearAScreen_data() {
    QTest::addColumn<bool>("hasSaved");
    QTest::addColumn<QPointF>("saved");
    QTest::addColumn<QPointF>("expected");

    const QPointF fallback(1914, 36);
    QTest::newRow("first launch") << false << QPointF() << fallback;
    QTest::newRow("inside main") << true << QPointF(800, 300) << QPointF(800, 300);
    QTest::newRow("on second screen") << true << QPointF(3000, 500) << QPointF(3000, 500);
    // The probe point is 40 left of and 20 below the corner.
    QTest::newRow("probe on grown left edge counts") << true << QPointF(36, 300) << QPointF(36, 300);
    // The probe lands at x -4.1, past the left edge grown by 4 pixels; 36 gives exactly -4 and
    // still counts.
    QTest::newRow("probe beyond grown left edge") << true << QPointF(35.9, 300) << fallback;
    QTest::newRow("probe on grown bottom edge counts") << true << QPointF(800, 1064) << QPointF(800, 1064);
    QTest::newRow("probe below grown bottom edge") << true << QPointF(800, 1064.1) << QPointF(1914, 36);
    // Top and right edges are exclusive where left and bottom are inclusive: -24 + 20 is -4, which
    // is out, while 1064 + 20 is 1084, which is in.
    QTest::newRow("probe on grown top edge is out") << true << QPointF(800, -24) << fallback;
    QTest::newRow("probe just below grown top edge") << true << QPointF(800, -23.9) << QPointF(800, -23.9);
    QTest::newRow("probe on grown right edge is out") << true << QPointF(3244, 300) << fallback;
    QTest::newRow("removed display") << true << QPointF(5000, 300) << fallback;
}

void TestPanelGeometry::cornerIsRestoredOnlyNearAScreen() {
    QFETCH(bool, hasSaved);
    QFETCH(QPointF, saved);
    QFETCH(QPointF, expected);
    const auto corner = topRight(hasSaved ? std::optional<QPointF>(saved) : std::nullopt, screens, mainAvailable);
    // The frame check below runs for whole-number corners only, so the -23.9 row skips it.
    QCOMPARE(corner, expected);
    // The first frame hangs from that corner.
    if (expected.x() == qRound(expected.x()) && expected.y() == qRound(expected.y()))
        QCOMPARE(frameAt(corner, QSize(defaultWidth, defaultHeight)),
                 QRect(int(expected.x()) - 376, int(expected.y()), 376, 140));
}

void TestPanelGeometry::savedCornerRoundTrips() {
    TempHome home;
    QSettings settings(home.file("defaults.ini"), QSettings::IniFormat);
    QVERIFY(!readSaved(settings));
    settings.setValue("panelTop", 50.0);
    QVERIFY2(!readSaved(settings), "the right edge decides whether a corner is saved");
    settings.remove("panelTop");
    settings.setValue("panelRight", 700.5);
    // A missing top reads as 0 once the right edge is there.
    QCOMPARE(readSaved(settings), std::optional<QPointF>(QPointF(700.5, 0)));

    // The corner's x is left plus width, 400 + 300 = 700, not QRect::right(), which would give
    // 699.
    const QRect frame(400, 120, 300, 200);
    writeSaved(settings, topRightOf(frame));
    QCOMPARE(readSaved(settings), std::optional<QPointF>(QPointF(700, 120)));
    removeSaved(settings);
    QVERIFY(!readSaved(settings));
    // readSaved turns on the right edge alone, so a leftover top would go unnoticed without this
    // check.
    QVERIFY(!settings.contains("panelTop"));
}

void TestPanelGeometry::sizeReportsGrowAtOnceAndSettleExactly() {
    const QRect panel(1538, 36, 376, 140);
    // Both sides must be greater than 1; one side at or below it rejects the report.
    QVERIFY(!accepts(QSizeF(1, 300)));
    QVERIFY(!accepts(QSizeF(300, 0.5)));
    QVERIFY(accepts(QSizeF(1.01, 1.01)));

    const QSizeF report(300.2, 180.7);
    const QSize grown = grownSize(panel.size(), report);
    // Growing takes the larger of each side, with fractions rounded up: 376 against 301, and 140
    // against 181.
    QCOMPARE(grown, QSize(376, 181));
    const QRect afterGrow = resizedKeepingTopRight(panel, grown);
    QCOMPARE(afterGrow, QRect(1538, 36, 376, 181));
    QCOMPARE(exactSize(report), QSize(301, 181));
    const QRect settled = resizedKeepingTopRight(afterGrow, exactSize(report));
    // Settling may shrink: the right edge stays at 1538 + 376 = 1914, so the left moves to 1914 -
    // 301 = 1613.
    QCOMPARE(settled, QRect(1613, 36, 301, 181));
    QCOMPARE(topRightOf(settled), topRightOf(panel));
}

QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
