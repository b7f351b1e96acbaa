#include "views/kit/AnimationClock.h"

#include "platform/Clock.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

AnimationClock::AnimationClock(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

AnimationClock& AnimationClock::shared() {
    static AnimationClock* instance = new AnimationClock;
    return *instance;
}

double AnimationClock::now() const {
    return inTick_ ? frameTime_ : Clock::now();
}

void AnimationClock::run(QObject* key, QWidget* owner, double interval, std::function<void()> frame) {
    if (!key || !owner)
        return;
    const bool known = clients_.contains(key);
    Client& client = clients_[key];
    if (!known) {
        connect(key, &QObject::destroyed, this, [this, key] { forget(key); });
        if (owner != key)
            connect(owner, &QObject::destroyed, this, [this, key] { forget(key); });
    }
    if (client.owner != owner)
        owner->installEventFilter(this);
    client.owner = owner;
    client.interval = std::max(interval, 1.0 / 120);
    client.frame = std::move(frame);
    reschedule();
}

void AnimationClock::stop(QObject* key) {
    if (!clients_.contains(key))
        return;
    disconnect(key, &QObject::destroyed, this, nullptr);
    if (QWidget* owner = clients_.value(key).owner; owner && owner != key)
        disconnect(owner, &QObject::destroyed, this, nullptr);
    forget(key);
}

void AnimationClock::forget(QObject* key) {
    clients_.remove(key);
    reschedule();
}

bool AnimationClock::eventFilter(QObject* watched, QEvent* event) {
    // Show and Hide reach every shown child when its window is shown or hidden.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        Q_UNUSED(watched);
        reschedule();
    }
    return false;
}

void AnimationClock::reschedule() {
    if (inTick_) {
        rescheduleQueued_ = true;
        return;
    }
    double fastest = 0;
    for (const Client& client : std::as_const(clients_)) {
        if (client.owner && client.owner->isVisible())
            fastest = fastest == 0 ? client.interval : std::min(fastest, client.interval);
    }
    if (fastest == 0) {
        timer_.stop();
        return;
    }
    const int ms = std::max(1, int(std::lround(fastest * 1000)));
    if (!timer_.isActive() || timer_.interval() != ms)
        timer_.start(ms);
}

void AnimationClock::tick() {
    ++ticks_;
    frameTime_ = Clock::now();
    inTick_ = true;
    // Clients may stop themselves or others while being called: walk a copy of the keys.
    const QList<const QObject*> keys = clients_.keys();
    const double slack = timer_.isActive() ? timer_.interval() / 2000.0 : 0.0;
    for (const QObject* key : keys) {
        auto it = clients_.find(key);
        if (it == clients_.end() || !it->owner || !it->owner->isVisible())
            continue;
        if (frameTime_ - it->last + slack < it->interval && frameTime_ >= it->last)
            continue;
        it->last = frameTime_;
        const std::function<void()> frame = it->frame;
        frame();
    }
    inTick_ = false;
    if (rescheduleQueued_) {
        rescheduleQueued_ = false;
        reschedule();
    }
}
