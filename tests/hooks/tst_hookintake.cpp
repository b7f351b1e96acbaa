/*
 * Plays hook events to a listening server, both as raw HTTP requests and through the hook
 * executables, then checks what the store holds and what the sender gets back. Each test starts
 * from a fresh ServedStore made in init, so agents and requests don't carry over. A permission
 * request stays unanswered until the test decides it, a later event ends it or the sender hangs
 * up; such tests therefore wait for the card in requests() before they act. Store changes may land
 * after a reply has been sent, which is why many checks retry rather than compare once.
 */
#include "hooks/HookServer.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "support/Programs.h"
#include "support/ServedStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A real server on loopback wired to a real store, as the application wires them; the recorded
// interactive run is also played through the real hook programs, as Claude Code runs them.
namespace {
// Goes both to ServedStore in init and into the header written by post, so the two sides agree.
const QByteArray token(48, 'b');
// The key for looking up the agent in the store. The hand-built status line request sends it as
// session_id so that it reaches the same agent as the fixtures.
const QString recorded = QStringLiteral("47e0bdfd-518b-4b21-a1db-835a00c33aec");

// Leaves "{port}" for Client to fill in. Content-Length is counted here, before that replacement,
// so a body must not contain "{port}" itself or its length would no longer match.
QByteArray post(const QByteArray& body) {
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nX-Wispdeck-Token: " +
           token + "\r\nX-Wispdeck-Host: com.mitchellh.ghostty\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Sends its request on construction and reads nothing until body() is called, so a test can look
// at the store, or at the silent socket, while the reply is still held.
struct Client {
    QTcpSocket socket;
    // "{port}" in the request becomes the server's port.
    Client(quint16 port, QByteArray request) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        socket.write(request.replace("{port}", QByteArray::number(port)));
        // Writes what the system takes without blocking. The rest of a body of megabytes goes out
        // only while the event loop runs, as it does in body() and the QTRY_ macros.
        socket.flush();
    }
    // The reply body once the server closes (or 5 s pass); none when it never answered.
    std::optional<QByteArray> body() {
        QByteArray got;
        QDeadlineTimer deadline(5000);
        // qWait keeps the event loop turning, which this socket needs to receive anything and the
        // store needs to hear queued events. A plain sleep would stall both.
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            QTest::qWait(5);
            got += socket.readAll();
        }
        // If the connection was already closed on entry, the loop never ran and this is the only
        // read.
        got += socket.readAll();
        const qsizetype head = got.indexOf("\r\n\r\n");
        // A status other than 200 counts as no answer. An empty body is still an answer: it gives
        // an empty array, not nullopt, and stopHandsTheRequestBack relies on that difference.
        if (!got.startsWith("HTTP/1.1 200") || head < 0)
            return std::nullopt;
        // Skips the four bytes of the blank line: in "HTTP/1.1 200 OK\r\n\r\n{}" head is 15, so
        // the body starts at 19.
        return got.mid(head + 4);
    }
};
} // namespace

class TestHookIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<ServedStore> served;
    // Borrowed from served, so it is valid only between init and cleanup.
    AgentStore* store = nullptr;
    quint16 port = 0;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. If a check in here fails, the
    // test itself is skipped, so tests can use store without a null check.
    void init() {
        served = std::make_unique<ServedStore>(token);
        QVERIFY(served->listen());
        store = served->store.get();
        port = served->port;
    }
    void cleanup() { served.reset(); }

    void sessionStartAddsAgent() {
        Client c(port, post(claudeFixture(QStringLiteral("SessionStart.json"))));
        QCOMPARE(c.body(), std::optional<QByteArray>("{}"));
        // The reply doesn't prove that the store has heard the event yet, hence the retry.
        QTRY_VERIFY(store->agent(recorded).has_value());
        const Agent a = *store->agent(recorded);
        QCOMPARE(a.activity, QStringLiteral("Session started"));
        QCOMPARE(a.hostBundleId, std::optional<QString>(QStringLiteral("com.mitchellh.ghostty")));
    }

    void heldPermissionGetsTheDecision() {
        Client c(port, post(claudeFixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        // Gives a premature reply time to arrive; without this wait the next check would pass even
        // if the server answered at once.
        QTest::qWait(50);
        QCOMPARE(c.socket.bytesAvailable(), 0); // held until the user decides
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Needs your OK · Bash"));
        // This is what releases the held connection; body() before it would run into its 5 s
        // limit.
        store->decide(store->requests().first(), AgentStore::Decision::allow);
        const auto body = c.body();
        QVERIFY(body);
        const QJsonObject reply = QJsonDocument::fromJson(*body).object();
        QCOMPARE(reply.value("hookSpecificOutput").toObject().value("decision").toObject().value("behavior"),
                 QJsonValue("allow"));
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Running Bash…"));
    }

    // A Stop for the same session ends the open permission request. The Stop itself is answered
    // "{}", while the held request gets an empty body, which carries no decision.
    void stopHandsTheRequestBack() {
        Client c(port, post(claudeFixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        Client stop(port, post(claudeFixture(QStringLiteral("Stop.json"))));
        QCOMPARE(stop.body(), std::optional<QByteArray>("{}"));
        QCOMPARE(c.body(), std::optional<QByteArray>(""));
        QTRY_VERIFY(store->requests().isEmpty());
    }

    void hangUpRemovesTheCard() {
        auto c = std::make_unique<Client>(port, post(claudeFixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        // Drops the connection without a closing handshake, as when the hook process is killed
        // while it waits.
        c->socket.abort();
        c.reset();
        QTRY_VERIFY(store->requests().isEmpty());
        // The agent must not stay on "Needs your OK" once its card is gone.
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Thinking…"));
    }

    // A field of megabytes costs the panel seconds per repaint: the store keeps a few KB of each text,
    // cut with "…". The held request still answers for the whole input.
    void oversizedTextsAreKeptBounded_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("1 MB") << qsizetype(1'000'000);
        // 7 << 20 is 7340032 characters. With the two texts of 100000 added below, the request
        // comes to about 7.5 million bytes, still within one post.
        QTest::newRow("7 MB") << qsizetype(7 << 20);
    }
    void oversizedTextsAreKeptBounded() {
        QFETCH(qsizetype, size);
        const QString big = QString(size, QLatin1Char('y'));
        // The ending matters as much as the size: it shows that the text was cut, not merely short
        // or missing.
        const auto shownBounded = [](const QString& text) { return text.size() < 8192 && text.endsWith("…"); };

        QJsonObject note = QJsonDocument::fromJson(claudeFixture(QStringLiteral("Notification.json"))).object();
        // An idle_prompt notification shows a fixed text, as interactiveRun expects; with this
        // type the message itself becomes the activity.
        note["notification_type"] = "other";
        note["message"] = "Line " + big;
        Client n(port, post(QJsonDocument(note).toJson()));
        QCOMPARE(n.body(), std::optional<QByteArray>("{}"));
        // Waits for the new message by its first letters, so that the bound isn't checked on an
        // older activity.
        QTRY_VERIFY(store->agent(recorded) && store->agent(recorded)->activity.startsWith("Line yyy"));
        QVERIFY(shownBounded(store->agent(recorded)->activity));

        QJsonObject request = QJsonDocument::fromJson(claudeFixture(QStringLiteral("PermissionRequest.json"))).object();
        // One post holds at most 8 MB: the other long texts are shorter, still far past the bound.
        const QString lesser = big.left(100'000);
        const QJsonObject input{{"command", "echo " + big}, {"description", lesser}};
        const QJsonArray suggestions{
            QJsonObject{{"type", "addRules"},
                        {"rules", QJsonArray{QJsonObject{{"toolName", "Bash"}, {"ruleContent", "echo " + lesser}}}},
                        {"behavior", "allow"},
                        {"destination", "localSettings"}}};
        request["tool_input"] = input;
        request["permission_suggestions"] = suggestions;
        Client c(port, post(QJsonDocument(request).toJson()));
        QTRY_COMPARE(store->requests().size(), 1);
        const PermissionItem card = store->requests().first();
        QVERIFY(shownBounded(card.detail));
        QVERIFY(card.title.size() < 8192);
        // Only the texts for display are cut; the card's copy of the input must equal what was
        // sent, megabytes included.
        QCOMPARE(card.callInput, input);
        // The status line's model id is a text like the others.
        Client line(
            port,
            post(QJsonDocument(QJsonObject{{"session_id", recorded}, {"model", QJsonObject{{"id", big}}}}).toJson())
                .replace("POST /hook", "POST /statusline"));
        QVERIFY(line.body());
        // A missing model becomes an empty string, which lacks the "…" and so fails the check.
        QVERIFY(shownBounded(store->agent(recorded)->model.value_or(QString())));
        store->decide(card, AgentStore::Decision::allowAlways);
        const auto body = c.body();
        QVERIFY(body);
        const QJsonObject decision =
            QJsonDocument::fromJson(*body).object()["hookSpecificOutput"].toObject()["decision"].toObject();
        // The suggestions must come back whole, with the 100000-character rule uncut, because
        // allowAlways returns them as the permissions to apply.
        QCOMPARE(decision["updatedPermissions"].toArray(), suggestions);
    }

    // Starts one hook process per recorded step, in recorded order, and compares the agent with
    // the table after each. The order matters because the steps build on one agent's state.
    void interactiveRun() {
        const QStringList steps = recordedOrder(QStringLiteral("tui-allow"));
        QVERIFY(!steps.isEmpty());

        // What the agent shows once each recorded step has been heard.
        const QHash<QString, std::pair<AgentStatus, QString>> expected{
            {"SessionStart(startup)", {AgentStatus::idle, "Session started"}},
            {"UserPromptSubmit", {AgentStatus::working, "Thinking…"}},
            {"PreToolUse(Bash)", {AgentStatus::working, "$ echo hello > out.txt"}},
            {"PermissionRequest(Bash)", {AgentStatus::working, "Running Bash…"}},
            {"PostToolUse(Bash)", {AgentStatus::working, "Thinking…"}},
            {"PostToolUse(TodoWrite)", {AgentStatus::working, "Thinking…"}},
            {"PostToolUseFailure(Bash)", {AgentStatus::working, "Bash failed, adjusting"}},
            {"PreToolUse(AskUserQuestion)", {AgentStatus::waiting, QString()}},
            {"PermissionRequest(AskUserQuestion)", {AgentStatus::waiting, QString()}},
            {"PostToolUse(AskUserQuestion)", {AgentStatus::working, "Thinking…"}},
            {"Stop", {AgentStatus::idle, "Done · your turn"}},
            {"Notification(idle_prompt)", {AgentStatus::idle, "Waiting for your reply"}},
            {"SessionEnd(prompt_input_exit)", {AgentStatus::ended, "Session ended"}},
        };

        // The hook derives the host from these variables: TERM_PROGRAM "WezTerm" must arrive at
        // the store as com.github.wez.wezterm, checked below for each step.
        const QMap<QString, QString> hostEnv{{"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"TERM_PROGRAM", "WezTerm"}};
        int played = 0;
        for (const QString& step : steps) {
            const QByteArray payload = recordedPayload(step);
            if (payload.isEmpty())
                continue; // not recorded on its own
            // Cuts the detail off: "PreToolUse(Bash)" gives "PreToolUse", and "Stop" stays as it
            // is.
            const QString event = step.section('(', 0, 0);
            ProgramRun hook("wispdeck-hook", {event}, payload, hostEnv);

            if (step == "PermissionRequest(Bash)") {
                // Held until the user decides here.
                QTRY_COMPARE_WITH_TIMEOUT(store->requests().size(), 1, 10000);
                QCOMPARE(store->requests().first().kind, PermissionItem::Kind::permission);
                QCOMPARE(store->agent(recorded)->status, AgentStatus::waiting);
                QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Needs your OK · Bash"));
                // The process must outlive this pause to show that it is really held and not just
                // slow to exit.
                QTest::qWait(200);
                QCOMPARE(hook.process.state(), QProcess::Running);
                // Has to come before finish(), since the hook exits only once it has its answer.
                store->decide(store->requests().first(), AgentStore::Decision::allow);
            }
            QVERIFY2(hook.finish(), qPrintable(step));
            QCOMPARE(hook.process.exitCode(), 0);
            const QByteArray out = hook.process.readAllStandardOutput();
            if (step == "PermissionRequest(Bash)") {
                const QJsonObject reply = QJsonDocument::fromJson(out).object();
                const QJsonObject specific = reply.value("hookSpecificOutput").toObject();
                QCOMPARE(specific.value("hookEventName").toString(), QStringLiteral("PermissionRequest"));
                QCOMPARE(specific.value("decision").toObject().value("behavior").toString(), QStringLiteral("allow"));
            } else {
                // Every other step leaves Claude Code to go on as if no hook were installed.
                QVERIFY2(out.isEmpty(), qPrintable(step + ": " + out));
            }

            // The server hands events to the store through the main thread's queue.
            QTRY_VERIFY_WITH_TIMEOUT(store->agent(recorded).has_value(), 10000);
            // A step missing from the table fails here by name instead of being compared with a
            // default value.
            QVERIFY2(expected.contains(step), qPrintable(step));
            const auto [status, activity] = expected.value(step);
            QTRY_COMPARE_WITH_TIMEOUT(store->agent(recorded)->status, status, 10000);
            // A null text in the table means that only the status is checked, as for the
            // AskUserQuestion steps.
            if (!activity.isNull())
                QTRY_COMPARE_WITH_TIMEOUT(store->agent(recorded)->activity, activity, 10000);

            const Agent a = *store->agent(recorded);
            QCOMPARE(a.hostBundleId, std::optional<QString>(QStringLiteral("com.github.wez.wezterm")));
            if (step.startsWith("PreToolUse(AskUserQuestion)") || step.startsWith("PermissionRequest(AskUser")) {
                // These hooks have already exited without a decision, yet the question must still
                // be on a card.
                QTRY_VERIFY_WITH_TIMEOUT(
                    std::any_of(store->requests().begin(), store->requests().end(),
                                [](const PermissionItem& r) { return r.kind == PermissionItem::Kind::question; }),
                    10000);
            }
            if (step == "UserPromptSubmit")
                QCOMPARE(a.task, QStringLiteral("Please write hello to out.txt and track your steps."));
            if (step == "PostToolUse(AskUserQuestion)" || step.startsWith("SessionEnd"))
                QVERIFY(store->requests().isEmpty());
            ++played;
        }
        // Steps without a payload are skipped, so this floor keeps the test from passing with
        // little or nothing played.
        QVERIFY(played >= 12);
    }

    // The recorded run in which the user answered the permission in Claude Code's own dialog: the tool ran,
    // and the hook held for the panel must go without a decision, its card with it.
    void terminalAnswerHandsTheHeldRequestBack() {
        // Declared outside the loop so that the held process keeps running while the later steps
        // are played.
        std::unique_ptr<ProgramRun> held;
        for (const QString& step : recordedOrder(QStringLiteral("tui-hold-terminal"))) {
            const QByteArray payload = recordedPayload(step);
            if (payload.isEmpty())
                continue;
            const QString event = step.section('(', 0, 0);
            if (step == "PermissionRequest(Bash)") {
                held = std::make_unique<ProgramRun>("wispdeck-hook", QStringList{event}, payload);
                QTRY_COMPARE_WITH_TIMEOUT(store->requests().size(), 1, 10000);
                // Goes on without finish(), which would wait for a hook that only a later step
                // releases.
                continue;
            }
            ProgramRun hook("wispdeck-hook", {event}, payload);
            QVERIFY2(hook.finish(), qPrintable(step));
            // Later steps would change the status and activity checked below.
            if (step == "PostToolUse(Bash)")
                break;
        }
        QVERIFY(held);
        QVERIFY(held->finish());
        QCOMPARE(held->process.exitCode(), 0);
        // Empty output with exit code 0 means that the hook passed on no decision.
        QCOMPARE(held->process.readAllStandardOutput(), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(store->requests().isEmpty(), 10000);
        QCOMPARE(store->agent(recorded)->status, AgentStatus::working);
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Thinking…"));
    }

    // The installed hook finds the app from the folder it is installed in, even when Claude Code runs it
    // with a data folder and home other than the app's (set only in a shell profile, say).
    void installedHookFindsTheAppFromItsOwnFolder() {
        const QString installed = served->home.file(".local/share/Wispdeck/bin/wispdeck-hook");
        QVERIFY(QDir().mkpath(QFileInfo(installed).absolutePath()));
        // QFile::copy doesn't create folders, so the path has to be made first.
        QVERIFY(QFile::copy(QStringLiteral(WISPDECK_BINARY_DIR "/wispdeck-hook"), installed));
        QTemporaryDir elsewhere;
        // Both variables point to an empty folder, so the app can be found only from the hook's
        // own location.
        ProgramRun hook(installed, {"SessionStart"}, claudeFixture(QStringLiteral("SessionStart.json")),
                        {{"XDG_DATA_HOME", elsewhere.path()}, {"HOME", elsewhere.path()}});
        QVERIFY(hook.finish());
        QCOMPARE(hook.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(store->agent(recorded).has_value(), 10000);
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Session started"));
    }

    // The store's pause marker holds the real hook's tool step until the store resumes the agent.
    void pauseHoldsTheHookUntilResumed() {
        store->setPaused(recorded, true);
        ProgramRun hook("wispdeck-hook", {"PreToolUse"}, claudeFixture(QStringLiteral("PreToolUse.json")));
        // Waits until the hook has reached the store and is held; otherwise the 700 ms below could
        // be spent on its start-up alone.
        QTRY_VERIFY_WITH_TIMEOUT(store->agent(recorded)->pauseHeld, 10000);
        QVERIFY(hook.stillRunningAfter(700));
        store->setPaused(recorded, false);
        QVERIFY(hook.finish());
        QCOMPARE(hook.process.exitCode(), 0);
        QVERIFY(!store->agent(recorded)->paused);
    }

    void statusLineAnswersThePlanUsage() {
        QJsonObject input = QJsonDocument::fromJson(claudeFixture(QStringLiteral("statusline-input.json"))).object();
        QVERIFY(!input.isEmpty());
        input["rate_limits"] = QJsonObject{
            {"five_hour", QJsonObject{{"used_percentage", 23.5}, {"resets_at", 1766000000}}},
            {"seven_day", QJsonObject{{"used_percentage", 41.2}, {"resets_at", 1766400000}}},
        };
        ProgramRun status("wispdeck-statusline", {}, QJsonDocument(input).toJson(QJsonDocument::Compact));
        QVERIFY(status.finish());
        QCOMPARE(status.process.exitCode(), 0);
        // The printed figures are rounded, 23.5 to 24 and 41.2 to 41, while the store keeps 23.5
        // as it came.
        QCOMPARE(QString::fromUtf8(status.process.readAllStandardOutput()), QStringLiteral("5h 24% · 7d 41%\n"));
        QVERIFY(store->usage().has_value());
        QCOMPARE(store->usage()->fiveHour, std::optional<double>(23.5));

        // The first call of a session carries no limits: the figures already known are answered.
        ProgramRun first("wispdeck-statusline", {}, claudeFixture(QStringLiteral("statusline-input.first.json")));
        QVERIFY(first.finish());
        QCOMPARE(QString::fromUtf8(first.process.readAllStandardOutput()), QStringLiteral("5h 24% · 7d 41%\n"));
    }
};

// Supplies main with an application object, which the sockets and timers need. The .moc include
// follows because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestHookIntake)
#include "tst_hookintake.moc"
