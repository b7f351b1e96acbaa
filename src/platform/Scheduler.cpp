#include "platform/Scheduler.h"

#include "platform/AccessibilityThread.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
std::atomic<Scheduler*> installed{nullptr};
}

Scheduler& Scheduler::current() {
    if (Scheduler* scheduler = installed.load())
        return *scheduler;
    static QtScheduler real;
    return real;
}

void Scheduler::install(Scheduler* scheduler) {
    installed.store(scheduler);
}

void QtScheduler::after(double seconds, std::function<void()> fn) {
    const int ms = std::max(0, int(std::lround(seconds * 1000)));
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(ms, app, std::move(fn));
        return;
    }
    // A worker thread with its own event loop (the accessibility thread's chains of steps) keeps its steps.
    if (QThread::currentThread()->loopLevel() > 0) {
        QTimer::singleShot(ms, std::move(fn));
        return;
    }
    // A timer belongs to the thread that starts it: start it on the main thread.
    postToMain(
        [ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn)); });
}

void QtScheduler::sleep(double seconds) {
    // A pause of the bridge's steps ends when quit begins: the thread has to end soon after.
    AccessibilityThread::sleep(seconds);
}

void ManualScheduler::after(double seconds, std::function<void()> fn) {
    steps_.append({clock_.nowSeconds() + std::max(0.0, seconds), next_++, std::move(fn)});
}

void ManualScheduler::sleep(double seconds) {
    clock_.advance(std::max(0.0, seconds));
}

bool ManualScheduler::runNext() {
    if (steps_.isEmpty())
        return false;
    const auto it = std::min_element(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
        return a.at < b.at || (a.at == b.at && a.order < b.order);
    });
    Step step = std::move(*it);
    steps_.erase(it);
    if (step.at > clock_.nowSeconds())
        clock_.set(step.at);
    step.fn();
    return true;
}

void ManualScheduler::runAll(int limit) {
    while (limit-- > 0 && runNext()) {
    }
}

void ManualScheduler::runFor(double seconds) {
    const double end = clock_.nowSeconds() + seconds;
    while (true) {
        const auto it =
            std::min_element(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
        if (it == steps_.end() || it->at > end)
            break;
        runNext();
    }
    if (clock_.nowSeconds() < end)
        clock_.set(end);
}
