/*
 * Fills an AgentStore with agents and requests, puts the panel's views over it, and compares the
 * widgets, the sizes they report or the pixels they draw with what the store holds. Time comes
 * from a test clock, so a motion moves on only when a test advances that clock and ticks the frame
 * clock; settle() does both until motions have ended. build() makes the root over the store and
 * records the sizes and actions it sends back, without acting on them. A test that needs the
 * window's real size therefore resizes the root to the last report itself. init() and cleanup()
 * give every run a new home, clock and store.
 */
#include "app/FloatingPanel.h"
#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "model/Fmt.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "platform/Compositor.h"
#include "support/TempHome.h"
#include "views/AgentListParts.h"
#include "views/AgentListView.h"
#include "views/AgentRow.h"
#include "views/AgentRowPieces.h"
#include "views/HeaderView.h"
#include "views/NoticePill.h"
#include "views/Pictures.h"
#include "views/RollingText.h"
#include "views/RootView.h"
#include "views/ViewFixture.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/ChromeLayer.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/KeyedColumn.h"
#include "views/kit/WindowDragHandle.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

// The panel's views against a real store fed with recorded hook events, driven offscreen.
namespace {
// Lets every motion finish: the clock jumps ahead and the frame clock draws the end.
void settle(TestClock& clock) {
    // One jump is not enough: events handled after a tick can lay things out again or start
    // another motion, which then needs its own jump. The four rounds move the clock 8 seconds in
    // all, so a test that wants to catch something halfway must not call this.
    for (int i = 0; i < 4; ++i) {
        clock.advance(2.0);
        AnimationClock::shared().tick();
        QCoreApplication::processEvents();
    }
}

// Sends the enter event straight to the widget, so the result does not depend on where the real
// cursor is. The handler has run on return, but what it fades in still needs a settle().
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(widget, &enter);
}

// Aims at the middle of the widget as it is now, so a widget that is still moving or growing
// should be settled first.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The list's members as text: section titles and agent ids, in order.
QStringList names(const AgentListView* list) {
    // A section header becomes its title and count, such as "PINNED 1", which is the form
    // expected() writes too, so the two lists compare directly. A member of any other kind is left
    // out.
    QStringList out;
    for (QWidget* w : list->members()) {
        if (auto* header = qobject_cast<SectionHeader*>(w))
            out << header->title() + QLatin1Char(' ') + QString::number(header->count());
        else if (auto* row = qobject_cast<AgentRow*>(w))
            out << row->agent().id;
        else if (qobject_cast<FooterView*>(w))
            out << QStringLiteral("footer");
        else if (qobject_cast<EmptyStateView*>(w))
            out << QStringLiteral("empty");
    }
    return out;
}

// Takes the largest change among the four channels, not their sum, so one threshold works
// whichever channel moves. (10, 20, 30, 255) against (10, 50, 25, 255) gives 30.
int difference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// What one avatar adds to the panel's picture: the pixels that change when it is taken away.
struct Footprint {
    // Counted in device pixels, so the same avatar gives about four times as many at 2x as at 1x.
    // Compare it only with a count taken at the same ratio.
    int pixels = 0;
    double farthest = 0; // points from the avatar's centre
    // An offset from the avatar's centre, not a place in the panel; it stays (0, 0) when nothing
    // changed.
    QPointF centroid;    // weighted by how much each pixel changed, in points
};

// Draws the root with the avatar and again with its presence at 0, and measures the difference.
// The clock does not move in between, so other motions look the same in both pictures. The avatar
// must be fully present before the call, as it is left at presence 1.
Footprint footprint(QWidget* root, SparkView* avatar, double dpr) {
    const QImage with = pictureOf(root, dpr);
    avatar->setPresence(0);
    const QImage without = pictureOf(root, dpr);
    avatar->setPresence(1);
    // The centre in the root's coordinates, in points. The halving is done in floating point, so
    // an avatar 15 wide has its centre at 7.5 and not 7.
    const QPointF centre = QPointF(avatar->mapTo(root, QPoint(0, 0))) + QPointF(avatar->width(), avatar->height()) / 2;
    Footprint f;
    double weight = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const int d = difference(with.pixel(x, y), without.pixel(x, y));
            // Changes of 12 or less out of 255 are ignored; otherwise the faintest edge of a glow
            // would decide how far the avatar reaches.
            if (d <= 12)
                continue;
            // The middle of the pixel, turned into points: at 2x, pixel 10 lies at 10.5 / 2 =
            // 5.25.
            const QPointF at(QPointF(x + 0.5, y + 0.5) / dpr);
            ++f.pixels;
            f.farthest = std::max(f.farthest, std::hypot(at.x() - centre.x(), at.y() - centre.y()));
            // Stronger changes pull harder on the centroid, so a faint glow on one side shifts it
            // less than a solid badge would. The sum is divided by the total weight after the
            // loop.
            f.centroid += (at - centre) * d;
            weight += d;
        }
    // With no changed pixel the weight is 0 and the division is skipped, leaving the centroid at
    // the centre.
    if (weight > 0)
        f.centroid /= weight;
    return f;
}

// The pixels the avatar draws on its own, on a transparent canvas.
int drawnAlone(SparkView* avatar, double dpr, double now) {
    // Room for the avatar and its full reach on both sides. If a size of 24 reached 40, the canvas
    // would be 2 * 40 + 24 = 104 points wide, so nothing drawn within that reach is cut.
    const double side = 2 * SparkView::reach(avatar->look().size) + avatar->look().size;
    QImage image(QSizeF(side * dpr, side * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter p(&image);
        // The caller passes the time it used for the panel's own picture, so ring and confetti
        // stand at the same moment in both and the two counts can be compared.
        SparkView::paint(p, QPointF(side / 2, side / 2), avatar->look(), now, IconSettings::shared(),
                         avatar->look().resting ? 1.0 : 0.0);
    }
    // Pixels with an alpha of 24 or less do not count, so the faint rim of a glow does not raise
    // the number the panel has to match.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 24;
    return n;
}

// Builds the list's text from the store alone, in the form names() gives: "empty" first when there
// are no agents, then for each section its upper-case name with a count and the agent ids, and the
// footer last.
QStringList expected(const AgentStore& store) {
    QStringList out;
    if (store.agents().isEmpty())
        out << QStringLiteral("empty");
    for (const auto& [section, agents] : store.sections()) {
        out << AgentStore::rawValue(section).toUpper() + QLatin1Char(' ') + QString::number(agents.size());
        for (const Agent& a : agents)
            out << a.id;
    }
    return out << QStringLiteral("footer");
}
} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row of one,
// so no agent, time or report carries over from one run to the next.
class TestPanelViews : public QObject {
    Q_OBJECT

private:
    // Declared in the order they are built. Members are destroyed in reverse, so the views would
    // go before the store they point to even without cleanup().
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedTestClock> clock_;
    std::unique_ptr<AgentStore> store_;
    std::unique_ptr<RootView> root_;
    // The sizes the root asked its window to take, oldest first; the last one is what the window
    // should have now.
    QList<QSizeF> reports_;
    // The names of the panel actions that were called, in order.
    QStringList calls_;

