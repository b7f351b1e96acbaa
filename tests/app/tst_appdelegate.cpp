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
#include <QScreen>
#include <QSettings>
#include <QTest>

namespace {
QSettings defaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// The panel's top-right corner.
QPoint corner(const QWidget* w) {
    return QPoint(w->x() + w->width(), w->y());
}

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
    void usageRefreshRule_data();
    void usageRefreshRule();

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<AppDelegate> delegate_;
    RecordingSoundPlayer sounds_;
};

void TestAppDelegate::init() {
    home_ = std::make_unique<TempHome>();
    sounds_.played.clear();
    // Demo mode builds the panel and the tray item without taking the lock or listening.
    delegate_ = std::make_unique<AppDelegate>(QStringList{"wispdeck", "--demo"});
    delegate_->setSoundPlayer(&sounds_);
    QVERIFY(delegate_->applicationDidFinishLaunching());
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

    const double tall = panel->height() + 40.7;
    delegate_->contentSizeChanged(QSizeF(1, 900)); // before the first layout: ignored
    delegate_->contentSizeChanged(QSizeF(300.2, tall));
    QCOMPARE(panel->size(), QSize(376, int(std::ceil(tall))));
    QCOMPARE(corner(panel), defaultCorner());
    QTRY_COMPARE_WITH_TIMEOUT(panel->size(), QSize(301, int(std::ceil(tall))), 3000);
    QCOMPARE(corner(panel), defaultCorner());
}

void TestAppDelegate::burstOfReportsSettlesOnTheLast() {
    FloatingPanel* panel = delegate_->panel();
    // The demo's content may already be taller than the reports below.
    const int grown = std::max(300, panel->height());
    delegate_->contentSizeChanged(QSizeF(200, 100));
    QTest::qWait(100);
    delegate_->contentSizeChanged(QSizeF(250, 90));
    QTest::qWait(100);
    delegate_->contentSizeChanged(QSizeF(260, 300));
    // Grown at once to the largest so far, never shrunk before the exact resize.
    QCOMPARE(panel->size(), QSize(376, grown));
    QTest::qWait(300);
    QCOMPARE(panel->size(), QSize(376, grown)); // the first two reports' resizes were dropped
    QTRY_COMPARE_WITH_TIMEOUT(panel->size(), QSize(260, 300), 3000);
    QCOMPARE(corner(panel), defaultCorner());
}

void TestAppDelegate::positionIsSavedResetAndToggled() {
    FloatingPanel* panel = delegate_->panel();
    panel->setGeometry(QRect(100, 200, 376, 140));
    delegate_->savePosition();
    QCOMPARE(defaults().value("panelRight").toDouble(), 476.0);
    QCOMPARE(defaults().value("panelTop").toDouble(), 200.0);
    QCOMPARE(delegate_->savedTopRight(), QPointF(476, 200));

    delegate_->togglePanel();
    QVERIFY(!panel->isVisible());
    QVERIFY(!delegate_->store().collapsed());
    panel->resize(300, 222);
    delegate_->resetPosition();
    QVERIFY(panel->isVisible());
    QVERIFY(!defaults().contains("panelRight"));
    QVERIFY(!defaults().contains("panelTop"));
    QCOMPARE(panel->size(), QSize(300, 222));
    QCOMPARE(corner(panel), defaultCorner());
    delegate_->togglePanel();
    QVERIFY(!panel->isVisible());
    delegate_->togglePanel();
    QVERIFY(panel->isVisible());
}

void TestAppDelegate::newRequestShowsThePanelAndPlaysSounds() {
    AgentStore& store = delegate_->store();
    QVERIFY(store.onNewRequest && store.onFinished);
    store.onNewRequest();
    QCOMPARE(sounds_.played, QStringList{"Glass"});
    delegate_->panel()->hide();
    store.onNewRequest();
    QVERIFY(delegate_->panel()->isVisible());
    store.onFinished();
    QCOMPARE(sounds_.played, (QStringList{"Glass", "Glass", "Hero"}));
}

void TestAppDelegate::hookActionsFromTheMenu() {
    QStringList alerts;
    delegate_->alert = [&](const QString& title, const QString& message) { alerts << title + " | " + message; };
    HookInstaller::setBundleDirForTesting(QStringLiteral(WISPDECK_BINARY_DIR));
    AgentStore& store = delegate_->store();

    home_->write(".claude/settings.json", "[1, 2");
    delegate_->installHooks();
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts.first().startsWith("Couldn't install hooks | ") && alerts.first().size() > 26,
             qPrintable(alerts.first()));
    QVERIFY(!store.hooksInstalled());

    // Each change backs the settings up under the current second.
    ScopedTestClock clock;
    home_->write(".claude/settings.json", "{}");
    delegate_->installHooks();
    QCOMPARE(alerts.size(), 1);
    QVERIFY(store.hooksInstalled());
    clock.clock.advance(1);
    delegate_->uninstallHooks();
    QVERIFY2(alerts.size() == 1, qPrintable(alerts.join('\n')));
    QVERIFY(!store.hooksInstalled());
    QVERIFY(!home_->read(".claude/settings.json").contains("wispdeck-hook"));
    HookInstaller::setBundleDirForTesting(QString());
}

void TestAppDelegate::statusMenuItems() {
    QStringList titles;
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
    const QImage image = RobotImage::render(10.0 / 1.4); // one cell is 10 pixels
    QCOMPARE(image.size(), QSize(130, 100));
    const Sprites::Frame frame = Sprites::frames().value("robot").at(0);
    for (int r = 0; r < frame.size(); ++r) {
        for (int c = 0; c < frame.at(r).size(); ++c) {
            const QChar ch = frame.at(r).at(c);
            const int alpha = qAlpha(image.pixel(c * 10 + 5, r * 10 + 5));
            const bool open = ch == '.' || ch == 'o' || ch == 'w';
            QVERIFY2(open ? alpha == 0 : alpha == 255, qPrintable(QString("row %1 col %2 '%3'").arg(r).arg(c).arg(ch)));
        }
    }
}

void TestAppDelegate::usageRefreshRule_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("busy 150 s") << true << 150.0 << false << false << false;
    QTest::newRow("busy 151 s") << true << 151.0 << false << false << true;
    QTest::newRow("quiet 151 s") << false << 151.0 << false << false << false;
    QTest::newRow("quiet 900 s") << false << 900.0 << false << false << false;
    QTest::newRow("quiet 901 s") << false << 901.0 << false << false << true;
    QTest::newRow("never read") << false << -1.0 << false << false << true;
    QTest::newRow("refresh running") << true << 1000.0 << true << false << false;
    QTest::newRow("user in the Claude app") << false << -1.0 << false << true << false;
}

void TestAppDelegate::usageRefreshRule() {
    QFETCH(bool, busy);
    QFETCH(double, age);
    QFETCH(bool, refreshing);
    QFETCH(bool, inUse);
    QFETCH(bool, refresh);
    const double now = 1'800'000'000;
    const std::optional<double> asOf = age < 0 ? std::nullopt : std::optional<double>(now - age);
    QCOMPARE(AppDelegate::shouldRefreshUsage(busy, asOf, now, refreshing, inUse), refresh);
}

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
