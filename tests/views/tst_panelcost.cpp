#include "views/ViewFixture.h"

#include "app/FloatingPanel.h"
#include "icons/SparkView.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"
#include "views/AgentListView.h"
#include "views/AgentRow.h"
#include "views/AgentRowPieces.h"
#include "views/HeaderView.h"
#include "views/RootView.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/TextView.h"

#include <QPaintEvent>
#include <QtTest>

#include <memory>

namespace {
// Records, in window coordinates, what each paint event of a window's widgets was asked to paint.
struct PaintSpy : QObject {
    QWidget* window;
    QRegion painted;
    QList<QWidget*> widgets;
    explicit PaintSpy(QWidget* w) : window(w) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == window && widget != window) {
            painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window, QPoint()));
            widgets << widget;
        }
        return false;
    }
    void reset() {
        painted = QRegion();
        widgets.clear();
    }
};

// The panel as the shell hosts it, with its window sized from the root's reports.
struct Panel {
    StoreTestEnv env;
    AgentStore store;
    FloatingPanel window;
    RootView* root;
    Panel() {
        root = new RootView(&store, {}, [this](QSizeF size) { window.resize(size.toSize()); });
        window.setContent(root);
    }
    // Lets motions run out on the test clock.
    void settle(double seconds = 2.0) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            env.clock.clock.advance(1.0 / 60);
            AnimationClock::shared().tick();
            QCoreApplication::processEvents();
        }
    }
    void paintNow() {
        QCoreApplication::processEvents();
        QEvent paint(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &paint);
    }
};

void endedAgents(AgentStore& store, const QStringList& ids) {
    for (const QString& id : ids) {
        ViewFixture::play(store, id, QStringLiteral("/home/me/") + id,
                          {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json")});
        Access::update(store, id, [](Agent& a) { a.status = AgentStatus::ended; });
    }
}
} // namespace

class TstPanelCost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A store change that touches one agent repaints that agent's row (and the header's totals), not
    // the other rows, the cards or the rest of the glass.
    void oneAgentRepaintsOnlyItsRow() {
        Panel panel;
        // Ended agents draw no frames of their own, so every paint comes from the change.
        endedAgents(panel.store, {"s-a", "s-b", "s-c"});
        ViewFixture::tokens(panel.store, "s-a", {90000, 1000, 0, 0}, 0);
        ViewFixture::tokens(panel.store, "s-b", {1000, 100, 0, 0}, 0);
        panel.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel.window));
        panel.settle();
        panel.paintNow();

        AgentRow* row = panel.root->agentList()->row("s-b");
        QVERIFY(row);
        PaintSpy spy(&panel.window);
        // More tokens for one agent, still below the largest total: only its own numbers change.
        ViewFixture::tokens(panel.store, "s-b", {2000, 300, 0, 0}, 0);
        panel.settle(1.0);
        panel.paintNow();
        QVERIFY(!spy.painted.isEmpty());
        const QRect rowRect(row->mapTo(&panel.window, QPoint()), row->size());
        const QRect headerRect(panel.root->header()->mapTo(&panel.window, QPoint()), panel.root->header()->size());
        const QRegion outside = spy.painted - rowRect - headerRect.adjusted(-20, -20, 20, 20);
        QStringList who;
        for (QWidget* w : std::as_const(spy.widgets))
            if (!(QRect(w->mapTo(&panel.window, QPoint()), w->size()) & outside.boundingRect()).isEmpty())
                who << QString::fromLatin1(w->metaObject()->className());
        QVERIFY2(outside.isEmpty(), qPrintable(who.join(QLatin1Char(' '))));
        for (const QString& other : {QStringLiteral("s-a"), QStringLiteral("s-c")})
            QVERIFY(!spy.widgets.contains(panel.root->agentList()->row(other)));
    }

    // A frame of working avatars repaints the avatars' own room and the status dots, never the names,
    // the token columns or the rest of a row.
    void avatarFrameRepaintsOnlyTheAvatar() {
        Panel panel;
        for (const QString& id : QStringList{"s-a", "s-b"})
            ViewFixture::play(panel.store, id, QStringLiteral("/home/me/") + id,
                              {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json"),
                               QStringLiteral("PreToolUse.json")});
        panel.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel.window));
        panel.settle(8.0); // past the pulses of the events
        panel.paintNow();
        PaintSpy spy(&panel.window);
        panel.settle(1.0 / 24);
        panel.paintNow();
        QVERIFY(!spy.widgets.isEmpty());
        QRegion allowed;
        QWidget* header = panel.root->header();
        allowed += QRect(header->mapTo(&panel.window, QPoint()), header->size()).adjusted(-40, -40, 40, 40);
        for (const QString& id : {QStringLiteral("s-a"), QStringLiteral("s-b")}) {
            AgentRow* row = panel.root->agentList()->row(id);
            QVERIFY(row);
            AgentHeaderLine* line = row->headerLine();
            QVERIFY(!spy.widgets.contains(static_cast<QWidget*>(line->nameView())));
            QVERIFY(!spy.widgets.contains(static_cast<QWidget*>(line->tokenColumn())));
            const QRect avatar(line->avatar()->mapTo(&panel.window, QPoint()), line->avatar()->size());
            allowed += avatar.adjusted(-12, -12, 12, 12);
            // The status dot's pulse.
            QWidget* status = line->statusLine();
            allowed += QRect(status->mapTo(&panel.window, QPoint()), QSize(16, status->height()));
        }
        QVERIFY((spy.painted - allowed).isEmpty());
    }

    // Collapsed, only the header's avatars and badge take frames; hidden, the clock stops.
    void clockFollowsWhatIsSeen() {
        Panel panel;
        for (const QString& id : QStringList{"s-a", "s-b", "s-c", "s-d", "s-e", "s-f"})
            ViewFixture::play(panel.store, id, QStringLiteral("/home/me/") + id,
                              {QStringLiteral("SessionStart.json"), QStringLiteral("UserPromptSubmit.json"),
                               QStringLiteral("PreToolUse.json")});
        panel.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel.window));
        panel.settle();
        QVERIFY(AnimationClock::shared().isTicking());

        panel.store.setCollapsed(true);
        panel.settle();
        QVERIFY(!panel.root->agentList());
        PaintSpy spy(&panel.window);
        panel.settle(0.5);
        panel.paintNow();
        QVERIFY(!spy.widgets.isEmpty()); // the working avatars still move
        HeaderView* header = panel.root->header();
        const QRect headerRect(header->mapTo(&panel.window, QPoint()), header->size());
        // The avatars' layers reach a little beyond the pill.
        QVERIFY((spy.painted - headerRect.adjusted(-40, -40, 40, 40)).isEmpty());

        panel.window.hide();
        QVERIFY(!AnimationClock::shared().isTicking());
        spy.reset();
        panel.settle(0.5);
        QVERIFY(spy.widgets.isEmpty());
    }
};

QTEST_MAIN(TstPanelCost)
#include "tst_panelcost.moc"
