#pragma once

#include <QObject>

#include <functional>

class SerialQueue;

// The one thread that talks to the accessibility bus. libatspi is not thread-safe and dispatches its replies and
// events on the main context it was given, so the thread that waits on a reply must be the one that runs that
// context: every accessibility call of the Claude app bridge runs here, and the GUI thread only posts to it.
namespace AccessibilityThread {
// Sets the process up for libatspi before the application object exists: Qt's own event dispatcher on every
// thread, so that no thread but this one runs GLib's default main context (AtspiMainContext), and no GTK platform
// theme, whose event sources would land on that context.
void prepareProcess();
// Gives the environment back as it was once the application object exists (its GUI thread's dispatcher and theme
// are chosen then; other threads run their own GLib contexts, if any), so that programs started from here get it.
void restoreEnvironment();
// The thread's queue, started on first use. It lives until the process ends.
SerialQueue& queue();
// A context object on the thread, for timers and posted closures.
QObject* context();
// Whether the caller runs on it.
bool isCurrent();
// Runs `fn` on the thread, later.
void post(std::function<void()> fn);
// Runs `fn` on the thread and waits for it; runs it at once when already there. Never from the GUI thread in
// the app: tests and tools that read from a thread of their own use it.
void run(const std::function<void()>& fn);
// Ends the thread at quit, waiting at most `ms`; a thread stuck in a call is left to the process's exit.
bool stop(int ms);
} // namespace AccessibilityThread
