#pragma once

// Called by the panel's text fields when they gain focus: the panel, which normally leaves the
// keyboard alone, takes it.
namespace PinFocus {
void takeKeyboard();
} // namespace PinFocus
