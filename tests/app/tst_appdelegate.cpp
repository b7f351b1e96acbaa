/*
 * Runs a demo-mode AppDelegate through panel geometry, the saved position, sounds, hook actions
 * and menus, then checks the robot image pixel by pixel and the usage refresh rule as a table.
 * init() builds a temporary home and then a launched delegate for every test and data row, and
 * cleanup() destroys them in the opposite order. The geometry tests wait in real time, because a
 * size report grows the panel at once but sets the exact size only after a delay. Most of them
 * check the top-right corner, which has to stay put while the size changes.
 */
#include "app/AppDelegate.h"
#include "app/FloatingPanel.h"
#include "app/RobotImage.h"
#include "hooks/HookInstaller.h"
#include "icons/Sprites.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "platform/Sounds.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <cmath>

namespace {
// QSettings can be neither copied nor moved, so returning it by value relies on C++17 building it
// directly in the caller. Objects for the same file share their values within a process, so a
// fresh one sees what the delegate has just written.
QSettings defaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// The panel's top-right corner.
QPoint corner(const QWidget* w) {
    // One past the last column, unlike QRect::right(): a panel at x 100 that is 376 wide gives
    // 476.
    return QPoint(w->x() + w->width(), w->y());
}

// Six pixels in from the right and top of the area left free by taskbars: an available area of 800
// by 600 at the origin gives (794, 6).
QPoint defaultCorner() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    return QPoint(available.x() + available.width() - 6, available.y() + 6);
}
} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void panelOpensAtTheDefaultCornerAndFollowsSizeReports();
    void burstOfReportsSettlesOnTheLast();
    void positionIsSavedResetAndToggled();
    void newRequestShowsThePanelAndPlaysSounds();
    void hookActionsFromTheMenu();
    void statusMenuItems();
    void robotImageLeavesEyesAndGrilleOpen();
    void robotImageReadsOnDarkAndLightPanels();
    void usageRefreshRule_data();
    void usageRefreshRule();

private:
    // Made before the delegate and destroyed after it, so the delegate spends its whole life with
    // the temporary home in place.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<AppDelegate> delegate_;
    RecordingSoundPlayer sounds_;
};

void TestAppDelegate::init() {
    home_ = std::make_unique<TempHome>();
    // The recorder is a member and lives through all tests, so names left by an earlier one would
    // spoil the exact lists compared later.
    sounds_.played.clear();
    // Demo mode builds the panel and the tray item without taking the lock or listening.
    delegate_ = std::make_unique<AppDelegate>(QStringList{"wispdeck", "--demo"});
    // Set before launching, so a sound played during the launch would be recorded as well and
    // would break the first comparison in newRequestShowsThePanelAndPlaysSounds().
    delegate_->setSoundPlayer(&sounds_);
    QVERIFY(delegate_->applicationDidFinishLaunching());
    // A failed check in init() makes Qt Test skip the test itself, so the tests can use panel()
    // without looking for null.
    QVERIFY(delegate_->panel());
    // The demo's cards and strip spring in and report their growing size; let them come to rest first.
    QTest::qWait(2000);
}

void TestAppDelegate::cleanup() {
    delegate_.reset();
    home_.reset();
}

void TestAppDelegate::panelOpensAtTheDefaultCornerAndFollowsSizeReports() {
    FloatingPanel* panel = delegate_->panel();
    QVERIFY(panel->isVisible());
    // Placed at 376 by 140, then grown at once to what the root view reported.
    const QSize content = panel->content()->sizeHint();
    QCOMPARE(panel->size(), QSize(std::max(376, content.width()), std::max(140, content.height())));
    QCOMPARE(corner(panel), defaultCorner());
    QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
    QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // The fraction shows that sizes round up: a panel 500 high reports 540.7 and has to become
    // 541.
    const double tall = panel->height() + 40.7;
    delegate_->contentSizeChanged(QSizeF(1, 900)); // before the first layout: ignored
    delegate_->contentSizeChanged(QSizeF(300.2, tall));
    // Growth takes the larger value per side: 300.2 is narrower than 376, so the width stays for
    // now and only the height follows the report.
    QCOMPARE(panel->size(), QSize(376, int(std::ceil(tall))));
    QCOMPARE(corner(panel), defaultCorner());
    // The delayed resize also shrinks: 300.2 rounds up to 301. With the right edge held, the left
    // edge moves 75 pixels to the right.
    QTRY_COMPARE_WITH_TIMEOUT(panel->size(), QSize(301, int(std::ceil(tall))), 3000);
    QCOMPARE(corner(panel), defaultCorner());
}

