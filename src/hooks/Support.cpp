#include "hooks/Support.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

QString Support::dir() {
    return Paths::dataHome() + QStringLiteral("/Wispdeck");
}

QString Support::path(const QString& name) {
    return dir() + QLatin1Char('/') + name;
}

void Support::ensureDir() {
    const QString d = dir();
    if (QDir(d).exists())
        return;
    QDir().mkpath(d);
    ::chmod(QFile::encodeName(d).constData(), 0700);
}

QString Support::token() {
    ensureDir();
    QFile f(path(QStringLiteral("token")));
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray raw = f.readAll();
        QString text = QString::fromUtf8(raw);
        // Invalid UTF-8 counts as unreadable.
        if (text.toUtf8() == raw) {
            text = text.trimmed();
            if (text.size() >= 32)
                return text;
        }
        f.close();
    }

    const QString fresh = freshToken();
    QSaveFile out(path(QStringLiteral("token")));
    if (out.open(QIODevice::WriteOnly)) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(fresh.toUtf8());
        out.commit();
    }
    return fresh;
}

QString Support::freshToken() {
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

void Support::writePort(std::uint16_t port) {
    ensureDir();
    QSaveFile out(path(QStringLiteral("port")));
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(QByteArray::number(port));
    out.commit();
}
