#include "app/DebugRoutes.h"
#include "claudeapp/ModelPicker.h"
#include "model/AgentStore.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/MemoryAccessibility.h"
#include "platform/Scheduler.h"
#include "support/TempHome.h"

#include <QtTest>

namespace {
constexpr qint64 claudePid = 500;
const QString chatUuid = QStringLiteral("0f3c2a9e-5b7d-4c1e-9a8b-112233445566");

// The Claude app on a chat page with a model button; starts are recorded, not prepared.
struct Fixture {
    // Declared before the scheduler, which is built on this clock; members are constructed in this
    // order.
    ScopedTestClock time;
    ManualScheduler scheduler{time.clock};
    MemoryAccessibility ax;
    MemoryApplications apps;
    AgentStore store;
    std::shared_ptr<MemoryAXNode> app, window, area;
    QList<ModelPicker::Preparation> prepared;
    std::optional<QString> reply;

    // With false the app is missing from the running applications, but its accessibility tree is
    // built all the same. The "no app" row thus shows that the tree isn't consulted for an app
    // that doesn't run.
    explicit Fixture(bool running = true) {
        if (running)
            apps.runningApps = {{claudePid, ClaudeApp::bundleId, QStringLiteral("/usr/lib/claude-desktop/claude")}};
        app = ax.addApplication(claudePid);
        window = app->add(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        area = window->add(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl(QStringLiteral("https://claude.ai/chat/") + chatUuid));
        area->add(QStringLiteral("AXPopUpButton"), QStringLiteral("Opus 5.5 High"));
        // The installed objects are members of this fixture, so the destructor has to withdraw
        // them all before they are destroyed.
        Scheduler::install(&scheduler);
        Accessibility::install(&ax);
        Applications::install(&apps);
        ModelPicker::setPreparer([this](const ModelPicker::Preparation& p) { prepared << p; });
    }
    ~Fixture() {
        ModelPicker::setPreparer({});
        Scheduler::install(nullptr);
        Accessibility::install(nullptr);
        Applications::install(nullptr);
    }
    // Runs the route and its delayed half; the answer comes from the accessibility thread.
    void call(void (*route)(const QString&, std::function<void(const QString&)>), const QString& path) {
        QMutex* lock = &mutex;
        route(path, [this, lock](const QString& text) {
            QMutexLocker hold(lock);
            reply = text;
        });
        // The route must return before it answers; an answer at this point would mean the delayed
        // half was skipped.
        QVERIFY(!answered());
        // The page to return to is read on the accessibility thread before the delayed half is scheduled.
        QTRY_VERIFY(scheduler.waiting() > 0);
        // Runs the queued work at once instead of waiting for its delay.
        scheduler.runAll();
        QTRY_VERIFY(answered());
    }
    bool answered() {
        QMutexLocker hold(&mutex);
        return reply.has_value();
    }
    QMutex mutex;
};
} // namespace

class TstNewTaskRoutes : public QObject {
    Q_OBJECT
    TempHome home_;

private Q_SLOTS:
    void newTask_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("answer");
        // The web address of the chat page comes back as a link with the app's own scheme and the
        // same chat id.
        const QString back = QStringLiteral("claude://claude.ai/chat/") + chatUuid;
        // "terminal" is no known mode and falls back to a code task, and the missing q falls back
        // to the prompt "test".
        QTest::newRow("unknown mode: a code task saying test")
            << "/debug/newtask?mode=terminal" << true << "claude://code/new?source=wispdeck"
            << "test"
            << "started=true back=" + back + "\nmodel button: Opus 5.5 High\nno banner\nnew-task box: no box\nlog: \n";
        // stay=1 gives back=-, so only the task's link is opened. The %20 in the query reaches the
        // preparer as a space.
        QTest::newRow("stay, chat with a prompt")
            << "/debug/newtask?mode=chat&q=hi%20there&stay=1&model=Opus%205.5" << true
            << "claude://claude.ai/new?surface=chat&source=wispdeck"
            << "hi there"
            << "started=true back=-\nmodel button: Opus 5.5 High\nno banner\nnew-task box: no box\nlog: \n";
        // The link is opened and the start reported even though the app isn't running; there is
        // just no page to go back to and no button to read.
        QTest::newRow("no app") << "/debug/newtask?q=x" << false << "claude://code/new?source=wispdeck"
                                << "x"
                                << "started=true back=-\nmodel button: none\nno banner\nnew-task box: no box\nlog: \n";
    }
    void newTask() {
        QFETCH(QString, path);
        QFETCH(bool, running);
        QFETCH(QString, opened);
        QFETCH(QString, prompt);
        QFETCH(QString, answer);
        Fixture f(running);
        f.call(&DebugRoutes::newTask, path);
        QCOMPARE(*f.reply, answer);
        QCOMPARE(f.prepared.size(), 1);
        QCOMPARE(f.prepared.first().text, prompt);
        // The task's link, then the page the app showed before.
        QTRY_COMPARE(f.apps.opened.size(), answer.contains("back=-") ? 1 : 2);
        // Compared in encoded form, so the escaping of the link is checked as well.
        QCOMPARE(f.apps.opened.first().toString(QUrl::FullyEncoded), opened);
    }

    void modelMenu_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answer");
        const QString page = QStringLiteral("page: https://claude.ai/chat/") + chatUuid + "\n";
        // open=none leaves out the button line; the other row, without it, gets the line after the
        // page.
        QTest::newRow("no dump") << "/debug/modelmenu?open=none" << page;
        QTest::newRow("dump") << "/debug/modelmenu?mode=cowork" << page + "button: Opus 5.5 High\n";
    }
    void modelMenu() {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        Fixture f;
        f.call(&DebugRoutes::modelMenu, path);
        QCOMPARE(*f.reply, answer);
        // The menu route also goes through the preparer, but with an empty prompt and no model.
        QCOMPARE(f.prepared.size(), 1);
        QCOMPARE(f.prepared.first().text, QString());
        QCOMPARE(f.prepared.first().model, std::nullopt);
    }
};

QTEST_MAIN(TstNewTaskRoutes)
#include "tst_newtaskroutes.moc"
