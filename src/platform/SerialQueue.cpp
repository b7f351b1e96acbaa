#include "platform/SerialQueue.h"

#include <QCoreApplication>

SerialQueue::SerialQueue(const QString& label) : context_(new QObject) {
    thread_.setObjectName(label);
    context_->moveToThread(&thread_);
    // The context goes with the thread's last event.
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

SerialQueue::~SerialQueue() {
    stop();
}

void SerialQueue::adopt(QObject* worker) {
    worker->moveToThread(&thread_);
}

void SerialQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void SerialQueue::stop() {
    if (!thread_.isRunning())
        return;
    thread_.quit();
    thread_.wait();
}

void postToMain(std::function<void()> fn) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
