#pragma once

#include <QString>

#include <array>
#include <exception>
#include <optional>

// Wires Claude Code's hooks and status line to the installed scripts, and takes them down again.
// All of it runs on the main thread or in the one-shot command-line run.
namespace HookInstaller {

// A hook command that contains this is one of ours.
inline const QString marker = QStringLiteral("wispdeck-hook");
// A status-line command that contains this is our wrapper.
inline const QString statusMarker = QStringLiteral("wispdeck-statusline");

struct HookEvent {
    const char* name;
    bool matcher;
};
// The events we hook, in the order they are written.
inline constexpr std::array<HookEvent, 10> events{{
    {"SessionStart", false},
    {"UserPromptSubmit", false},
    {"PreToolUse", true},
    {"PostToolUse", true},
    {"PostToolUseFailure", true},
    {"PermissionRequest", true},
    {"Notification", false},
    {"Stop", false},
    {"SubagentStart", false},
    {"SessionEnd", false},
}};

enum class InstallError { missingScript, badSettings };
// The user-facing text of an InstallError.
QString description(InstallError error);

// What install() and uninstall() throw: an InstallError, or a file system error with its own text.
class Error : public std::exception {
public:
    explicit Error(InstallError error);
    explicit Error(QString fileError);
    // Empty for a file system error.
    std::optional<InstallError> installError() const { return installError_; }
    QString description() const { return description_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    std::optional<InstallError> installError_;
    QString description_;
    QByteArray what_;
};

// Claude Code's user settings file: $WISPDECK_SETTINGS when set (whatever its value), otherwise
// ~/.claude/settings.json.
QString settingsURL();

// Copies the scripts into the support folder, wraps the status line and writes our hook entries.
// Throws Error.
void install();
// Removes our hook entries and gives back the previous status line. Throws Error.
void uninstall();
// At launch: reinstalls hooks that are present but outdated. Never throws.
void refreshIfNeeded();

// The folder that holds the bundled scripts: beside the executable in the build tree, or
// <prefix>/share/wispdeck when installed. Empty when neither has "wispdeck-hook".
QString bundleDir();
// Tests point the bundle at a folder of their own; an empty text restores the default.
void setBundleDirForTesting(const QString& dir);

// `path` in single quotes for the shell, a single quote inside written as '\''.
QString shellQuoted(const QString& path);

} // namespace HookInstaller
