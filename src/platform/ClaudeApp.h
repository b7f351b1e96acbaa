#pragma once

#include <QString>

// How the Claude desktop app shows up on this system. Our own code knows it by one id, `bundleId`, whatever
// form it was installed in; this table is the one place that maps the installed forms to that id.
namespace ClaudeApp {

// The id the rest of Wispdeck uses for the app.
inline const QString bundleId = QStringLiteral("com.anthropic.claudefordesktop");

// The host its embedded web app loads; the host of its chat and Cowork links too.
inline const QString webHost = QStringLiteral("claude.ai");

// Desktop-entry ids of the installed app, the preferred first.
inline constexpr const char* desktopIds[] = {"com.anthropic.Claude", "claude-desktop"};
// The class its windows carry.
inline constexpr const char* windowClass = "Claude";
// Where its packaged program lives, and the name of its launcher.
inline constexpr const char* programDir = "/usr/lib/claude-desktop/";
inline constexpr const char* programName = "claude-desktop";

bool isDesktopId(const QString& id);
bool isWindowClass(const QString& windowClass);
// An absolute executable path (as /proc/<pid>/exe gives it) or a bare program name.
bool isExecutable(const QString& path);

} // namespace ClaudeApp
