#include "model/DesktopSessionIndex.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"
#include "support/Programs.h"
#include "watchers/TranscriptWatcher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <memory>

// Recorded Claude Code sessions played through the store as they really went: answers given in the
// terminal, ended sessions whose transcripts are still followed, sessions continued under a new id.
namespace {

const QString recorded = QStringLiteral("47e0bdfd-518b-4b21-a1db-835a00c33aec");

// A recorded payload with some keys changed.
QJsonObject payload(const QString& step, const QJsonObject& changes = {}) {
    QJsonObject json = QJsonDocument::fromJson(recordedPayload(step)).object();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Plays a recorded step as the server hands it over; a permission request is held by `reply`.
void play(AgentStore& store, const QJsonObject& json, PendingReplyPtr reply = std::make_shared<PendingReply>()) {
    if (json.value("hook_event_name") == QLatin1String("PermissionRequest"))
        store.handlePermission(json, reply);
    else
        store.handleHook(json);
}

// Plays the steps of a recorded run up to and including `last`.
void playUntil(AgentStore& store, const QString& scenario, const QString& last) {
    for (const QString& step : recordedOrder(scenario)) {
        play(store, payload(step));
        if (step == last)
            return;
    }
    QFAIL(qPrintable("no step " + last));
}

bool hasCard(const AgentStore& store, const QString& sessionId, PermissionItem::Kind kind) {
    return std::any_of(store.requests().begin(), store.requests().end(),
                       [&](const PermissionItem& c) { return c.sessionId == sessionId && c.kind == kind; });
}

// What the real watcher reports for a transcript made of the first `lines` lines of a recorded one.
TranscriptUpdate transcript(const TempHome& home, const QString& sessionId, const QString& file, int lines = -1) {
    QList<QByteArray> all = claudeFixture(file).split('\n');
    if (lines >= 0)
        all = all.mid(0, lines);
    const QString path = home.file(".claude/projects/-p/" + sessionId + ".jsonl");
    home.write(".claude/projects/-p/" + sessionId + ".jsonl", all.join('\n') + '\n');
    TranscriptWatcher watcher;
    std::optional<TranscriptUpdate> update;
    watcher.onUpdate = [&](const TranscriptUpdate& u) {
        if (u.path == path)
            update = u;
    };
    watcher.track(path);
    watcher.pollNow();
    if (!update)
        qFatal("the watcher did not read %s", qPrintable(path));
    return *update;
}

// A session that the Claude app continued under a new Claude Code session (the recorded one).
const QString older = QStringLiteral("0a1b2c3d-older-session");

void sameAppSession(InMemoryDesktopSessionIndex& index, AgentStore& store) {
    index.entries.insert(older, DesktopSessions::Info{"local_x", "Tidy the build"});
    index.entries.insert(recorded, DesktopSessions::Info{"local_x", "Tidy the build"});
    store.setDesktopSessions(&index);
}

} // namespace

class TestAgentStoreSessions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { env = std::make_unique<StoreTestEnv>(); }
    void cleanup() { env.reset(); }

    // A tool that finished shows that its permission was answered in Claude Code's own dialog; only the
    // same call (tool and input) settles the held request.
    void toolThatRanSettlesItsPermission_data() {
        QTest::addColumn<QString>("finished");
        QTest::addColumn<bool>("sameInput");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<QString>("activity");
        QTest::newRow("allowed in the terminal") << "PostToolUse(Bash)" << true << true << "Thinking…";
        QTest::newRow("failed after the terminal's allow")
            << "PostToolUseFailure(Bash)" << true << true << "Bash failed, adjusting";
        QTest::newRow("another command") << "PostToolUseFailure(Bash)" << false << false << "Bash failed, adjusting";
        QTest::newRow("another tool") << "PostToolUse(TodoWrite)" << false << false << "Thinking…";
    }
    void toolThatRanSettlesItsPermission() {
        QFETCH(QString, finished);
        QFETCH(bool, sameInput);
        QFETCH(bool, settled);
        QFETCH(QString, activity);
        AgentStore store;
        playUntil(store, "tui-hold-terminal", "PreToolUse(Bash)");
        const QJsonObject done = payload(finished);
        auto held = std::make_shared<PendingReply>();
        play(store,
             sameInput ? payload("PermissionRequest(Bash)", {{"tool_input", done.value("tool_input")}})
                       : payload("PermissionRequest(Bash)"),
             held);
        const PermissionItem card = store.requests().first();
        play(store, done);
        QCOMPARE(held->isFinished(), settled);
        QCOMPARE(hasCard(store, recorded, PermissionItem::Kind::permission), !settled);
        QCOMPARE(store.agent(recorded)->status, settled ? AgentStatus::working : AgentStatus::waiting);
        QCOMPARE(store.agent(recorded)->activity, activity);
        if (settled) {
            // The card is gone for good: allowing it afterwards does nothing.
            store.decide(card, AgentStore::Decision::allow);
            QCOMPARE(store.agent(recorded)->activity, activity);
        }
    }

