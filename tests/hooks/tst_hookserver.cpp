/*
 * Drives a HookServer over real loopback sockets and checks the exact bytes it answers and what it
 * hands to its callbacks. Before each test init() sets up a temporary home and a server on a free
 * port; tests that need another deadline, route or port range drop that server and start their
 * own. Requests are text with a {port} placeholder that Client fills in on sending, and replies
 * are read until the server closes the connection. The recording callbacks append to events,
 * permissions and statusLines, which have no lock: they rely on running in the main thread, whose
 * event loop the waiting helpers keep turning.
 */
#include "hooks/HookServer.h"
#include "support/Programs.h"
#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

// Its length of 48 matters to the refusal rows: left(47) is a prefix, one more 'a' is too long,
// and 48 of 'b' agrees in length only.
static const QByteArray token = QByteArray(48, 'a');

// Text that does not parse, or whose top level is an array, gives an empty object and no error, so
// a caller that needs real content must check for it.
static QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// A request as the scripts send it; `extra` is more header lines, each ending in CR LF. "{port}" becomes
// the server's port when the request is sent.
static QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& extra = {},
                       bool withToken = true) {
    // hostHeader() finds this Host line by its exact text and swaps it, so the spelling here, in
    // get() and there must stay the same.
    QByteArray r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n";
    // The good token goes ahead of `extra`, so a token line in `extra` is the later of the two.
    // With false, the request has only what `extra` brings, or no token.
    if (withToken)
        r += "X-Wispdeck-Token: " + token + "\r\n";
    // The length is counted before {port} is filled in, so a body must not contain the
    // placeholder: a five-digit port is one byte shorter than the six it replaces.
    return r + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends no token of its own; a caller that wants one puts the whole header line in `extra`.
static QByteArray get(const QByteArray& path, const QByteArray& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + extra + "\r\n";
}

// A run of `span` loopback ports that are free right now.
static quint16 freePorts(int span) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The upper bound is exclusive, so base is at most 59999 and a run of 11 ends at 60009 at
        // the latest, inside the range of quint16.
        const auto base = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        bool free = true;
        for (int i = 0; i < span && free; ++i) {
            QTcpServer probe;
            // The probe gives its port back when it goes out of scope at the end of the turn, so
            // the caller can then bind the run itself.
            free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free)
            return base;
    }
    // Zero means that 50 tries found no run. Callers must test for it, because listening on port 0
    // asks the system for an arbitrary port.
    return 0;
}

// One connection to the server, driven from the main thread (which also runs the server's callbacks).
struct Client {
    QTcpSocket socket;
    quint16 port;
    // Waits up to 3 s for the connection so that send() can follow directly. If it fails, the
    // socket stays unconnected and readUntilClosed() returns at once with nothing.
    explicit Client(quint16 port) : port(port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
    }
    void send(QByteArray bytes) {
        // The placeholder is found only when it lies whole within one call, so a test that sends a
        // request in pieces has to fill in the port before cutting it.
        bytes.replace("{port}", QByteArray::number(port));
        socket.write(bytes);
        socket.flush();
    }
    // Everything received until the server closes (or 5 s pass).
    QByteArray readUntilClosed() {
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            // Waiting through the event loop, not by sleeping, lets the socket take in data and
            // lets callbacks posted to this thread run; some replies depend on such a callback.
            QTest::qWait(5);
            got += socket.readAll();
        }
        // Picks up bytes that arrived together with the close, after the last read in the loop.
        return got + socket.readAll();
    }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

