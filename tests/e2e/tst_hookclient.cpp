/*
 * Runs the real wispdeck-hook and wispdeck-statusline programs and checks what they send, print
 * and return. A typical test writes a token and a port file into a temporary data folder, starts a
 * program with JSON as its input, then compares the request recorded by a small HTTP stub and the
 * output of the process. The stub lives in the test's own thread, so it receives and answers only
 * while a wait such as waitForRequest runs the event loop. One test puts the app's HookServer in
 * the stub's place, to check that both ends agree.
 */
#include "hooks/HookServer.h"
#include "support/Programs.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Written to the token file and expected back in the x-wispdeck-token header. The round trip test
// gives the same value to HookServer, so both ends must match.
const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Header names are stored in lower case, because HTTP ignores their case; look them up as
// "x-wispdeck-token".
struct Request {
    QByteArray method, path, body;
    QMap<QByteArray, QByteArray> headers;
};

// A loopback stand-in for the app's server: records each request and answers it with `answer`
// (raw bytes; empty holds the connection until the test answers or closes it).
class Stub : public QObject {
public:
    // Content-Length has to match the body for a good answer, here 2 for {}. A test that replaces
    // the answer must count again.
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    QList<Request> requests;
    // The sockets stay children of the server, so a test writes to them and closes them but does
    // not delete them.
    QList<QTcpSocket*> held;

    // Listening without a port number lets the system pick a free one, which connectTo() then
    // passes on through the port file.
    Stub() {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
        });
        server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
    // TCP may deliver a request in pieces, so the bytes gather here per socket until the request
    // is complete.
    QHash<QTcpSocket*, QByteArray> buffers;

    // Runs on each arrival of data and returns early until the headers and the announced body are
    // there. With the headers ending at offset 100 and a Content-Length of 20 it waits for 124
    // bytes: 100, 4 for the blank line, and 20.
    void readFrom(QTcpSocket* s) {
        QByteArray& buf = buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers[lines[i].left(colon).toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Without the header this is 0, so the request counts as complete at the blank line.
        const int length = r.headers.value("content-length").toInt();
        if (buf.size() < end + 4 + length)
            return;
        r.body = buf.mid(end + 4, length);
        requests.append(r);
        // The request and its socket are recorded in the same call. Once waitForRequest() sees the
        // request, the socket is therefore already in the held list.
        if (answer.isEmpty()) {
            held.append(s);
            return;
        }
        s->write(answer);
        // Closes after the written bytes have gone out, whereas abort() would drop them.
        s->disconnectFromHost();
    }
};

using Run = ProgramRun;

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so rows
// share no files.
class TestHookClient : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    QString support;

    void writeSupport(const QString& name, const QByteArray& data) const {
        home->write(".local/share/Wispdeck/" + name, data);
    }
    // Gives the client what it needs to reach the stub. Tests for a broken setup call this first
    // and then spoil one part, so that part alone explains the result.
    void connectTo(const Stub& stub) const {
        writeSupport("token", token);
        writeSupport("port", QByteArray::number(stub.port()));
    }
    // Runs the event loop while waiting, which is what lets the stub accept and read. Gives false
    // after ten seconds, so a client that never calls fails the test instead of hanging it.
    static bool waitForRequest(const Stub& stub, int count = 1) {
        return QTest::qWaitFor([&] { return stub.requests.size() >= count; }, 10000);
    }

