#pragma once

// Screenshot mode: while on, every glass plate is drawn as the opaque grey plate, so pictures of
// the panel do not depend on what lies behind the window.
namespace ShotMode {
bool on();
void setOn(bool on);
} // namespace ShotMode
