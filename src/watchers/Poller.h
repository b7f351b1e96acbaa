#pragma once

#include "platform/SerialQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

// The part of a watcher that lives on the watcher's own thread: it polls on a repeating timer of its own.
class Poller : public QObject {
public:
    virtual void poll() = 0;
    // Polls `firstMs` from now, then every `intervalMs` (or as long as nextIntervalMs says after each poll).
    void startTimer(int firstMs, int intervalMs);
    // The wait until the next timed poll: a poller with nothing to do before a later poll sleeps through the
    // polls in between.
    virtual int nextIntervalMs(int intervalMs) { return intervalMs; }

private:
    QTimer* timer_ = nullptr;
};

// A watcher's thread, named by its label, and the poller that works there.
class PollerThread {
public:
    // Takes the poller (which must have no parent) and moves it to the thread.
    PollerThread(const QString& label, Poller* poller);
    // Deletes the poller on its thread, then ends the thread.
    ~PollerThread();
    PollerThread(const PollerThread&) = delete;
    PollerThread& operator=(const PollerThread&) = delete;

    // Starts the poller's timer. Only the first call counts.
    void start(int firstMs, int intervalMs);
    // One poll now: before start() on the calling thread, after it on the poller's thread, waiting for it.
    void pollNow();
    QString label() const { return queue_.label(); }

private:
    SerialQueue queue_;
    Poller* poller_;
    bool started_ = false;
};

// Calls `fn` with `owner` on the owner's thread, later, unless the owner is gone by then: how a poller hands
// its findings to the main thread.
template <class Owner, class Fn> void deliver(const QPointer<Owner>& owner, Fn fn) {
    if (!owner)
        return;
    QMetaObject::invokeMethod(
        owner.data(),
        [owner, fn = std::move(fn)] {
            if (owner)
                fn(*owner);
        },
        Qt::QueuedConnection);
}