void TestAppDelegate::burstOfReportsSettlesOnTheLast() {
    FloatingPanel* panel = delegate_->panel();
    // Reports taller than what the panel's own content asked for.
    const int h = panel->height();
    // Three reports about 100 ms apart, each with its own width, so the width the panel ends up
    // with tells which report was applied.
    delegate_->contentSizeChanged(QSizeF(200, h + 100));
    QTest::qWait(100);
    delegate_->contentSizeChanged(QSizeF(250, h + 90));
    QTest::qWait(100);
    delegate_->contentSizeChanged(QSizeF(260, h + 300));
    // Grown at once to the largest so far, never shrunk before the exact resize.
    QCOMPARE(panel->size(), QSize(376, h + 300));
    // Some 500 and 400 ms have now passed since the first two reports. A resize from either would
    // show as a width of 200 or 250, and the last report's own resize must still be pending.
    QTest::qWait(300);
    QCOMPARE(panel->size(), QSize(376, h + 300)); // the first two reports' resizes were dropped
    QTRY_COMPARE_WITH_TIMEOUT(panel->size(), QSize(260, h + 300), 3000);
    QCOMPARE(corner(panel), defaultCorner());
}

void TestAppDelegate::positionIsSavedResetAndToggled() {
    FloatingPanel* panel = delegate_->panel();
    // Moved directly, away from the default corner. What gets saved is the right edge, 100 + 376 =
    // 476, and not x, so the corner can be restored whatever the width is by then.
    panel->setGeometry(QRect(100, 200, 376, 140));
    delegate_->savePosition();
    QCOMPARE(defaults().value("panelRight").toDouble(), 476.0);
    QCOMPARE(defaults().value("panelTop").toDouble(), 200.0);
    QCOMPARE(delegate_->savedTopRight(), QPointF(476, 200));

    delegate_->togglePanel();
    QVERIFY(!panel->isVisible());
    QVERIFY(!delegate_->store().collapsed());
    // A size unlike the launch size, set while hidden: the reset below has to move the panel and
    // show it, but leave its size alone.
    panel->resize(300, 222);
    delegate_->resetPosition();
    QVERIFY(panel->isVisible());
    QVERIFY(!defaults().contains("panelRight"));
    QVERIFY(!defaults().contains("panelTop"));
    QCOMPARE(panel->size(), QSize(300, 222));
    QCOMPARE(corner(panel), defaultCorner());
    // The reset has shown the panel, so this toggle hides it and the next one brings it back.
    delegate_->togglePanel();
    QVERIFY(!panel->isVisible());
    delegate_->togglePanel();
    QVERIFY(panel->isVisible());
}

void TestAppDelegate::newRequestShowsThePanelAndPlaysSounds() {
    AgentStore& store = delegate_->store();
    // Launching must have filled both callbacks; calling an empty std::function throws.
    QVERIFY(store.onNewRequest && store.onFinished);
    store.onNewRequest();
    QCOMPARE(sounds_.played, QStringList{"Glass"});
    // Hidden first, so that the visibility checked next can only come from the request.
    delegate_->panel()->hide();
    store.onNewRequest();
    QVERIFY(delegate_->panel()->isVisible());
    store.onFinished();
    QCOMPARE(sounds_.played, (QStringList{"Glass", "Glass", "Hero"}));
}

