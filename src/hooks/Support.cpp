/*
 * Finds the application's data folder, creates it when needed and keeps the token and port files
 * there. Paths are built from dir() on each call, so nothing is cached between calls. The
 * functions that write call ensureDir() first and then go through SafeFile, whose result tells
 * whether the folder was usable.
 */
#include "hooks/Support.h"

#include "hooks/SafeFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>

QString Support::dir() {
    return Paths::dataHome() + QStringLiteral("/Wispdeck");
}

QString Support::path(const QString& name) {
    return dir() + QLatin1Char('/') + name;
}

// An existing folder returns early and keeps its mode. For a new one, chmod touches the last
// folder alone; parents made by mkpath keep their default mode.
void Support::ensureDir() {
    const QString d = dir();
    if (QDir(d).exists())
        return;
    QDir().mkpath(d);
    ::chmod(QFile::encodeName(d).constData(), 0700);
}

std::optional<QString> Support::checkWritable() {
    ensureDir();
    if (!QDir(dir()).exists()) {
        // Tried once more only to learn why it fails.
        const int made = ::mkdir(QFile::encodeName(dir()).constData(), 0700);
        // An empty reason means this second attempt made the folder, so the check goes on to the
        // trial write.
        const QString why = made == 0 ? QString() : qt_error_string(errno);
        if (!why.isEmpty())
            return QStringLiteral("the data folder %1 can't be made: %2").arg(QDir::toNativeSeparators(dir()), why);
    }
    // The trial uses the same write path as the real files, so it meets the same errors. The file
    // is removed whether or not the write succeeded.
    const QString probe = path(QStringLiteral(".write-check"));
    const auto reason = SafeFile::writeReason(probe, QByteArrayLiteral("ok\n"));
    QFile::remove(probe);
    if (reason)
        return QStringLiteral("the data folder %1 can't be written: %2").arg(QDir::toNativeSeparators(dir()), *reason);
    return std::nullopt;
}

QString Support::token(QString* problem) {
    ensureDir();
    const SafeFile::Read existing = SafeFile::read(path(QStringLiteral("token")));
    if (existing.status == SafeFile::Read::Status::ok) {
        // fromUtf8 replaces bytes it can't decode, so encoding the text again gives different
        // bytes for a damaged file.
        QString text = QString::fromUtf8(existing.data);
        // Invalid UTF-8 counts as unreadable.
        if (text.toUtf8() == existing.data) {
            text = text.trimmed();
            if (text.size() >= 32)
                return text;
        }
    }

    const QString fresh = freshToken();
    SafeFile::Options options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto failed = SafeFile::write(path(QStringLiteral("token")), fresh.toUtf8(), options);
    if (failed && problem)
        *problem = *failed;
    return fresh;
}

QString Support::freshToken() {
    // Six 32-bit words are 24 bytes, which toHex turns into 48 ASCII digits.
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

// No newline is added; the client's port() trims the text and accepts one to five digits.
std::optional<QString> Support::writePort(std::uint16_t port) {
    ensureDir();
    return SafeFile::write(path(QStringLiteral("port")), QByteArray::number(port));
}
