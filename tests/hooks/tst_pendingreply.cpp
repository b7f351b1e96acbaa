/*
 * Checks the exact bytes that HookServer::replyBytes() builds, and how a PendingReply behaves
 * without a running server around it. A Pair joins two loopback sockets in the test's own thread:
 * the reply writes on the accepted side and the test reads the other until it closes. Whichever
 * comes first, an answer or a hang-up, finishes the reply, and the other then has no effect.
 */
#include "hooks/HookServer.h"
#include "hooks/PendingReply.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTest>

// A connected pair over loopback: `server` is the accepted side a reply is written on.
struct Pair {
    QTcpServer listener;
    QTcpSocket client;
    // Belongs to listener as its child object, so the Pair is declared before the reply that uses
    // this socket and outlives it.
    QTcpSocket* server = nullptr;
    Pair() {
        // Port 0 lets the system choose a free one, which serverPort() then reports.
        listener.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        // Accepts by blocking, so no event loop has to run yet.
        listener.waitForNewConnection(2000);
        server = listener.nextPendingConnection();
        client.waitForConnected(2000);
    }
    // Everything the client receives until the server closes (or 3 s pass).
    QByteArray readAll() {
        QByteArray got;
        QDeadlineTimer deadline(3000);
        while (client.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            QTest::qWait(10); // both ends live on this thread
            got += client.readAll();
        }
        return got + client.readAll();
    }
};

class TestPendingReply : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replyHeads_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("hook ack") << 200 << QByteArray("{}")
                                  << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                                "2\r\nConnection: close\r\n\r\n{}");
        QTest::newRow("refusal") << 403 << QByteArray()
                                 << QByteArray(
                                        "HTTP/1.1 403 Error\r\nContent-Type: application/json\r\nContent-Length: "
                                        "0\r\nConnection: close\r\n\r\n");
        QTest::newRow("bad request") << 400 << QByteArray()
                                     << QByteArray("HTTP/1.1 400 Error\r\nContent-Type: application/json\r\n"
                                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
        // The accented letter is two bytes, c3 a9, and the quotes add two more, so the length must
        // be 4 although there are only 3 characters.
        QTest::newRow("bytes not characters")
            << 200 << QByteArray("\"\xc3\xa9\"")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\nConnection: "
                          "close\r\n\r\n\"\xc3\xa9\"");
    }
    void replyHeads() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(HookServer::replyBytes(status, body), expected);
    }

    void sendWritesOnceAndCloses() {
        Pair p;
        auto reply = std::make_shared<PendingReply>(p.server);
        bool gone = false;
        reply->onClientGone = [&] { gone = true; };
        reply->send("{\"a\":1}");
        // The reply is already finished, so these bytes must not appear after the first body.
        reply->send("second");
        QCOMPARE(p.readAll(), HookServer::replyBytes(200, "{\"a\":1}"));
        QVERIFY(reply->isFinished());
        reply->clientGone(); // the cancellation after an answer finds it finished
        // Lets a callback that was wrongly queued run before the check that there was none.
        QCoreApplication::processEvents();
        QVERIFY(!gone);
    }

    void hangUpFirstWins() {
        Pair p;
        auto reply = std::make_shared<PendingReply>(p.server);
        int gone = 0;
        reply->onClientGone = [&] { ++gone; };
        reply->clientGone();
        // A repeated hang-up must not call onClientGone again, hence the count and not a flag.
        reply->clientGone();
        QTRY_COMPARE(gone, 1);
        reply->send("{}");
        QCOMPARE(p.readAll(), QByteArray()); // nothing written after a hang-up
    }

    void withoutConnectionOnlyFinishes() {
        // With no socket there is nothing to write or close, but send() still has to mark the
        // reply as finished.
        auto reply = std::make_shared<PendingReply>();
        QVERIFY(!reply->isFinished());
        reply->send("{}");
        QVERIFY(reply->isFinished());
    }
};

QTEST_GUILESS_MAIN(TestPendingReply)
#include "tst_pendingreply.moc"
