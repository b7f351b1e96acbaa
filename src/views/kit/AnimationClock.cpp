#include "views/kit/AnimationClock.h"

#include "platform/Clock.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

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

void AnimationClock::run(QObject* key, QWidget* owner, double interval, std::function<void()> frame, While gate,
                         std::function<void()> end) {
    if (!key || !owner)
        return;
    const bool known = clients_.contains(key);
    Client& client = clients_[key];
    if (!known)
        client.keyGone = connect(key, &QObject::destroyed, this, [this, key] { forget(key); });
    if (client.owner != owner) {
        disconnect(client.ownerGone);
        if (owner != key)
            client.ownerGone = connect(owner, &QObject::destroyed, this, [this, key] { forget(key); });
        owner->installEventFilter(this);
    }
    client.owner = owner;
    client.interval = std::max(interval, 1.0 / 120);
    client.frame = std::move(frame);
    client.end = std::move(end);
    client.gate = gate;
    if (client.end && !owner->isVisible())
        endHiddenSoon();
    reschedule();
}

void AnimationClock::stop(QObject* key) {
    forget(key);
}

void AnimationClock::forget(QObject* key) {
    auto it = clients_.find(key);
    if (it == clients_.end())
        return;
    // Only this client's connections: others may share the owner.
    disconnect(it->keyGone);
    disconnect(it->ownerGone);
    clients_.erase(it);
    reschedule();
}

void AnimationClock::defer(QObject* key, std::function<void()> fn) {
    if (!inTick_) {
        fn();
        return;
    }
    for (const auto& [k, f] : std::as_const(deferred_))
        if (k == key)
            return;
    deferred_.append({QPointer<QObject>(key), std::move(fn)});
}

bool AnimationClock::isShown(const QWidget* owner) {
    if (!owner || !owner->isVisible())
        return false;
    // What its parents leave of it (a scroll area's viewport, a column's edge), in the window.
    QRect seen = owner->rect();
    const QWidget* w = owner;
    while (!w->isWindow()) {
        seen.translate(w->pos());
        w = w->parentWidget();
        if (!w)
            return false;
        seen &= w->rect();
        if (seen.isEmpty())
            return false;
    }
    // A window taller than its screen: what hangs below the screen's edge is never seen.
    if (const QScreen* screen = w->screen())
        return QRect(w->mapToGlobal(seen.topLeft()), seen.size()).intersects(screen->geometry());
    return true;
}

void AnimationClock::endHiddenSoon() {
    if (endPending_)
        return;
    endPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { endHidden(); }, Qt::QueuedConnection);
}

void AnimationClock::endHidden() {
    endPending_ = false;
    // An end may delete other clients (a leaving widget takes its own motions) or ask for more:
    // walk a copy of the keys and look each up again.
    const QList<const QObject*> keys = clients_.keys();
    for (const QObject* key : keys) {
        auto it = clients_.find(key);
        if (it == clients_.end() || !it->end || (it->owner && it->owner->isVisible()))
            continue;
        const std::function<void()> end = std::move(it->end);
        forget(const_cast<QObject*>(key));
        end();
    }
}

bool AnimationClock::eventFilter(QObject* watched, QEvent* event) {
    // Show and Hide reach every shown child when its window is shown or hidden.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        Q_UNUSED(watched);
        reschedule();
        // What waits for an end would wait until the owner is shown again.
        if (event->type() == QEvent::Hide)
            endHiddenSoon();
    }
    return false;
}

void AnimationClock::reschedule() {
    // Many motions start and stop in one pass (a column of 200 cards shifting): look at all clients
    // once, after the pass, rather than once per change. isTicking() and tick() look at once.
    if (dirty_)
        return;
    dirty_ = true;
    if (inTick_)
        return;
    QMetaObject::invokeMethod(
        this, [this] { settleTimer(); }, Qt::QueuedConnection);
}

void AnimationClock::settleTimer() const {
    if (!dirty_ || inTick_)
        return;
    dirty_ = false;
    // The rate of what can be seen: a client cut away gets no frames and so cannot lower its own rate
    // (an avatar's fast spell after a pulse), and must not hold the clock at it. While only cut-away
    // clients are left, a slow tick notices when one comes into view.
    double fastest = 0;
    bool waiting = false;
    for (const Client& client : std::as_const(clients_)) {
        if (!client.owner || !client.owner->isVisible())
            continue;
        if (client.gate == While::seen && !isShown(client.owner)) {
            waiting = true;
            continue;
        }
        fastest = fastest == 0 ? client.interval : std::min(fastest, client.interval);
    }
    if (fastest == 0 && waiting)
        fastest = 0.5;
    if (fastest == 0) {
        timer_.stop();
        return;
    }
    const int ms = std::max(1, int(std::lround(fastest * 1000)));
    if (!timer_.isActive() || timer_.interval() != ms)
        timer_.start(ms);
}

bool AnimationClock::isTicking() const {
    settleTimer();
    return timer_.isActive();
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
        // Whether it can be seen is asked only when its frame is due: with many slow clients on a
        // fast clock, most ticks skip most of them for nothing but a subtraction.
        if (frameTime_ - it->last + slack < it->interval && frameTime_ >= it->last)
            continue;
        // Coming into view or going out of it changes the rate the clock should keep.
        const bool shown = it->gate == While::visible || isShown(it->owner);
        if (shown != it->shown) {
            it->shown = shown;
            dirty_ = true;
        }
        // One cut away is asked again at its own rate, not on every tick.
        it->last = frameTime_;
        if (!shown)
            continue;
        const std::function<void()> frame = it->frame;
        frame();
    }
    inTick_ = false;
    // Work the frames asked for once, in the order asked; it may ask for more.
    const auto deferred = std::exchange(deferred_, {});
    for (const auto& [key, fn] : deferred)
        if (key)
            fn();
    settleTimer();
}
