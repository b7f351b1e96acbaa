#include "hooks/HookServer.h"

#include "hooks/Support.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

namespace {

const QString tokenHeader = QStringLiteral("x-wispdeck-token");
const QString originHeader = QStringLiteral("origin");
const QString hostHeader = QStringLiteral("host");

// Compares in time that depends only on the expected token's length, so a caller cannot learn a prefix.
bool sameToken(const QByteArray& given, const QByteArray& expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : 0;
        diff |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return diff == 0;
}

// The request body as a JSON object, or none when it is anything else.
std::optional<QJsonObject> payloadOf(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

// The server's half on the "wispdeck.server" thread: listener, connections, parsing and routing.
class HookServerWorker : public QObject {
public:
    HookServerWorker(HookServer* owner, QByteArray token) : owner_(owner), token_(std::move(token)) {}

    void listen(std::uint16_t port, int attemptsLeft, std::vector<HookServer::DebugRoute> routes,
                std::chrono::milliseconds readTimeout);

private:
    void accept();
    void read(QTcpSocket* socket, RequestBuffer& buffer);
    // Reading is over: later bytes are read and dropped, and the read deadline is off.
    void stopReading(QTcpSocket* socket);
    void route(const HTTPRequest& request, QTcpSocket* socket);
    // Keeps `socket` for an answer given later, from any thread, through the returned reply.
    PendingReplyPtr hold(QTcpSocket* socket);
    // The client hung up or the connection failed.
    void gone(QTcpSocket* socket);
    // Frees closed held connections whose reply nobody holds any more.
    void sweep();
    bool tokenMatches(const HTTPRequest& request) const;
    // A page in a browser whose name was pointed at 127.0.0.1 sends its own name as Host; our programs
    // send the loopback address with our port, or no Host at all.
    bool hostAllowed(const HTTPRequest& request) const;
    // Runs `fn` on the main thread with the server, unless the server is gone by then.
    void toMain(std::function<void(HookServer&)> fn);

    // Lives on the main thread and outlives this worker; used only as the context of posted calls.
    HookServer* const owner_;
    const QByteArray token_;
    QTcpServer* listener_ = nullptr;
    std::uint16_t port_ = 0;
    std::vector<HookServer::DebugRoute> routes_;
    std::chrono::milliseconds readTimeout_{0};

    // A held connection stays allocated while its reply can still be answered: the answer is posted to the
    // socket from the main thread, so the socket must not be freed under it.
    struct Held {
        QPointer<QTcpSocket> socket;
        std::weak_ptr<PendingReply> reply;
    };
    std::vector<Held> held_;
};

void HookServerWorker::listen(std::uint16_t port, int attemptsLeft, std::vector<HookServer::DebugRoute> routes,
                              std::chrono::milliseconds readTimeout) {
    routes_ = std::move(routes);
    readTimeout_ = readTimeout;
    for (;;) {
        auto* listener = new QTcpServer(this);
        if (listener->listen(QHostAddress::LocalHost, port)) {
            listener_ = listener;
            port_ = port;
            connect(listener, &QTcpServer::newConnection, this, &HookServerWorker::accept);
            // The scripts find us through the port file: one that could not be written leaves them lost.
            if (const auto problem = Support::writePort(port))
                toMain([problem = *problem](HookServer& server) {
                    if (server.onTrouble)
                        server.onTrouble(problem);
                });
            toMain([port](HookServer& server) {
                if (server.onReady)
                    server.onReady(port);
            });
            return;
        }
        delete listener;
        if (attemptsLeft <= 0 || port == 65535)
            return;
        ++port;
        --attemptsLeft;
    }
}

void HookServerWorker::accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        // Receives of at most one chunk: memory stays bounded however fast a client sends.
        socket->setReadBufferSize(RequestBuffer::chunk);
        auto buffer = std::make_shared<RequestBuffer>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] { read(socket, *buffer); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { gone(socket); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { gone(socket); });
        // A client that has not delivered a whole request in time is told so and closed. The deadline
        // covers reading only: a held reply keeps its connection as long as it needs.
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(QStringLiteral("readDeadline"));
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            stopReading(socket);
            HookServer::respond(socket, 400, {});
        });
        deadline->start(readTimeout_);
        if (socket->bytesAvailable() > 0)
            read(socket, *buffer);
    }
    sweep();
}

void HookServerWorker::read(QTcpSocket* socket, RequestBuffer& buffer) {
    if (buffer.state() != RequestBuffer::State::NeedMore)
        return;
    switch (buffer.feed(socket->readAll())) {
    case RequestBuffer::State::NeedMore:
        return;
    case RequestBuffer::State::TooLarge:
        socket->abort();
        socket->deleteLater();
        return;
    case RequestBuffer::State::Unusable:
        stopReading(socket);
        HookServer::respond(socket, 400, {});
        return;
    case RequestBuffer::State::Complete:
        // One request per connection: whatever follows is read and dropped.
        stopReading(socket);
        route(*buffer.request(), socket);
        return;
    }
}

void HookServerWorker::stopReading(QTcpSocket* socket) {
    delete socket->findChild<QTimer*>(QStringLiteral("readDeadline"), Qt::FindDirectChildrenOnly);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
}

