/*
 * Settles a held request once: send() and clientGone() may race from different threads, and
 * whichever gets true from finish() acts while the other does nothing.
 */
#include "hooks/PendingReply.h"

#include "hooks/HookServer.h"
#include "platform/SerialQueue.h"

PendingReply::PendingReply(QTcpSocket* conn) : conn_(conn), hadConnection_(conn != nullptr) {}

bool PendingReply::finish() {
    // Test and set share one lock, so two callers can't both see false.
    std::lock_guard<std::mutex> guard(lock_);
    if (finished_)
        return false;
    finished_ = true;
    return true;
}

bool PendingReply::isFinished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
}

void PendingReply::send(const QByteArray& body) {
    if (!finish())
        return;
    if (hadConnection_ && conn_)
        HookServer::respond(conn_.data(), 200, body);
}

void PendingReply::clientGone() {
    if (!finish())
        return;
    if (QTcpSocket* socket = conn_.data()) {
        QPointer<QTcpSocket> guard(socket);
        QMetaObject::invokeMethod(
            socket,
            [guard] {
                if (guard)
                    guard->abort();
            },
            Qt::QueuedConnection);
    }
    // The callback is set and read on the main thread only.
    postToMain([weak = weak_from_this()] {
        // The posted call doesn't keep the reply alive: once its last owner lets go, no callback
        // runs.
        if (auto self = weak.lock(); self && self->onClientGone)
            self->onClientGone();
    });
}