void TestAppDelegate::hookActionsFromTheMenu() {
    QStringList alerts;
    // Failures arrive here as text instead of a dialog. The function refers to a local list, so it
    // may be called only until this test returns.
    delegate_->alert = [&](const QString& title, const QString& message) { alerts << title + " | " + message; };
    HookInstaller::setBundleDirForTesting(QStringLiteral(WISPDECK_BINARY_DIR));
    AgentStore& store = delegate_->store();

    // An array that is never closed can't be parsed, so installing has to report an error and
    // leave the hooks off.
    home_->write(".claude/settings.json", "[1, 2");
    delegate_->installHooks();
    QCOMPARE(alerts.size(), 1);
    // The prefix is 25 characters long, so a size above 26 means that at least two characters of
    // an actual reason follow it.
    QVERIFY2(alerts.first().startsWith("Couldn't install hooks | ") && alerts.first().size() > 26,
             qPrintable(alerts.first()));
    QVERIFY(!store.hooksInstalled());

    // Each change backs the settings up under the current second.
    ScopedTestClock clock;
    home_->write(".claude/settings.json", "{}");
    delegate_->installHooks();
    QCOMPARE(alerts.size(), 1);
    QVERIFY(store.hooksInstalled());
    // Moves to the next second, so the backup made by the removal doesn't share its time with the
    // one made by the installation.
    clock.clock.advance(1);
    delegate_->uninstallHooks();
    // Success is silent: the count still stands at the one alert from the broken settings.
    QVERIFY2(alerts.size() == 1, qPrintable(alerts.join('\n')));
    QVERIFY(!store.hooksInstalled());
    QVERIFY(!home_->read(".claude/settings.json").contains("wispdeck-hook"));
    // The directory is a static setting that outlives the delegate, so it is cleared for the tests
    // that follow.
    HookInstaller::setBundleDirForTesting(QString());
}