    // Shows the root and settles it, so the opening motions are over on return. The root shows
    // what the store holds at that point; later changes to the store have to reach it by
    // themselves. root_ keeps ownership, and a caller only borrows the pointer.
    RootView* build() {
        PanelActions actions;
        // Goes through the actions as pairs of slot and name and gives each slot a lambda that
        // logs its name. Only the first pair spells out its type, which fixes the type for the
        // rest.
        for (auto [slot, name] : {std::pair{&actions.toggle, "toggle"},
                                  {&actions.dragEnded, "dragEnded"},
                                  {&actions.installHooks, "installHooks"},
                                  {&actions.uninstallHooks, "uninstallHooks"},
                                  {&actions.hide, "hide"},
                                  {&actions.quit, "quit"}})
            *slot = [this, name] { calls_ << QString::fromLatin1(name); };
        // The size callback only takes notes. Nothing resizes the root in answer to a report,
        // unlike in a real window.
        root_ = std::make_unique<RootView>(store_.get(), actions, [this](QSizeF s) { reports_ << s; });
        // More than the 376 points of width the root asks for, so no member is squeezed before a
        // test sets the exact size.
        root_->resize(420, 900);
        root_->show();
        settle(clock_->clock);
        return root_.get();
    }

private Q_SLOTS:
    void init() {
        // Home and clock come first, because the store is made and used under both.
        home_ = std::make_unique<TempHome>();
        clock_ = std::make_unique<ScopedTestClock>();
        store_ = std::make_unique<AgentStore>();
        reports_.clear();
        calls_.clear();
    }
    void cleanup() {
        // The root goes first, as it holds a plain pointer to the store. The store then goes while
        // its clock and home still stand.
        root_.reset();
        store_.reset();
        clock_.reset();
        home_.reset();
    }

    void sectionsAndOrderFollowTheStore() {
        ViewFixture::fewAgents(*store_);
        AgentListView* list = build()->agentList();
        QVERIFY(list);
        // The expected order is read from the store, so this checks that the list follows it, not
        // which order is right.
        QCOMPARE(names(list), expected(*store_));
        // With a single section the order of sections would not be tested at all.
        QVERIFY(store_->sections().size() >= 2);

        // Pinning moves the same row to the top under its own heading.
        AgentRow* row = list->row(QStringLiteral("s-cli"));
        store_->setPinned(QStringLiteral("s-cli"), true);
        settle(clock_->clock);
        QCOMPARE(names(list), expected(*store_));
        // Written out as literal text: expected() reads the same store and would agree with it
        // even if the pinned section were not first.
        QCOMPARE(names(list).mid(0, 2), (QStringList{"PINNED 1", "s-cli"}));
        // Compares pointers: the row widget has moved to the new section and was not built again.
        QCOMPARE(list->row(QStringLiteral("s-cli")), row);

        // The last agent leaving gives the empty state.
        for (const QString& id : {QStringLiteral("s-api"), QStringLiteral("s-docs"), QStringLiteral("s-cli")})
            store_->dismiss(id);
        settle(clock_->clock);
        // The footer stays when no agent is left; only sections and rows make way for the empty
        // state.
        QCOMPARE(names(list), (QStringList{"empty", "footer"}));
    }

    void aChangeToOneAgentUpdatesItsRowInPlace() {
        ViewFixture::fewAgents(*store_);
        AgentListView* list = build()->agentList();
        AgentRow* api = list->row(QStringLiteral("s-api"));
        AgentRow* docs = list->row(QStringLiteral("s-docs"));
        // A copy and not a reference, so it still holds the old values when the row is compared at
        // the end.
        const Agent before = docs->agent();

        // Both changes go to s-api only, so anything that differs in the s-docs row afterwards has
        // leaked from its neighbour.
        ViewFixture::play(*store_, QStringLiteral("s-api"), QStringLiteral("/home/me/checkout-api"),
                          {QStringLiteral("PostToolUse.json")});
        // Passes the agent's present plan back in, so the plan stays as it was and only the token
        // figures change.
        ViewFixture::tokens(*store_, QStringLiteral("s-api"), {90000, 9800, 152000, 12400}, 38000,
                            store_->agent(QStringLiteral("s-api"))->plan);
        settle(clock_->clock);
        // The same pointers as before: neither row was replaced, which would lose its hover state
        // and restart its motions.
        QCOMPARE(list->row(QStringLiteral("s-api")), api);
        QCOMPARE(list->row(QStringLiteral("s-docs")), docs);
        QCOMPARE(api->agent(), *store_->agent(QStringLiteral("s-api")));
        // The four token counts are added up: 90000 + 9800 + 152000 + 12400 = 264200, shown as
        // 264.2K.
        QCOMPARE(api->headerLine()->tokenColumn()->countText(), QStringLiteral("264.2K"));
        QCOMPARE(docs->agent(), before);
    }

    void hoverShowsTheRowControls() {
        ViewFixture::fewAgents(*store_);
        AgentRow* row = build()->agentList()->row(QStringLiteral("s-api"));
        // isVisible() is also false when a parent is hidden, so these two lines mean something
        // only because build() has shown the root.
        QVERIFY(!row->pinButton()->isVisible());
        QVERIFY(!row->pauseButton()->isVisible());
        hover(row);
        settle(clock_->clock);
        QVERIFY(row->pinButton()->isVisible());
        QVERIFY(row->dismissButton()->isVisible());
        QVERIFY(row->pauseButton()->isVisible());
        // The breakdown is tested for null first, since a row that is not hovered has none.
        QVERIFY(row->breakdown() && row->breakdown()->isVisible());
        QEvent leave(QEvent::Leave);
        // The controls are checked only after the settle that follows, once they have had time to
        // go.
        QCoreApplication::sendEvent(row, &leave);
        settle(clock_->clock);
        QVERIFY(!row->pinButton()->isVisible());
        // The breakdown is gone as an object, while the buttons are still there and merely hidden.
        QVERIFY(!row->breakdown());
    }

