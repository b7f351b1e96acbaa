#pragma once

#include <QString>

// libatspi hands every connection it opens (the accessibility bus, and each application's own connection once the
// application gave its address) to GLib's default main context, and runs its replies, events and cache updates
// from there. None of that is thread-safe, so that context belongs to the accessibility thread alone: the GUI
// thread runs Qt's own event dispatcher (AccessibilityThread::prepareProcess), and the accessibility thread owns
// the default context (g_main_context_acquire, for good) and runs it from its Qt event loop.
namespace AtspiMainContext {
// Owns the default context and runs it from the calling thread's event loop; call on the accessibility thread.
// False, with the reason, when another thread runs it (the GUI thread under a GLib event dispatcher) or owns it.
bool own(QString* why);

// Notes a libatspi callback or dispatch seen on a thread other than the accessibility thread: a broken rule, told
// once as a warning, and fatal where WISPDECK_THREAD_CHECKS is set (the tests set it).
void check(const char* what);
// How many such callbacks were seen.
int strayDispatches();

// The GTK library loaded into the process, if any (empty: none). GTK attaches its event sources to the default
// context and is driven from the GUI thread, so the accessibility thread must not run that context beside it.
QString gtkInProcess();
} // namespace AtspiMainContext
