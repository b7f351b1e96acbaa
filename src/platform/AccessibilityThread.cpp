#include "platform/AccessibilityThread.h"

#include "platform/SerialQueue.h"

#include <QThread>

namespace AccessibilityThread {

SerialQueue& queue() {
    // Never destroyed: a thread stuck in a call at exit must not take the process down with it.
    static SerialQueue* shared = new SerialQueue(QStringLiteral("wispdeck.bridge"));
    return *shared;
}

QObject* context() {
    return queue().context();
}

bool isCurrent() {
    return QThread::currentThread() == queue().thread();
}

void post(std::function<void()> fn) {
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
