#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

#include <time.h>

// The watchers' file access: plain POSIX calls on native paths, never blocking on anything but a regular file.
namespace FileReading {

// Closes the descriptor when it goes out of scope; a failure to close is of no interest.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
};

// Opens a regular file for reading without ever blocking: a FIFO or a device in its place must not stall
// the watcher's thread.
bool openRegular(const QByteArray& path, Fd& out);
// pread, retried when interrupted.
qsizetype readAt(int fd, char* buffer, qsizetype size, quint64 offset);
double seconds(const struct timespec& t);
// The modification time; none when the file cannot be looked at.
std::optional<double> mtime(const QByteArray& path);
// The paths of a folder's entries, hidden ones included; empty when it cannot be listed.
QList<QByteArray> list(const QByteArray& dir);
// A whole regular file; none when it cannot be read.
std::optional<QByteArray> readAll(const QByteArray& path);

} // namespace FileReading
