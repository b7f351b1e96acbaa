#pragma once

#include "views/kit/Spring.h"

#include <QObject>

#include <variant>

class AnimationClock;
class QWidget;

// One animated number (opacity, offset, scale, height) owned by a widget. setTarget() moves it
// toward the target along its spring, starting from the current value and velocity, so a new target
// mid-flight bends the motion instead of restarting it. While moving it takes frames from the
// AnimationClock (only while its owner is visible) and emits changed(); once settled it sits exactly
// on the target and asks for nothing. While its owner is hidden no frame comes, so a motion started
// or under way then ends at once (soon after, from the event loop) and emits settled(): whatever
// waits for it (a widget removed after its exit) never waits for the owner to be shown again.
//
//   auto* opacity = new Motion(this, Spring{0.3, 1.0}, 0.0);
//   connect(opacity, &Motion::changed, this, qOverload<>(&QWidget::update));
//   opacity->setTarget(1.0);   // paintEvent reads opacity->value()
class Motion : public QObject {
    Q_OBJECT
public:
    using Curve = std::variant<Spring, Ease>;

    Motion(QWidget* owner, Curve curve, double value, AnimationClock* clock = nullptr);

    double value() const;
    double velocity() const;
    double target() const { return target_; }
    bool isMoving() const { return moving_; }

    void setCurve(Curve curve);
    // Animates toward `target`; the same target again changes nothing.
    void setTarget(double target);
    // Sets the value at once, without motion.
    void jumpTo(double value);

Q_SIGNALS:
    void changed(double value);
    void settled();

private:
    Spring::State stateAt(double now) const;
    // Starts the current motion again from where and how fast it is now.
    void restartFromNow();
    void frame();
    // Sits on the target and says so.
    void finish();

    QWidget* owner_;
    AnimationClock* clock_;
    Curve curve_;
    double start_ = 0;     // value when the current motion began
    double velocity0_ = 0; // its velocity then
    double startTime_ = 0;
    double target_ = 0;
    bool moving_ = false;
};
