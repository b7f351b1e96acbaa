#pragma once

// Whether the window system can show a translucent window over what lies behind it. Under X11 that
// takes a compositing manager (an owner of the _NET_WM_CM_S<screen> selection); other platforms
// (Wayland, offscreen rendering) always can. The answer is kept until refresh().
namespace Compositor {
bool isRunning();
// Asks the window system again; the panel calls it when it is shown.
void refresh();
// Tests and the gallery fix the answer until clearOverride().
void setOverride(bool running);
void clearOverride();
} // namespace Compositor
