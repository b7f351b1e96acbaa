#include "views/kit/AnimatedBorder.h"

#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Shadow.h"

#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
constexpr double lineWidth = 1.6;
constexpr double glowRadius = 10;
// The glow's opacity breathes about its middle; at the top of its breath it is the brightest.
constexpr double glowMiddle = 0.3, glowSwing = 0.25, brightestGlow = glowMiddle + glowSwing;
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

// Angles in quarter degrees, clockwise from the gradient's start.
constexpr int steps = 1440;

// A premultiplied pixel times m / 256, two channels per multiply.
inline quint32 scaled(quint32 p, quint32 m) {
    return (((p & 0x00ff00ffu) * m >> 8) & 0x00ff00ffu) | (((p >> 8) & 0x00ff00ffu) * m & 0xff00ff00u);
}

QRgb premultiplied(const QColor& c) {
    return qPremultiply(c.rgba());
}

// Between two premultiplied colours, f in 256ths.
QRgb mixed(QRgb a, QRgb b, int f) {
    return scaled(a, quint32(256 - f)) + scaled(b, quint32(f));
}
} // namespace

// One ring's pixels: where the stroke and its glow lie, how strong each is there and at which angle,
// with the frame they were last shaded into.
struct AnimatedBorder::Ring {
    QImage frame;
    // Where only the glow lies (most of the ring): pixel offsets in the frame, quarter degrees
    // clockwise from 3 o'clock, and the glow's strength there in 256ths of the colour.
    std::vector<quint32> glowOffset;
    std::vector<quint16> glowAngle;
    std::vector<quint16> glowCover;
    // Where the stroke lies, over the glow: offsets, angles, the glow premultiplied in the colour,
    // and the stroke's coverage.
    std::vector<quint32> at;
    std::vector<quint32> glow;
    std::vector<quint16> angle;
    std::vector<quint8> stroke;
    quint32 colourBy[4097];   // the colour, premultiplied, at 0 … 4096 4096ths, rounded
    quint32 strokeAt[steps];  // the gradient, premultiplied, by angle past its start
    quint32 glowAt[steps];    // the glow's share by angle past its start, in 256ths
    quint32 strokeNow[steps]; // the two, turned to this frame's start
    quint32 glowNow[steps];
    double shadedTime = -1;
    double shadedOpacity = -1;
    // Where the pixels lie, in points: bands along the edges and the inner side of the rounded
    // corners. A frame repaints only there, not the card's content nor what lies around.
    QRegion region;

