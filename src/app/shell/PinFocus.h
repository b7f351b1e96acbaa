#pragma once

#include <functional>

// Called by the panel's text fields when they gain focus: the panel, which normally leaves the
// keyboard alone, takes it.
namespace PinFocus {
void takeKeyboard();
// What taking the keyboard does; the composition root hands it the panel's own. Main thread only.
void setHandler(std::function<void()> handler);
} // namespace PinFocus
