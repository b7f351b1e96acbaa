#include "views/kit/AnimatedBorder.h"

#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Shadow.h"

#include <QConicalGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {
constexpr double lineWidth = 1.6;
constexpr double glowRadius = 10;
// The canvas reaches 12 beyond the card, a little more so the glow's tail is not cut.
const QMargins room(16, 16, 16, 16);

QPainterPath ring(const QRectF& shape, double radius) {
    const double half = lineWidth / 2;
    const QRectF r = shape.adjusted(half, half, -half, -half);
    const double rr = std::max(0.0, std::min(radius - half, std::min(r.width(), r.height()) / 2));
    QPainterPath path;
    path.addRoundedRect(r, rr, rr);
    return path;
}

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
    clock_->run(this, this, 1.0 / 24, [this] {
        // Only the ring and its glow change: leave the card's inside alone.
        const QRect inner = shapeRect().toAlignedRect().adjusted(16, 16, -16, -16);
        update(inner.isValid() ? QRegion(rect()).subtracted(inner) : QRegion(rect()));
    });
}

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

void AnimatedBorder::prepareGlow(const QPainterPath& path, double dpr) {
    QPainterPathStroker stroker;
    stroker.setWidth(lineWidth);
    glow_ = Shadow::render(stroker.createStroke(path), QSizeF(size()), color_, glowRadius, dpr);
    scratch_ = QImage(glow_.size(), QImage::Format_ARGB32_Premultiplied);
    scratch_.setDevicePixelRatio(dpr);
    scratch_.fill(Qt::transparent);
    lit_.clear();
    litAngle_.clear();
    const QPointF c = shapeRect().center() * dpr;
    for (int y = 0; y < glow_.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(glow_.constScanLine(y));
        for (int x = 0; x < glow_.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            double deg = std::atan2(y + 0.5 - c.y(), x + 0.5 - c.x()) * 180.0 / std::numbers::pi;
            if (deg < 0)
                deg += 360;
            lit_.push_back(quint32(y) * quint32(glow_.width()) + quint32(x));
            litAngle_.push_back(quint16(int(deg * 4) % 1440));
        }
    }
}

namespace {
// The gradient's opacity at each quarter degree past its start (1, 0.05, 1, 0.05, 1), in 256ths.
struct ShadeTable {
    int at[1440];
    ShadeTable() {
        for (int i = 0; i < 1440; ++i) {
            const double f = i / 1440.0 * 4.0;
            const double within = f - std::floor(f);
            const bool rising = int(f) % 2 == 1;
            const double alpha = rising ? 0.05 + 0.95 * within : 1.0 - 0.95 * within;
            at[i] = int(alpha * 256 + 0.5);
        }
    }
};

// A premultiplied pixel times m / 256, two channels per multiply.
inline quint32 scaled(quint32 p, quint32 m) {
    return (((p & 0x00ff00ffu) * m >> 8) & 0x00ff00ffu) | (((p >> 8) & 0x00ff00ffu) * m & 0xff00ff00u);
}
} // namespace

void AnimatedBorder::shadeGlow(double angle) {
    static const ShadeTable table;
    const int start = int(std::lround(angle * 4)) % 1440;
    const quint32* src = reinterpret_cast<const quint32*>(glow_.constBits());
    quint32* dst = reinterpret_cast<quint32*>(scratch_.bits());
    const size_t n = lit_.size();
    for (size_t i = 0; i < n; ++i) {
        // Angles grow clockwise on screen, as the border turns.
        int k = litAngle_[i] - start;
        if (k < 0)
            k += 1440;
        const quint32 at = lit_[i];
        dst[at] = scaled(src[at], quint32(table.at[k]));
    }
}

double AnimatedBorder::glowOpacity(double t) {
    return 0.3 + 0.25 * std::sin(3 * t);
}

double AnimatedBorder::angle(double t) {
    return std::fmod(140.0 * t, 360.0);
}

void AnimatedBorder::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setOpacity(applyTransition(painter));
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = clock_->now();
    const QRectF shape = shapeRect();
    const QPainterPath path = ring(shape, radius_);
    const double dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (glow_.isNull() || glow_.size() != pixels || glow_.devicePixelRatio() != dpr)
        prepareGlow(path, dpr);
    const QPointF centre = shape.center();
    const double a = angle(t);

    // The glow follows the stroke's own strength around the card.
    shadeGlow(a);
    const double base = painter.opacity();
    painter.setOpacity(base * std::clamp(glowOpacity(t), 0.0, 1.0));
    Shadow::drawParts(painter, scratch_, event->region());
    painter.setOpacity(base);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(QBrush(gradient(centre, a, color_, DarkScheme::withOpacity(color_, 0.05), highlight())), lineWidth));
    painter.drawPath(path);
}
