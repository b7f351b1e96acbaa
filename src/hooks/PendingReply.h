#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <mutex>

// The held connection of one permission request, answered exactly once: either the store's answer is
// written, or the client's hang-up is reported. Cards that no request backs share one with no connection.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    // `conn` lives on the server's thread; nullptr for a reply without a connection.
    explicit PendingReply(QTcpSocket* conn = nullptr);
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread. Writes a 200 reply with `body` and closes the connection, unless already finished.
    void send(const QByteArray& body);
    // Server thread. The client hung up: cancels the connection and, on the main thread, runs onClientGone,
    // unless already finished.
    void clientGone();

    bool isFinished() const;
    QTcpSocket* connection() const { return conn_.data(); }

    // Run on the main thread when the client hangs up before an answer. Set on the main thread.
    std::function<void()> onClientGone;

private:
    // Marks finished; false when it already was.
    bool finish();

    const QPointer<QTcpSocket> conn_;
    const bool hadConnection_;
    mutable std::mutex lock_;
    bool finished_ = false;
};

using PendingReplyPtr = std::shared_ptr<PendingReply>;
