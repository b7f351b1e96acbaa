#include "hooks/HookInstaller.h"

#include "platform/Paths.h"

namespace HookInstaller {

QString description(InstallError error) {
    switch (error) {
    case InstallError::missingScript:
        return QStringLiteral("The hook script is missing from the app bundle.");
    case InstallError::badSettings:
        return QStringLiteral("~/.claude/settings.json isn't valid JSON, so Wispdeck left it alone.");
    }
    return {};
}

Error::Error(InstallError error)
    : installError_(error), description_(HookInstaller::description(error)), what_(description_.toUtf8()) {}

Error::Error(QString fileError) : description_(std::move(fileError)), what_(description_.toUtf8()) {}

QString settingsURL() {
    // Read on every call rather than cached: the running app never changes its environment, and
    // tests point HOME at a fresh folder per case.
    if (qEnvironmentVariableIsSet("WISPDECK_SETTINGS"))
        return qEnvironmentVariable("WISPDECK_SETTINGS");
    return Paths::claudeCodeDir() + QStringLiteral("/settings.json");
}

void install() {}
void uninstall() {}
void refreshIfNeeded() {}

} // namespace HookInstaller