void TestAppDelegate::statusMenuItems() {
    QStringList titles;
    // Separators are listed as dashes, so the comparison covers the grouping as well as the order.
    for (QAction* action : delegate_->statusMenu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(titles, (QStringList{"Show / Hide Panel", "Reset Panel Position", "-", "Install Claude Code Hooks",
                                  "Remove Claude Code Hooks", "-", "Quit Wispdeck"}));
    // The main menu's keys work on the panel.
    QStringList keys;
    for (QAction* action : delegate_->panel()->actions())
        keys << action->text();
    QVERIFY(keys.contains("Quit Wispdeck") && keys.contains("Paste and Match Style"));
}

void TestAppDelegate::robotImageLeavesEyesAndGrilleOpen() {
    QCOMPARE(RobotImage::size(), QSizeF(18.2, 14));
    // The image is 18.2 by 14 units for 13 by 10 cells, which makes a cell 1.4 units. A scale of
    // 10 / 1.4 therefore gives 130 by 100 pixels.
    const QImage image = RobotImage::render(10.0 / 1.4); // one cell is 10 pixels
    QCOMPARE(image.size(), QSize(130, 100));
    const Sprites::Frame frame = Sprites::frames().value("robot").at(0);
    for (int r = 0; r < frame.size(); ++r) {
        for (int c = 0; c < frame.at(r).size(); ++c) {
            const QChar ch = frame.at(r).at(c);
            // Samples the middle of the cell, clear of its edges: row 2, column 3 is read at x 35,
            // y 25.
            const int alpha = qAlpha(image.pixel(c * 10 + 5, r * 10 + 5));
            // These three characters must come out fully transparent and all others fully opaque;
            // a half-transparent cell fails either way.
            const bool open = ch == '.' || ch == 'o' || ch == 'w';
            QVERIFY2(open ? alpha == 0 : alpha == 255, qPrintable(QString("row %1 col %2 '%3'").arg(r).arg(c).arg(ch)));
        }
    }
}

namespace {
// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb c) {
    // Turns an sRGB channel into linear light: a straight line near black, a power curve above it.
    // 0 stays 0 and 255 becomes 1.
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
// The order of the colours doesn't matter. Black against white gives 1.05 / 0.05 = 21, and equal
// colours give 1.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Trays on Linux draw the image as it is: the figure must stand out on a black and on a white panel.
void TestAppDelegate::robotImageReadsOnDarkAndLightPanels() {
    const QIcon icon = RobotImage::icon();
    // A mask icon may be recoloured by the platform, which would make the colours measured below
    // meaningless.
    QVERIFY(!icon.isMask());
    // With no sizes the loop would check nothing and the test would pass.
    QVERIFY(!icon.availableSizes().isEmpty());
    for (const QSize& size : icon.availableSizes()) {
        const QImage figure = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (const QRgb panel : {qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
            QImage shown(figure.size(), QImage::Format_ARGB32);
            shown.fill(panel);
            // Blends the figure over the panel colour, so soft edges are judged as they appear on
            // screen. The temporary painter ends with this statement, before the pixels are read.
            QPainter(&shown).drawImage(0, 0, figure);
            // The image's pixels that stand out from the panel at 4.5:1 or more.
            int covered = 0, standing = 0;
            QRect standingBox;
            for (int y = 0; y < figure.height(); ++y) {
                for (int x = 0; x < figure.width(); ++x) {
                    if (qAlpha(figure.pixel(x, y)) == 0)
                        continue;
                    ++covered;
                    // On black this needs a luminance of at least 0.175, on white at most about
                    // 0.183. Hardly any colour meets both, so the figure needs light and dark
                    // parts.
                    if (contrast(shown.pixel(x, y), panel) >= 4.5) {
                        ++standing;
                        standingBox |= QRect(x, y, 1, 1);
                    }
                }
            }
            const QString where = QStringLiteral("%1x%2 on %3").arg(size.width()).arg(size.height()).arg(panel, 0, 16);
            // A good part of it, reaching every edge of the robot (antenna, arms and feet).
            QVERIFY2(standing * 4 >= covered,
                     qPrintable(where + QStringLiteral(": %1 of %2").arg(standing).arg(covered)));
            // For an icon 26 wide a cell is 2 pixels, and the robot spans x 2 to 23 and y 0 to 19.
            // Only the bounding box of the standing pixels has to contain that area; gaps inside
            // it are allowed.
            const int perCell = size.width() / 13;
            const QRect robot(perCell, 0, 11 * perCell, 10 * perCell);
            QVERIFY2(standingBox.contains(robot), qPrintable(where));
        }
    }
}

void TestAppDelegate::usageRefreshRule_data() {
    QTest::addColumn<bool>("busy");
    // Seconds since the last usage reading; negative means there has been none.
    QTest::addColumn<double>("age");
    // Seconds since the last automatic request (negative: none made).
    QTest::addColumn<double>("attempted");
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("refresh");
    // Both limits are exclusive: more than 150 s when busy, more than 900 s when quiet.
    QTest::newRow("busy 150 s") << true << 150.0 << -1.0 << false << false << false;
    QTest::newRow("busy 151 s") << true << 151.0 << -1.0 << false << false << true;
    QTest::newRow("quiet 151 s") << false << 151.0 << -1.0 << false << false << false;
    QTest::newRow("quiet 900 s") << false << 900.0 << -1.0 << false << false << false;
    QTest::newRow("quiet 901 s") << false << 901.0 << -1.0 << false << false << true;
    QTest::newRow("never read") << false << -1.0 << -1.0 << false << false << true;
    // A running refresh and, in the next row, an app in use each block a request that the age
    // alone would allow.
    QTest::newRow("refresh running") << true << 1000.0 << -1.0 << true << false << false;
    QTest::newRow("user in the Claude app") << false << -1.0 << -1.0 << false << true << false;
    // A request that found no figures waits as a reading would, from the request.
    QTest::newRow("never read, asked 30 s ago") << false << -1.0 << 30.0 << false << false << false;
    QTest::newRow("never read, asked 900 s ago") << false << -1.0 << 900.0 << false << false << false;
    QTest::newRow("never read, asked 901 s ago") << false << -1.0 << 901.0 << false << false << true;
    // The younger of reading and request decides: the reading is 5000 s old, but the request made
    // 150 s ago still holds the next one back.
    QTest::newRow("busy, old reading, asked 150 s ago") << true << 5000.0 << 150.0 << false << false << false;
    QTest::newRow("busy, old reading, asked 151 s ago") << true << 5000.0 << 151.0 << false << false << true;
    // The reading counts when it is the younger.
    QTest::newRow("asked long ago, read 100 s ago") << false << 100.0 << 5000.0 << false << false << false;
}

void TestAppDelegate::usageRefreshRule() {
    QFETCH(bool, busy);
    QFETCH(double, age);
    QFETCH(double, attempted);
    QFETCH(bool, refreshing);
    QFETCH(bool, inUse);
    QFETCH(bool, refresh);
    // Whole seconds of this size are exact in a double, so the rows at 150 and 151 fall cleanly on
    // either side of the limit.
    const double now = 1'800'000'000;
    // Turns an age into a point in time: 150 becomes now - 150, and -1 becomes an empty optional.
    const auto ago = [&](double seconds) { return seconds < 0 ? std::nullopt : std::optional<double>(now - seconds); };
    QCOMPARE(AppDelegate::shouldRefreshUsage(busy, ago(age), ago(attempted), now, refreshing, inUse), refresh);
}

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
