/*
 * Swaps five environment variables when the object is built and puts them back when it is
 * destroyed, while write() and read() reach files under the temporary folder by relative path.
 */
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Its length must match the loop bound and saved_ in the header.
const char* const kVars[5] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "WISPDECK_SETTINGS"};
}

TempHome::TempHome() {
    for (int i = 0; i < 5; ++i) {
        // qgetenv() gives an empty array for both an unset and an empty variable, so the flag
        // tells the destructor which to restore.
        saved_[i] = {kVars[i], qgetenv(kVars[i]), qEnvironmentVariableIsSet(kVars[i])};
    }
    const QString root = dir_.path();
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/.local/share"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/.cache"));
    qunsetenv("WISPDECK_SETTINGS");
}

TempHome::~TempHome() {
    for (const Saved& s : saved_) {
        if (s.had)
            qputenv(s.name, s.value);
        else
            qunsetenv(s.name);
    }
}

void TempHome::write(const QString& rel, const QByteArray& data) const {
    const QString p = file(rel);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

QByteArray TempHome::read(const QString& rel) const {
    QFile f(file(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
