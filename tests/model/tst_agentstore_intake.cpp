/*
 * Feeds hook payloads, either recorded fixtures or hand-made events, into an AgentStore and checks
 * the agents, request cards, log lines and replies that result. Payloads enter through handleHook
 * or, when a client is waiting for an answer, through handlePermission with a PendingReply. Time
 * comes from a test clock held by the environment, so a delayed effect needs two steps: advance
 * the clock, then call runDueWork. Where a test needs a state that is awkward to reach by events,
 * Access writes it straight into the store. Tests build their own store, so they share nothing but
 * the environment, which is renewed between them.
 */
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {
// Loads a recorded payload from the directory named by a compile-time macro. A missing file aborts
// the whole run through qFatal, because an empty payload would otherwise let a test check the
// wrong thing. Content that is not a JSON object comes back as an empty object.
QJsonObject fixture(const QString& name) {
    QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/") + name + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A hand-made event of the recorded session.
QJsonObject hook(const QString& name, QJsonObject extra = {}) {
    // These inserts come after the caller's fields and replace equal keys, so extra cannot change
    // the session or the event name.
    extra.insert("session_id", "sess-0001-abcdef");
    extra.insert("hook_event_name", name);
    return extra;
}

// Session id that hook() writes into its payloads; its tests look the agent up by this value. The
// two must stay equal.
const QString S = QStringLiteral("sess-0001-abcdef");
// Session id used to look up agents created from the recorded fixtures. Its first eight
// characters, 47e0bdfd, are what the log lines end with.
const QString recorded = QStringLiteral("47e0bdfd-518b-4b21-a1db-835a00c33aec");

// Parsing before comparing makes key order and slash escaping irrelevant. Empty bytes parse to an
// empty object, so two empty bodies also compare equal.
QJsonObject bodyOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}
} // namespace