class TestHookServer : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<HookServer> server;
    quint16 port = 0;
    QList<QJsonObject> events;
    // Each payload is kept with the reply it belongs to, so a test can leave the client waiting
    // and answer later through second->send().
    QList<QPair<QJsonObject, PendingReplyPtr>> permissions;
    QList<QJsonObject> statusLines;

    // Lets everything the server thread has started reach the main thread.
    void sync() {
        // The blocking call returns only after the server thread has run what was queued there
        // before it. Call this from the main thread only: from the server thread it would wait for
        // itself.
        QMetaObject::invokeMethod(
            server->queue().context(), [] {}, Qt::BlockingQueuedConnection);
        // What the server thread posted is now in this thread's queue, and this delivers it.
        QCoreApplication::processEvents();
    }

    // A server with recording callbacks, listening on one free port.
    void start(std::chrono::milliseconds readTimeout = std::chrono::seconds(10)) {
        server = std::make_unique<HookServer>(QString::fromUtf8(token));
        // The deadline and the callbacks are set before listen(), so they are in place when the
        // first connection comes.
        server->readTimeout = readTimeout;
        server->onEvent = [this](const HookPayload& p) { events << p.whole; };
        server->onPermission = [this](const HookPayload& p, PendingReplyPtr r) {
            permissions << qMakePair(p.whole, r);
        };
        server->onStatusLine = [this](const QJsonObject& p) {
            statusLines << p;
            // The middle dot takes two bytes in UTF-8, so these 15 characters make a 16-byte body
            // and a length counted in characters would show up as a mismatch.
            return QStringLiteral("5h 42% · 7d 10%");
        };
        std::optional<quint16> ready;
        server->onReady = [&ready](std::uint16_t p) { ready = p; };
        port = freePorts(1);
        QVERIFY(port);
        // The second argument is the number of further ports to try. With 0 the server gets this
        // port or none, so the port reported must equal the one asked for.
        server->listen(port, 0);
        QTRY_VERIFY(ready.has_value());
        QCOMPARE(*ready, port);
        // The callback holds a reference to the local `ready`, which ends with this function, so
        // it must not stay set.
        server->onReady = nullptr;
    }

    // One request on a connection of its own. The reply counts as complete when the server closes;
    // a connection left open costs the full 5 s before the comparison.
    QByteArray exchange(const QByteArray& request) {
        Client c(port);
        c.send(request);
        return c.readUntilClosed();
    }

