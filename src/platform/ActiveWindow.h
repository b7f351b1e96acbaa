#pragma once

#include <QtGlobal>

#include <optional>

// The process that owns the active window, as the X11 window manager reports it (_NET_ACTIVE_WINDOW
// and that window's _NET_WM_PID). None without an X server or when the manager does not say.
namespace ActiveWindow {
std::optional<qint64> pid();
// Asks the window manager to activate the process's latest ordinary window (_NET_ACTIVE_WINDOW, as a pager
// does on the user's behalf). False when there is no X server or the process has no such window.
bool activate(qint64 pid);
} // namespace ActiveWindow
