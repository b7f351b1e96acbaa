#include "app/shell/Overview.h"

#include "platform/MissionControl.h"

Overview& Overview::shared() {
    static Overview* instance = new Overview;
    return *instance;
}

void Overview::start(QWidget* window) {
    if (timer_)
        return;
    window_ = window;
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &Overview::tick);
    // Where the desktop never tells, the answer stays false: polling it would only wake the app ten times a
    // second for nothing.
    if (MissionControl::canTell)
        timer_->start();
}

void Overview::tick() {
    const bool now = window_ && window_->isVisible() ? MissionControl::isOnScreen() : false;
    if (now == open_)
        return;
    open_ = now;
    Q_EMIT openChanged(open_);
}
