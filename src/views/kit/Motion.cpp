/*
 * Works out an animated number on demand: stateAt() evaluates the curve from start_, velocity0_
 * and startTime_, so a late or dropped frame does not bend the path. setTarget() rebases those
 * fields on the present and registers with the clock. The clock then drives frame(), until
 * finish() puts the value on the target and unregisters.
 */
#include "views/kit/Motion.h"

#include "views/kit/AnimationClock.h"

#include <QWidget>

#include <cmath>

namespace {
// Close enough to call the motion finished: well under a pixel or a percent of opacity.
constexpr double settleDistance = 0.002;
constexpr double settleSpeed = 0.02;
} // namespace

Motion::Motion(QWidget* owner, Curve curve, double value, AnimationClock* clock)
    : QObject(owner), owner_(owner), clock_(clock ? clock : &AnimationClock::shared()), curve_(curve), start_(value),
      target_(value) {}

Spring::State Motion::stateAt(double now) const {
    if (!moving_)
        return {0.0, 0.0};
    const double t = now - startTime_;
    if (const auto* spring = std::get_if<Spring>(&curve_))
        return spring->evaluate(start_ - target_, velocity0_, t);
    const Ease& ease = std::get<Ease>(curve_);
    const double p = ease.progress(t);
    const double h = 1e-3;
    // Ease has no formula for its speed here, so a forward difference over a millisecond estimates
    // it.
    const double speed = (ease.progress(t + h) - p) / h * (target_ - start_);
    return {(start_ - target_) * (1.0 - p), t >= ease.duration ? 0.0 : speed};
}

double Motion::value() const {
    return target_ + stateAt(clock_->now()).offset;
}

double Motion::velocity() const {
    return stateAt(clock_->now()).velocity;
}

void Motion::restartFromNow() {
    const double now = clock_->now();
    const Spring::State s = stateAt(now);
    start_ = target_ + s.offset;
    velocity0_ = s.velocity;
    startTime_ = now;
}

void Motion::setCurve(Curve curve) {
    if (moving_)
        restartFromNow();
    curve_ = curve;
}

void Motion::setTarget(double target) {
    if (target == target_)
        return;
    // Must run before target_ changes, because the offset is measured from the old target.
    // Retargeted at 0.4 on the way from 0 to 1, start_ becomes 0.4.
    restartFromNow();
    target_ = target;
    moving_ = true;
    clock_->run(
        this, owner_, 1.0 / 60, [this] { frame(); }, AnimationClock::While::visible, [this] { finish(); });
}

void Motion::jumpTo(double value) {
    const bool wasMoving = moving_;
    moving_ = false;
    clock_->stop(this);
    // Jumping to the current target mid-flight still moves the shown value, hence wasMoving.
    const bool changedValue = value != target_ || wasMoving;
    start_ = target_ = value;
    velocity0_ = 0;
    if (changedValue)
        Q_EMIT changed(value);
}

void Motion::frame() {
    const double now = clock_->now();
    const Spring::State s = stateAt(now);
    const double scale = std::max(1.0, std::abs(start_ - target_));
    const bool easeDone = std::holds_alternative<Ease>(curve_) && now - startTime_ >= std::get<Ease>(curve_).duration;
    // A spring can cross its target at speed, so offset and speed must both be small. Over a
    // travel of 200 the offset limit is 0.4.
    const bool springDone = std::holds_alternative<Spring>(curve_) && std::abs(s.offset) < settleDistance * scale &&
                            std::abs(s.velocity) < settleSpeed * scale;
    if (easeDone || springDone) {
        finish();
        return;
    }
    Q_EMIT changed(target_ + s.offset);
}

void Motion::finish() {
    if (!moving_)
        return;
    moving_ = false;
    start_ = target_;
    velocity0_ = 0;
    clock_->stop(this);
    Q_EMIT changed(target_);
    Q_EMIT settled();
}
