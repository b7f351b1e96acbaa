#include "hooks/HookServer.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// A real server on loopback wired to a real store, as the application wires them.
namespace {
const QByteArray token(48, 'b');
const QString recorded = QStringLiteral("47e0bdfd-518b-4b21-a1db-835a00c33aec");

QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray post(const QByteArray& body) {
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Wispdeck-Token: " + token +
           "\r\nX-Wispdeck-Host: com.mitchellh.ghostty\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

quint16 freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

struct Client {
    QTcpSocket socket;
    Client(quint16 port, const QByteArray& request) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        socket.write(request);
        socket.flush();
    }
    // The reply body once the server closes (or 5 s pass); none when it never answered.
    std::optional<QByteArray> body() {
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            QTest::qWait(5);
            got += socket.readAll();
        }
        got += socket.readAll();
        const qsizetype head = got.indexOf("\r\n\r\n");
        if (!got.startsWith("HTTP/1.1 200") || head < 0)
            return std::nullopt;
        return got.mid(head + 4);
    }
};
} // namespace

class TestHookIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<AgentStore> store;
    std::unique_ptr<HookServer> server;
    quint16 port = 0;

private Q_SLOTS:
    void init() {
        IconSettings::setPersist(false);
        home = std::make_unique<TempHome>();
        store = std::make_unique<AgentStore>();
        server = std::make_unique<HookServer>(QString::fromLatin1(token));
        QPointer<AgentStore> weak(store.get());
        server->onEvent = [weak](const QJsonObject& payload) {
            if (weak)
                weak->handleHook(payload);
        };
        server->onPermission = [weak](const QJsonObject& payload, PendingReplyPtr reply) {
            if (weak)
                weak->handlePermission(payload, reply);
        };
        server->onReady = [weak](std::uint16_t p) {
            if (weak)
                weak->setPort(p);
        };
        port = freePort();
        QVERIFY(port);
        server->listen(port, 0);
        QTRY_COMPARE(store->port(), port);
    }
    void cleanup() {
        server.reset();
        store.reset();
        home.reset();
    }

    void sessionStartAddsAgent() {
        Client c(port, post(fixture(QStringLiteral("SessionStart.json"))));
        QCOMPARE(c.body(), std::optional<QByteArray>("{}"));
        QTRY_VERIFY(store->agent(recorded).has_value());
        const Agent a = *store->agent(recorded);
        QCOMPARE(a.activity, QStringLiteral("Session started"));
        QCOMPARE(a.hostBundleId, std::optional<QString>(QStringLiteral("com.mitchellh.ghostty")));
    }

    void heldPermissionGetsTheDecision() {
        Client c(port, post(fixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        QTest::qWait(50);
        QCOMPARE(c.socket.bytesAvailable(), 0); // held until the user decides
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Needs your OK · Bash"));
        store->decide(store->requests().first(), AgentStore::Decision::allow);
        const auto body = c.body();
        QVERIFY(body);
        const QJsonObject reply = QJsonDocument::fromJson(*body).object();
        QCOMPARE(reply.value("hookSpecificOutput").toObject().value("decision").toObject().value("behavior"),
                 QJsonValue("allow"));
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Running Bash…"));
    }

    void stopHandsTheRequestBack() {
        Client c(port, post(fixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        Client stop(port, post(fixture(QStringLiteral("Stop.json"))));
        QCOMPARE(stop.body(), std::optional<QByteArray>("{}"));
        QCOMPARE(c.body(), std::optional<QByteArray>(""));
        QTRY_VERIFY(store->requests().isEmpty());
    }

    void hangUpRemovesTheCard() {
        auto c = std::make_unique<Client>(port, post(fixture(QStringLiteral("PermissionRequest.json"))));
        QTRY_COMPARE(store->requests().size(), 1);
        c->socket.abort();
        c.reset();
        QTRY_VERIFY(store->requests().isEmpty());
        QCOMPARE(store->agent(recorded)->activity, QStringLiteral("Thinking…"));
    }
};

QTEST_MAIN(TestHookIntake)
#include "tst_hookintake.moc"
