#include "platform/AccessibilityThread.h"

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
// What prepareProcess changed, as it was.
std::optional<QByteArray> savedNoGlib, savedTheme;
bool prepared = false;

std::optional<QByteArray> saved(const char* name) {
    return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
}
void put(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
} // namespace

void prepareProcess() {
    if (!prepared) {
        savedNoGlib = saved("QT_NO_GLIB");
        savedTheme = saved("QT_QPA_PLATFORMTHEME");
        prepared = true;
    }
    qputenv("QT_NO_GLIB", "1");
    // Qt prefers its GTK theme on these desktops (and falls back to its GNOME theme), or where it is asked for.
    const QByteArray theme = qgetenv("QT_QPA_PLATFORMTHEME").toLower();
    bool gtk = theme.startsWith("gtk");
    if (theme.isEmpty()) {
        static const QByteArrayList gtkDesktops = {"GNOME", "X-CINNAMON", "UNITY", "MATE", "XFCE", "LXDE"};
        for (const QByteArray& desktop : qgetenv("XDG_CURRENT_DESKTOP").toUpper().split(':'))
            gtk = gtk || gtkDesktops.contains(desktop);
    }
    if (gtk)
        qputenv("QT_QPA_PLATFORMTHEME", "gnome");
}

void restoreEnvironment() {
    if (!prepared)
        return;
    put("QT_NO_GLIB", savedNoGlib);
    put("QT_QPA_PLATFORMTHEME", savedTheme);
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
