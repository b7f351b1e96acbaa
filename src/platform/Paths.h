#pragma once

#include <QString>

// The few folders that differ on Linux. Read from the environment on every call, so tests can point
// HOME and the XDG variables at a temporary folder.
namespace Paths {
QString home();
// $XDG_DATA_HOME, default ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME, default ~/.config.
QString configHome();
// Where the Claude desktop app keeps its data: <configHome>/Claude.
QString claudeAppDir();
// Claude Code's own folder: ~/.claude.
QString claudeCodeDir();
} // namespace Paths
