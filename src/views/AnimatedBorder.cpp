/*
 * Draws a gradient stroke that runs round a card, with a pulsing glow beneath it, on a layer
 * stacked above the card. Each paint derives the gradient's angle and the glow's strength from the
 * clock's current time, so no animation state is carried between frames. The blurred ring in glow_
 * is kept until colour, radius, size or pixel ratio changes; only its shading in scratch_ is
 * redone per frame.
 */
#include "views/AnimatedBorder.h"

#include "views/AnimationClock.h"
#include "views/DarkScheme.h"
#include "views/Shadow.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr double lineWidth = 1.6;
constexpr double glowRadius = 10;
// The canvas reaches 12 beyond the card, a little more so the glow's tail is not cut.
const QMargins room(16, 16, 16, 16);

// The path is the middle of the stroke, inset by half its width (0.8) so the outer edge meets the
// card's edge. The radius shrinks by the same amount, 18 becoming 17.2, and is held between 0 and
// half the shorter side.
QPainterPath ring(const QRectF& shape, double radius) {
    const double half = lineWidth / 2;
    const QRectF r = shape.adjusted(half, half, -half, -half);
    const double rr = std::max(0.0, std::min(radius - half, std::min(r.width(), r.height()) / 2));
    QPainterPath path;
    path.addRoundedRect(r, rr, rr);
    return path;
}

// The first and last stops share a colour, so the sweep closes without a seam.
QConicalGradient gradient(const QPointF& centre, double angle, const QColor& a, const QColor& faint,
                          const QColor& warm) {
    // Qt turns counter-clockwise from its start angle; the border turns clockwise: mirror the angle.
    QConicalGradient g(centre, -angle);
    g.setColorAt(0.0, a);
    g.setColorAt(0.25, faint);
    g.setColorAt(0.5, warm);
    g.setColorAt(0.75, faint);
    g.setColorAt(1.0, a);
    return g;
}
} // namespace

AnimatedBorder::AnimatedBorder(QWidget* card, const QColor& color, double radius, AnimationClock* clock)
    : ChromeLayer(card, room, Stack::Above), clock_(clock ? clock : &AnimationClock::shared()), color_(color),
      radius_(radius) {
    clock_->run(this, this, 1.0 / 24, [this] { update(); });
}

// A null glow_ tells the next paint to render the blur again, since the colour is baked into it.
void AnimatedBorder::setColor(const QColor& color) {
    color_ = color;
    glow_ = QImage();
    update();
}

void AnimatedBorder::setRadius(double radius) {
    radius_ = radius;
    glow_ = QImage();
    update();
}

// Swings between 0.05 and 0.55, one pulse taking about 2.1 seconds.
double AnimatedBorder::glowOpacity(double t) {
    return 0.3 + 0.25 * std::sin(3 * t);
}

// Degrees clockwise, 140 a second: a full turn takes about 2.6 seconds.
double AnimatedBorder::angle(double t) {
    return std::fmod(140.0 * t, 360.0);
}

void AnimatedBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(applyTransition(painter));
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = clock_->now();
    const QRectF shape = shapeRect();
    const QPainterPath path = ring(shape, radius_);
    const double dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (glow_.isNull() || glow_.size() != pixels || glow_.devicePixelRatio() != dpr) {
        QPainterPathStroker stroker;
        stroker.setWidth(lineWidth);
        glow_ = Shadow::render(stroker.createStroke(path), QSizeF(size()), color_, glowRadius, dpr);
        scratch_ = QImage(glow_.size(), QImage::Format_ARGB32_Premultiplied);
        scratch_.setDevicePixelRatio(dpr);
    }
    const QPointF centre = shape.center();
    const double a = angle(t);

    // The glow follows the stroke's own strength around the card: shade the blurred ring with the
    // gradient's opacities.
    scratch_.fill(Qt::transparent);
    {
        QPainter s(&scratch_);
        s.drawImage(QPointF(0, 0), glow_);
        // DestinationIn keeps the ring's colour and multiplies it by the gradient's alpha, so
        // black serves only as full strength and 0.05 as nearly gone.
        s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        s.fillRect(QRectF(QPointF(0, 0), QSizeF(size())),
                   gradient(centre, a, Qt::black, DarkScheme::black(0.05), Qt::black));
    }
    const double base = painter.opacity();
    painter.setOpacity(base * std::clamp(glowOpacity(t), 0.0, 1.0));
    painter.drawImage(QPointF(0, 0), scratch_);
    painter.setOpacity(base);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(QBrush(gradient(centre, a, color_, DarkScheme::withOpacity(color_, 0.05), highlight())), lineWidth));
    painter.drawPath(path);
}