    void clicksReachTheStore_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("agent");
        QTest::newRow("pin") << "pin"
                             << "s-cli";
        QTest::newRow("pause") << "pause"
                               << "s-api";
        QTest::newRow("dismiss") << "dismiss"
                                 << "s-cli";
        // "line" has no branch of its own in the test: it falls to the last one, which clicks the
        // row's header line.
        QTest::newRow("open and close the row") << "line"
                                                << "s-docs";
    }
    void clicksReachTheStore() {
        QFETCH(QString, control);
        QFETCH(QString, agent);
        ViewFixture::fewAgents(*store_);
        AgentRow* row = build()->agentList()->row(agent);
        // The buttons are hidden until the row is hovered, so this has to come before the clicks,
        // with a settle to bring them in.
        hover(row);
        settle(clock_->clock);
        if (control == QLatin1String("pin")) {
            click(row->pinButton());
            // No settle is needed here: the store has changed by the time the click returns.
            QVERIFY(store_->agent(agent)->pinned());
            // Lets the row reach its place under the pinned heading. The pointer stays good, since
            // pinning moves the row without building a new one, and the button is then clicked
            // again where it now stands.
            settle(clock_->clock);
            click(row->pinButton());
            QVERIFY(!store_->agent(agent)->pinned());
        } else if (control == QLatin1String("pause")) {
            click(row->pauseButton());
            QVERIFY(store_->agent(agent)->paused);
            // Pausing also leaves a file named after the agent in the paused directory, so the
            // state can be seen outside the store's memory.
            QVERIFY(QFile::exists(AgentStore::pausedDir() + QLatin1Char('/') + agent));
        } else if (control == QLatin1String("dismiss")) {
            click(row->dismissButton());
            QVERIFY(!store_->agent(agent));
        } else {
            click(row->headerLine());
            // Opening a row makes its agent the one being replied to. The store knows at once,
            // while the row counts as expanded only after it has settled.
            QCOMPARE(store_->replyingTo(), std::optional<QString>(agent));
            settle(clock_->clock);
            QVERIFY(row->isExpanded());
            click(row->headerLine());
            // A second click on the open row clears the reply target, so no agent is left chosen.
            QCOMPARE(store_->replyingTo(), std::nullopt);
        }
    }

    void headerAndFooterControls() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        HeaderView* header = root->header();
        // The three agents are the ones fewAgents() adds.
        QCOMPARE(header->title(), QStringLiteral("3 agents"));
        QCOMPARE(header->subtitle(), QStringLiteral("%1 tokens").arg(Fmt::tokens(store_->totalTokens())));

        click(header->newTaskButton());
        QVERIFY(store_->composing());
        // A press and release without movement on the drag handle counts as a toggle and not as a
        // drag.
        click(header->dragHandle());
        // Compares the whole list and not just its last entry: opening the new task form must not
        // have called a panel action.
        QCOMPARE(calls_, QStringList{"toggle"});

        FooterView* footer = root->agentList()->footer();
        QVERIFY(footer->enableButton()->isVisible());
        // Asks the accessibility interface, so this is the name a screen reader would speak,
        // whatever the button shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(footer->enableButton())->text(QAccessible::Name),
                 QStringLiteral("Enable permissions"));
        click(footer->enableButton());
        QCOMPARE(calls_.last(), QStringLiteral("installHooks"));
        // The store is changed by hand because the action in this test only logs its name and
        // installs nothing. The footer must follow at once, with no settle.
        store_->setHooksInstalled(true);
        QVERIFY(!footer->enableButton()->isVisible());
        // Hooks are on but no port is known yet, so the footer says it is starting until setPort()
        // gives it a number.
        QCOMPARE(footer->portText(), QStringLiteral("starting…"));
        store_->setPort(47321);
        QCOMPARE(footer->portText(), QStringLiteral("localhost:47321"));

        // A request waiting for the user shows the badge.
        QCOMPARE(header->waitingBadge()->isVisible(), store_->waitingCount() > 0);
        // The test keeps no hold on the reply object, as only the request's effect on the badge
        // matters here.
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s-api"),
                                                      QStringLiteral("/home/me/checkout-api")),
                                 std::make_shared<PendingReply>());
        settle(clock_->clock);
        QVERIFY(header->waitingBadge()->isVisible());
        QCOMPARE(header->waitingBadge()->count(), store_->waitingCount());
    }

    void sizeIsReportedOncePerNewSize() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        QVERIFY(!reports_.isEmpty());
        // Compares neighbours only: a size may come back later, after a different one, but not
        // twice in a row.
        for (qsizetype i = 1; i < reports_.size(); ++i)
            QVERIFY2(reports_.at(i) != reports_.at(i - 1), "the same size reported twice in a row");
        QCOMPARE(reports_.last().width(), 376.0);
        QCOMPARE(reports_.last(), QSizeF(root->sizeHint()));

        // Neither call below changes the layout, since no agent was being replied to, so the
        // number of reports must stay the same.
        const qsizetype before = reports_.size();
        root->update();
        store_->setReplyingTo(std::nullopt);
        settle(clock_->clock);
        QCOMPARE(reports_.size(), before);

        store_->setCollapsed(true);
        settle(clock_->clock);
        const QSize header = root->header()->sizeHint();
        // Collapsed, the panel is just the header and 36 points of padding in each direction.
        QCOMPARE(reports_.last(), QSizeF(header.width() + 36, header.height() + 36));
        // The open panel leaves 376 - 36 = 340 points inside the padding. The collapsed header
        // must be narrower than that, not just the same header with the list removed.
        QVERIFY(header.width() < 340);
        for (qsizetype i = 1; i < reports_.size(); ++i)
            QVERIFY(reports_.at(i) != reports_.at(i - 1));
    }

    // The single part "-" marks a row that leaves shotParts unset. That is not the same as the
    // last row, which sets an empty set and so allows no member.
    void membersFollowTheFlagsAndParts_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("lastHour");
        QTest::addColumn<QString>("wanted");
        QTest::newRow("nothing set: cards in order, then the list")
            << QStringList{"-"} << false << "card:question card:permission list";
        QTest::newRow("last-hour tokens give the usage strip")
            << QStringList{"-"} << true << "usage card:question card:permission list";
        // Last-hour tokens are there as well, so this row also shows that the usage strip is left
        // out when it is not among the parts.
        QTest::newRow("question cards only") << QStringList{"card:question"} << true << "card:question";
        QTest::newRow("an empty set allows nothing") << QStringList{} << true << "";
    }
    void membersFollowTheFlagsAndParts() {
        QFETCH(QStringList, parts);
        QFETCH(bool, lastHour);
        QFETCH(QString, wanted);
        // Only now is shotParts given a value; for "-" it keeps the state that means no limit.
        if (parts != QStringList{"-"})
            store_->shotParts = QSet<QString>(parts.begin(), parts.end());
        ViewFixture::play(*store_, QStringLiteral("s1"), QStringLiteral("/home/me/a"),
                          {QStringLiteral("SessionStart.json")});
        if (lastHour)
            ViewFixture::tokens(*store_, QStringLiteral("s1"), {10, 0, 0, 0}, 10);
        // One question card and one permission card.
        store_->showQuestion(
            QStringLiteral("s1"), QStringLiteral("AskUserQuestion"),
            QJsonDocument::fromJson(R"({"questions":[{"question":"Which?","options":[{"label":"A"}]}]})").object());
        // Added after the question on purpose: the wanted text has the question first, so cards
        // follow the order of the requests.
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s1"),
                                                      QStringLiteral("/home/me/a")),
                                 std::make_shared<PendingReply>());
        // A card's key ends in its request's id, which cannot be written down in the data rows.
        // The loop finds the request with that id and puts the card's kind in its place, so that
        // plain text can be compared.
        QStringList got;
        for (const QString& key : RootView::wantedMembers(*store_)) {
            if (!key.startsWith(QLatin1String("card:"))) {
                got << key;
                continue;
            }
            for (const PermissionItem& item : store_->requests())
                if (key.endsWith(item.id.toString(QUuid::WithoutBraces)))
                    got << RootView::cardPart(item.kind);
        }
        QCOMPARE(got.join(QLatin1Char(' ')), wanted);
    }

    // Every avatar of the panel (header, rows, a card) draws around itself, whole: its glow and badge
    // on the avatar, not shifted by where it stands in the window, and its ring and confetti not cut
    // by the header or the row.
    void avatarsDrawWholeAroundThemselves_data() {
        QTest::addColumn<double>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }
    void avatarsDrawWholeAroundThemselves() {
        QFETCH(double, dpr);
        ViewFixture::fewAgents(*store_);
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s-api"),
                                                      QStringLiteral("/home/me/checkout-api")),
                                 std::make_shared<PendingReply>());
        RootView* root = build();
        // Gives the root the size its window would have, so an avatar cut off by the real edges
        // would be found.
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        // The first agent of the header pulses and celebrates: its ring and confetti reach far.
        const QString first = *root->header()->sparkStack()->avatars().first()->look().agentId;
        // The clock stands still from here on, so the panel's pictures and the avatars drawn alone
        // show the same moment.
        const double now = Clock::now();
        // Puts the first agent 0.98 seconds into its pulse and 0.5 seconds into its celebration,
        // so both effects are caught while they are being drawn.
        AgentStoreTestAccess::update(*store_, first, [now](Agent& a) {
            a.pulseAt = now - 0.98;
            a.celebrateAt = now - 0.5;
        });
        // Only lets the change reach the views. A settle() would move the clock 8 seconds on and
        // both effects would be over.
        QCoreApplication::processEvents();

        // Counts the avatars that were measured, so that a search which finds none cannot pass.
        int checked = 0;
        for (SparkView* avatar : root->findChildren<SparkView*>()) {
            if (!avatar->isVisibleTo(root))
                continue;
            const double size = avatar->look().size;
            // Holds for any avatar that shows the celebrating agent, in the header or in its row,
            // and gives it the wider limit below.
            const bool wide = avatar->look().celebrateAt.has_value();
            const QString where = QStringLiteral("%1 avatar of %2 at %3")
                                      .arg(avatar->parentWidget()->metaObject()->className(),
                                           avatar->look().agentId.value_or(QStringLiteral("nobody")))
                                      .arg(QPointF(avatar->mapTo(root, QPoint())).y());
            const Footprint f = footprint(root, avatar, dpr);
            const int alone = drawnAlone(avatar, dpr, now);
            // Less than the whole is accepted, because avatars in the header overlap their
            // neighbours and the two counts use different thresholds. One that is clipped or
            // hidden falls well below 70 percent.
            QVERIFY2(f.pixels >= 0.7 * alone,
                     qPrintable(where + QStringLiteral(": %1 of %2 pixels drawn").arg(f.pixels).arg(alone)));
            // A quiet avatar of size 24 may draw up to 0.8 * 24 + 3 = 22.2 points from its centre,
            // against a half width of 12. A celebrating one may use its full reach.
            QVERIFY2(f.farthest <= (wide ? SparkView::reach(size) + size / 2 : 0.8 * size + 3),
                     qPrintable(where + QStringLiteral(": drawn %1 away").arg(f.farthest)));
            // Confetti need not be balanced around the centre, so only quiet avatars are checked
            // for it. At size 24 the centroid may be 6 points off, enough for a badge in one
            // corner but not for a glow drawn elsewhere.
            if (!wide)
                QVERIFY2(
                    std::hypot(f.centroid.x(), f.centroid.y()) <= size / 4,
                    qPrintable(where + QStringLiteral(": centred %1, %2 off").arg(f.centroid.x()).arg(f.centroid.y())));
            ++checked;
        }
        // Four in the header (three agents and a card's), three rows, one card.
        QVERIFY(checked >= 7);
    }

    // A new card's badge grows from its centre in the slot that opens for it: at no step does it
    // cover the token count.
    void waitingBadgeKeepsClearOfTheTokens() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        HeaderView* header = root->header();
        QVERIFY(!header->waitingBadge()->isVisible() || header->waitingBadge()->presence() == 0);
        // No settle follows: the badge has only begun to open, and the loop below steps through
        // its growth.
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s-api"),
                                                      QStringLiteral("/home/me/checkout-api")),
                                 std::make_shared<PendingReply>());
        QWidget* subtitle = header->findChild<RollingText*>();
        QVERIFY(subtitle);
        const QColor attention = Palette::attention();
        bool grew = false;
        // Forty steps of a thirtieth of a second cover about 1.3 seconds, long enough for the
        // badge to be fully open at the end.
        for (int step = 0; step < 40; ++step) {
            clock_->clock.advance(1.0 / 30);
            AnimationClock::shared().tick();
            QCoreApplication::processEvents();
            // The header's wanted width changes as the slot opens. No layout above it is relied on
            // to follow, so the test gives it the new size at each step.
            header->resize(header->sizeHint());
            const QImage image = pictureOf(header, 2.0);
            const QRect text = subtitle->geometry();
            // Turns points into pixels at 2x. A QRect's bottom() is its last row and not the one
            // after it, so a text from 10 to 19 covers pixel rows 20 to 39, hence the + 1.
            for (int y = text.top() * 2; y <= text.bottom() * 2 + 1; ++y)
                for (int x = text.left() * 2; x <= text.right() * 2 + 1; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // A pixel counts as the badge when it is nearly solid and each colour channel
                    // is within 30 of the attention colour, which allows for smooth edges but not
                    // for the text's own colour.
                    if (c.alpha() > 200 && std::abs(c.red() - attention.red()) < 30 &&
                        std::abs(c.green() - attention.green()) < 30 && std::abs(c.blue() - attention.blue()) < 30)
                        QFAIL(qPrintable(QStringLiteral("step %1: the badge covers the tokens at %2, %3")
                                             .arg(step)
                                             .arg(x / 2.0)
                                             .arg(y / 2.0)));
                }
            // Remembers that the badge passed half its size. Without this, a badge that never
            // appeared would pass the check for covered tokens.
            grew = grew || header->waitingBadge()->presence() > 0.5;
        }
        QVERIFY(grew);
        QVERIFY(std::abs(header->waitingBadge()->presence() - 1.0) < 0.01);
    }

    // Avatars come into and leave the header's stack growing and shrinking about their centres;
    // "+N" follows the last avatar at the stack's own spacing.
    void headerStackComesAndGoes() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        SparkStack* stack = root->header()->sparkStack();
        QCOMPARE(stack->avatars().size(), 3);
        for (SparkView* avatar : stack->avatars())
            QCOMPARE(avatar->presence(), 1.0);
        // No settle here, so that the new avatar can be seen before it has started to grow.
        ViewFixture::play(*store_, QStringLiteral("s-new"), QStringLiteral("/home/me/new"),
                          {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json")});
        // The avatar joins the stack at once, though it is not visible yet.
        QCOMPARE(stack->avatars().size(), 4);
        SparkView* arriving = nullptr;
        for (SparkView* avatar : stack->avatars())
            if (avatar->look().agentId == QStringLiteral("s-new"))
                arriving = avatar;
        QVERIFY(arriving);
        // The clock has not moved since the agent came, so the avatar is still at the start of its
        // growth.
        QVERIFY(arriving->presence() < 0.01);
        clock_->clock.advance(0.1);
        AnimationClock::shared().tick();
        // After a tenth of a second it must be on its way: neither still hidden nor already
        // complete.
        QVERIFY(arriving->presence() > 0.01 && arriving->presence() < 1);
        settle(clock_->clock);
        QCOMPARE(arriving->presence(), 1.0);

        // A QPointer turns null when its widget is destroyed, so it can tell an avatar that is
        // still shrinking from one that is gone.
        QPointer<SparkView> leaving = arriving;
        store_->dismiss(QStringLiteral("s-new"));
        // Dismissing the agent must not delete the avatar at once, or there would be nothing left
        // to shrink.
        QVERIFY(leaving);
        clock_->clock.advance(0.1);
        AnimationClock::shared().tick();
        QVERIFY(leaving && leaving->presence() < 1);
        settle(clock_->clock);
        // processEvents() does not carry out deleteLater() requests when called outside an event
        // loop as here, so they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!leaving);

        // Six agents: four avatars, then "+2" 12 points after the fourth, less the stack's 9.
        for (const char* id : {"s-5", "s-6", "s-7"})
            ViewFixture::play(*store_, QString::fromLatin1(id), QStringLiteral("/home/me/more"),
                              {QStringLiteral("SessionStart.json")});
        settle(clock_->clock);
        // Three agents from the fixture and three new ones make six, and the stack shows four of
        // them.
        QCOMPARE(stack->moreText(), QStringLiteral("+2"));
        // The stack draws only the text itself (the avatars draw over the window).
        const QImage image = pictureOf(stack, 2.0);
        // Starts at the far edge and moves left to the first column that has ink. If nothing were
        // drawn it would stay there and fail the check below.
        int left = image.width();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 60)
                    left = std::min(left, x);
        // Avatars are 24 wide and 15 apart, so the fourth ends at 24 + 3 * 15 = 69; less 9 and
        // plus 12, the text starts at 72.
        const double textStart = 24 + 3 * 15 - 9 + 12;
        // Dividing by 2 turns pixels into points. The ink may start up to 3 points late, as a
        // glyph has some empty space at its left: from 72 to just under 75.
        QVERIFY2(left / 2.0 >= textStart && left / 2.0 < textStart + 3, qPrintable(QString::number(left / 2.0)));
    }

    // With the panel hidden no frame comes, yet the avatars that drop out of the header's first four (a
    // prompt, a finished turn, a newer agent passing) go with their layers over the root, and one that
    // comes back gets a single new one: hours hidden pile nothing up, and the next show has nothing
    // left to animate out.
    void headerAvatarsGoWhileHidden() {
        QStringList ids;
        // Twelve agents for four places, so that events keep pushing avatars out and bringing them
        // back.
        for (int i = 0; i < 12; ++i) {
            ids << QStringLiteral("s-%1").arg(i);
            ViewFixture::play(*store_, ids.last(), QStringLiteral("/home/me/p") + ids.last(),
                              {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json")});
        }
        RootView* root = build();
        SparkStack* stack = root->header()->sparkStack();
        // Counts the child widgets and not the stack's own list, so an avatar the stack has
        // dropped but not deleted is still seen.
        const auto avatars = [&] { return stack->findChildren<SparkView*>(Qt::FindDirectChildrenOnly).size(); };
        // The layers are not children of the stack, so they are searched for under the root and
        // matched by the avatar they are drawn for.
        const auto layers = [&] {
            int n = 0;
            for (const ChromeLayer* layer : root->findChildren<ChromeLayer*>())
                n += layer->target() && layer->target()->parentWidget() == stack;
            return n;
        };
        // The ids in order, so a mere change of place counts as a change too.
        const auto firstFour = [&] {
            QStringList out;
            for (const SparkView* avatar : stack->avatars())
                out << avatar->look().agentId.value_or(QString());
            return out;
        };
        QCOMPARE(avatars(), 4);
        QCOMPARE(layers(), 4);
        root->hide();
        // A fixed seed gives the same run of events each time, so a failure can be repeated.
        QRandomGenerator random(33);
        int changes = 0;
        for (int round = 0; round < 400; ++round) {
            const QStringList was = firstFour();
            clock_->clock.advance(1.0);
            const QString id = ids.at(random.bounded(ids.size()));
            ViewFixture::play(
                *store_, id, QStringLiteral("/home/me/p") + id,
                {random.bounded(2) ? QStringLiteral("UserPromptSubmit.json") : QStringLiteral("Stop.json")});
            // The frame clock is not ticked, as a hidden panel gets no frames. Deferred deletes
            // are still delivered, so a widget that remains was truly kept.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            changes += firstFour() != was;
        }
        // If the first four had hardly changed, the counts below would be right without proving
        // anything.
        QVERIFY2(changes > 100, qPrintable(QString::number(changes)));
        // Still one widget and one layer for each of the four places after 400 events.
        QCOMPARE(avatars(), 4);
        QCOMPARE(layers(), 4);
        root->show();
        // Checked right after show() with no settle: the avatars must be complete at once and not
        // grow in.
        for (SparkView* avatar : stack->avatars())
            QCOMPARE(avatar->presence(), 1.0);
    }

    // Words in the panel's counters keep the UI face; only the digits take one width.
    void countersKeepTheUiFace() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        // QFontInfo gives the family really used after matching, not the one that was asked for,
        // so a silent fallback to another face is noticed.
        const QString ui = QFontInfo(Fonts::system(11)).family();
        const QList<RollingText*> counters = root->findChildren<RollingText*>();
        QVERIFY(counters.size() >= 4); // the header's tokens and one count per row
        for (RollingText* counter : counters) {
            QCOMPARE(QFontInfo(counter->textFont()).family(), ui);
        }
        const QFont font = Fonts::digits(11, QFont::Medium);
        DigitText one, eight, word;
        one.set(font, QStringLiteral("1.11M"));
        eight.set(font, QStringLiteral("8.88M"));
        word.set(font, QStringLiteral("tokens"));
        // Both texts have three digits, a point and an M, so they differ only in which digits they
        // hold.
        QCOMPARE(one.width(), eight.width());
        // Words keep their own proportional widths.
        QVERIFY(std::abs(word.width() - QFontMetricsF(font).horizontalAdvance(QStringLiteral("tokens"))) < 1);
        // In the font itself a 1 is narrower than an 8, so the equal widths above come from
        // DigitText and not from the font.
        QVERIFY(QFontMetricsF(font).horizontalAdvance(QStringLiteral("1")) <
                QFontMetricsF(font).horizontalAdvance(QStringLiteral("8")));
    }

    // Without a compositor the window is clipped to what it shows: the notice pill is inside the
    // clip, and every pixel the clip keeps is drawn opaque (no dark fringe at the corners).
    void windowMaskHoldsTheNoticeAndItsPixelsAreWhole() {
        // Set before the panel is made, so it starts out as a window without a compositor. The
        // setting is not tied to this panel, so the last line takes it back.
        Compositor::setOverride(false);
        ViewFixture::fewAgents(*store_);
        store_->showNotice(QStringLiteral("Turn Wispdeck on in the Login Items list that just opened."), 6);
        FloatingPanel panel;
        panel.setGeometry(100, 20, 376, 140);
        // Here reports do resize the window, because the clip has to be worked out from the size
        // the panel really takes. The store outlives the panel, which goes at the end of this
        // function.
        auto* root = new RootView(store_.get(), {}, [&](QSizeF s) { panel.resize(s.toSize()); });
        panel.setContent(root);
        panel.show();
        settle(clock_->clock);
        // The clip may arrive with a later event, so this waits for it. It is read again after
        // another settle, when it has its final shape.
        QTRY_VERIFY(!GlassBackground::windowMask(&panel).isEmpty());
        settle(clock_->clock);
        const QRegion mask = GlassBackground::windowMask(&panel);
        auto* pill = root->findChild<NoticePill*>();
        QVERIFY(pill && pill->isVisible());
        // Moves the capsule from the pill's coordinates to the panel's, which the clip uses.
        const QRectF capsule = pill->capsule().translated(pill->mapTo(&panel, QPoint()));
        // Three points along the middle of the capsule: its centre, the centre of the left round
        // end, and 3 points in from the right edge, where a clip that is too narrow would cut
        // first.
        for (const QPointF& at :
             {capsule.center(), QPointF(capsule.left() + capsule.height() / 2, capsule.center().y()),
              QPointF(capsule.right() - 3, capsule.center().y())})
            QVERIFY2(mask.contains(at.toPoint()), qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
        for (double dpr : {1.0, 2.0}) {
            const QImage image = pictureOf(root, dpr);
            for (const QRect& r : mask)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        // The clip is in points and the picture in pixels, so the middle of each
                        // point is looked up: point 10 is pixel 10 at 1x and pixel 21 at 2x.
                        const QPoint px(int((x + 0.5) * dpr), int((y + 0.5) * dpr));
                        if (qAlpha(image.pixel(px)) != 255)
                            QFAIL(qPrintable(QStringLiteral("%1x: pixel %2, %3 inside the clip is see-through")
                                                 .arg(dpr)
                                                 .arg(x)
                                                 .arg(y)));
                    }
        }
        Compositor::clearOverride();
    }

    // Thirty agents on a 1080-pixel screen: the panel ends inside the work area and the list
    // scrolls to its last row; with three agents nothing changes.
    void panelStaysInsideTheWorkArea_data() {
        QTest::addColumn<int>("agents");
        QTest::newRow("thirty") << 30;
        QTest::newRow("three") << 3;
    }
    void panelStaysInsideTheWorkArea() {
        QFETCH(int, agents);
        if (agents == 3) {
            ViewFixture::fewAgents(*store_);
        } else {
            // Ids are padded to two digits, s00 to s29, so they sort as text in the order they
            // were added.
            for (int i = 0; i < agents; ++i)
                ViewFixture::play(*store_, QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')),
                                  QStringLiteral("/home/me/p%1").arg(i),
                                  {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json")});
        }
        RootView* root = build();
        // The size with no height limit set yet, kept to compare with the limited one.
        const QSizeF natural = reports_.last();
        // The panel's top 6 below a 30-pixel bar of a 1080-pixel screen.
        const int limit = 1080 - 36;
        root->setHeightLimit(limit);
        settle(clock_->clock);
        // Does the window's part: takes the reported size, then settles again so the list lays
        // itself out in it.
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        AgentListView* list = root->agentList();
        if (agents == 3) {
            // The limit is well above what three agents need, so it changes neither the size nor
            // the scrolling.
            QCOMPARE(reports_.last(), natural);
            QCOMPARE(list->scrollRange(), 0);
            return;
        }
        // Thirty agents must really be too tall, or the checks below would pass without any
        // limiting.
        QVERIFY(natural.height() > limit);
        QVERIFY2(reports_.last().height() <= limit, qPrintable(QString::number(reports_.last().height())));
        QCOMPARE(root->sizeHint().height(), int(reports_.last().height()));
        QVERIFY(list->scrollRange() > 0);
        // The header and the list's card stay put; the rows move under the wheel.
        for (int i = 0; i < 200 && list->scroll() < list->scrollRange(); ++i) {
            // One notch of an ordinary wheel, turned down: 120 units, with no pixel distance
            // given. The loop has an upper bound, so a list that does not scroll fails the check
            // after it and does not hang.
            QWheelEvent wheel(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(list, &wheel);
        }
        QCOMPARE(list->scroll(), list->scrollRange());
        // The footer is the last member, so the last row is the one before it.
        AgentRow* last = qobject_cast<AgentRow*>(list->members().at(list->members().size() - 2));
        QVERIFY(last);
        // The rows' visible area in the root's coordinates, so it can be compared with the row and
        // with the root itself.
        const QRect shown(list->mapTo(root, list->viewportRect().topLeft()), list->viewportRect().size());
        const QRect row(last->mapTo(root, QPoint()), last->size());
        QVERIFY2(shown.contains(row), qPrintable(QStringLiteral("row at %1 of %2").arg(row.y()).arg(shown.bottom())));
        QVERIFY(QRect(QPoint(), root->size()).contains(shown));
    }

    // Two hundred requests at once on a 1080-pixel screen: only the cards that start inside the work
    // area are built, and only the rows the list can show; the panel ends inside the work area. As
    // the cards above are decided, the ones below come up into sight and are built.
    void manyCardsBuildOnlyWhatTheWorkAreaShows() {
        // Built over an empty store, so the cards come into a panel that is already open and
        // limited.
        RootView* root = build();
        const int limit = 1080 - 36;
        root->setHeightLimit(limit);
        settle(clock_->clock);
        constexpr int count = 200;
        for (int i = 0; i < count; ++i)
            store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"),
                                                          QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')),
                                                          QStringLiteral("/home/me/p%1").arg(i)),
                                     std::make_shared<PendingReply>());
        settle(clock_->clock);
        // The reported size is applied by hand, followed by another settle, since what gets built
        // depends on the space there is.
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        QCOMPARE(store_->requests().size(), count);
        // Picks the cards out of the root's members, as the list and other parts have keys there
        // too.
        const auto shownCards = [root] {
            QStringList cards = root->memberKeys();
            cards.removeIf([](const QString& key) { return !key.startsWith(QLatin1String("card:")); });
            return cards;
        };
        const QStringList cards = shownCards();
        // A card is well over 100 points tall: a screen holds fewer than ten.
        QVERIFY2(!cards.isEmpty() && cards.size() <= limit / 100, qPrintable(QString::number(cards.size())));
        // They are the first ones, in order, and the last of them reaches the work area's bottom.
        for (int i = 0; i < cards.size(); ++i)
            QCOMPARE(cards.at(i), QStringLiteral("card:") + store_->requests().at(i).id.toString(QUuid::WithoutBraces));
        QWidget* last = root->member(cards.last());
        // The last card's lower edge must reach the limit, or there would be an empty strip where
        // another card should have been built.
        QVERIFY(last->mapTo(root, QPoint(0, last->height())).y() >= limit);
        QVERIFY(reports_.last().height() <= limit);
        // Each request brought its own agent, so a list that ignored the limit would hold 200
        // rows.
        int rows = 0;
        for (QWidget* w : root->agentList()->members())
            rows += qobject_cast<AgentRow*>(w) ? 1 : 0;
        QVERIFY2(rows < 20, qPrintable(QString::number(rows)));

        // The first card decided: the next one below is built, where it stood.
        const PermissionItem first = store_->requests().constFirst();
        // Works on a copy of the request, because deciding it takes the original off the store's
        // list.
        store_->decide(first, AgentStore::Decision::deny);
        settle(clock_->clock);
        const QStringList after = shownCards();
        // One card went and one was built, so the number stays the same, the former second card
        // leads, and the new last one is again the matching request in the store.
        QCOMPARE(after.size(), cards.size());
        QCOMPARE(after.first(), cards.at(1));
        QCOMPARE(after.last(),
                 QStringLiteral("card:") + store_->requests().at(after.size() - 1).id.toString(QUuid::WithoutBraces));

        // All decided and their agents gone: nothing of them stays.
        while (!store_->requests().isEmpty())
            store_->decide(store_->requests().constFirst(), AgentStore::Decision::deny);
        for (int i = 0; i < count; ++i)
            store_->dismiss(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')));
        settle(clock_->clock);
        QVERIFY(shownCards().isEmpty());
        // Counts members across all columns, so cards and rows that were dropped from view but
        // never destroyed would show up here.
        QVERIFY2(KeyedColumn::liveMembers() < 20, qPrintable(QString::number(KeyedColumn::liveMembers())));
    }

    // A list longer than the work area builds the rows in sight; the others take the height they will
    // have, so the list's height is right before they are built, and each is built as it scrolls in.
    void listBuildsRowsAsTheyScrollIntoSight() {
        RootView* root = build();
        root->setHeightLimit(1080 - 36);
        settle(clock_->clock);
        constexpr int count = 60;
        for (int i = 0; i < count; ++i)
            ViewFixture::play(*store_, QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')),
                              QStringLiteral("/home/me/p%1").arg(i),
                              {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json")});
        // One open row, taller than the others.
        store_->setReplyingTo(QStringLiteral("s07"));
        settle(clock_->clock);
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        AgentListView* list = root->agentList();
        // Counts only rows that exist as widgets; section headers and the footer are members too.
        const auto builtRows = [list] {
            int n = 0;
            for (QWidget* w : list->members())
                n += qobject_cast<AgentRow*>(w) ? 1 : 0;
            return n;
        };
        // Fewer than 30 of the 60 rows may exist before any scrolling.
        QVERIFY2(builtRows() < count / 2, qPrintable(QString::number(builtRows())));
        // Taken while most rows are not built, so it rests on the heights foreseen for them, the
        // open row's included.
        const int natural = list->naturalHeightForWidth(list->width());
        for (int i = 0; i < 400 && list->scroll() < list->scrollRange(); ++i) {
            QWheelEvent wheel(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(list, &wheel);
            // Settles after each notch, so the rows that came into sight are built before the next
            // one moves the list on.
            settle(clock_->clock);
        }
        QCOMPARE(list->scroll(), list->scrollRange());
        // Rows that have scrolled out of sight again are kept, so at the end all 60 exist.
        QCOMPARE(builtRows(), count);
        // The same height with all rows built: the foreseen heights were right, and the scroll
        // range did not shift on the way.
        QCOMPARE(list->naturalHeightForWidth(list->width()), natural);
        AgentRow* last = qobject_cast<AgentRow*>(list->members().at(list->members().size() - 2));
        QVERIFY(last);
        const QRect shown(list->mapTo(root, list->viewportRect().topLeft()), list->viewportRect().size());
        QVERIFY(shown.contains(QRect(last->mapTo(root, QPoint()), last->size())));
    }

    // The window tells its content how far the work area reaches below its top.
    void windowGivesItsContentTheWorkArea() {
        FloatingPanel panel;
        // No actions and no interest in sizes: only the height limit the panel passes to its
        // content is tested.
        auto* root = new RootView(store_.get(), {}, [](QSizeF) {});
        panel.setContent(root);
        panel.setGeometry(200, 100, 376, 140);
        panel.show();
        // The screen is looked up from the panel's top right corner, which must lie on one for the
        // sums below.
        QScreen* screen = QGuiApplication::screenAt(panel.geometry().topRight());
        QVERIFY(screen);
        // bottom() is the last row inside the work area, so 1 is added to get its edge. With a
        // work area from 0 to 800 and the panel's top at 100, the limit is 799 + 1 - 100 = 700.
        QCOMPARE(root->heightLimit(), screen->availableGeometry().bottom() + 1 - 100);
        panel.move(200, 150);
        // A move alone must bring the new limit, at once and with no settle: 50 points further
        // down leaves 50 fewer.
        QCOMPARE(root->heightLimit(), screen->availableGeometry().bottom() + 1 - 150);
    }

    void panelPicture_data() {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QString>("state");
        QTest::newRow("1x") << 1.0 << "plain";
        QTest::newRow("2x") << 2.0 << "plain";
        QTest::newRow("open row, notice and a request, 2x") << 2.0 << "busy";
    }
    void panelPicture() {
        QFETCH(double, dpr);
        QFETCH(QString, state);
        ViewFixture::fewAgents(*store_);
        store_->setPinned(QStringLiteral("s-cli"), true);
        // The busy state is set up before the root is built, so the first layout already has the
        // open row, the notice and the card.
        if (state == QLatin1String("busy")) {
            store_->setReplyingTo(QStringLiteral("s-api"));
            store_->showNotice(QStringLiteral("Turn Wispdeck on in the Login Items list that just opened."), 6);
            store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"),
                                                          QStringLiteral("s-api"),
                                                          QStringLiteral("/home/me/checkout-api")),
                                     std::make_shared<PendingReply>());
        }
        RootView* root = build();
        // The size the window takes from the last report.
        QCOMPARE(reports_.last(), QSizeF(root->sizeHint()));
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        // The size in device pixels: 376 points wide becomes 752 pixels at 2x. The ratio set on
        // the image lets the root draw in points all the same.
        QImage image(root->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            // Draws the children only and leaves out the window background, so places no child
            // covers stay transparent.
            root->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        // The picture is saved for people to look at, and only when the variable names a
        // directory. No check reads it.
        if (const QString dir = qEnvironmentVariable("WISPDECK_VIEW_SHOTS"); !dir.isEmpty())
            image.save(QDir(dir).filePath(QStringLiteral("panel-%1@%2x.png").arg(state).arg(dpr)));
        // The padding stays clear; the header and the list are drawn.
        QCOMPARE(qAlpha(image.pixel(int(4 * dpr), int(4 * dpr))), 0);
        const QRect header = root->header()->geometry();
        QVERIFY(qAlpha(image.pixel(int(header.center().x() * dpr), int(header.center().y() * dpr))) > 0);
        // The list's geometry is relative to its own parent, so it is moved by that parent's place
        // to get root coordinates.
        const QRect list =
            root->agentList()->geometry().translated(root->agentList()->parentWidget()->mapTo(root, QPoint()));
        QVERIFY(list.bottom() < root->height());
        // Looks 20 points above the list's lower edge, so a list that is laid out at full height
        // but not drawn to its end is noticed.
        QVERIFY(qAlpha(image.pixel(int(list.center().x() * dpr), int((list.bottom() - 20) * dpr))) > 0);
    }
};

// Makes a main() that runs the test functions under a QApplication. The generated file below is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPanelViews)
#include "tst_panelviews.moc"