    Ring(const QPainterPath& path, QSizeF size, const QRectF& shape, double radius, const QColor& color, double dpr) {
        // The gradient's five stops: the colour, faint, the warm highlight, faint, the colour.
        const QRgb stops[5] = {premultiplied(color), premultiplied(DarkScheme::withOpacity(color, 0.05)),
                               premultiplied(highlight()), premultiplied(DarkScheme::withOpacity(color, 0.05)),
                               premultiplied(color)};
        for (int i = 0; i < steps; ++i) {
            const double f = i * 4.0 / steps;
            const int seg = std::min(3, int(f));
            const int within = int((f - seg) * 256 + 0.5);
            strokeAt[i] = mixed(stops[seg], stops[seg + 1], within);
            // The glow keeps the colour and follows the stroke's strength: 1, 0.05, 1, 0.05, 1.
            const double alpha = seg % 2 == 1 ? 0.05 + 0.95 * (f - seg) : 1.0 - 0.95 * (f - seg);
            glowAt[i] = quint32(alpha * 256 + 0.5);
        }
        QPainterPathStroker stroker;
        stroker.setWidth(lineWidth);
        const QPainterPath band = stroker.createStroke(path);
        const QImage blurred = Shadow::render(band, size, color, glowRadius, dpr);
        QImage cover(blurred.size(), QImage::Format_Alpha8);
        cover.fill(0);
        {
            QPainter p(&cover);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            p.setPen(QPen(Qt::black, lineWidth));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        frame = QImage(blurred.size(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(dpr);
        frame.fill(Qt::transparent);
        const QPointF c = shape.center() * dpr;
        const QRgb colour = premultiplied(color);
        const int colourAlpha = std::max(1, qAlpha(colour));
        for (int k = 0; k <= 4096; ++k) {
            const auto part = [k](int channel) { return (channel * k + 2048) >> 12; };
            colourBy[k] = qRgba(part(qRed(colour)), part(qGreen(colour)), part(qBlue(colour)), part(qAlpha(colour)));
        }
        for (int y = 0; y < blurred.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
            const uchar* coverRow = cover.constScanLine(y);
            for (int x = 0; x < blurred.width(); ++x) {
                // The glow's faint tail, which never lifts a pixel by two steps of alpha even at its
                // brightest breath, is left out: it would widen the ring's repaint into the card's
                // content, which then redraws with every frame.
                if (qAlpha(row[x]) * brightestGlow < 2 && coverRow[x] == 0)
                    continue;
                double deg = std::atan2(y + 0.5 - c.y(), x + 0.5 - c.x()) * 180.0 / std::numbers::pi;
                if (deg < 0)
                    deg += 360;
                const quint32 offset = quint32(y) * quint32(blurred.width()) + quint32(x);
                const quint16 a = quint16(int(deg * 4) % steps);
                if (coverRow[x] == 0) {
                    glowOffset.push_back(offset);
                    glowAngle.push_back(a);
                    glowCover.push_back(quint16(std::min(256, (qAlpha(row[x]) * 256 + colourAlpha / 2) / colourAlpha)));
                    continue;
                }
                at.push_back(offset);
                glow.push_back(row[x]);
                angle.push_back(a);
                stroke.push_back(coverRow[x]);
            }
        }
        // The straight edges set the bands' depth; what lies deeper, on the inner side of the rounded
        // corners, a small rectangle in each corner takes in (a few points across, at the corner of
        // the card's content: a staircase would cut the frame's region into many more pieces).
        // Off whole pixel ratios a point's pixels may straddle its edges: one point more.
        const int pad = dpr == std::floor(dpr) ? 0 : 1;
        const int depth =
            int(std::ceil(straightDepth(blurred.width(), blurred.height(), shape, radius, dpr) / dpr)) + pad;
        const int w = int(std::ceil(size.width())), h = int(std::ceil(size.height()));
        if (2 * depth >= std::min(w, h)) {
            region = QRect(0, 0, w, h);
            return;
        }
        region += QRect(0, 0, w, depth);
        region += QRect(0, h - depth, w, depth);
        region += QRect(0, depth, depth, h - 2 * depth);
        region += QRect(w - depth, depth, depth, h - 2 * depth);
        QRect corners[4];
        const QRect inside(depth, depth, w - 2 * depth, h - 2 * depth);
        for (const auto* offsets : {&at, &glowOffset})
            for (const quint32 offset : *offsets) {
                const int x = int(offset % quint32(blurred.width())), y = int(offset / quint32(blurred.width()));
                const QRect cell(QPoint(int(x / dpr), int(y / dpr)),
                                 QPoint(int(std::ceil((x + 1) / dpr)) - 1, int(std::ceil((y + 1) / dpr)) - 1));
                if (cell.intersects(inside))
                    corners[(cell.left() < w / 2 ? 0 : 1) + (cell.top() < h / 2 ? 0 : 2)] |= cell & inside;
            }
        for (const QRect& r : corners)
            region += r.adjusted(-pad, -pad, pad, pad);
    }

    // How deep the pixels beside the straight edges reach in, in pixels: all along them, to where
    // the corners' arcs begin (there the arc's glow adds to the edge's and reaches a little deeper).
    int straightDepth(int w, int h, const QRectF& shape, double radius, double dpr) const {
        const QRectF straight = shape.adjusted(radius, radius, -radius, -radius);
        const double left = straight.left() * dpr, right = straight.right() * dpr;
        const double top = straight.top() * dpr, bottom = straight.bottom() * dpr;
        int depth = 0;
        for (const auto* offsets : {&at, &glowOffset})
            for (const quint32 offset : *offsets) {
                const int x = int(offset % quint32(w)), y = int(offset / quint32(w));
                if (y >= top && y < bottom)
                    depth = std::max(depth, std::min(x, w - 1 - x) + 1);
                if (x >= left && x < right)
                    depth = std::max(depth, std::min(y, h - 1 - y) + 1);
            }
        return depth;
    }

    // This frame's ring: the glow at `opacity` under the stroke, the gradient starting at `start` degrees.
    void shade(double start, double opacity) {
        const int first = int(std::lround(start * 4)) % steps;
        const quint32 g = quint32(std::clamp(opacity, 0.0, 1.0) * 256 + 0.5);
        // This frame's gradient by the pixels' own angles (angles grow clockwise on screen, as the
        // border turns): one lookup per pixel below.
        for (int a = 0; a < steps; ++a) {
            const int k = a >= first ? a - first : a - first + steps;
            glowNow[a] = glowAt[k] * g >> 8;
            strokeNow[a] = strokeAt[k];
        }
        quint32* dst = reinterpret_cast<quint32*>(frame.bits());
        // The glow alone: its strength here times the angle's, one colour in 4096 shades.
        const size_t glowing = glowOffset.size();
        for (size_t i = 0; i < glowing; ++i)
            dst[glowOffset[i]] = colourBy[glowCover[i] * glowNow[glowAngle[i]] >> 4];
        const size_t n = at.size();
        for (size_t i = 0; i < n; ++i) {
            const int a = angle[i];
            const quint32 under = scaled(glow[i], glowNow[a]);
            const quint32 line = scaled(strokeNow[a], quint32(stroke[i]) + 1);
            dst[at[i]] = line + scaled(under, 256 - qAlpha(line));
        }
    }

    // Rings of one size, corner, colour and pixel ratio are the same: cards share them.
    static std::shared_ptr<Ring> get(const QPainterPath& path, QSizeF size, const QRectF& shape, double radius,
                                     const QColor& color, double dpr) {
        static QHash<QString, std::weak_ptr<Ring>> rings;
        const QString key = QStringLiteral("%1x%2 r%3 %4 @%5")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(radius)
                                .arg(color.rgba(), 0, 16)
                                .arg(dpr);
        if (auto ring = rings.value(key).lock())
            return ring;
        for (auto it = rings.begin(); it != rings.end();)
            it = it->expired() ? rings.erase(it) : std::next(it);
        auto ring = std::make_shared<Ring>(path, size, shape, radius, color, dpr);
        rings.insert(key, ring);
        return ring;
    }
};

AnimatedBorder::AnimatedBorder(QWidget* card, const QColor& color, double radius, AnimationClock* clock)
    : ChromeLayer(card, room, Stack::Above), clock_(clock ? clock : &AnimationClock::shared()), color_(color),
      radius_(radius) {
    clock_->run(this, this, 1.0 / 24, [this] { update(ringRegion()); });
}

QRegion AnimatedBorder::ringRegion() const {
    // Until the ring is made, all of it.
    if (!ring_ || ring_->frame.size() != (QSizeF(size()) * ring_->frame.devicePixelRatio()).toSize())
        return QRegion(rect());
    return ring_->region;
}

void AnimatedBorder::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    ring_.reset();
    update();
}

void AnimatedBorder::setRadius(double radius) {
    if (radius == radius_)
        return;
    radius_ = radius;
    ring_.reset();
    update();
}

double AnimatedBorder::glowOpacity(double t) {
    return glowMiddle + glowSwing * std::sin(3 * t);
}

double AnimatedBorder::angle(double t) {
    return std::fmod(140.0 * t, 360.0);
}

void AnimatedBorder::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setOpacity(applyTransition(painter));
    const double t = clock_->now();
    const double dpr = Shadow::pixelRatio(painter);
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!ring_ || ring_->frame.size() != pixels || ring_->frame.devicePixelRatio() != dpr) {
        const QRectF shape = shapeRect();
        ring_ = Ring::get(ring(shape, radius_), QSizeF(size()), shape, radius_, color_, dpr);
    }
    // Borders of one look share the frame: it is shaded once per frame time.
    const double opacity = glowOpacity(t);
    if (ring_->shadedTime != t || ring_->shadedOpacity != opacity) {
        ring_->shade(angle(t), opacity);
        ring_->shadedTime = t;
        ring_->shadedOpacity = opacity;
    }
    Shadow::drawParts(painter, ring_->frame, event->region());
}
