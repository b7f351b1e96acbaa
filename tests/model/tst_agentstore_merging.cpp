/*
 * Checks how an AgentStore merges transcript updates, Cowork updates, chat pages and chat lists
 * into agents and request cards. Small builder functions make a minimal update; a test changes a
 * few fields, passes it to an apply call, then reads back the agent, its cards and the signals
 * sent. Builders that take an age stamp it against Clock::now() when called, so an update must be
 * built after the clock moves if it is to carry the new time. Rows for data-driven tests come from
 * the function of the same name ending in _data. Watch shows whether a call published anything,
 * which is how repeated updates are checked.
 */
#include "hooks/Support.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using Kind = PermissionItem::Kind;
// QFETCH and addColumn carry values in a QVariant, so both enums need a metatype. The macro
// specialises a Qt template and has to stay at global scope, before the first use. QList<Kind>
// needs no line of its own, since Qt derives it from Kind.
Q_DECLARE_METATYPE(AgentStatus)
Q_DECLARE_METATYPE(Kind)

namespace {
// The time at which a test begins. It stays fixed when the clock is advanced, so expectations
// about later moments use Clock::now() or add the seconds by hand.
const double T0 = StoreTestEnv::start;
const QString S = QStringLiteral("0b7c1e2a-5d1f-4c3e-9a55-2f0d8b6c4e11");
// Serves directly as the agent's id, unlike a chat's uuid, which the store prefixes with "chat_".
const QString TASK = QStringLiteral("local_task-1");
// The two uuids differ in their first four characters, the part that screen() puts in the title,
// so the two chats get different titles as well.
const QString UUID_A = QStringLiteral("aaaaaaaa-1111-2222-3333-444444444444");
const QString UUID_B = QStringLiteral("bbbbbbbb-1111-2222-3333-444444444444");

// Text that is not valid JSON gives an empty object and no error, so a typo in a literal shows up
// only as a failed comparison later on.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// All tokens go into the input count, so the total equals the argument. At T0, transcript(1) is
// stamped T0 - 1. Model, task, plan and pending questions are left for the test to fill in.
TranscriptUpdate transcript(double age, qint64 tokens = 100) {
    TranscriptUpdate u;
    u.sessionId = S;
    u.path = QStringLiteral("/tmp/") + S + QStringLiteral(".jsonl");
    u.cwd = QStringLiteral("/work/proj");
    u.tokens = TokenUsage{tokens, 0, 0, 0};
    u.modified = Clock::now() - age;
    u.lastHour = 42;
    return u;
}

// Any status but working gets the activity "Idle", waiting included. The token counts 10 and 20
// are what coworkBringsAnAgent expects back as a total of 30.
CoworkUpdate cowork(AgentStatus status, double age = 0) {
    CoworkUpdate u;
    u.localId = TASK;
    u.status = status;
    u.activity = status == AgentStatus::working ? QStringLiteral("Reading files") : QStringLiteral("Idle");
    u.modified = Clock::now() - age;
    u.tokens = TokenUsage{10, 20, 0, 0};
    return u;
}

ChatScreen screen(const QString& uuid, bool generating = false) {
    ChatScreen s;
    s.uuid = uuid;
    s.title = QStringLiteral("Chat about ") + uuid.left(4);
    s.generating = generating;
    return s;
}

// The title of the allow button can be changed while the prompt stays the same, which lets
// chatApprovalCard test the two reasons for replacing a card separately.
ChatApproval approval(const QString& prompt, const QString& allow = QStringLiteral("Allow once")) {
    ChatApproval a;
    a.prompt = prompt;
    a.labels = {{ChatApprovalButton::allowOnce, allow}, {ChatApprovalButton::deny, QStringLiteral("Deny")}};
    return a;
}

// Keeps the store's own card order, so one comparison checks how many cards a session has, their
// kinds and their order.
QList<Kind> kinds(const AgentStore& store, const QString& session) {
    QList<Kind> out;
    for (const PermissionItem& c : store.requests())
        if (c.sessionId == session)
            out << c.kind;
    return out;
}

// Gives the first card of the session and ignores later ones. Callers that dereference the result
// directly rely on a card being there.
std::optional<PermissionItem> card(const AgentStore& store, const QString& session) {
    for (const PermissionItem& c : store.requests())
        if (c.sessionId == session)
            return c;
    return std::nullopt;
}

// Counts every change the store publishes and every call-out it makes.
struct Watch {
    // The spies record from construction on, so changes made before a Watch exists are not
    // counted. Both callbacks capture this and replace whatever the store had in those members:
    // use one Watch per store, and let the store make no call-out after it is gone.
    explicit Watch(AgentStore& store)
        : agents(&store, &AgentStore::agentsChanged), requests(&store, &AgentStore::requestsChanged),
          collapsed(&store, &AgentStore::collapsedChanged) {
        store.onNewRequest = [this] { ++newRequests; };
        store.onFinished = [this] { ++finishes; };
    }
    // Call this after the setup steps, so that quiet() judges only what happens next.
    void clear() {
        agents.clear();
        requests.clear();
        collapsed.clear();
        newRequests = 0;
        finishes = 0;
    }
    // Finishes are not part of this check; tests that care about them compare the counter
    // themselves.
    bool quiet() const { return agents.isEmpty() && requests.isEmpty() && collapsed.isEmpty() && newRequests == 0; }
    QSignalSpy agents;
    QSignalSpy requests;
    QSignalSpy collapsed;
    int newRequests = 0;
    int finishes = 0;
};
} // namespace

