/*
 * Runs a poller on a timer that lives on the poller's own thread; PollerThread reaches it there
 * through queued calls.
 */
#include "watchers/Poller.h"

#include <QTimer>

void Poller::startTimer(int firstMs, int intervalMs) {
    timer_ = new QTimer(this);
    // The timer starts with firstMs; the first timeout then switches it to the regular interval,
    // for example from 500 to 1500 ms.
    QObject::connect(timer_, &QTimer::timeout, this, [this, intervalMs] {
        poll();
        if (const int next = nextIntervalMs(intervalMs); next != timer_->interval())
            timer_->setInterval(next);
    });
    timer_->start(firstMs);
}

PollerThread::PollerThread(const QString& label, Poller* poller) : queue_(label), poller_(poller) {
    queue_.adopt(poller_);
}

PollerThread::~PollerThread() {
    // The deletion needs the thread's event loop, so it must finish before the queue stops.
    QMetaObject::invokeMethod(
        poller_, [p = poller_] { delete p; }, Qt::BlockingQueuedConnection);
    queue_.stop();
}

void PollerThread::start(int firstMs, int intervalMs) {
    if (started_)
        return;
    started_ = true;
    QMetaObject::invokeMethod(
        poller_, [p = poller_, firstMs, intervalMs] { p->startTimer(firstMs, intervalMs); }, Qt::QueuedConnection);
}

void PollerThread::pollNow() {
    if (!started_)
        poller_->poll();
    else
        QMetaObject::invokeMethod(
            poller_, [p = poller_] { p->poll(); }, Qt::BlockingQueuedConnection);
}
