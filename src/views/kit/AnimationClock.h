#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// The panel's one frame clock. Everything that moves (motions, avatars, animated borders, step
// dots) asks it for frames with run(key, owner, interval, frame) and gives them back with stop(key)
// or by being destroyed. A single QTimer ticks at the fastest interval asked for, and only while at
// least one owner is visible: with nothing moving, or the panel hidden, it does not tick at all.
//
//   AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
//   ... paintEvent: const double t = AnimationClock::shared().now();
//
// now() is the frame's time in seconds since 1970 (from Clock, so tests drive it with a TestClock
// and call tick() themselves). Main thread only.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    explicit AnimationClock(QObject* parent = nullptr);
    static AnimationClock& shared();

    // The time of the current frame; Clock::now() when not inside a tick.
    double now() const;

    // Calls `frame` about every `interval` seconds while `owner` is visible. `key` identifies the
    // request (one per key; asking again replaces it) and ends it when destroyed, as does the
    // owner's destruction.
    // Drawings that run on (avatars, borders) wait while their owner is cut away; motions, which
    // settle and may change the layout, only wait while it is hidden.
    // What has an end (a motion, and whatever waits for it to settle: a widget removed after its
    // exit) gives `end`: while its owner is hidden no frame comes, so the clock ends the request
    // instead, soon after it is made or after its owner is hidden (from the event loop, never inside
    // run() or a hide, and not if the owner is shown again by then), and forgets it.
    enum class While { seen, visible };
    void run(QObject* key, QWidget* owner, double interval, std::function<void()> frame, While gate = While::seen,
             std::function<void()> end = {});
    void stop(QObject* key);
    bool isRunning(const QObject* key) const { return clients_.contains(key); }

    // Runs `fn` once after the current tick's frames (once per key however often asked), so work
    // that many motions of one frame ask for (a column's layout) is done once; outside a tick, now.
    void defer(QObject* key, std::function<void()> fn);

    // Whether `owner` can be seen: visible, not wholly clipped by its parents, and on its screen.
    static bool isShown(const QWidget* owner);

    // Whether the timer is running (something visible moves).
    bool isTicking() const;
    // Timer ticks since construction; the benchmark reads it.
    quint64 ticks() const { return ticks_; }

    // One frame: calls every visible client whose interval has passed. The timer calls it; tests may.
    void tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Client {
        QPointer<QWidget> owner;
        double interval = 1.0 / 60;
        double last = -1e300;
        std::function<void()> frame;
        std::function<void()> end;
        While gate = While::seen;
        bool shown = true; // as the last tick found it
        QMetaObject::Connection keyGone, ownerGone;
    };
    void reschedule();
    void settleTimer() const;
    void forget(QObject* key);
    // Ends, from the event loop, the requests with an end whose owners are hidden.
    void endHiddenSoon();
    void endHidden();

    QHash<const QObject*, Client> clients_;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> deferred_;
    mutable QTimer timer_;
    quint64 ticks_ = 0;
    double frameTime_ = 0;
    bool inTick_ = false;
    bool endPending_ = false;
    mutable bool dirty_ = false;
};
