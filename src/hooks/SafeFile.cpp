/*
 * Writes a file by filling a temporary one and moving it into place once its contents have been
 * checked, and renames files that are to be kept but not used. writeReason() does the work and
 * returns the bare cause; write() calls it and wraps that cause in a sentence naming the path. An
 * empty optional means success in both, while moveAside() returns the new path and leaves its
 * error text in a separate argument.
 */
#include "hooks/SafeFile.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

QString errnoText(int code) {
    return qt_error_string(code);
}

// Uses lstat, so a symbolic link whose target is gone still counts as a taken name; rename would
// otherwise replace that link.
bool exists(const QByteArray& nativePath) {
    struct stat st {};
    return ::lstat(nativePath.constData(), &st) == 0;
}

// The folder entry of a rename reaches the disk only when the folder itself is synced.
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::optional<QString> writeReason(const QString& path, const QByteArray& data, const Options& options) {
    QSaveFile out(path);
    // Callers build the reason before this runs, so the error text and errno are read before
    // cancelWriting() can change them.
    const auto failed = [&](const QString& reason) -> std::optional<QString> {
        out.cancelWriting();
        return reason;
    };
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    if (options.permissions && !out.setPermissions(*options.permissions))
        return failed(out.errorString());
    if (out.write(data) != data.size())
        return failed(out.errorString());
    // A failed flush is not seen by the commit: it would move a cut-off file into place.
    if (!out.flush())
        return failed(out.errorString());
    struct stat st {};
    if (::fstat(out.handle(), &st) != 0)
        return failed(errnoText(errno));
    // With 10 bytes to write and a size of 4, the reason reads "only 4 of 10 bytes reached the
    // disk".
    if (st.st_size != data.size())
        return failed(QStringLiteral("only %1 of %2 bytes reached the disk").arg(st.st_size).arg(data.size()));
    // Must precede the commit: after a crash the new name could otherwise point at data that was
    // not yet stored.
    if (options.durable && ::fsync(out.handle()) != 0)
        return failed(errnoText(errno));
    if (!out.commit())
        return out.errorString();
    if (options.durable) {
        // The save file replaced a link's target, not the link: sync the folder the data now lives in.
        const QString written = QFileInfo(path).canonicalFilePath();
        if (!syncFolder(QFileInfo(written.isEmpty() ? path : written).absolutePath()))
            return errnoText(errno);
    }
    return std::nullopt;
}

std::optional<QString> write(const QString& path, const QByteArray& data, const Options& options) {
    if (const auto reason = writeReason(path, data, options))
        return QStringLiteral("Couldn't write %1: %2").arg(QDir::toNativeSeparators(path), *reason);
    return std::nullopt;
}

std::optional<QString> moveAside(const QString& path, QString* error) {
    // The fraction is dropped, so a clock value of 1000.9 gives the suffix ".bad-1000".
    const QString base = path + QStringLiteral(".bad-") + QString::number(qint64(std::trunc(Clock::now())));
    const QByteArray from = QFile::encodeName(path);
    // Tries the plain name, then "-1" to "-999". A failed rename ends the search at once, with
    // errno as the reason.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        const QByteArray to = QFile::encodeName(target);
        if (exists(to))
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return target;
        if (error)
            *error = errnoText(errno);
        return std::nullopt;
    }
    if (error)
        *error = QStringLiteral("no free name beside it");
    return std::nullopt;
}

} // namespace SafeFile