    // "Claude needs your permission" arrives just after the request; an answer within the card's delay
    // leaves nothing to draw attention to.
    void attentionCardOnlyWhileStillWaiting_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("card");
        QTest::newRow("allowed here") << "decide" << false;
        QTest::newRow("answered in the terminal") << "PostToolUse(Bash)" << false;
        QTest::newRow("a new prompt") << "UserPromptSubmit" << false;
        // Claude Code's dialog still waits after the hook gave up.
        QTest::newRow("hook gave up") << "hang up" << true;
    }
    void attentionCardOnlyWhileStillWaiting() {
        QFETCH(QString, between);
        QFETCH(bool, card);
        AgentStore store;
        playUntil(store, "tui-silent", "Notification(permission_prompt)");
        QVERIFY(hasCard(store, recorded, PermissionItem::Kind::permission));
        env->clock.clock.advance(1.0);
        if (between == "decide")
            store.decide(store.requests().first(), AgentStore::Decision::allow);
        else if (between == "hang up")
            store.requests().first().reply->clientGone();
        else
            play(store, payload(between));
        QTRY_VERIFY(!hasCard(store, recorded, PermissionItem::Kind::permission));
        env->clock.clock.advance(0.6);
        store.runDueWork();
        QCOMPARE(hasCard(store, recorded, PermissionItem::Kind::question), card);
        QCOMPARE(store.agent(recorded)->status, card ? AgentStatus::waiting : AgentStatus::working);
    }

    // The session ended with its plan review still open in the transcript, which stays followed.
    void endedSessionStaysEnded_data() {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("unpinned") << false;
        QTest::newRow("pinned, put to rest") << true;
    }
    void endedSessionStaysEnded() {
        QFETCH(bool, pinned);
        AgentStore store;
        // The plan transcript up to its ExitPlanMode call, still unanswered.
        const TranscriptUpdate open = transcript(env->home, recorded, "transcript-plan.jsonl", 36);
        QVERIFY(open.pendingQuestion);
        playUntil(store, "tui-plan", "UserPromptSubmit");
        store.applyTranscript(open);
        QVERIFY(hasCard(store, recorded, PermissionItem::Kind::plan));
        if (pinned)
            store.setPinned(recorded, true);

        play(store, payload("SessionEnd(prompt_input_exit)"));
        // The transcript is merged on every poll, before and after ageing.
        store.applyTranscript(open);
        QVERIFY(store.requests().isEmpty());
        QCOMPARE(store.agent(recorded)->status, AgentStatus::ended);
        QCOMPARE(store.agent(recorded)->activity, QStringLiteral("Session ended"));
        for (int poll = 0; poll < 3; ++poll) {
            env->clock.clock.advance(8);
            store.prune();
            store.applyTranscript(open);
        }
        QVERIFY(store.requests().isEmpty());
        QCOMPARE(store.agent(recorded).has_value(), pinned);
        if (pinned) {
            QCOMPARE(store.agent(recorded)->status, AgentStatus::idle);
            QVERIFY(store.agent(recorded)->activity.startsWith("Last active "));
        }

        // Starting again brings the session back as before.
        play(store, payload("SessionStart(startup)"));
        play(store, payload("UserPromptSubmit"));
        QCOMPARE(store.agent(recorded)->status, AgentStatus::working);
    }

    // A Claude-app session continued under a new Claude Code session: the pin moves to the newer one,
    // and the older one's still-followed transcript and late events leave it there.
    void pinStaysWithTheNewerSession() {
        InMemoryDesktopSessionIndex index;
        AgentStore store;
        sameAppSession(index, store);
        // Still written to now and then, as the older session winds down.
        TranscriptUpdate olderTranscript = transcript(env->home, older, "transcript.jsonl");
        olderTranscript.modified = Clock::now() + 30;

        play(store, payload("SessionStart(startup)", {{"session_id", older}}));
        store.setPinned(older, true);
        env->clock.clock.advance(30);
        playUntil(store, "tui-hold-terminal", "PermissionRequest(Bash)");
        QVERIFY(store.agent(recorded)->pinned());
        QVERIFY(!store.agent(older));

        for (int poll = 0; poll < 3; ++poll) {
            env->clock.clock.advance(1.5);
            store.applyTranscript(olderTranscript);
            play(store, payload("Stop", {{"session_id", older}}));
        }
        QVERIFY(!store.agent(older));
        QVERIFY(store.agent(recorded) && store.agent(recorded)->pinned());
        QVERIFY(hasCard(store, recorded, PermissionItem::Kind::permission));
    }

    // The older session shows up only after the newer one holds the pin (its transcript is found later).
    void olderSessionNeverTakesThePin() {
        InMemoryDesktopSessionIndex index;
        AgentStore store;
        sameAppSession(index, store);
        // Its records were written long before the newer session was seen.
        TranscriptUpdate olderTranscript = transcript(env->home, older, "transcript.jsonl");
        olderTranscript.modified = Clock::now() - 300;
        olderTranscript.taskAt = Clock::now() - 400;

        playUntil(store, "tui-hold-terminal", "PermissionRequest(Bash)");
        store.setPinned(recorded, true);
        env->clock.clock.advance(1.5);
        store.applyTranscript(olderTranscript);
        QVERIFY(store.agent(recorded) && store.agent(recorded)->pinned());
        QVERIFY(hasCard(store, recorded, PermissionItem::Kind::permission));
        QVERIFY(store.agent(older));
        QVERIFY(!store.agent(older)->pinned());
    }

    void promptWithWideSpacesGivesAPlainTask() {
        AgentStore store;
        play(store,
             payload("UserPromptSubmit", {{"prompt", "Please\u00A0write hello\u2003\u2003to out.txt\u3000now"}}));
        QCOMPARE(store.agent(recorded)->task, QStringLiteral("Please write hello to out.txt now"));
    }

private:
    std::unique_ptr<StoreTestEnv> env;
};

QTEST_MAIN(TestAgentStoreSessions)
#include "tst_agentstore_sessions.moc"
