/*
 * Builds a whole HTTP reply as bytes and writes it on the socket's own thread: at once when the
 * caller is already there, otherwise through a queued call.
 */
#include "hooks/HookServer.h"

#include <QPointer>
#include <QThread>

QByteArray HookServer::replyBytes(int status, const QByteArray& body) {
    QByteArray out;
    // With status 200 the head takes 88 bytes plus the digits of the length, so 96 avoids regrowth
    // up to eight digits.
    out.reserve(96 + body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += status == 200 ? " OK" : " Error";
    out += "\r\nContent-Type: application/json\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

void HookServer::respond(QTcpSocket* connection, int status, const QByteArray& body) {
    if (!connection)
        return;
    QPointer<QTcpSocket> socket(connection);
    const QByteArray bytes = replyBytes(status, body);
    auto write = [socket, bytes] {
        // A queued write may run after the socket has closed or been deleted.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            if (socket)
                socket->abort();
            return;
        }
        socket->write(bytes);
        // Closes once the bytes are written, with or without an error.
        socket->disconnectFromHost();
    };
    if (connection->thread() == QThread::currentThread())
        write();
    else
        QMetaObject::invokeMethod(connection, write, Qt::QueuedConnection);
}