// QtTest calls init and cleanup around every test function, and around every row of a data-driven
// one, so no row sees the state of another.
class TestAgentStoreMerging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the test body, so the environment is in place when the test constructs its
    // store.
    void init() { env = std::make_unique<StoreTestEnv>(); }
    // Destroys the old environment before init makes the next. Without it, init would construct a
    // new one while the old one was still alive, since the pointer lets go of its old object only
    // after the new one is built.
    void cleanup() { env.reset(); }

    // ---- Transcripts ----

    void transcriptBringsAnAgent_data() {
        QTest::addColumn<double>("age");
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<bool>("created");
        // This row fails on age alone and the next on tokens alone. Ages 599 and 601 lie on either
        // side of ten minutes; exactly 600 is not covered.
        QTest::newRow("modified 601 s ago") << 601.0 << qint64(100) << false;
        QTest::newRow("no tokens") << 599.0 << qint64(0) << false;
        QTest::newRow("one token") << 599.0 << qint64(1) << true;
    }
    void transcriptBringsAnAgent() {
        QFETCH(double, age);
        QFETCH(qint64, tokens);
        QFETCH(bool, created);
        AgentStore store;
        store.applyTranscript(transcript(age, tokens));
        QCOMPARE(store.agent(S).has_value(), created);
    }

    void transcriptStatusOfUnhookedAgents_data() {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("activity");
        // The switch to idle comes at 12 s exactly: 11 still counts as working. A pin leaves the
        // status alone and changes only the wording of the activity, from "Quiet for" to "Last
        // active".
        QTest::newRow("11 s") << 11.0 << false << AgentStatus::working << QStringLiteral("Working…");
        QTest::newRow("12 s") << 12.0 << false << AgentStatus::idle << QStringLiteral("Quiet for 12s");
        QTest::newRow("12 s, pinned") << 12.0 << true << AgentStatus::idle << QStringLiteral("Last active 12s ago");
        QTest::newRow("5 min, pinned") << 300.0 << true << AgentStatus::idle << QStringLiteral("Last active 5m ago");
    }
    void transcriptStatusOfUnhookedAgents() {
        QFETCH(double, age);
        QFETCH(bool, pinned);
        QFETCH(AgentStatus, status);
        QFETCH(QString, activity);
        AgentStore store;
        // The pin has to exist before the transcript is merged, because the activity text is
        // chosen during the merge.
        if (pinned)
            Access::update(store, S, [](Agent& a) { a.pinnedAt = T0 - 1000; });
        const TranscriptUpdate u = transcript(age);
        store.applyTranscript(u);
        const Agent a = *store.agent(S);
        QCOMPARE(a.status, status);
        QCOMPARE(a.activity, activity);
        // The last activity is the time the file was written, not the time of the merge.
        // workingSince must be empty for an idle agent.
        QCOMPARE(a.lastActivity, u.modified);
        QCOMPARE(a.workingSince.has_value(), status == AgentStatus::working);
    }

    void transcriptFieldsOfHookedAgents() {
        // For a hooked agent the status, activity and working directory set here must survive the
        // merge, while tokens, last hour, model, task, plan and transcript path come from the
        // transcript.
        AgentStore store;
        Access::update(store, S, [](Agent& a) {
            a.hooked = true;
            a.status = AgentStatus::waiting;
            a.activity = QStringLiteral("Needs permission");
            a.cwd = QStringLiteral("/from/hook");
            a.lastTalkedAt = T0 - 50;
        });
        TranscriptUpdate u = transcript(1);
        u.model = QStringLiteral("claude-opus-4-5");
        u.task = QStringLiteral("Fix the build");
        // T0 - 100 lies before the agent's talk time of T0 - 50, so T0 - 50 has to remain. The
        // later value T0 - 10 does replace it.
        u.taskAt = T0 - 100; // older than the last talk: the talk time stays
        u.plan = {{QStringLiteral("step"), {}, PlanItem::Status::pending}};
        store.applyTranscript(u);
        Agent a = *store.agent(S);
        QCOMPARE(a.status, AgentStatus::waiting);
        QCOMPARE(a.activity, QStringLiteral("Needs permission"));
        QCOMPARE(a.tokens.input, 100);
        QCOMPARE(a.lastHour, 42);
        QCOMPARE(a.model, u.model);
        QCOMPARE(a.task, u.task);
        QCOMPARE(a.plan, u.plan);
        QCOMPARE(a.lastTalkedAt, std::optional<double>(T0 - 50));
        QCOMPARE(a.cwd, std::optional<QString>(QStringLiteral("/from/hook")));
        QCOMPARE(a.transcriptPath, std::optional<QString>(u.path));

        // A later prompt moves the talk time; a record without a task leaves task and plan alone.
        u.task = QStringLiteral("Now the tests");
        u.taskAt = T0 - 10;
        store.applyTranscript(u);
        QCOMPARE(store.agent(S)->lastTalkedAt, std::optional<double>(T0 - 10));
        // Task and plan are both emptied, yet the agent must keep both: a missing value means that
        // the record has nothing to say, not that the old value should be erased.
        u.task.reset();
        u.plan.clear();
        store.applyTranscript(u);
        QCOMPARE(store.agent(S)->task, std::optional<QString>(QStringLiteral("Now the tests")));
        QCOMPARE(store.agent(S)->plan.size(), 1);
    }

    void transcriptTokensOfPinnedAgentsNeverGoDown() {
        AgentStore store;
        store.applyTranscript(transcript(1, 500));
        store.applyTranscript(transcript(1, 300));
        QCOMPARE(store.agent(S)->tokens.total(), 300);
        // The pin makes the difference. Before it, 500 followed by 300 gives 300; after it, 900
        // followed by 200 stays at 900.
        Access::update(store, S, [](Agent& a) { a.pinnedAt = T0; });
        store.applyTranscript(transcript(1, 900));
        store.applyTranscript(transcript(1, 200));
        QCOMPARE(store.agent(S)->tokens.total(), 900);
    }

    void transcriptCards() {
        AgentStore store;
        Watch watch(store);
        TranscriptUpdate u = transcript(1);
        // Both kinds of pending question are set in one update, to show that each gets its own
        // card and its own announcement. The question card comes first and takes its title from
        // the first entry of the JSON.
        u.pendingQuestion = TranscriptUpdate::PendingQuestion{
            QStringLiteral("AskUserQuestion"),
            json(R"({"questions":[{"question":"Which way?","options":[{"label":"Left"},{"label":"Right"}]}]})")};
        u.pendingAsk = TaskInfo::TurnAsk{QStringLiteral("Ship it?"), {QStringLiteral("Yes"), QStringLiteral("No")}};
        store.applyTranscript(u);
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question, Kind::turnAsk}));
        QCOMPARE(store.requests().first().title, QStringLiteral("Which way?"));
        QCOMPARE(watch.newRequests, 2);

        // The poller repeats the same record: nothing is published the second time.
        watch.clear();
        store.applyTranscript(u);
        QVERIFY(watch.quiet());

        // The question goes once the transcript no longer shows it; the turn wrap-up question too.
        env->clock.clock.advance(7);
        // The 7 s wait takes the question card past the age of 6 s, below which a question missing
        // from the transcript would not yet remove it. The modified time is then renewed, as it
        // would be after a real write.
        u.pendingQuestion.reset();
        u.pendingAsk.reset();
        u.modified = Clock::now() - 1;
        store.applyTranscript(u);
        QVERIFY(kinds(store, S).isEmpty());
    }

    // The watcher sends the same update on every poll while a file is unchanged: it still counts as time
    // passes and after other changes to the agent.
    void sameTranscriptAgain() {
        AgentStore store;
        const TranscriptUpdate u = transcript(1);
        store.applyTranscript(u);
        QCOMPARE(store.agent(S)->status, AgentStatus::working);
        // The file's time stays at T0 - 1, so after 12 s its age is 13 s. An update equal to the
        // last one must still be judged against the current clock.
        env->clock.clock.advance(12);
        store.applyTranscript(u);
        QCOMPARE(store.agent(S)->status, AgentStatus::idle);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Quiet for 13s"));

        TranscriptUpdate withTask = u;
        withTask.task = QStringLiteral("From the transcript");
        Access::update(store, S, [](Agent& a) { a.hooked = true; });
        store.applyTranscript(withTask);
        // Something else changes the task between two identical updates. The second has to put the
        // transcript's task back, so comparing an update with the previous one is not enough to
        // skip it.
        Access::update(store, S, [](Agent& a) { a.task = QStringLiteral("From a hook"); });
        store.applyTranscript(withTask);
        QCOMPARE(store.agent(S)->task, withTask.task);

        // The card is new and the transcript shows no question. The first merge leaves it at age
        // 0, the next removes it at 7 s, although the update is the same both times.
        Access::addCard(store, S, Kind::question, QStringLiteral("AskUserQuestion"), nullptr, Clock::now());
        store.applyTranscript(withTask);
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question}));
        env->clock.clock.advance(7);
        store.applyTranscript(withTask);
        QVERIFY(kinds(store, S).isEmpty());

        // Nothing else changed: nothing is published.
        Watch watch(store);
        store.applyTranscript(withTask);
        QVERIFY(watch.quiet());
    }

    // The watcher sends a transcript again only when it changed: the clock alone moves a quiet agent on,
    // on a timer that is armed only while such a deadline is pending.
    void transcriptRulesFollowTheClockWithoutUpdates() {
        AgentStore store;
        // The timer is looked up by object name, so renaming it in the store makes this test fail
        // at the next check.
        auto* timer = store.findChild<QTimer*>(QStringLiteral("transcriptDeadlines"));
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        store.applyTranscript(transcript(1));
        QCOMPARE(store.agent(S)->status, AgentStatus::working);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 11'000); // 12 s after the last write

        // Advancing the test clock does not fire the QTimer, so the test runs the deadlines
        // itself. The age is now 1 + 11 = 12 s, exactly the limit for going idle.
        env->clock.clock.advance(11);
        store.runTranscriptDeadlines();
        QCOMPARE(store.agent(S)->status, AgentStatus::idle);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Quiet for 12s"));
        QCOMPARE(timer->interval(), 1'000); // the age counts in seconds in its first minute
        // The age becomes 62 s and the text changes to minutes. The next change is due at 120 s,
        // which leaves the 58 s expected below.
        env->clock.clock.advance(50);
        store.runTranscriptDeadlines();
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Quiet for 1m"));
        QCOMPARE(timer->interval(), 58'000); // then in minutes

        // Once hooks report, the transcript's age no longer sets the status: nothing is pending.
        Access::update(store, S, [](Agent& a) { a.hooked = true; });
        // The timer must already have stopped after the change to the agent, without another
        // deadline run or transcript.
        QVERIFY(!timer->isActive());
        // An attention card stays whatever the transcript shows; a hook's question card goes once it is
        // 6 s old while the transcript does not show the question.
        Access::addCard(store, S, Kind::question, QStringLiteral("Notification"), nullptr, Clock::now());
        QVERIFY(!timer->isActive());
        Access::addCard(store, S, Kind::question, QStringLiteral("AskUserQuestion"), nullptr, Clock::now());
        QVERIFY(timer->isActive());
        // At 5 s both question cards stay. Two seconds later the AskUserQuestion card is 7 s old
        // and goes, which leaves no deadline pending and stops the timer.
        env->clock.clock.advance(5);
        store.runTranscriptDeadlines();
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question, Kind::question}));
        env->clock.clock.advance(2);
        store.runTranscriptDeadlines();
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question}));
        QCOMPARE(store.requests().first().toolName, QStringLiteral("Notification"));
        QVERIFY(!timer->isActive());
    }

    void transcriptLeavesYoungAndAttentionCards() {
        AgentStore store;
        store.applyTranscript(transcript(1));
        // The last argument backdates the card: at 5 s it is still too young to be removed. The
        // other two are 1000 s old and stay anyway, one because of its tool name, the other
        // because of its kind.
        Access::addCard(store, S, Kind::question, QStringLiteral("AskUserQuestion"), nullptr, T0 - 5);
        Access::addCard(store, S, Kind::question, QStringLiteral("Notification"), nullptr, T0 - 1000);
        Access::addCard(store, S, Kind::permission, QStringLiteral("Bash"), nullptr, T0 - 1000);
        store.applyTranscript(transcript(1));
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question, Kind::question, Kind::permission}));
        env->clock.clock.advance(2); // the hook's question card is now 7 s old
        store.applyTranscript(transcript(1));
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::question, Kind::permission}));
        QCOMPARE(store.requests().first().toolName, QStringLiteral("Notification"));
    }

    void staleTranscriptOfQuietPinKeepsCards() {
        AgentStore store;
        // Without a pin, a transcript 700 s old would be past the ten-minute limit and bring no
        // agent. With one, its tokens are still merged, and 700 s reads as 11 full minutes.
        Access::update(store, S, [](Agent& a) { a.pinnedAt = T0 - 5000; });
        Access::addCard(store, S, Kind::plan, QStringLiteral("ExitPlanMode"), nullptr, T0 - 800);
        store.applyTranscript(transcript(700, 1234));
        QCOMPARE(kinds(store, S), QList<Kind>({Kind::plan}));
        QCOMPARE(store.agent(S)->tokens.total(), 1234);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Last active 11m ago"));
    }

    void transcriptOfDismissedSessionIgnored() {
        AgentStore store;
        store.applyTranscript(transcript(1));
        // The agent has to be merged first so that there is something to dismiss. The fresh
        // transcript after it would create an agent for any session that had not been dismissed.
        store.dismiss(S);
        store.applyTranscript(transcript(1));
        QVERIFY(!store.agent(S));
    }

    // ---- Cowork tasks ----

    void coworkBringsAnAgent() {
        AgentStore store;
        // Age matters here only for a task that is not working: idle at 601 s brings no agent,
        // while working at the same age does.
        store.applyCowork(cowork(AgentStatus::idle, 601));
        QVERIFY(!store.agent(TASK));
        CoworkUpdate u = cowork(AgentStatus::working, 601);
        u.task = QStringLiteral("Sort the invoices");
        store.applyCowork(u);
        const Agent a = *store.agent(TASK);
        QVERIFY(a.isCowork);
        QCOMPARE(a.desktopId, std::optional<QString>(TASK));
        QCOMPARE(a.title, std::optional<QString>(QStringLiteral("Cowork task")));
        QCOMPARE(a.activity, QStringLiteral("Reading files"));
        QCOMPARE(a.tokens.total(), 30);
        // The talk time is the update's modified time, T0 - 601, not the moment of the merge.
        QCOMPARE(a.lastTalkedAt, std::optional<double>(u.modified));
        QCOMPARE(a.task, u.task);
    }

    void coworkFinishing_data() {
        QTest::addColumn<double>("worked");
        QTest::addColumn<QList<Kind>>("cards");
        // The two rows lie on either side of the working time that earns a done card. Celebration,
        // pulse and the finish call-out are expected in both.
        QTest::newRow("after 20 s: done card, cards untouched") << 20.0 << QList<Kind>({Kind::done});
        QTest::newRow("after 10 s: cards replaced as usual") << 10.0 << QList<Kind>({Kind::approval});
    }
    void coworkFinishing() {
        QFETCH(double, worked);
        QFETCH(QList<Kind>, cards);
        AgentStore store;
        Watch watch(store);
        store.applyCowork(cowork(AgentStatus::working));
        env->clock.clock.advance(worked);
        CoworkUpdate u = cowork(AgentStatus::idle);
        // The update reports idle and a pending tool at once, so two rules compete for the card.
        // After 20 s the done card wins and no approval card appears; after 10 s the pending tool
        // gets its card.
        u.pendingTool = QStringLiteral("Bash");
        u.pendingInput = json(R"({"command":"ls"})");
        store.applyCowork(u);
        QCOMPARE(store.agent(TASK)->celebrateAt, std::optional<double>(Clock::now()));
        QCOMPARE(store.agent(TASK)->pulseAt, std::optional<double>(Clock::now()));
        QCOMPARE(watch.finishes, 1);
        QCOMPARE(kinds(store, TASK), cards);
    }

    void coworkPendingToolCards_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("options");
        // Of the four options only the objects with a label count: {"x":1} and the bare string "B"
        // are skipped, leaving A and C. The second question is ignored.
        QTest::newRow("question") << "AskUserQuestion" << QByteArray(R"({"questions":[{"question":"Pick one","options":
                                                  [{"label":"A"},{"x":1},"B",{"label":"C"}]},{"question":"2nd"}]})")
                                  << Kind::question << "AskUserQuestion"
                                  << "Pick one" << QStringList({"A", "C"});
        QTest::newRow("question, questions not a list")
            << "AskUserQuestion" << QByteArray(R"({"questions":{"question":"x"}})") << Kind::question
            << "AskUserQuestion"
            << "Claude has a question for you" << QStringList();
        // Here the list itself is well formed but its contents are not: the number 7 is no
        // question text, so the default title is used, and a string in place of the options gives
        // none.
        QTest::newRow("question, options not a list")
            << "AskUserQuestion" << QByteArray(R"({"questions":[{"question":7,"options":"A"}]})") << Kind::question
            << "AskUserQuestion"
            << "Claude has a question for you" << QStringList();
        // The name is split at double underscores into server and tool. Single underscores become
        // spaces in the tool but stay in the server, giving "ccd_turn · update plan".
        QTest::newRow("mcp tool") << "mcp__ccd_turn__update_plan" << QByteArray("{}") << Kind::approval << "update plan"
                                  << "ccd_turn · update plan" << QStringList();
        // With no third part there is no tool name to take, so the whole name stands in for it,
        // both as tool name and in the title.
        QTest::newRow("two-part mcp name") << "mcp__notes" << QByteArray("{}") << Kind::approval << "mcp__notes"
                                           << "notes · mcp__notes" << QStringList();
    }
    void coworkPendingToolCards() {
        QFETCH(QString, tool);
        QFETCH(QByteArray, input);
        QFETCH(Kind, kind);
        QFETCH(QString, toolName);
        QFETCH(QString, title);
        QFETCH(QStringList, options);
        AgentStore store;
        CoworkUpdate u = cowork(AgentStatus::waiting);
        u.pendingTool = tool;
        u.pendingInput = QJsonDocument::fromJson(input).object();
        store.applyCowork(u);
        QCOMPARE(store.requests().size(), 1);
        const PermissionItem c = store.requests().first();
        QCOMPARE(c.kind, kind);
        QCOMPARE(c.toolName, toolName);
        QCOMPARE(c.title, title);
        QCOMPARE(c.options, options);
        // Even a question card from a Cowork task carries only its title and options; its list of
        // questions stays empty.
        QVERIFY(c.questions.isEmpty());
    }

    void coworkCardReplacedButAnnouncedOnce() {
        AgentStore store;
        Watch watch(store);
        // Collapsing first makes the effect of an announcement visible: a new request has to open
        // the store again.
        store.setCollapsed(true);
        CoworkUpdate u = cowork(AgentStatus::waiting);
        u.pendingTool = QStringLiteral("Bash");
        u.pendingInput = json(R"({"command":"make"})");
        store.applyCowork(u);
        QCOMPARE(watch.newRequests, 1);
        QVERIFY(!store.collapsed());
        const QUuid first = store.requests().first().id;

        store.setCollapsed(true);
        // Changing the token count makes this a different record, so the card is rebuilt with a
        // new id. The pending tool is still the same, so nothing is announced and the store stays
        // collapsed.
        u.tokens.output += 5;
        store.applyCowork(u);
        QCOMPARE(store.requests().size(), 1);
        QVERIFY(store.requests().first().id != first);
        QCOMPARE(watch.newRequests, 1);
        QVERIFY(store.collapsed());

        // The very same record again is already merged.
        watch.clear();
        store.applyCowork(u);
        QVERIFY(watch.quiet());

        // The tool no longer pending: its card goes.
        u.pendingTool.reset();
        u.status = AgentStatus::working;
        store.applyCowork(u);
        QVERIFY(store.requests().isEmpty());
    }

    void coworkFinishRepeatedKeepsDoneCard() {
        AgentStore store;
        Watch watch(store);
        store.applyCowork(cowork(AgentStatus::working));
        env->clock.clock.advance(30);
        // Built once, after the clock moved, and applied twice. Merging it a second time must
        // neither remove the done card nor publish a change.
        const CoworkUpdate idle = cowork(AgentStatus::idle);
        store.applyCowork(idle);
        QCOMPARE(kinds(store, TASK), QList<Kind>({Kind::done}));
        watch.clear();
        store.applyCowork(idle);
        QVERIFY(watch.quiet());
        QCOMPARE(kinds(store, TASK), QList<Kind>({Kind::done}));
    }

    // ---- Chats ----

    void chatPageMakesAChatAgent() {
        AgentStore store;
        ChatScreen s = screen(UUID_A);
        s.model = QStringLiteral("Opus 4.5");
        s.lastUserMessage = QStringLiteral("Plan my week");
        store.applyChatScreen(s);
        const Agent a = *store.agent(QStringLiteral("chat_") + UUID_A);
        QVERIFY(a.isChat);
        QVERIFY(a.approxTokens);
        QCOMPARE(a.chatUuid, std::optional<QString>(UUID_A));
        QCOMPARE(a.title, std::optional<QString>(s.title));
        QCOMPARE(a.modelLabel, s.model);
        QCOMPARE(a.task, s.lastUserMessage);
        QCOMPARE(a.status, AgentStatus::idle);
        QCOMPARE(a.activity, QStringLiteral("Open in the Claude app"));
        QCOMPARE(a.lastTalkedAt, std::optional<double>(T0));
        QVERIFY(!a.desktopId);

        // The file is read straight after applyChatScreen, with no event loop run in between, so
        // the list of chats must be saved before that call returns.
        QFile saved(Support::path(QStringLiteral("chats.json")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonArray chats = QJsonDocument::fromJson(saved.readAll()).array();
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().toObject().value(QStringLiteral("uuid")).toString(), UUID_A);
    }

    void chatPageLiftsDismissal() {
        AgentStore store;
        const QString id = QStringLiteral("chat_") + UUID_A;
        store.applyChatScreen(screen(UUID_A));
        store.dismiss(id);
        QVERIFY(store.isDismissed(id));
        // The chat leaves the screen first, so the next call is a change of page and not a repeat
        // of the one already merged.
        store.applyChatScreen(std::nullopt);
        store.applyChatScreen(screen(UUID_A));
        QVERIFY(!store.isDismissed(id));
        QVERIFY(store.agent(id));
    }

    void chatPageStopsGenerating_data() {
        QTest::addColumn<double>("worked");
        // The rows differ only in the done card. Finish, celebration and activity text are the
        // same after 10 s as after 20 s.
        QTest::addColumn<bool>("doneCard");
        QTest::newRow("after 20 s") << 20.0 << true;
        QTest::newRow("after 10 s") << 10.0 << false;
    }
    void chatPageStopsGenerating() {
        QFETCH(double, worked);
        QFETCH(bool, doneCard);
        AgentStore store;
        Watch watch(store);
        const QString id = QStringLiteral("chat_") + UUID_A;
        ChatScreen s = screen(UUID_A, true);
        s.latestAction = QStringLiteral("Searching the web");
        store.applyChatScreen(s);
        QCOMPARE(store.agent(id)->status, AgentStatus::working);
        QCOMPARE(store.agent(id)->activity, QStringLiteral("Searching the web"));
        env->clock.clock.advance(worked);
        // A new page without an action replaces the old one, so "Searching the web" must not
        // linger once generating stops.
        store.applyChatScreen(screen(UUID_A, false));
        const Agent a = *store.agent(id);
        QCOMPARE(a.status, AgentStatus::idle);
        QCOMPARE(a.activity, QStringLiteral("Done · your turn"));
        QCOMPARE(a.celebrateAt, std::optional<double>(Clock::now()));
        QCOMPARE(watch.finishes, 1);
        QCOMPARE(kinds(store, id), doneCard ? QList<Kind>({Kind::done}) : QList<Kind>());
    }

    void chatApprovalCard() {
        AgentStore store;
        Watch watch(store);
        const QString id = QStringLiteral("chat_") + UUID_A;
        ChatScreen s = screen(UUID_A);
        s.approval = approval(QStringLiteral("Allow web search?"));
        store.applyChatScreen(s);
        QCOMPARE(store.agent(id)->status, AgentStatus::waiting);
        QCOMPARE(store.agent(id)->activity, QStringLiteral("Needs your OK"));
        const PermissionItem first = *card(store, id);
        QCOMPARE(first.kind, Kind::chatApproval);
        // The approval made here names no tool, so the card falls back to this general wording.
        QCOMPARE(first.toolName, QStringLiteral("a tool"));
        QCOMPARE(first.chatLabels, s.approval->labels);
        QCOMPARE(watch.newRequests, 1);

        // The same prompt on a page that changed otherwise keeps its card.
        s.model = QStringLiteral("Sonnet 4.5");
        store.applyChatScreen(s);
        // The creation time is compared as well as the id, so the card has to be the same one and
        // not a copy made again at the same place.
        QCOMPARE(card(store, id)->id, first.id);
        QCOMPARE(card(store, id)->createdAt, first.createdAt);

        // Changed button titles or prompt replace it, without a new announcement.
        s.approval = approval(QStringLiteral("Allow web search?"), QStringLiteral("Allow this time"));
        store.applyChatScreen(s);
        // Only the title of the allow button changed here, and the next step changes the prompt.
        // Either is enough for a new card, while the announcement count stays at one.
        QVERIFY(card(store, id)->id != first.id);
        s.approval = approval(QStringLiteral("Allow file upload?"));
        store.applyChatScreen(s);
        QCOMPARE(card(store, id)->title, QStringLiteral("Allow file upload?"));
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(watch.newRequests, 1);

        // Answered in the app: the card goes and the waiting chat is done, without celebration.
        s.approval.reset();
        store.applyChatScreen(s);
        QVERIFY(!card(store, id));
        QCOMPARE(store.agent(id)->activity, QStringLiteral("Done · your turn"));
        // The difference from chatPageStopsGenerating is the status before: that chat was working,
        // this one was waiting, so it ends without celebration or finish call-out.
        QVERIFY(!store.agent(id)->celebrateAt);
        QCOMPARE(watch.finishes, 0);
    }

    void chatLeavingTheScreen() {
        AgentStore store;
        const QString a = QStringLiteral("chat_") + UUID_A;
        store.applyChatScreen(screen(UUID_A, true));
        QCOMPARE(store.agent(a)->activity, QStringLiteral("Working…"));
        store.applyChatScreen(screen(UUID_B));
        // The suffix replaces the ellipsis: "Working…" becomes "Working · off screen". The status
        // stays working, because leaving the screen does not mean that the chat is done.
        QCOMPARE(store.agent(a)->activity, QStringLiteral("Working · off screen"));
        QCOMPARE(store.agent(a)->status, AgentStatus::working);
        // Back to A and away again: still one suffix, even over an activity that already carries it.
        store.applyChatScreen(screen(UUID_A, true));
        Access::update(store, a, [](Agent& x) { x.activity = QStringLiteral("Working… · off screen"); });
        store.applyChatScreen(screen(UUID_B));
        QCOMPARE(store.agent(a)->activity, QStringLiteral("Working · off screen"));
    }

    void chatListFinishesChatsOffScreen() {
        AgentStore store;
        Watch watch(store);
        const QString a = QStringLiteral("chat_") + UUID_A;
        const QString b = QStringLiteral("chat_") + UUID_B;
        // The last number sets the token estimate: a quarter of it, rounded down. 10 gives 2 for A
        // and 40 gives 10 for B. The third entry belongs to no agent and must not create one.
        ChatInfo infoA{UUID_A, T0 + 100, {}, 3, 10};
        ChatInfo infoB{UUID_B, T0 + 100, {}, 3, 40};
        ChatInfo unknown{QStringLiteral("cccccccc-1111-2222-3333-444444444444"), T0 + 100, {}, 1, 400};

        // B is working but was never on screen; A is working on screen.
        Access::update(store, b, [](Agent& x) {
            // B is set up directly, without a page, so it has never been seen on screen. An update
            // time of T0 + 100 must therefore not finish it.
            x.isChat = true;
            x.status = AgentStatus::working;
        });
        store.applyChatScreen(screen(UUID_A, true));
        store.applyChats({infoA, infoB, unknown});
        QCOMPARE(store.agent(a)->tokens, TokenUsage({2, 0, 0, 0}));
        QCOMPARE(store.agent(b)->tokens.input, 10);
        QCOMPARE(store.agent(a)->status, AgentStatus::working);
        QCOMPARE(store.agent(b)->status, AgentStatus::working);
        QCOMPARE(store.agents().size(), 2);

        // A leaves the screen and its chat is updated after it was last seen: it is done.
        env->clock.clock.advance(30);
        store.applyChatScreen(std::nullopt);
        // A was last shown at T0 and left at T0 + 30. An update at T0 + 1 still finishes it, so
        // the comparison is with the last time the page was seen, not with the time it went away.
        infoA.updatedAt = T0 + 1;
        watch.clear();
        store.applyChats({infoA});
        const Agent done = *store.agent(a);
        QCOMPARE(done.status, AgentStatus::idle);
        QCOMPARE(done.activity, QStringLiteral("Done · your turn"));
        QCOMPARE(done.lastActivity, Clock::now());
        QCOMPARE(done.celebrateAt, std::optional<double>(Clock::now()));
        QCOMPARE(watch.finishes, 1);
        QCOMPARE(kinds(store, a), QList<Kind>({Kind::done}));

        watch.clear();
        store.applyChats({infoA});
        QVERIFY(watch.quiet());
    }

    void samePageTwicePublishesNothing() {
        AgentStore store;
        Watch watch(store);
        const QString id = QStringLiteral("chat_") + UUID_A;
        store.applyChatScreen(screen(UUID_A, true));
        // 20 s of work earns a done card, which gives the repeated page something it could wrongly
        // remove or announce again.
        env->clock.clock.advance(20);
        const ChatScreen stopped = screen(UUID_A);
        store.applyChatScreen(stopped);
        QCOMPARE(kinds(store, id), QList<Kind>({Kind::done}));
        watch.clear();
        store.applyChatScreen(stopped);
        QVERIFY(watch.quiet());
        QCOMPARE(kinds(store, id), QList<Kind>({Kind::done}));
        // Leaving the screen may publish something, so the watch is cleared afterwards. Only the
        // second empty page has to be silent.
        store.applyChatScreen(std::nullopt);
        watch.clear();
        store.applyChatScreen(std::nullopt);
        QVERIFY(watch.quiet());
    }

private:
    // Held by pointer so that its lifetime follows init and cleanup and not that of the test
    // object, which lives through all tests.
    std::unique_ptr<StoreTestEnv> env;
};

// Creates a QCoreApplication without a GUI, which is enough for the store's QTimer. The moc file
// has to be included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentStoreMerging)
#include "tst_agentstore_merging.moc"
