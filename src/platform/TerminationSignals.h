#pragma once

#include <functional>

// Turns SIGTERM and SIGINT into a call on the main thread (through a self-pipe), so the session's
// logout or Ctrl-C ends the program through its normal quit path.
namespace TerminationSignals {
// Call once, on the main thread, after the application object exists.
void install(std::function<void()> onSignal);
} // namespace TerminationSignals
