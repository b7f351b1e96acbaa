#pragma once

#include "hooks/HookPayload.h"
#include "hooks/PendingReply.h"
#include "hooks/RequestParser.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class HookServerWorker;

// The loopback HTTP server through which the installed hook and status-line scripts report. It accepts,
// reads, parses and routes on its own thread "wispdeck.server"; every callback runs on the main thread.
// Created on the main thread; lives as long as the process (destroying it stops the thread, for tests).
class HookServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint16_t defaultPort = 47321;
    // The path the status-line script posts to.
    static inline const QString statusLinePath = QStringLiteral("/statusline");
    // The liveness answer of GET /health.
    static inline const QByteArray healthBody = QByteArrayLiteral(R"({"ok":true,"app":"Wispdeck"})");

    explicit HookServer(const QString& token, QObject* parent = nullptr);
    ~HookServer() override;

    // Main thread, once. Listens on 127.0.0.1 at `port`, else the next ports while attempts are left; the
    // first that works stays in use, its number goes to the port file and then to onReady.
    void listen(std::uint16_t port = defaultPort, int attemptsLeft = 10);

    // A diagnostic route under "/debug/": GET only, guarded by the token and then by the absence of an
    // "origin" header before `handle` runs. `handle` runs on the server thread and answers once through
    // `reply->send(text)`, from any thread; the connection stays open until then. It must never wait on
    // the main thread: hop there with postToMain and answer from there.
    struct DebugRoute {
        QString path;
        // The whole raw path must equal `path`; else it need only begin with it.
        bool exact = true;
        std::function<void(const HTTPRequest& request, PendingReplyPtr reply)> handle;
    };
    // Main thread, before listen(). Routes are tested in the order added.
    void addDebugRoute(DebugRoute route);

    // Filled by the composition root before listen(); each is called on the main thread only, and an
    // unset one is skipped as the routes describe.
    // A hook event other than a permission request (already answered "{}"). Its texts come already
    // bounded (HookPayload), so a field of megabytes never holds up the main thread.
    std::function<void(const HookPayload& payload)> onEvent;
    // The status line's answer text; given the post with its texts bounded.
    std::function<QString(const QJsonObject& payload)> onStatusLine;
    // A held permission request: answered through `reply`, or reported gone through its onClientGone.
    std::function<void(const HookPayload& payload, PendingReplyPtr reply)> onPermission;
    // The listener is ready on `port`.
    std::function<void(std::uint16_t port)> onReady;
    // The text of the state diagnostic route.
    std::function<QString()> debugState;
    // Something the user must hear of: the port file could not be written.
    std::function<void(const QString& problem)> onTrouble;

    // Set before listen(). A connection that has not delivered one whole request within this time is
    // answered 400 and closed; the time a held reply waits for its answer does not count.
    std::chrono::milliseconds readTimeout = std::chrono::seconds(10);

    // The server's thread, for posting work next to the server (tests use it as a sync point).
    SerialQueue& queue() { return queue_; }

    // The one writer of HTTP replies. Callable from any thread: the write happens on the socket's own
    // thread. Writes the head and body, then closes the connection once the bytes are out.
    static void respond(QTcpSocket* connection, int status, const QByteArray& body);
    // The exact reply bytes `respond` writes.
    static QByteArray replyBytes(int status, const QByteArray& body);

private:
    SerialQueue queue_;
    HookServerWorker* worker_;
    std::vector<DebugRoute> debugRoutes_;
};