bool HookServerWorker::tokenMatches(const HTTPRequest& request) const {
    return request.hasHeader(tokenHeader) && sameToken(request.header(tokenHeader).toUtf8(), token_);
}

bool HookServerWorker::hostAllowed(const HTTPRequest& request) const {
    if (!request.hasHeader(hostHeader))
        return true;
    const QString host = request.header(hostHeader);
    const QString port = QLatin1Char(':') + QString::number(port_);
    return host.compare(QLatin1String("127.0.0.1") + port, Qt::CaseInsensitive) == 0 ||
           host.compare(QLatin1String("localhost") + port, Qt::CaseInsensitive) == 0;
}

void HookServerWorker::route(const HTTPRequest& request, QTcpSocket* socket) {
    if (!hostAllowed(request))
        return HookServer::respond(socket, 403, {});
    const QString& path = request.path;
    if (request.method == QLatin1String("GET")) {
        for (const auto& debug : routes_) {
            if (debug.exact ? path != debug.path : !path.startsWith(debug.path))
                continue;
            if (!tokenMatches(request) || request.hasHeader(originHeader))
                return HookServer::respond(socket, 403, {});
            if (debug.handle)
                debug.handle(request, hold(socket));
            return;
        }
        if (path == QLatin1String("/health"))
            return HookServer::respond(socket, 200, HookServer::healthBody);
    }

    const bool statusLine = path == HookServer::statusLinePath;
    if (request.method != QLatin1String("POST") || !(statusLine || path.startsWith(QLatin1String("/hook"))))
        return HookServer::respond(socket, 403, {});
    if (request.hasHeader(originHeader) || !tokenMatches(request))
        return HookServer::respond(socket, 403, {});
    std::optional<QJsonObject> parsed = payloadOf(request.body);
    if (!parsed)
        return HookServer::respond(socket, 400, {});
    QJsonObject payload = std::move(*parsed);
    for (const auto& [header, key] :
         {std::pair{"x-wispdeck-host", "_wispdeck_host"}, std::pair{"x-wispdeck-entry", "_wispdeck_entry"}}) {
        const QString value = request.header(QString::fromLatin1(header));
        if (!value.isEmpty())
            payload.insert(QString::fromLatin1(key), value);
    }

    const bool permission =
        payload.value(QLatin1String("hook_event_name")).toString() == QLatin1String("PermissionRequest");
    // Any other event is answered before anything is done with it, so its handling never delays the hook.
    if (!statusLine && !permission)
        HookServer::respond(socket, 200, QByteArrayLiteral("{}"));
    // The texts are bounded here, off the main thread: there a field of megabytes would hold up the panel.
    HookPayload hook = HookPayload::from(std::move(payload));
    if (statusLine) {
        toMain([shown = std::move(hook.shown), reply = hold(socket)](HookServer& server) {
            reply->send(server.onStatusLine ? server.onStatusLine(shown).toUtf8() : QByteArray());
        });
        return;
    }
    if (permission) {
        toMain([hook = std::move(hook), reply = hold(socket)](HookServer& server) {
            if (server.onPermission)
                server.onPermission(hook, reply);
        });
        return;
    }
    toMain([hook = std::move(hook)](HookServer& server) {
        if (server.onEvent)
            server.onEvent(hook);
    });
}

PendingReplyPtr HookServerWorker::hold(QTcpSocket* socket) {
    auto reply = std::make_shared<PendingReply>(socket);
    held_.push_back({socket, reply});
    return reply;
}

void HookServerWorker::gone(QTcpSocket* socket) {
    const auto it = std::find_if(held_.begin(), held_.end(), [socket](const Held& h) { return h.socket == socket; });
    if (it == held_.end()) {
        socket->abort();
        socket->deleteLater();
    } else if (auto reply = it->reply.lock()) {
        reply->clientGone();
    }
    sweep();
}

void HookServerWorker::sweep() {
    std::erase_if(held_, [](const Held& h) {
        if (!h.socket)
            return true;
        if (!h.reply.expired() || h.socket->state() != QAbstractSocket::UnconnectedState)
            return false;
        h.socket->deleteLater();
        return true;
    });
}

void HookServerWorker::toMain(std::function<void(HookServer&)> fn) {
    // Posted to the server object itself: Qt drops the call if the server is destroyed first.
    QMetaObject::invokeMethod(
        owner_, [owner = owner_, fn = std::move(fn)] { fn(*owner); }, Qt::QueuedConnection);
}

HookServer::HookServer(const QString& token, QObject* parent)
    : QObject(parent), queue_(QStringLiteral("wispdeck.server")), worker_(new HookServerWorker(this, token.toUtf8())) {
    queue_.adopt(worker_);
}

HookServer::~HookServer() {
    // The worker's sockets and listener must die on their own thread; that thread never waits on this one.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    queue_.stop();
}

void HookServer::listen(std::uint16_t port, int attemptsLeft) {
    QMetaObject::invokeMethod(
        worker_,
        [worker = worker_, port, attemptsLeft, routes = debugRoutes_, timeout = readTimeout] {
            worker->listen(port, attemptsLeft, routes, timeout);
        },
        Qt::QueuedConnection);
}

void HookServer::addDebugRoute(DebugRoute route) {
    debugRoutes_.push_back(std::move(route));
}
