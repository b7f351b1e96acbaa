#include "platform/AccessibilityThread.h"

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace AccessibilityThread {

namespace {
void stopAtExit() {
    stop(1000);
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

bool stop(int ms) {
    return queue().stop(ms);
}

} // namespace AccessibilityThread
