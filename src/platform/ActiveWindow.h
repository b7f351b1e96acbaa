#pragma once

#include <QtGlobal>

#include <optional>

// The process that owns the active window, as the X11 window manager reports it (_NET_ACTIVE_WINDOW
// and that window's _NET_WM_PID). None without an X server or when the manager does not say.
namespace ActiveWindow {
std::optional<qint64> pid();
} // namespace ActiveWindow