// QtTest runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, running it once per row.
class TestAgentStoreIntake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so clock advances made in one row do not
    // leak into the next.
    void init() { env = std::make_unique<StoreTestEnv>(); }
    // The stores are locals of the test functions, so they are already destroyed when the
    // environment goes away here.
    void cleanup() { env.reset(); }

    void recordedEvents_data() {
        QTest::addColumn<QString>("file");
        // Status travels as int because a column type must be known to Qt's meta-type system;
        // plain int avoids registering the enum.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("activity");
        QTest::newRow("SessionStart") << "SessionStart" << int(AgentStatus::idle) << "Session started";
        QTest::newRow("SessionStart -p") << "SessionStart.print-mode" << int(AgentStatus::idle) << "Session started";
        QTest::newRow("UserPromptSubmit") << "UserPromptSubmit" << int(AgentStatus::working) << "Thinking…";
        QTest::newRow("PreToolUse Bash") << "PreToolUse" << int(AgentStatus::working) << "$ echo hello > out.txt";
        QTest::newRow("PreToolUse AskUserQuestion")
            << "PreToolUse.AskUserQuestion" << int(AgentStatus::waiting) << "Asked you a question";
        QTest::newRow("PostToolUse") << "PostToolUse" << int(AgentStatus::working) << "Thinking…";
        QTest::newRow("PostToolUse TodoWrite") << "PostToolUse.TodoWrite" << int(AgentStatus::working) << "Thinking…";
        QTest::newRow("PostToolUse Agent") << "PostToolUse.Agent" << int(AgentStatus::working) << "Thinking…";
        QTest::newRow("PostToolUseFailure")
            << "PostToolUseFailure" << int(AgentStatus::working) << "Bash failed, adjusting";
        QTest::newRow("SubagentStart") << "SubagentStart" << int(AgentStatus::working) << "Running a subagent";
        // A permission notification leaves a new agent at its initial idle and "Starting…", since
        // its card is only added later by runDueWork.
        QTest::newRow("Notification permission") << "Notification" << int(AgentStatus::idle) << "Starting…";
        QTest::newRow("Notification idle")
            << "Notification.idle_prompt" << int(AgentStatus::idle) << "Waiting for your reply";
        QTest::newRow("Stop") << "Stop" << int(AgentStatus::idle) << "Done · your turn";
        QTest::newRow("SessionEnd") << "SessionEnd" << int(AgentStatus::ended) << "Session ended";
        QTest::newRow("SessionEnd -p") << "SessionEnd.print-mode" << int(AgentStatus::ended) << "Session ended";
    }
    // Sends one recorded event to an empty store. Besides the status and activity of the row, it
    // checks what any of these events must do: mark the agent as hooked, stamp the time, copy the
    // paths and report the transcript.
    void recordedEvents() {
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(QString, activity);
        AgentStore store;
        QStringList tracked;
        // Set before the event is handled, because the callback fires during handleHook.
        // Collecting into a list also proves that the path is reported exactly once.
        store.trackTranscript = [&](const QString& p) { tracked.append(p); };
        const QJsonObject payload = fixture(file);
        store.handleHook(payload);
        const QString sid = payload.value("session_id").toString();
        const Agent a = *store.agent(sid);
        QCOMPARE(int(a.status), status);
        QCOMPARE(a.activity, activity);
        QVERIFY(a.hooked);
        // The test clock moves only when advanced, so the stamp can be compared with the current
        // time without a tolerance.
        QCOMPARE(a.lastActivity, Clock::now());
        QCOMPARE(a.cwd, std::optional<QString>(QStringLiteral("<PROJECT>")));
        QCOMPARE(a.transcriptPath, std::optional<QString>(payload.value("transcript_path").toString()));
        QCOMPARE(tracked, QStringList{payload.value("transcript_path").toString()});
        QCOMPARE(store.eventLog().size() >= 1, true);
        // The tool name is simply empty for events without one, which leaves two spaces: a Stop
        // line ends with "Stop  · " and the first eight characters of the session id.
        QVERIFY(store.eventLog().first().endsWith(payload.value("hook_event_name").toString() + " " +
                                                  payload.value("tool_name").toString() + " · " + sid.left(8)));
    }

    void promptSetsTaskAndEmptiesPlan() {
        AgentStore store;
        // Seeds a leftover plan item under the recorded id, so that the empty plan checked below
        // proves a reset and not just a default.
        Access::update(store, recorded, [](Agent& a) { a.plan = {PlanItem{"old", std::nullopt, {}}}; });
        store.handleHook(fixture("UserPromptSubmit"));
        const Agent a = *store.agent(recorded);
        QCOMPARE(a.task, std::optional<QString>(QStringLiteral("Please write hello to out.txt and track your steps.")));
        QVERIFY(a.plan.isEmpty());
        // Sending a prompt counts as talking to the agent, so this stamp is set in addition to the
        // general activity time.
        QCOMPARE(a.lastTalkedAt, std::optional<double>(Clock::now()));
    }

    void todoToolSetsPlanAndStep() {
        AgentStore store;
        QJsonObject pre = fixture("PostToolUse.TodoWrite");
        pre.insert("hook_event_name", "PreToolUse");
        store.handleHook(pre);
        const Agent a = *store.agent(recorded);
        QCOMPARE(a.plan.size(), 3);
        QCOMPARE(a.activity, QStringLiteral("Checking the result"));
    }

    void hostHeadersAndCommonFields() {
        AgentStore store;
        // The two underscore fields fill the host and entry point. An empty cwd and a
        // transcript_path of the wrong JSON type must both leave their optional unset, not set to
        // an empty string.
        store.handleHook(hook("SubagentStart", {{"_wispdeck_host", "com.mitchellh.ghostty"},
                                                {"_wispdeck_entry", "cli"},
                                                {"cwd", ""},
                                                {"transcript_path", 5}}));
        const Agent a = *store.agent(S);
        QCOMPARE(a.hostBundleId, std::optional<QString>(QStringLiteral("com.mitchellh.ghostty")));
        QCOMPARE(a.entrypoint, std::optional<QString>(QStringLiteral("cli")));
        QVERIFY(!a.cwd && !a.transcriptPath);
    }

    void ignoredPayloads_data() {
        // Without a string session id and an event name nothing may happen at all: no agent is
        // created and not even a log line is written.
        QTest::addColumn<QJsonObject>("payload");
        QTest::newRow("no session id") << QJsonObject{{"hook_event_name", "Stop"}};
        QTest::newRow("no event name") << QJsonObject{{"session_id", "x"}};
        QTest::newRow("session id not a string") << QJsonObject{{"session_id", 5}, {"hook_event_name", "Stop"}};
    }
    void ignoredPayloads() {
        QFETCH(QJsonObject, payload);
        AgentStore store;
        store.handleHook(payload);
        QVERIFY(store.agents().isEmpty());
        QVERIFY(store.eventLog().isEmpty());
    }

    void stopCelebratesAndAddsDoneCard_data() {
        QTest::addColumn<bool>("working");
        QTest::addColumn<double>("workedFor");
        QTest::addColumn<bool>("celebrates");
        QTest::addColumn<bool>("doneCard");
        // The three rows separate two rules. Work of 10 s already celebrates but adds no card,
        // while 15 s does both. An agent that was not working gets neither, even after 60 s.
        QTest::newRow("15 s of work") << true << 15.0 << true << true;
        QTest::newRow("10 s of work") << true << 10.0 << true << false;
        QTest::newRow("not working") << false << 60.0 << false << false;
    }
    void stopCelebratesAndAddsDoneCard() {
        QFETCH(bool, working);
        QFETCH(double, workedFor);
        QFETCH(bool, celebrates);
        QFETCH(bool, doneCard);
        AgentStore store;
        int sounds = 0;
        store.onFinished = [&] { ++sounds; };
        // The first event decides the state before Stop: a prompt makes the agent working, a
        // session start leaves it idle. The time advanced next then counts as work only in the
        // first case.
        store.handleHook(hook(working ? "UserPromptSubmit" : "SessionStart"));
        env->clock.clock.advance(workedFor);
        store.handleHook(hook("Stop"));
        const Agent a = *store.agent(S);
        QCOMPARE(a.status, AgentStatus::idle);
        QCOMPARE(a.activity, QStringLiteral("Done · your turn"));
        // The pulse is expected in all rows, unlike the celebration, which depends on the agent
        // having worked.
        QCOMPARE(a.pulseAt, std::optional<double>(Clock::now()));
        QCOMPARE(a.celebrateAt.has_value(), celebrates);
        QCOMPARE(sounds, celebrates ? 1 : 0);
        QCOMPARE(store.requests().size(), doneCard ? 1 : 0);
    }

    void stopDropsCardsButKeepsTurnAsk() {
        AgentStore store;
        auto held = std::make_shared<PendingReply>();
        // The shared pointer is kept here so the test can still see the reply after its card is
        // gone.
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "Bash"}}), held);
        store.handleHook(hook(
            "PreToolUse", {{"tool_name", "mcp__ccd_turn__wrap_up"}, {"tool_input", QJsonObject{{"ask", "Commit?"}}}}));
        QCOMPARE(store.requests().size(), 2);
        store.handleHook(hook("Stop"));
        // Dropping a permission card must also finish its reply, since a client is waiting on it.
        QVERIFY(held->isFinished());
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().kind, PermissionItem::Kind::turnAsk);
        // The surviving turn ask keeps the agent waiting, although Stop on its own would make it
        // idle. The activity text still comes from Stop.
        QCOMPARE(store.agent(S)->status, AgentStatus::waiting);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Done · your turn"));
        // A new prompt answers the open turn ask, so that card goes too.
        store.handleHook(hook("UserPromptSubmit"));
        QVERIFY(store.requests().isEmpty());
    }

    void wrapUpAddsTurnAskAndCompletesPlan() {
        AgentStore store;
        // One item in progress and one pending, so the check covers both unfinished states being
        // moved to completed by the wrap-up call.
        Access::update(store, S, [](Agent& a) {
            a.plan = {PlanItem{"a", std::nullopt, PlanItem::Status::inProgress},
                      PlanItem{"b", std::nullopt, PlanItem::Status::pending}};
        });
        store.handleHook(
            hook("PreToolUse", {{"tool_name", "mcp__ccd_turn__wrap_up"},
                                {"tool_input", QJsonObject{{"ask", "Anything else?"},
                                                           {"actions", QJsonArray{QJsonObject{{"label", "No"}}}}}}}));
        const Agent a = *store.agent(S);
        QCOMPARE(a.status, AgentStatus::waiting);
        for (const PlanItem& p : a.plan)
            QCOMPARE(p.status, PlanItem::Status::completed);
        QCOMPARE(store.requests().size(), 1);
        // The ask text becomes the card title and the label of each action becomes an option.
        QCOMPARE(store.requests().first().title, QStringLiteral("Anything else?"));
        QCOMPARE(store.requests().first().options, QStringList{"No"});
    }

    void postToolUseSettlesAndRemovesCards() {
        AgentStore store;
        store.handleHook(fixture("PreToolUse.AskUserQuestion"));
        // Adds an attention card that is 10 s old beside the question card, giving two cards that
        // the answer has to clear together.
        Access::addCard(store, recorded, PermissionItem::Kind::question, "Notification", nullptr, Clock::now() - 10);
        QCOMPARE(store.requests().size(), 2);
        store.handleHook(fixture("PostToolUse.AskUserQuestion"));
        QVERIFY(store.requests().isEmpty());
        // An answered question is remembered under the session id, a bar and the question text.
        // This key is what stops a repeated PreToolUse from showing the same question again.
        QVERIFY(Access::settledQuestions(store).contains(recorded + "|Which colour should the report use?"));
        store.handleHook(fixture("PreToolUse.AskUserQuestion"));
        QVERIFY(store.requests().isEmpty()); // answered: not shown again
    }

    // A finished tool other than a question clears attention cards only once they have some age.
    // Of the cards aged 2 s and 4 s the older goes and the younger stays, as it may belong to
    // something still open.
    void attentionCardAgeOnOtherTools() {
        AgentStore store;
        Access::addCard(store, S, PermissionItem::Kind::question, "Notification", nullptr, Clock::now() - 2);
        Access::addCard(store, S, PermissionItem::Kind::question, "Notification", nullptr, Clock::now() - 4);
        store.handleHook(hook("PostToolUse", {{"tool_name", "Bash"}}));
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().createdAt, Clock::now() - 2);
    }

    void notificationThenPermissionRequest() {
        AgentStore store;
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        // The notification only schedules an attention card. The permission request arrives 1 s
        // later, so when the scheduled work falls due at 1.5 s it must find the real card and add
        // nothing, leaving one card and one announcement.
        store.handleHook(fixture("Notification"));
        env->clock.clock.advance(1);
        store.handlePermission(fixture("PermissionRequest"), std::make_shared<PendingReply>());
        env->clock.clock.advance(0.5);
        store.runDueWork();
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().kind, PermissionItem::Kind::permission);
        QCOMPARE(announced, 1);
    }

    void notificationAloneAddsAttentionCard() {
        AgentStore store;
        // Starts collapsed so the test can see that a new card opens the view.
        store.setCollapsed(true);
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        store.handleHook(fixture("Notification"));
        // Pins the delay from both sides: at 1.4 s there is still no card, and the further 0.1 s
        // reaches 1.5 s, where it appears.
        env->clock.clock.advance(1.4);
        store.runDueWork();
        QVERIFY(store.requests().isEmpty());
        env->clock.clock.advance(0.1);
        store.runDueWork();
        QCOMPARE(store.requests().size(), 1);
        const PermissionItem card = store.requests().first();
        QCOMPARE(card.kind, PermissionItem::Kind::question);
        QCOMPARE(card.toolName, QStringLiteral("Notification"));
        QCOMPARE(card.title, QStringLiteral("Claude needs your permission"));
        QCOMPARE(store.agent(recorded)->status, AgentStatus::waiting);
        QCOMPARE(store.agent(recorded)->activity, QStringLiteral("Needs your attention"));
        QVERIFY(!store.collapsed());
        QCOMPARE(announced, 1);
        QVERIFY(store.eventLog().last().endsWith(QStringLiteral("attention card · 47e0bdfd")));
    }

    void lateAttentionCardNeverRevivesAnAgent() {
        AgentStore store;
        store.handleHook(fixture("Notification"));
        // The dismissal falls between scheduling and due time. The pending work must notice that
        // the agent is gone and must not create it again.
        store.dismiss(recorded);
        env->clock.clock.advance(2);
        store.runDueWork();
        QVERIFY(store.requests().isEmpty());
        QVERIFY(!store.agent(recorded));
    }

    void otherNotifications_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<bool>("card");
        QTest::newRow("plain message") << ""
                                       << "Compacting the context"
                                       << "Compacting the context" << false;
        // The capital W shows that the phrase is matched without regard to case. The message is
        // then replaced by a fixed text and no card follows.
        QTest::newRow("waiting phrase") << ""
                                        << "Claude is Waiting for your input"
                                        << "Waiting for your reply" << false;
        // The activity keeps the message with its surrounding spaces and newline, while the card
        // title below is trimmed.
        QTest::newRow("needs your") << ""
                                    << "  Claude needs your help \n"
                                    << "  Claude needs your help \n"
                                    << true;
        // Here the notification type alone causes the card. The empty message leaves the activity
        // untouched and makes the card fall back to its default title.
        QTest::newRow("elicitation") << "elicitation_dialog"
                                     << ""
                                     << "Starting…" << true;
    }
    void otherNotifications() {
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(QString, activity);
        QFETCH(bool, card);
        AgentStore store;
        store.handleHook(hook("Notification", {{"notification_type", type}, {"message", message}}));
        QCOMPARE(store.agent(S)->activity, activity);
        // Two seconds is past the 1.5 s delay, so a row that expects no card really proves that
        // none was scheduled.
        env->clock.clock.advance(2);
        store.runDueWork();
        QCOMPARE(store.requests().size(), card ? 1 : 0);
        if (card)
            QCOMPARE(store.requests().first().title,
                     message.trimmed().isEmpty() ? QStringLiteral("Needs your attention") : message.trimmed());
    }

    // Late events of a dismissed session are logged but neither bring the agent back nor report a
    // transcript. Only a SessionStart in this test lifts the dismissal.
    void dismissedSessionIgnoredUntilSessionStart() {
        AgentStore store;
        store.handleHook(hook("UserPromptSubmit"));
        store.dismiss(S);
        int tracked = 0;
        store.trackTranscript = [&](const QString&) { ++tracked; };
        const int logBefore = int(store.eventLog().size());
        store.handleHook(hook("PreToolUse", {{"tool_name", "Bash"}, {"transcript_path", "/t.jsonl"}}));
        QVERIFY(!store.agent(S));
        QCOMPARE(tracked, 0);
        QCOMPARE(int(store.eventLog().size()), logBefore + 1);
        store.handleHook(hook("SessionStart"));
        QCOMPARE(store.agent(S)->status, AgentStatus::idle);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Session started"));
    }

    void pauseHeldAndLifted() {
        AgentStore store;
        store.setPaused(S, true);
        store.handleHook(hook("PreToolUse", {{"tool_name", "Bash"}}));
        // A tool call that arrives while the session is paused marks the pause as actually holding
        // the agent.
        QVERIFY(store.agent(S)->pauseHeld);
        store.handleHook(hook("Stop"));
        QVERIFY(!store.agent(S)->paused);
        // The pause also exists on disk as a file named after the session id. Stop must remove it
        // together with the flag, or the two would disagree.
        QVERIFY(!QFile::exists(AgentStore::pausedDir() + "/" + S));
    }

    void permissionCard() {
        AgentStore store;
        store.setCollapsed(true);
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        auto reply = std::make_shared<PendingReply>();
        const QJsonObject payload = fixture("PermissionRequest");
        store.handlePermission(payload, reply);
        QCOMPARE(store.requests().size(), 1);
        const PermissionItem card = store.requests().first();
        QCOMPARE(card.kind, PermissionItem::Kind::permission);
        QCOMPARE(card.toolName, QStringLiteral("Bash"));
        QCOMPARE(card.title, QStringLiteral("Write hello to out.txt"));
        QCOMPARE(card.detail, QStringLiteral("echo hello > out.txt"));
        QCOMPARE(card.suggestions, std::optional<QJsonArray>(payload.value("permission_suggestions").toArray()));
        // Compares pointers: the card must hold the caller's own reply, because a later decision
        // is sent through it. It stays unfinished until then.
        QCOMPARE(card.reply, reply);
        QVERIFY(!reply->isFinished());
        const Agent a = *store.agent(recorded);
        QCOMPARE(a.status, AgentStatus::waiting);
        QCOMPARE(a.activity, QStringLiteral("Needs your OK · Bash"));
        QVERIFY(!store.collapsed());
        QCOMPARE(announced, 1);
        // One request writes two log lines with the same ending, so both positions are checked.
        QVERIFY(store.eventLog()[0].endsWith(QStringLiteral(" PermissionRequest Bash · 47e0bdfd")));
        QVERIFY(store.eventLog()[1].endsWith(QStringLiteral(" PermissionRequest Bash · 47e0bdfd")));
    }

    void mcpPermissionUsesShortName() {
        AgentStore store;
        // The name splits at the double underscores: "notes" is the server and goes into the
        // title, "add_note" is the tool and is shown as "add note".
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "mcp__notes__add_note"}}),
                               std::make_shared<PendingReply>());
        QCOMPARE(store.requests().first().toolName, QStringLiteral("add note"));
        QVERIFY(store.requests().first().title.contains(QStringLiteral("notes")));
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Needs your OK · add note"));
    }

    void permissionWithoutSessionAnsweredEmpty() {
        AgentStore store;
        auto reply = std::make_shared<PendingReply>();
        store.handlePermission(QJsonObject{{"hook_event_name", "PermissionRequest"}}, reply);
        // No card can be made without a session, so the reply is finished at once; otherwise the
        // client would wait for a decision nobody can make.
        QVERIFY(reply->isFinished());
        QVERIFY(store.requests().isEmpty());
    }

    void questionToolsAnsweredAtOnce_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::newRow("AskUserQuestion") << "PermissionRequest.AskUserQuestion" << int(PermissionItem::Kind::question);
        QTest::newRow("ExitPlanMode") << "PermissionRequest.ExitPlanMode" << int(PermissionItem::Kind::plan);
    }
    void questionToolsAnsweredAtOnce() {
        QFETCH(QString, file);
        QFETCH(int, kind);
        AgentStore store;
        auto reply = std::make_shared<PendingReply>();
        store.handlePermission(fixture(file), reply);
        // For these tools the permission request is answered immediately, while the card stays for
        // the user. The card therefore must not hold this reply, which is already used up.
        QVERIFY(reply->isFinished());
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(int(store.requests().first().kind), kind);
        QVERIFY(store.requests().first().reply != reply);
        if (kind == int(PermissionItem::Kind::plan))
            QCOMPARE(store.requests().first().title, QStringLiteral("Plan"));
    }

    void decisionBodies_data() {
        QTest::addColumn<int>("decision");
        QTest::addColumn<bool>("withSuggestions");
        // Expected bodies are built as QByteArray explicitly, since QtTest turns a bare literal
        // into a QString, which would not match this column type.
        QTest::addColumn<QByteArray>("expected");
        const QByteArray allow =
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
        QTest::newRow("allow") << int(AgentStore::Decision::allow) << true << allow;
        QTest::newRow("allow always")
            << int(AgentStore::Decision::allowAlways) << true
            << QByteArray(
                   R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"destination":"session","directories":["<PROJECT>"],"type":"addDirectories"}]},"hookEventName":"PermissionRequest"}})");
        // With nothing to apply, allowing always produces the same body as allowing once, without
        // an updatedPermissions key.
        QTest::newRow("allow always, no suggestions") << int(AgentStore::Decision::allowAlways) << false << allow;
        QTest::newRow("deny")
            << int(AgentStore::Decision::deny) << true
            << QByteArray(
                   R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"The user denied this from Wispdeck."},"hookEventName":"PermissionRequest"}})");
        // An empty body carries no decision.
        QTest::newRow("ask in terminal") << int(AgentStore::Decision::askInTerminal) << true << QByteArray();
    }
    void decisionBodies() {
        QFETCH(int, decision);
        QFETCH(bool, withSuggestions);
        QFETCH(QByteArray, expected);
        QJsonObject payload = fixture("PermissionRequest");
        if (!withSuggestions)
            payload.remove("permission_suggestions");
        AgentStore store;
        store.handlePermission(payload, std::make_shared<PendingReply>());
        const QByteArray body = AgentStore::decisionBody(store.requests().first(), AgentStore::Decision(decision));
        QCOMPARE(bodyOf(body), bodyOf(expected));
        // The JSON must be compact, so a space may occur only inside the deny message.
        QVERIFY(!body.contains(' ') || body.contains("denied this"));
    }

    void decisionSlashesEscaped() {
        PermissionItem item;
        item.suggestions = QJsonArray{QJsonObject{{"directories", QJsonArray{"/home/me"}}}};
        const QByteArray body = AgentStore::decisionBody(item, AgentStore::Decision::allowAlways);
        // Slashes are written as \/ in the raw bytes. The check on the parsed body then confirms
        // that the escape is undone by a JSON reader and the path is unchanged.
        QVERIFY(body.contains(R"(\/home\/me)"));
        QCOMPARE(bodyOf(body)
                     .value("hookSpecificOutput")
                     .toObject()
                     .value("decision")
                     .toObject()
                     .value("updatedPermissions")
                     .toArray()[0]
                     .toObject()
                     .value("directories")
                     .toArray()[0],
                 QJsonValue("/home/me"));
    }

    void decideUpdatesAgent_data() {
        QTest::addColumn<int>("decision");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("activity");
        QTest::newRow("allow") << int(AgentStore::Decision::allow) << int(AgentStatus::working) << "Running Bash…";
        QTest::newRow("allow always") << int(AgentStore::Decision::allowAlways) << int(AgentStatus::working)
                                      << "Running Bash…";
        QTest::newRow("deny") << int(AgentStore::Decision::deny) << int(AgentStatus::working) << "Permission denied";
        QTest::newRow("ask in terminal") << int(AgentStore::Decision::askInTerminal) << int(AgentStatus::waiting)
                                         << "Asking in the terminal";
    }
    // Raises two cards for the same agent, because a decision may change the agent's state only
    // when no other card is left. The row's status and activity are therefore checked after the
    // second decision.
    void decideUpdatesAgent() {
        QFETCH(int, decision);
        QFETCH(int, status);
        QFETCH(QString, activity);
        AgentStore store;
        auto first = std::make_shared<PendingReply>();
        auto second = std::make_shared<PendingReply>();
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "Bash"}}), first);
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "Bash"}}), second);
        store.decide(store.requests().first(), AgentStore::Decision(decision));
        // Cards are kept in order of arrival, so deciding the first one finishes the first reply.
        QVERIFY(first->isFinished());
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Needs your OK · Bash")); // another card remains
        // The list is read again because the earlier decision removed its head, so first() is now
        // the second card.
        store.decide(store.requests().first(), AgentStore::Decision(decision));
        QVERIFY(store.requests().isEmpty());
        QCOMPARE(int(store.agent(S)->status), status);
        QCOMPARE(store.agent(S)->activity, activity);
    }

    void decisionForRemovedAgentChangesNothing() {
        AgentStore store;
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "Bash"}}), std::make_shared<PendingReply>());
        // A copy of the card outlives the dismissal, as when a user's click arrives late.
        // Dismissing has already finished the reply, and deciding afterwards must not create the
        // agent anew.
        const PermissionItem card = store.requests().first();
        store.dismiss(S);
        QVERIFY(card.reply->isFinished());
        store.decide(card, AgentStore::Decision::allow);
        QVERIFY(!store.agent(S));
    }

    void hangUpRemovesCard() {
        AgentStore store;
        auto reply = std::make_shared<PendingReply>();
        store.handlePermission(hook("PermissionRequest", {{"tool_name", "Bash"}}), reply);
        // Storing the request must install this callback, as it is how the store learns that the
        // client hung up.
        QVERIFY(reply->onClientGone);
        reply->clientGone();
        // The removal is polled while the event loop runs, so it need not have happened when
        // clientGone returns. With its last card gone the agent goes back to working.
        QTRY_VERIFY(store.requests().isEmpty());
        QCOMPARE(store.agent(S)->status, AgentStatus::working);
        QCOMPARE(store.agent(S)->activity, QStringLiteral("Thinking…"));
    }

private:
    // Holds the test clock and must exist before a store is used; tests move time through it.
    std::unique_ptr<StoreTestEnv> env;
};

// Supplies main with an application object, whose event loop the polling check needs. The moc
// include below has to stay, because a Q_OBJECT class defined in a source file needs its generated
// code in the same unit.
QTEST_MAIN(TestAgentStoreIntake)
#include "tst_agentstore_intake.moc"
