#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one way the program opens a file it only reads, from any floor: a regular file, and nothing that stands in
// for one. A pipe, a socket, a device or a folder where the file belongs is refused unopened, since opening a pipe
// waits for a writer and opening a device may act on it.
namespace RegularFile {

// Why something other than a regular file stands at `nativePath` ("it is a folder", "it is not a file"); none when
// a regular file is there, or nothing at all, or it cannot be looked at (the open that follows says why).
std::optional<QString> notAFile(const QByteArray& nativePath);

// Opens a regular file for reading without ever blocking on what stands in its place; the descriptor then reads as
// any file does (blocking), since a file system that honours non-blocking reads (FUSE with direct I/O) would answer
// "try again". The descriptor, or -1 with the reason in `error`.
int open(const QByteArray& nativePath, QString* error = nullptr);

struct Read {
    enum class Status { missing, unreadable, ok };
    Status status = Status::missing;
    QByteArray data;
    // Why it could not be read.
    QString error;
};
// Reads a whole file through `open`. A missing file (nothing at the path, not even a link) is told apart from one
// that is there but cannot be read: a folder, a pipe, a socket, a device, a link loop, no permission.
Read read(const QString& path);

} // namespace RegularFile
