/*
 * Runs closures one after another on a thread of its own: post() queues each to a context object
 * living there and returns at once. The destructor waits for the current work however long it
 * takes.
 */
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

SerialQueue::SerialQueue(const QString& label) : thread_(new QThread), context_(new QObject) {
    thread_->setObjectName(label);
    context_->moveToThread(thread_);
    // The context goes with the thread's last event.
    QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    // A QThread destroyed while it still runs aborts the program, so it is deleted only once
    // ended.
    if (stop())
        delete thread_;
}

void SerialQueue::adopt(QObject* worker) {
    worker->moveToThread(thread_);
}

void SerialQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

bool SerialQueue::stop(int ms) {
    if (!thread_->isRunning())
        return true;
    thread_->quit();
    return thread_->wait(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
}

void postToMain(std::function<void()> fn) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
