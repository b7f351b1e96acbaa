/*
 * Works out base folders from environment variables, falling back to places under the home folder.
 */
#include "platform/Paths.h"

#include <QDir>

namespace {
QString xdg(const char* var, const char* fallback) {
    QString v = qEnvironmentVariable(var);
    // The XDG rules ignore relative values.
    if (v.isEmpty() || !QDir::isAbsolutePath(v))
        return Paths::home() + QLatin1Char('/') + QLatin1String(fallback);
    return QDir::cleanPath(v);
}
} // namespace

QString Paths::home() {
    QString h = qEnvironmentVariable("HOME");
    // Cleaning drops a trailing slash, so HOME=/home/u/ gives /home/u and the paths joined to it
    // get no double slash.
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}

QString Paths::dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
QString Paths::configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
QString Paths::claudeAppDir() {
    return configHome() + QStringLiteral("/Claude");
}
QString Paths::claudeCodeDir() {
    return home() + QStringLiteral("/.claude");
}
