#pragma once

// Whether the desktop's overview of all windows is on screen. Linux desktops give no reliable
// answer to this, so it is always false here.
namespace MissionControl {
// Whether isOnScreen() can ever change its answer on this platform.
inline constexpr bool canTell = false;
bool isOnScreen();
} // namespace MissionControl