private Q_SLOTS:
    void init() {
        home = std::make_unique<TempHome>();
        support = home->file(".local/share/Wispdeck");
        QDir().mkpath(support);
    }
    void cleanup() { home.reset(); }

    // The event must arrive byte for byte, with the entry point copied from the environment and
    // the terminal name turned into an application identifier: "iTerm.app" becomes
    // "com.googlecode.iterm2".
    void postsEventWithHeaders() {
        Stub stub;
        connectTo(stub);
        const QByteArray payload = claudeFixture("PostToolUse.json");
        QVERIFY(!payload.isEmpty());
        Run run("wispdeck-hook", {"PostToolUse"}, payload,
                {{"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"TERM_PROGRAM", "iTerm.app"}});
        QVERIFY(waitForRequest(stub));
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.process.readAllStandardOutput(), QByteArray());

        const Request& r = stub.requests[0];
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/hook"));
        QCOMPARE(r.headers.value("x-wispdeck-token"), token);
        QCOMPARE(r.headers.value("x-wispdeck-entry"), QByteArray("cli"));
        QCOMPARE(r.headers.value("x-wispdeck-host"), QByteArray("com.googlecode.iterm2"));
        QVERIFY(!r.headers.contains("origin"));
        QCOMPARE(r.body, payload);
    }

    // A terminal without a known identifier gives no host header at all, rather than its raw name.
    void unknownHostSendsNoHostHeader() {
        Stub stub;
        connectTo(stub);
        Run run("wispdeck-hook", {"Stop"}, claudeFixture("Stop.json"), {{"TERM_PROGRAM", "some-terminal"}});
        QVERIFY(waitForRequest(stub));
        QVERIFY(run.finish());
        QVERIFY(!stub.requests[0].headers.contains("x-wispdeck-host"));
        QVERIFY(!stub.requests[0].headers.contains("x-wispdeck-entry"));
    }

    void permissionDecisionPrintedUnchanged() {
        Stub stub;
        connectTo(stub);
        const QByteArray decision =
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
        // An empty answer makes the stub hold the connection, which stands for a user who has not
        // decided yet.
        stub.answer.clear();
        Run run("wispdeck-hook", {"PermissionRequest"}, claudeFixture("PermissionRequest.json"));
        QVERIFY(waitForRequest(stub));
        // Held until the user decides.
        QVERIFY(run.stillRunningAfter(300));
        QTcpSocket* s = stub.held.takeFirst();
        // The length is computed from the decision, so the client can tell that it got the whole
        // body before printing it.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(decision.size()) + "\r\nConnection: close\r\n\r\n" + decision);
        s->disconnectFromHost();
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.process.readAllStandardOutput(), decision);
    }

    // Each row names one way the exchange can break. The agent reads the hook's output as a
    // decision, so a failure must look like no decision: exit code 0 and nothing on either stream.
    void failuresPrintNothing_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no server") << "noServer";
        QTest::newRow("no token file") << "noToken";
        QTest::newRow("no port file") << "noPort";
        QTest::newRow("token file a named pipe") << "tokenPipe";
        QTest::newRow("port file a named pipe") << "portPipe";
        QTest::newRow("refused with 403") << "403";
        QTest::newRow("body shorter than announced") << "short";
        QTest::newRow("not http") << "garbage";
        QTest::newRow("hang-up without answer") << "hangup";
    }
    void failuresPrintNothing() {
        QFETCH(QString, setup);
        Stub stub;
        connectTo(stub);
        if (setup == "noServer") {
            // A port that nothing listens on.
            QTcpServer probe;
            // The probe is opened while the stub is listening, so it gets a different port. It
            // closes at the end of this block, which leaves the port unused before the client
            // starts.
            probe.listen(QHostAddress::LocalHost);
            writeSupport("port", QByteArray::number(probe.serverPort()));
        } else if (setup == "noToken") {
            QFile::remove(support + "/token");
        } else if (setup == "noPort") {
            QFile::remove(support + "/port");
        } else if (setup.endsWith("Pipe")) {
            const QString file = support + (setup == "tokenPipe" ? "/token" : "/port");
            // The regular file has to go first, as the pipe takes its name. Opening a pipe for
            // reading normally waits for a writer, and none comes here, so a plain open would hang
            // the client.
            QVERIFY(QFile::remove(file));
            QVERIFY(makeSpecialFile(file, "<pipe>"));
        } else if (setup == "403") {
            // The body is exactly the 6 bytes announced, so the status alone has to make the
            // client discard it.
            stub.answer = "HTTP/1.1 403 Error\r\nContent-Length: 6\r\n\r\n{\"a\":1";
        } else if (setup == "short") {
            // Announces 90 bytes but sends 22 and closes. A partial decision must not be printed.
            stub.answer = "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"hookSpecificOutput\":";
        } else if (setup == "garbage") {
            // The blank line looks like the end of headers, but there is no HTTP status line
            // before it.
            stub.answer = "hello there\r\n\r\n{}";
        } else if (setup == "hangup") {
            stub.answer.clear();
        }
        Run run("wispdeck-hook", {"PermissionRequest"}, claudeFixture("PermissionRequest.json"));
        if (setup == "hangup") {
            QVERIFY(waitForRequest(stub));
            // Drops the connection without a reply, after the client has sent its whole request.
            stub.held.takeFirst()->abort();
        }
        QVERIFY(run.finish());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.process.readAllStandardOutput(), QByteArray());
        QCOMPARE(run.process.readAllStandardError(), QByteArray());
    }

    // The stub answers at once, so what keeps the client running is the marker file in the paused
    // folder, named after the session id. Removing it must let the client end within three
    // seconds.
    void pausedStepWaitsForResume() {
        Stub stub;
        connectTo(stub);
        const QByteArray payload = claudeFixture("PreToolUse.json");
        const QString marker = support + "/paused/47e0bdfd-518b-4b21-a1db-835a00c33aec";
        home->write(".local/share/Wispdeck/paused/47e0bdfd-518b-4b21-a1db-835a00c33aec", "");
        Run run("wispdeck-hook", {"PreToolUse"}, payload);
        QVERIFY(waitForRequest(stub));
        // Still held a while after the app heard of the step.
        QVERIFY(run.stillRunningAfter(1200));
        QVERIFY(QFile::remove(marker));
        QVERIFY(run.finish(3000));
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.process.readAllStandardOutput(), QByteArray());
    }

    // Each id is paired with the file it would reach if it were simply appended to the paused
    // folder: "../x" climbs to x beside that folder. The "escaped slash" row becomes the same
    // "../x" once the JSON is decoded, so the check has to follow decoding.
    void sessionIdNeverLeavesPausedFolder_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("decoy");
        QTest::newRow("parent folder") << QByteArray("../x") << "x";
        QTest::newRow("sub folder") << QByteArray("a/b") << "paused/a/b";
        QTest::newRow("dot name") << QByteArray(".hidden") << "paused/.hidden";
        QTest::newRow("escaped slash") << QByteArray("..\\/x") << "x";
        QTest::newRow("control character") << QByteArray("a\\u0001") << "paused/a\x01";
    }
    void sessionIdNeverLeavesPausedFolder() {
        QFETCH(QByteArray, id);
        QFETCH(QString, decoy);
        Stub stub;
        connectTo(stub);
        // A file where a careless path would land: waiting on it would hold the agent.
        QDir().mkpath(support + "/paused");
        home->write(".local/share/Wispdeck/" + decoy, "");
        // Without the decoy a row would pass even if the client used the bad path.
        QVERIFY(QFile::exists(support + "/" + decoy));
        // The id goes in as it is, because the rows already hold it in JSON form.
        Run run("wispdeck-hook", {"PreToolUse"},
                "{\"session_id\": \"" + id + "\", \"hook_event_name\": \"PreToolUse\"}");
        QVERIFY(run.finish(3000));
        QCOMPARE(run.process.exitCode(), 0);
        // An unusable id skips the waiting but not the report: the event is still posted once.
        QCOMPARE(stub.requests.size(), 1);
    }

    // A null previous means no saved script. The octal escapes print the bytes of a UTF-8 middle
    // dot and %% prints one percent sign. In the second row the input loses its spaces and
    // newlines, and its first 13 bytes are {"session_id", which shows that the script received the
    // client's input.
    void statusLineJoinsPreviousAndUsage_data() {
        QTest::addColumn<QByteArray>("previous");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("both") << QByteArray("printf 'main \\302\\267 42%%\\n'") << true
                              << QByteArray("main \xc2\xb7 42% \xc2\xb7 5h 12%\n");
        QTest::newRow("previous reads its input")
            << QByteArray("tr -d ' \\n' | head -c 13") << true << QByteArray("{\"session_id\" \xc2\xb7 5h 12%\n");
        QTest::newRow("no server") << QByteArray("echo mine") << false << QByteArray("mine\n");
        QTest::newRow("no previous") << QByteArray() << true << QByteArray("5h 12%\n");
        QTest::newRow("previous prints nothing") << QByteArray("true") << true << QByteArray("5h 12%\n");
    }
    void statusLineJoinsPreviousAndUsage() {
        QFETCH(QByteArray, previous);
        QFETCH(bool, server);
        QFETCH(QByteArray, expected);
        Stub stub;
        // The usage text "5h 12%" is 6 bytes long.
        stub.answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n5h 12%";
        if (server)
            connectTo(stub);
        // Tests for null, not for empty output: the row whose script prints nothing still needs
        // its file.
        if (!previous.isNull())
            writeSupport("statusline-previous.sh", previous);
        const QByteArray input = claudeFixture("statusline-input.json");
        Run run("wispdeck-statusline", {}, input);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.process.readAllStandardOutput(), expected);
        if (server) {
            QCOMPARE(stub.requests.size(), 1);
            QCOMPARE(stub.requests[0].path, QByteArray("/statusline"));
            QCOMPARE(stub.requests[0].headers.value("x-wispdeck-token"), token);
            QCOMPARE(stub.requests[0].body, input);
        }
    }

    // The stub is absent here, so header names, token check and reply format are tested as the two
    // programs really use them.
    void roundTripWithTheAppServer() {
        HookServer server(QString::fromLatin1(token));
        QJsonObject heard;
        server.onPermission = [&](const HookPayload& payload, PendingReplyPtr reply) {
            heard = payload.whole;
            reply->send(R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"no"}}})");
        };
        server.onStatusLine = [](const QJsonObject& payload) {
            return payload.contains("session_id") ? QStringLiteral("5h 3%") : QString();
        };
        std::optional<quint16> ready;
        server.onReady = [&](std::uint16_t port) { ready = port; };
        // Finds a free port, then closes the probe so that the server can bind it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // Unlike connectTo(), this writes the token alone; the test leaves the port file to the
        // server.
        home->write(".local/share/Wispdeck/token", token);
        server.listen(port, 10);
        // The client may start only after the server reports its port, or it could find nobody
        // listening.
        QVERIFY(QTest::qWaitFor([&] { return ready.has_value(); }, 5000));

        Run hook("wispdeck-hook", {"PermissionRequest"}, claudeFixture("PermissionRequest.json"),
                 {{"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"TERM_PROGRAM", "WezTerm"}});
        QVERIFY(hook.finish());
        QCOMPARE(hook.process.readAllStandardOutput(),
                 QByteArray(R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"no"}}})"));
        QCOMPARE(heard["hook_event_name"].toString(), QString("PermissionRequest"));
        // The values sent as headers reach the handler inside the payload, under keys with a
        // _wispdeck_ prefix.
        QCOMPARE(heard["_wispdeck_entry"].toString(), QString("cli"));
        QCOMPARE(heard["_wispdeck_host"].toString(), QString("com.github.wez.wezterm"));

        writeSupport("statusline-previous.sh", "echo mine");
        Run status("wispdeck-statusline", {}, claudeFixture("statusline-input.json"));
        QVERIFY(status.finish());
        // The usage part appears only if the handler found session_id, so it also proves that the
        // input arrived.
        QCOMPARE(status.process.readAllStandardOutput(), QByteArray("mine \xc2\xb7 5h 3%\n"));
    }

    // The script prints at once and then sleeps for 30 seconds. The client must give up on it well
    // before that and drop the early text too, leaving the usage alone.
    void statusLineEndsAnOverrunningPrevious() {
        Stub stub;
        stub.answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n5h 12%";
        connectTo(stub);
        writeSupport("statusline-previous.sh", "echo early; sleep 30");
        QElapsedTimer timer;
        timer.start();
        Run run("wispdeck-statusline", {}, claudeFixture("statusline-input.json"));
        QVERIFY(run.finish(10000));
        QVERIFY(timer.elapsed() < 8000);
        QCOMPARE(run.process.readAllStandardOutput(), QByteArray("5h 12%\n"));
    }
};

// Gives the tests an event loop without needing a display. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHookClient)
#include "tst_hookclient.moc"
