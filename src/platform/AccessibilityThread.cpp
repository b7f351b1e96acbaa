#include "platform/AccessibilityThread.h"

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace AccessibilityThread {

namespace {
void stopAtExit() {
    stop(1000);
}

// What quit wakes: pauses and waits on the main thread. Never destroyed, like the queue: the thread may still read it
// while the process's statics go.
struct Quit {
    std::atomic<bool> begun{false};
    std::mutex lock;
    std::condition_variable wake;
};
Quit& quit() {
    static Quit* shared = new Quit;
    return *shared;
}
} // namespace

SerialQueue& queue() {
    // Never destroyed: a thread stuck in a call at exit must not take the process down with it. It ends with the
    // application object, before the globals it uses go.
    static SerialQueue* shared = [] {
        auto* q = new SerialQueue(QStringLiteral("wispdeck.bridge"));
        if (QCoreApplication::instance())
            qAddPostRoutine(stopAtExit);
        return q;
    }();
    return *shared;
}

QObject* context() {
    return queue().context();
}

bool isCurrent() {
    return QThread::currentThread() == queue().thread();
}

void post(std::function<void()> fn) {
    // After quit the thread is gone, and so is what it was asked to release.
    if (!queue().thread()->isRunning())
        return;
    queue().post(std::move(fn));
}

void run(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    if (!queue().thread()->isRunning())
        return;
    QMetaObject::invokeMethod(context(), fn, Qt::BlockingQueuedConnection);
}

namespace {
// The variables prepareProcess may change, and their values as they were (none: unset).
constexpr const char* preparedNames[] = {"QT_NO_GLIB", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"};
std::optional<QByteArray> savedValues[std::size(preparedNames)];
bool prepared = false;

// The desktop as Qt 6.4 names it when it picks a platform theme (QGenericUnixServices): XDG_CURRENT_DESKTOP, else
// the older session variables, else "UNKNOWN".
QByteArray qtDesktop() {
    const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
    if (!current.isEmpty())
        return current.toUpper();
    if (!qEnvironmentVariableIsEmpty("KDE_FULL_SESSION"))
        return "KDE";
    if (!qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID"))
        return "GNOME";
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    if (session == "gnome")
        return "GNOME";
    if (session == "xfce")
        return "XFCE";
    return "UNKNOWN";
}
} // namespace

void prepareProcess() {
    if (!prepared) {
        for (size_t i = 0; i < std::size(preparedNames); ++i) {
            const char* name = preparedNames[i];
            savedValues[i] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        }
        prepared = true;
    }
    qputenv("QT_NO_GLIB", "1");
    // Qt 6.4 gathers theme names (the one asked for in QT_QPA_PLATFORMTHEME, the desktop portal's in a Flatpak or
    // Snap, then the desktop's own: "gtk3" and "gnome" on a GTK desktop, then "generic") and loads the first of
    // them that is an installed plugin before it tries any of its built-in themes; the portal's theme takes the
    // desktop's first plugin as its base. So naming any other theme does not keep GTK out while the desktop's names
    // hold "gtk3": a GTK desktop is named "X-GNOME" instead, which Qt reads as its built-in GNOME theme (the one it
    // falls back to there), and a GTK theme asked for is dropped.
    static const QByteArrayList gtkDesktops = {"GNOME", "X-CINNAMON", "UNITY", "MATE", "XFCE", "LXDE"};
    QByteArrayList desktops;
    bool gtk = false;
    for (QByteArray desktop : qtDesktop().split(':')) {
        if (gtkDesktops.contains(desktop)) {
            gtk = true;
            desktop = "X-GNOME";
        }
        if (!desktops.contains(desktop))
            desktops.append(desktop);
    }
    if (gtk)
        qputenv("XDG_CURRENT_DESKTOP", desktops.join(':'));
    if (qgetenv("QT_QPA_PLATFORMTHEME").toLower().contains("gtk"))
        qunsetenv("QT_QPA_PLATFORMTHEME");
}

void restoreEnvironment() {
    if (!prepared)
        return;
    // A thread's event dispatcher is chosen from the environment as the thread starts: this one starts now, while
    // the environment still asks for Qt's own, and has it once it ran something.
    if (QCoreApplication::instance())
        run([] {});
    for (size_t i = 0; i < std::size(preparedNames); ++i) {
        if (savedValues[i])
            qputenv(preparedNames[i], *savedValues[i]);
        else
            qunsetenv(preparedNames[i]);
    }
    prepared = false;
}

bool stop(int ms) {
    Quit& q = quit();
    {
        const std::lock_guard guard(q.lock);
        q.begun = true;
    }
    q.wake.notify_all();
    return queue().stop(std::max(0, ms));
}

bool stopping() {
    return quit().begun;
}

bool sleep(double seconds) {
    Quit& q = quit();
    std::unique_lock guard(q.lock);
    const auto span = std::chrono::microseconds(std::max(0LL, static_cast<long long>(seconds * 1e6)));
    return !q.wake.wait_for(guard, span, [&q] { return q.begun.load(); });
}

bool onMain(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    // Claimed under the lock by whichever comes first: the main thread to run `fn`, or the caller to give it up.
    enum class State { waiting, running, done, dropped };
    auto state = std::make_shared<State>(State::waiting);
    Quit& q = quit();
    if (q.begun)
        return false;
    QMetaObject::invokeMethod(
        app,
        [state, fn, &q] {
            {
                const std::lock_guard guard(q.lock);
                if (*state != State::waiting)
                    return;
                *state = State::running;
            }
            fn();
            {
                const std::lock_guard guard(q.lock);
                *state = State::done;
            }
            q.wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(q.lock);
    q.wake.wait(guard, [&] { return *state == State::done || (*state == State::waiting && q.begun); });
    if (*state == State::done)
        return true;
    *state = State::dropped;
    return false;
}

} // namespace AccessibilityThread
