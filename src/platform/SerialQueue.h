#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

// A named thread running its own event loop: the home of one component's worker object.
// Work is posted to the worker with QMetaObject::invokeMethod(worker, fn, Qt::QueuedConnection).
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QThread* thread() { return thread_; }
    QString label() const { return thread_->objectName(); }
    // A context object living on the queue's thread, for posting plain closures.
    QObject* context() { return context_; }

    // Moves `worker` (which must have no parent) onto the queue's thread.
    void adopt(QObject* worker);
    // Runs `fn` on the queue's thread, later.
    void post(std::function<void()> fn);
    // Stops the event loop and waits for the thread to end, at most `ms` (-1: as long as it takes). False when
    // the thread is still busy then; it ends on its own once its current work returns.
    bool stop(int ms = -1);

private:
    QThread* thread_;
    QObject* context_;
};

// Runs `fn` on the main (GUI) thread, later.
void postToMain(std::function<void()> fn);
