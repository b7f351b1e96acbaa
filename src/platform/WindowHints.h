#pragma once

class QWindow;

namespace WindowHints {
// Asks the X11 window manager to show the window on every desktop (_NET_WM_STATE_STICKY). Call it
// before the window is shown (the hint is then part of its initial state) or while it is shown.
// Does nothing on other platforms.
void setOnAllDesktops(QWindow* window);
} // namespace WindowHints
