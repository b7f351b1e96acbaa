#pragma once

#include <QByteArray>
#include <QTcpSocket>

class HookServer {
public:
    // The one writer of HTTP replies. Callable from any thread: the write happens on the socket's own
    // thread. Writes the head and body, then closes the connection once the bytes are out.
    static void respond(QTcpSocket* connection, int status, const QByteArray& body);
    // The exact reply bytes `respond` writes.
    static QByteArray replyBytes(int status, const QByteArray& body);
};