private Q_SLOTS:
    // QTest calls this before each test function and each data row, so the recorded lists start
    // empty and no row sees another's requests.
    void init() {
        home = std::make_unique<TempHome>();
        events.clear();
        permissions.clear();
        statusLines.clear();
        start();
    }
    void cleanup() {
        // Held replies go first, then the server, and the home last, because the server writes its
        // port file inside it.
        permissions.clear();
        server.reset();
        home.reset();
    }

    void healthNeedsNoToken() {
        QCOMPARE(exchange(get("/health")), HookServer::replyBytes(200, R"({"ok":true,"app":"Wispdeck"})"));
        // The file holds the bare decimal digits with no line end.
        QCOMPARE(home->read(".local/share/Wispdeck/port"), QByteArray::number(port));
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // The 403 rows that post share this valid body, so the refusal comes from the header, path
        // or method that the row changes and not from the content.
        const QByteArray body = claudeFixture("SessionStart.json");
        QTest::newRow("no token") << post("/hook", body, {}, false) << 403;
        QTest::newRow("wrong token") << post("/hook", body, "X-Wispdeck-Token: " + QByteArray(48, 'b') + "\r\n", false)
                                     << 403;
        QTest::newRow("token prefix") << post("/hook", body, "X-Wispdeck-Token: " + token.left(47) + "\r\n", false)
                                      << 403;
        QTest::newRow("token then longer") << post("/hook", body, "X-Wispdeck-Token: " + token + "a\r\n", false) << 403;
        // post() has already put the good token first; the wrong one after it decides, so the
        // request is refused.
        QTest::newRow("later token line counts")
            << post("/hook", body, "X-Wispdeck-Token: " + QByteArray(48, 'b') + "\r\n") << 403;
        QTest::newRow("origin header") << post("/hook", body, "Origin: http://example.com\r\n") << 403;
        QTest::newRow("empty origin header") << post("/hook", body, "origin:\r\n") << 403;
        QTest::newRow("origin on status line") << post("/statusline", body, "Origin: x\r\n") << 403;
        QTest::newRow("get hook") << get("/hook", "X-Wispdeck-Token: " + token + "\r\n") << 403;
        QTest::newRow("capital H") << post("/Hook", body) << 403;
        // mid(4) cuts off "POST" and "post" takes its place, leaving the rest of the request as it
        // was.
        QTest::newRow("lower-case method") << "post" + post("/hook", body).mid(4) << 403;
        QTest::newRow("post health") << post("/health", body) << 403;
        QTest::newRow("health with query") << get("/health?x=1") << 403;
        QTest::newRow("status line, trailing slash") << post("/statusline/", body) << 403;
        QTest::newRow("unknown path") << post("/other", body) << 403;
        // The server from init() has no debug routes, so even the right token leads nowhere;
        // debugRoutesAreGuarded() registers some.
        QTest::newRow("debug without a route") << get("/debug/state", "X-Wispdeck-Token: " + token + "\r\n") << 403;
        // From here on token, path and method are right and only the body is unusable, which gives
        // 400 instead of 403.
        QTest::newRow("body an array") << post("/hook", "[1,2]") << 400;
        QTest::newRow("empty body") << post("/hook", "") << 400;
        QTest::newRow("body not JSON") << post("/hook", "{\"a\":") << 400;
        QTest::newRow("status line body not an object") << post("/statusline", "\"x\"") << 400;
    }
    void refusals() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QCOMPARE(exchange(request), HookServer::replyBytes(status, {}));
        // The reply can arrive before a callback does, so the lists are checked for emptiness only
        // after pending deliveries have had their turn.
        sync();
        QVERIFY(events.isEmpty());
        QVERIFY(permissions.isEmpty());
        QVERIFY(statusLines.isEmpty());
    }

    // Only our own address and port, or no Host at all, are answered: a page whose name was pointed at the
    // loopback address sends its own name.
    void hostHeader_data() {
        QTest::addColumn<QByteArray>("host"); // none: no Host line
        QTest::addColumn<bool>("answered");
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("loopback and port") << QByteArray("127.0.0.1:{port}") << true;
        QTest::newRow("localhost and port") << QByteArray("localhost:{port}") << true;
        QTest::newRow("localhost in capitals") << QByteArray("LocalHost:{port}") << true;
        QTest::newRow("rebound name") << QByteArray("attacker.example:{port}") << false;
        QTest::newRow("no port") << QByteArray("127.0.0.1") << false;
        QTest::newRow("another port") << QByteArray("127.0.0.1:1{port}") << false;
        QTest::newRow("localhost without port") << QByteArray("localhost") << false;
        QTest::newRow("ipv6 loopback") << QByteArray("[::1]:{port}") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        // The text ends in exactly our address and port, so comparing only the end of the header
        // would accept it.
        QTest::newRow("name ending like ours") << QByteArray("evil127.0.0.1:{port}") << false;
    }
    void hostHeader() {
        QFETCH(QByteArray, host);
        QFETCH(bool, answered);
        const auto withHost = [&](QByteArray request) {
            const QByteArray line = "Host: 127.0.0.1:{port}\r\n";
            // A null host removes the line altogether, while a host that is empty but not null
            // still sends a Host line without a value. The two rows expect opposite answers.
            return request.replace(line, host.isNull() ? QByteArray() : "Host: " + host + "\r\n");
        };
        QCOMPARE(exchange(withHost(get("/health"))),
                 answered ? HookServer::replyBytes(200, HookServer::healthBody) : HookServer::replyBytes(403, {}));
        QCOMPARE(exchange(withHost(post("/hook", claudeFixture("Stop.json")))),
                 HookServer::replyBytes(answered ? 200 : 403, answered ? "{}" : QByteArray()));
        QCOMPARE(exchange(withHost(post("/statusline", "{}"))),
                 answered ? HookServer::replyBytes(200, "5h 42% · 7d 10%") : HookServer::replyBytes(403, {}));
        sync();
        // Of the three requests only the /hook one may add an event and only the /statusline one a
        // status line; the health check records nothing.
        QCOMPARE(events.size(), answered ? 1 : 0);
        QCOMPARE(statusLines.size(), answered ? 1 : 0);
    }

    void hookEventAnsweredAndHandedOn_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("hook") << QByteArray("/hook");
        QTest::newRow("hooks") << QByteArray("/hooks");
        QTest::newRow("sub-path and query") << QByteArray("/hook/SessionStart?x=1");
    }
    void hookEventAnsweredAndHandedOn() {
        QFETCH(QByteArray, path);
        const QByteArray body = claudeFixture("SessionStart.json");
        QVERIFY(!body.isEmpty());
        // The port is filled in here because a cut every 7 bytes could split the placeholder. The
        // second header has a lower-case name and spaces around its value, yet must arrive as
        // plain "cli".
        const QByteArray request =
            post(path, body, "X-Wispdeck-Host: com.example.Terminal\r\nx-wispdeck-entry:  cli \r\n")
                .replace("{port}", QByteArray::number(port));
        // Sent in small pieces: the request is routed once its head and body have all arrived.
        Client c(port);
        for (qsizetype i = 0; i < request.size(); i += 7) {
            c.send(request.mid(i, 7));
            QTest::qWait(1);
        }
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(200, "{}"));
        // The answer and the event travel separately, so the client may have its reply before the
        // callback has run.
        QTRY_COMPARE(events.size(), 1);
        // Comparing the whole object shows that the body passes through unchanged, with these two
        // keys added and nothing else.
        QJsonObject expected = object(body);
        expected.insert("_wispdeck_host", "com.example.Terminal");
        expected.insert("_wispdeck_entry", "cli");
        QCOMPARE(events[0], expected);
    }

    void connectionsKeepTheirOwnBytes() {
        const QByteArray a =
            post("/hook", claudeFixture("UserPromptSubmit.json")).replace("{port}", QByteArray::number(port));
        const QByteArray b = post("/hook", claudeFixture("Stop.json")).replace("{port}", QByteArray::number(port));
        Client ca(port), cb(port);
        // Both requests are left unfinished inside their heads, then completed in the opposite
        // order. A read buffer shared between connections would mix the two.
        ca.send(a.left(60));
        cb.send(b.left(25));
        sync();
        cb.send(b.mid(25));
        ca.send(a.mid(60));
        QCOMPARE(cb.readUntilClosed(), HookServer::replyBytes(200, "{}"));
        QCOMPARE(ca.readUntilClosed(), HookServer::replyBytes(200, "{}"));
        QTRY_COMPARE(events.size(), 2);
        // Looked up by content, since the order in which two connections deliver their events is
        // not part of the check.
        QVERIFY(events.contains(object(claudeFixture("Stop.json"))));
        QVERIFY(events.contains(object(claudeFixture("UserPromptSubmit.json"))));
    }

    void hostHeadersAddedOnlyWhenNotEmpty() {
        // The body brings its own values for both keys. The host header is only spaces, so
        // "from.body" stays; the entry header has text, so "sdk-cli" replaces "body". The numeric
        // event name must also pass through as it is.
        const QByteArray body = R"({"hook_event_name":7,"_wispdeck_host":"from.body","_wispdeck_entry":"body"})";
        QCOMPARE(exchange(post("/hook", body, "X-Wispdeck-Host:   \r\nX-Wispdeck-Entry: sdk-cli\r\n")),
                 HookServer::replyBytes(200, "{}"));
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events[0].value("_wispdeck_host").toString(), QString("from.body"));
        QCOMPARE(events[0].value("_wispdeck_entry").toString(), QString("sdk-cli"));
        QCOMPARE(events[0].value("hook_event_name").toInt(), 7);
    }

    void permissionRequestHeldUntilAnswered() {
        Client c(port);
        c.send(post("/hook", claudeFixture("PermissionRequest.json")));
        QTRY_COMPARE(permissions.size(), 1);
        QCOMPARE(permissions[0].first.value("tool_name").toString(), QString("Bash"));
        // Gives a premature reply or a stray event time to show up before the checks that there is
        // none.
        sync();
        QCOMPARE(c.socket.bytesAvailable(), 0);
        QVERIFY(!c.closed());
        QVERIFY(events.isEmpty());

        const QByteArray decision =
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
        // The bytes given to send() become the reply body as they stand; the server adds only the
        // head.
        permissions[0].second->send(decision);
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(200, decision));
    }

    void hangUpReportsClientGone() {
        auto c = std::make_unique<Client>(port);
        c->send(post("/hook", claudeFixture("PermissionRequest.AskUserQuestion.json")));
        QTRY_COMPARE(permissions.size(), 1);
        int gone = 0;
        QThread* goneOn = nullptr;
        // Set while the request is held and before the client leaves. The thread is recorded
        // because the callback has to arrive on the main thread, where the test's data lives.
        permissions[0].second->onClientGone = [&] {
            ++gone;
            goneOn = QThread::currentThread();
        };
        c->socket.disconnectFromHost();
        QTRY_COMPARE(gone, 1);
        QCOMPARE(goneOn, QThread::currentThread());
        QVERIFY(permissions[0].second->isFinished());
        // A decision after the hang-up writes nothing and calls nothing.
        permissions[0].second->send("{}");
        sync();
        QCOMPARE(gone, 1);
        // The server carries on serving.
        QCOMPARE(exchange(get("/health")), HookServer::replyBytes(200, HookServer::healthBody));
    }

    void statusLineAnswersWithTheCallbacksText() {
        const QByteArray body = claudeFixture("statusline-input.json");
        QCOMPARE(exchange(post("/statusline", body)), HookServer::replyBytes(200, "5h 42% · 7d 10%"));
        // Needs no retry: the reply just compared contains the callback's return value, so the
        // callback must have run before it was sent.
        QCOMPARE(statusLines.size(), 1);
        QCOMPARE(statusLines[0].value("session_id"), object(body).value("session_id"));
        QVERIFY(events.isEmpty());

        // Without a callback the request is still accepted, with status 200 and an empty body.
        server->onStatusLine = nullptr;
        QCOMPARE(exchange(post("/statusline", body)), HookServer::replyBytes(200, {}));
    }

    void unsetCallbacksStillAnswer() {
        server->onEvent = nullptr;
        QCOMPARE(exchange(post("/hook", claudeFixture("Stop.json"))), HookServer::replyBytes(200, "{}"));
    }

    // A head that can never make a request is refused as soon as it is complete, long before the
    // read deadline (10 s here).
    void unusableHeadsRefusedAtOnce_data() {
        QTest::addColumn<QByteArray>("request");
        // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue
        // it.
        QTest::newRow("head not UTF-8") << post("/hook", "{}", "X-A: \xc3\x28\r\n");
        QTest::newRow("negative length") << post("/hook", "{}").replace("Content-Length: 2", "Content-Length: -2");
        QTest::newRow("one-word request line") << QByteArray("GET\r\n\r\n");
        QTest::newRow("words split by a tab") << QByteArray("GET\t/health\r\n\r\n");
    }
    void unusableHeadsRefusedAtOnce() {
        QFETCH(QByteArray, request);
        Client c(port);
        c.send(request);
        // readUntilClosed() gives up after 5 s, before the 10 s read deadline, so a 400 seen here
        // cannot come from the deadline.
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(400, {}));
        QVERIFY(c.closed());
        sync();
        QVERIFY(events.isEmpty());
        QVERIFY(permissions.isEmpty());
    }

    // A client that stops before its request is whole is refused once the read deadline passes.
    void stalledClientsRefusedAfterTheDeadline_data() {
        QTest::addColumn<QByteArray>("request");
        // Announces 20 bytes and sends 2, so the server goes on waiting for the other 18.
        QTest::newRow("body cut short") << post("/hook", "{}").replace("Content-Length: 2", "Content-Length: 20");
        QTest::newRow("head never ends") << QByteArray("POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        // Line feeds alone do not end a head. The server waits for CR LF until the deadline and
        // answers 400, without ever judging the wrong Host.
        QTest::newRow("bare line feeds") << QByteArray("GET /health HTTP/1.1\nHost: x\n\n");
        QTest::newRow("nothing sent") << QByteArray();
    }
    void stalledClientsRefusedAfterTheDeadline() {
        QFETCH(QByteArray, request);
        // The server from init() has a 10 s deadline, longer than the client waits, so it is
        // replaced by one with 300 ms.
        server.reset();
        start(std::chrono::milliseconds(300));
        Client c(port);
        c.send(request);
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(400, {}));
        QVERIFY(c.closed());
        sync();
        QVERIFY(events.isEmpty());
    }

    // The deadline ends reading only: a permission request stays held past it until answered.
    void heldPermissionOutlivesTheDeadline() {
        server.reset();
        start(std::chrono::milliseconds(100));
        Client c(port);
        c.send(post("/hook", claudeFixture("PermissionRequest.json")));
        QTRY_COMPARE(permissions.size(), 1);
        // Six times the 100 ms deadline, so a timer still running on the held connection would
        // have closed it by now.
        QTest::qWait(600);
        QVERIFY(!c.closed());
        QCOMPARE(c.socket.bytesAvailable(), 0);
        permissions[0].second->send("{}");
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(200, "{}"));
    }

    void oversizedRequestIsCutOff() {
        Client c(port);
        // One MiB without a line end, so the head never completes. The loop offers at most 9 MiB
        // and stops early once the server hangs up.
        const QByteArray junk(1 << 20, 'x');
        for (int i = 0; i < 9 && !c.closed(); ++i) {
            c.send(junk);
            QTest::qWait(1);
        }
        // No reply at all sets this apart from the read deadline, which answers 400. The closed()
        // check is needed as well, since a wait that ran out would also return nothing.
        QCOMPARE(c.readUntilClosed(), QByteArray());
        QVERIFY(c.closed());
    }

    // A client that shuts its sending side right after the request still gets the answer.
    void halfClosedClientGetsItsReply() {
        // A plain descriptor is used because shutdown(SHUT_WR) ends the sending direction alone,
        // while the reply can still be received.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const QByteArray request =
            post("/hook", claudeFixture("Stop.json")).replace("{port}", QByteArray::number(port));
        QCOMPARE(::send(fd, request.constData(), request.size(), 0), request.size());
        ::shutdown(fd, SHUT_WR);
        QByteArray got;
        char buf[4096];
        // recv() blocks the main thread, so its event loop stands still and the server has to
        // answer without it. The timeout keeps a missing reply from hanging the test.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Ends on 0, when the server has closed, or on -1, when the timeout or an error strikes.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, n);
        ::close(fd);
        QCOMPARE(got, HookServer::replyBytes(200, "{}"));
        // The event is delivered only now that the main thread's event loop turns again.
        QTRY_COMPARE(events.size(), 1);
    }

    void debugRoutesAreGuarded() {
        server.reset();
        server = std::make_unique<HookServer>(QString::fromUtf8(token));
        QThread* handledOn = nullptr;
        // With true the path must match exactly, so "/debug/echo/" is refused below. The handler
        // runs on the server's own thread and may answer from there.
        server->addDebugRoute({"/debug/echo", true, [&](const HTTPRequest& r, PendingReplyPtr reply) {
                                   handledOn = QThread::currentThread();
                                   reply->send(r.path.toUtf8());
                               }});
        // With false the text is a prefix, so "/debug/later?a=1&b" matches and r.path still
        // includes the query. The path is copied into the posted call because r is only a
        // reference, while the shared reply keeps itself alive.
        server->addDebugRoute({"/debug/later?", false, [](const HTTPRequest& r, PendingReplyPtr reply) {
                                   // Answered from the main thread, as the store-facing routes do.
                                   postToMain([reply, path = r.path] { reply->send(path.toUtf8() + "\n"); });
                               }});
        bool ready = false;
        server->onReady = [&](std::uint16_t) { ready = true; };
        server->listen(port, 0);
        QTRY_VERIFY(ready);

        const QByteArray withToken = "X-Wispdeck-Token: " + token + "\r\n";
        QCOMPARE(exchange(get("/debug/echo", withToken)), HookServer::replyBytes(200, "/debug/echo"));
        QCOMPARE(handledOn, server->queue().thread());
        QCOMPARE(exchange(get("/debug/later?a=1&b", withToken)), HookServer::replyBytes(200, "/debug/later?a=1&b\n"));
        QCOMPARE(exchange(get("/debug/echo")), HookServer::replyBytes(403, {}));
        QCOMPARE(exchange(get("/debug/echo", withToken + "Origin: x\r\n")), HookServer::replyBytes(403, {}));
        QCOMPARE(exchange(get("/debug/echo/", withToken)), HookServer::replyBytes(403, {}));
        // post() includes the good token, so it is the method that is refused here.
        QCOMPARE(exchange(post("/debug/echo", "{}")), HookServer::replyBytes(403, {}));
    }

    void portSearchMovesOn() {
        server.reset();
        // Eleven ports are the first one plus the ten further ones that listen(base, 10) may try.
        const quint16 base = freePorts(11);
        QVERIFY(base);
        // The first three are taken.
        QTcpServer taken[3];
        for (int i = 0; i < 3; ++i)
            QVERIFY(taken[i].listen(QHostAddress::LocalHost, quint16(base + i)));
        server = std::make_unique<HookServer>(QString::fromUtf8(token));
        std::optional<std::uint16_t> ready;
        server->onReady = [&](std::uint16_t p) { ready = p; };
        server->listen(base, 10);
        QTRY_VERIFY(ready.has_value());
        // With base 30000, ports 30000 to 30002 are taken and the search must stop at 30003. The
        // port file has to name that port too, not the one asked for.
        QCOMPARE(*ready, quint16(base + 3));
        QCOMPARE(home->read(".local/share/Wispdeck/port"), QByteArray::number(base + 3));
        Client c(base + 3);
        c.send(get("/health"));
        QCOMPARE(c.readUntilClosed(), HookServer::replyBytes(200, HookServer::healthBody));
    }

    void noFreePortMeansNoListener() {
        server.reset();
        // Written after the first server is gone, as that server had put its own port in the same
        // file.
        home->write(".local/share/Wispdeck/port", "1234"); // from an earlier run
        const quint16 base = freePorts(11);
        QVERIFY(base);
        QTcpServer taken[11];
        for (int i = 0; i < 11; ++i)
            QVERIFY(taken[i].listen(QHostAddress::LocalHost, quint16(base + i)));
        server = std::make_unique<HookServer>(QString::fromUtf8(token));
        bool ready = false;
        server->onReady = [&](std::uint16_t) { ready = true; };
        server->listen(base, 10);
        sync(); // the whole search runs in one turn of the server thread
        QVERIFY(!ready);
        // A failed search must leave the file as it was, so the old number is still there.
        QCOMPARE(home->read(".local/share/Wispdeck/port"), QByteArray("1234"));
    }
};

QTEST_GUILESS_MAIN(TestHookServer)
#include "tst_hookserver.moc"
