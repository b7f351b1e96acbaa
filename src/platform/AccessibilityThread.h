#pragma once

#include <QObject>

#include <functional>

class SerialQueue;

// The one thread that talks to the accessibility bus. libatspi is not thread-safe and dispatches its replies and
// events on the main context it was given, so the thread that waits on a reply must be the one that runs that
// context: every accessibility call of the Claude app bridge runs here, and the GUI thread only posts to it.
//
// Quit ends it in two moves: `stop` first marks the thread as stopping, upon which every bus call fails at once as a
// fault, every pause (`sleep`) ends and every wait on the main thread (`onMain`) gives up, so whatever the thread is
// in the middle of runs out within one call's timeout; then its loop ends after that work.
namespace AccessibilityThread {
// Sets the process up for libatspi before the application object exists: Qt's own event dispatcher on every
// thread, so that no thread but this one runs GLib's default main context (AtspiMainContext), and no GTK platform
// theme, whose event sources would land on that context, whatever the environment asks for: a GTK desktop is
// shown to Qt as one whose theme is Qt's own GNOME theme, and a GTK theme asked for is dropped.
void prepareProcess();
// Gives the environment back as it was once the application object exists (its GUI thread's dispatcher and theme
// are chosen then; other threads run their own GLib contexts, if any), so that programs started from here get it.
// The accessibility thread is started first, so that it runs Qt's own dispatcher too.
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
// How long quit waits for the thread to end: one bus call and what runs out after it. libatspi keeps a call to an
// application that does not answer waiting up to twice its timeout of 250 ms (it looks at the time only after each
// wait of that length for the bus).
constexpr int quitWaitMs = 600;
// Ends the thread at quit, waiting at most `ms` (0: only asks). True once it has ended.
bool stop(int ms);
// Whether quit has begun (stop was called).
bool stopping();
// Blocks the caller for `seconds`, or until quit begins; false when it did.
bool sleep(double seconds);
// Runs `fn` on the main thread and waits for it; at once when already there. A caller on another thread gives up
// when quit begins, with `fn` not run (false): the main thread runs no more events then, and must not be waited on.
bool onMain(const std::function<void()>& fn);
} // namespace AccessibilityThread
