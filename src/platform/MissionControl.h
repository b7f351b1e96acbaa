#pragma once

// Whether the desktop's overview of all windows is on screen. Linux desktops give no reliable
// answer to this, so it is always false here.
namespace MissionControl {
bool isOnScreen();
} // namespace MissionControl
