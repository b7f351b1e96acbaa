/*
 * Reads whole files while refusing folders, pipes and devices, which could block or have side
 * effects when opened. read() tells a missing path from an unreadable one, then relies on open(),
 * which checks the type both before and after opening. A descriptor from open() belongs to the
 * caller, who must close it.
 */
#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {
QString errnoText(int code) {
    return qt_error_string(code);
}

QString kind(mode_t mode) {
    return S_ISDIR(mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a file");
}
} // namespace

std::optional<QString> notAFile(const QByteArray& nativePath) {
    struct stat st {};
    // A failed stat gives no objection here; open() then meets the error itself and reports its
    // text.
    if (::stat(nativePath.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return std::nullopt;
    return kind(st.st_mode);
}

int open(const QByteArray& nativePath, QString* error) {
    const auto refused = [error](const QString& reason) {
        if (error)
            *error = reason;
        return -1;
    };
    if (const auto why = notAFile(nativePath))
        return refused(*why);
    // Without blocking all the same: something else may have taken the file's place since.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refused(errnoText(errno));
    // The reason text is built from errno before this runs, so close() cannot overwrite the code
    // being reported.
    const auto failed = [&](const QString& reason) {
        ::close(fd);
        return refused(reason);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errnoText(errno));
    // Judges the opened descriptor, not the path, so a swap after the first check is caught.
    if (!S_ISREG(st.st_mode))
        return failed(kind(st.st_mode));
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears just the non-blocking flag, so callers get an ordinary blocking descriptor.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(errnoText(errno));
    return fd;
}

Read read(const QString& path) {
    Read result;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Looks at a link itself, so a link to nowhere is reported as unreadable and not as missing.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        result.status = Read::Status::unreadable;
        result.error = errnoText(errno);
        return result;
    }
    // Stays in force for each early return below, until the whole file has been read.
    result.status = Read::Status::unreadable;
    const int fd = open(native, &result.error);
    if (fd < 0)
        return result;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) {
        result.error = errnoText(errno);
        return result;
    }
    QByteArray data;
    // The size is only a hint for the buffer; the loop reads to the end even if the file grew.
    data.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
        } else if (n == 0) {
            // An interrupted read falls through both branches and is tried again.
            break;
        } else if (errno != EINTR) {
            result.error = errnoText(errno);
            return result;
        }
    }
    result.status = Read::Status::ok;
    result.data = std::move(data);
    return result;
}

} // namespace RegularFile
