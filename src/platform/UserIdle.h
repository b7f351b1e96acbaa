#pragma once

// Seconds since the user's last keyboard or mouse input, from the X11 screen-saver extension.
// 0 where that cannot be read (no X server, no extension).
namespace UserIdle {
double secondsSinceLastInput();
} // namespace UserIdle
