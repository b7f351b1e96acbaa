#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Puts something other than a regular file where a data file belongs, as a damaged or hostile folder may
// hold it. `kind` is "<folder>", "<pipe>" (a named pipe no one writes to), "<socket>" (a bound local
// socket's entry) or "<device>" (a link to /dev/null, a character device). False when it could not be made.
inline bool makeSpecialFile(const QString& path, const QByteArray& kind) {
    const QByteArray native = QFile::encodeName(path);
    if (kind == "<folder>")
        return QDir().mkpath(path);
    if (kind == "<pipe>")
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == "<device>")
        return QFile::link(QStringLiteral("/dev/null"), path);
    if (kind == "<socket>") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // The entry stays after the socket is closed; opening it fails as it would with a listener behind it.
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    return false;
}
