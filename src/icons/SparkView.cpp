#include "icons/SparkView.h"

#include "icons/IconGlyph.h"
#include "icons/IconSettings.h"
#include "icons/Sprites.h"
#include "icons/Tint.h"
#include "model/Palette.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/Fonts.h"
#include "views/kit/Motion.h"
#include "views/kit/Shadow.h"
#include "views/kit/Symbols.h"

#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace {
constexpr double pi = std::numbers::pi;
// 1 January 2001 00:00:00 UTC in seconds since 1970.
constexpr double referenceDate = 978307200.0;
constexpr double fastWindow = 2.2;

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

QRectF centred(const QPointF& c, double w, double h) {
    return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

// A colour of the drawing, as the resting look shows it when `grey`.
QColor ink(const QColor& c, bool grey) {
    return grey ? greyed(c) : c;
}

void confetti(QPainter& p, const QPointF& centre, const QColor& C, double size, double t, bool grey) {
    const QColor palette[6] = {C,
                               tinted(C, 0.5),
                               Qt::white,
                               ink(Palette::attention(), grey),
                               ink(Palette::liveGreen(), grey),
                               tinted(C, -0.2)};
    const double progress = t / 1.5;
    const double opacity = std::max(1 - 1.05 * progress, 0.0);
    if (opacity <= 0)
        return;
    const double fall = 2.4 * size * progress * progress;
    const double spin = 9 * t;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    for (int i = 0; i < 18; ++i) {
        const double b = (i / 17.0 - 0.5) * 1.7 * pi - pi / 2;
        const double theta = b + 0.15 * std::sin(12.9 * i);
        const double d = (1.3 + 0.3 * (i % 4)) * size;
        const QPointF at(centre.x() + d * progress * std::cos(theta),
                         centre.y() + d * progress * std::sin(theta) + fall);
        const double w = (i % 3 == 0 ? 0.13 : 0.09) * size;
        const double h = i % 2 == 0 ? w : 0.55 * w;
        p.save();
        p.translate(at);
        p.rotate((i + spin) * 180 / pi);
        p.fillRect(QRectF(-w / 2, -w / 2, w, h), palette[i % 6]);
        p.restore();
    }
    p.restore();
}

void checkPop(QPainter& p, const QPointF& centre, double size, double t, bool grey) {
    const double scale = t < 0.18 ? 1.25 * t / 0.18 : 1 + 0.25 * std::exp(-7 * (t - 0.18)) * std::cos(18 * (t - 0.18));
    const double opacity = t <= 1.1 ? 1.0 : std::max(1 - (t - 1.1) / 0.4, 0.0);
    if (opacity <= 0 || scale <= 0)
        return;
    const double side = std::max(0.42 * size, 9.0);
    const QPointF at = centre + QPointF(0.38 * size, -0.42 * size);
    p.save();
    p.setOpacity(p.opacity() * opacity);
    p.translate(at);
    p.scale(scale, scale);
    // The green shadow: a soft disc under the mark.
    QRadialGradient glow(QPointF(0, 0), side / 2 + 4);
    const QColor green = ink(Palette::liveGreen(), grey);
    glow.setColorAt(0, withAlpha(green, 0.7));
    glow.setColorAt(0.6, withAlpha(green, 0.5));
    glow.setColorAt(1, withAlpha(green, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(0, 0), side / 2 + 4, side / 2 + 4);
    Symbols::draw(p, QStringLiteral("checkmark.circle.fill"), centred(QPointF(0, 0), side, side), green, Qt::white);
    p.restore();
}

// The "!" badge: the same picture every frame, only scaled, so it is drawn once and copied.
void badge(QPainter& p, const QPointF& centre, double size, double t, bool grey) {
    const double side = 0.36 * size;
    const double scale = 0.85 + 0.2 * std::abs(std::sin(4 * t));
    const QColor fill = ink(Palette::attention(), grey);
    p.save();
    p.translate(centre + QPointF(0.36 * size, -0.38 * size));
    p.scale(scale, scale);
    GlyphCache::draw(p, {"badge", fill.rgba(), size}, QPointF(0, 0), 2 * side + 2, [&](QPainter& ip, const QPointF& c) {
        ip.setBrush(fill);
        ip.drawEllipse(centred(c, side, side));
        ip.setFont(Fonts::system(std::max(0.36 * size, 7.0), QFont::Black));
        ip.setPen(withAlpha(Qt::black, 0.85));
        ip.drawText(centred(c, side * 2, side * 2), Qt::AlignCenter, QStringLiteral("!"));
    });
    p.restore();
}

// The creature's ground shadow at full strength, squeezed and faded as it rises; drawn once.
void groundShadow(QPainter& p, const QPointF& at, double size, double strength, double squeeze) {
    const double w = 0.62 * size + 2, h = 0.12 * size + 2;
    p.save();
    p.translate(at);
    p.scale(squeeze, h / w);
    p.setOpacity(p.opacity() * strength);
    GlyphCache::draw(p, {"shadow", 0, size}, QPointF(0, 0), w + 2, [&](QPainter& ip, const QPointF& c) {
        // An elliptical gradient: a radial one in a circle, squeezed to the ellipse.
        QRadialGradient g(c, w / 2);
        g.setColorAt(0, Qt::black);
        g.setColorAt(0.5, withAlpha(Qt::black, 0.6));
        g.setColorAt(1, Qt::transparent);
        ip.setBrush(g);
        ip.drawEllipse(c, w / 2, w / 2);
    });
    p.restore();
}

void paintGlowDisc(QPainter& p, const QPointF& c, const QColor& C, double size) {
    QRadialGradient g(c, 0.62 * size);
    g.setColorAt(0, withAlpha(C, 0.62));
    g.setColorAt(0.3, withAlpha(C, 0.42));
    g.setColorAt(0.62, withAlpha(C, 0.14));
    g.setColorAt(1, withAlpha(C, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, 0.62 * size, 0.62 * size);
}

// The glow disc only fades: it is drawn once per colour, size and sub-pixel place and then copied,
// which spares a gradient fill per avatar and frame.
void glowDisc(QPainter& p, const QPointF& c, const QColor& C, double size) {
    GlyphCache::drawAligned(p, {"glow", C.rgba(), size}, c, 0.62 * size,
                            [&](QPainter& ip, const QPointF& at) { paintGlowDisc(ip, at, C, size); });
}

// The stack of layers at full colour, before the pose's opacity and resting are applied.
void paintLayers(QPainter& p, const QPointF& c, const SparkView::Look& look, double now, const QString& key,
                 bool creature, bool grey) {
    const double size = look.size;
    const QColor C = ink(look.color.isValid() ? look.color : QColor(142, 142, 147), grey);
    const double t = SparkView::animationTime(now, look.seed);
    const double since = look.celebrateAt ? now - *look.celebrateAt : 99.0;
    const SparkView::Pose pose = SparkView::withCelebration(SparkView::motion(t, key, creature, look.status), since);

    p.save();
    p.setOpacity(p.opacity() * pose.opacity);
    if (look.pulseAt && now - *look.pulseAt < 1.4 && now >= *look.pulseAt) {
        const double q = (now - *look.pulseAt) / 1.4;
        p.save();
        p.translate(c);
        const double s = 0.5 + 1.3 * q;
        p.scale(s, s);
        QPen pen(withAlpha(C, 1 - q), 2.2 * (1 - q));
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centred(QPointF(0, 0), size, size));
        p.restore();
    }
    if (creature && look.status != AgentStatus::ended) {
        const double a = std::max(0.35 - 1.6 * pose.lift, 0.0);
        const double w = 0.62 * size + 2;
        const double sx = (std::max(0.62 - pose.lift, 0.08) * size + 2) / w;
        if (a > 0)
            groundShadow(p, c + QPointF(0, 0.47 * size), size, a, sx);
    }
    if (pose.glow > 0) {
        p.save();
        p.setOpacity(p.opacity() * std::min(pose.glow, 1.0));
        glowDisc(p, c, C, size);
        p.restore();
    }
    {
        p.save();
        const QRectF frame = centred(c + QPointF(0, -pose.lift * size), size, size);
        // Rotation about the centre, then the squash about the bottom centre.
        p.translate(frame.center());
        p.rotate(pose.rotation * 180 / pi);
        p.translate(0, size / 2);
        p.scale(pose.scaleX, pose.scaleY);
        p.translate(0, -size / 2);
        IconGlyph{key, C, size, t, look.status, grey}.paint(p, centred(QPointF(0, 0), size, size));
        p.restore();
    }
    if (since >= 0 && since < 1.9) {
        confetti(p, c, C, size, since, grey);
        if (since > 0.4)
            checkPop(p, c, size, since - 0.4, grey);
    }
    if (look.status == AgentStatus::waiting)
        badge(p, c, size, t, grey);
    p.restore();
}

// A greyscale copy, for the resting look.
void toGrey(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = row[x];
            const int g = (qRed(px) * 11 + qGreen(px) * 16 + qBlue(px) * 5) / 32;
            row[x] = qRgba(g, g, g, qAlpha(px));
        }
    }
}
} // namespace

// Draws the avatar beyond the widget's square, stacked over its siblings but taking no clicks.
class SparkView::Layer : public ChromeLayer {
public:
    Layer(SparkView* view) : ChromeLayer(view, margins(view->look_.size), Stack::Above), view_(view) {}
    static QMargins margins(double size) {
        const int m = int(std::ceil(reach(size)));
        return QMargins(m, m, m, m);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The view may be gone while this layer waits for its deferred deletion.
        if (!view_)
            return;
        if (view_->presence_ < 0.001)
            return;
        QPainter p(this);
        // Taken before the painter is moved to the avatar's place.
        const double dpr = Shadow::pixelRatio(p);
        const QTransform base = p.transform();
        const double fade = applyTransition(p);
        const double now = view_->drawTime_ >= 0 ? view_->drawTime_ : view_->clock_->now();
        // What this picture covers around its centre, scaled as it is drawn (null: anywhere in the
        // layer): the next frame's damage must hold it.
        const double presence = view_->presence_;
        const QRectF covered = SparkView::extent(view_->look_, now, IconSettings::shared());
        view_->painted_ = covered.isNull() ? QRectF() : QRectF(covered.topLeft() * presence, covered.size() * presence);
        QRegion region = event->region();
        // Still (no move in or out under way, not overshooting), the avatar's pixels lie within that:
        // the rest of the damage is its neighbours' (the status dot beside it, the next avatar of a
        // stack).
        if (p.transform() == base && !view_->painted_.isNull() && presence <= 1.0)
            region &= view_->painted_.translated(shapeRect().center()).toAlignedRect();
        if (region.isEmpty())
            return;
        if (region.rectCount() == 1) {
            const QTransform moved = p.transform();
            p.setTransform(base);
            p.setClipRect(region.boundingRect(), Qt::IntersectClip);
            p.setTransform(moved);
            paintAvatar(p, fade, now);
            return;
        }
        // Damage banded into several rectangles: under such a clip the raster engine would blend the
        // avatar's pictures span by span and hand the spans to its threads, and drawn once per
        // rectangle it would cost as many avatars. It is drawn once into a scratch picture and copied
        // by rectangle.
        QImage& scratch = scratchFor((QSizeF(size()) * dpr).toSize(), dpr);
        const QRect area = region.boundingRect();
        {
            QPainter ip(&scratch);
            ip.setCompositionMode(QPainter::CompositionMode_Source);
            ip.fillRect(area, Qt::transparent);
            ip.setCompositionMode(QPainter::CompositionMode_SourceOver);
            ip.setClipRect(area);
            paintAvatar(ip, applyTransition(ip), now);
        }
        // Copied where the widget stands (a render elsewhere included), without the moves, which the
        // picture holds already; and only the damage: beyond `area` the scratch holds other avatars.
        p.setTransform(base);
        if (base.isIdentity()) {
            Shadow::drawParts(p, scratch, region);
            return;
        }
        p.setClipRegion(region, Qt::IntersectClip);
        p.drawImage(QRectF(area), scratch, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
    }

private:
    // One scratch picture serves every avatar: they are painted one after another on this thread.
    static QImage& scratchFor(QSize pixels, double dpr) {
        static QImage scratch;
        if (scratch.width() < pixels.width() || scratch.height() < pixels.height() ||
            scratch.devicePixelRatio() != dpr) {
            scratch = QImage(pixels.expandedTo(scratch.size()), QImage::Format_ARGB32_Premultiplied);
            scratch.setDevicePixelRatio(dpr);
        }
        return scratch;
    }

    // Paints the avatar as it is at `now`; `fade` is the opacity the moves in and out (already applied
    // to `p`) leave.
    void paintAvatar(QPainter& p, double fade, double now) {
        const double presence = view_->presence_;
        p.setOpacity(fade * std::min(presence, 1.0));
        const QPointF centre = shapeRect().center();
        if (presence != 1.0) {
            p.translate(centre);
            p.scale(presence, presence);
            p.translate(-centre);
        }
        SparkView::paint(p, centre, view_->look_, now, IconSettings::shared(), view_->resting_->value());
    }

private:
    QPointer<SparkView> view_;
};

SparkView::SparkView(QWidget* parent, AnimationClock* clock)
    : QWidget(parent), clock_(clock ? clock : &AnimationClock::shared()), layer_(nullptr),
      resting_(new Motion(this, Ease{0.6}, 0.0, clock_)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // It holds the avatar's place; its layer draws it. Every frame repaints the square it holds,
    // and would send it a paint event for nothing.
    setUpdatesEnabled(false);
    layer_ = new Layer(this);
    connect(resting_, &Motion::changed, layer_, qOverload<>(&QWidget::update));
    connect(&IconSettings::shared(), &IconSettings::styleChanged, layer_, qOverload<>(&QWidget::update));
    connect(&IconSettings::shared(), &IconSettings::overridesChanged, layer_, qOverload<>(&QWidget::update));
    reschedule();
}

void SparkView::set(const Look& look) {
    if (look == look_)
        return;
    const bool resized = look.size != look_.size;
    // A new avatar, or one handed another agent, shows that agent as it is now: only a change of
    // the same agent's resting look fades.
    const bool fresh = !shown_ || look.agentId != look_.agentId;
    shown_ = true;
    look_ = look;
    if (fresh)
        resting_->jumpTo(look.resting ? 1.0 : 0.0);
    else
        resting_->setTarget(look.resting ? 1.0 : 0.0);
    if (resized) {
        updateGeometry();
        // The layer's room depends on the size: make a new one.
        delete layer_;
        layer_ = new Layer(this);
        connect(resting_, &Motion::changed, layer_, qOverload<>(&QWidget::update));
        connect(&IconSettings::shared(), &IconSettings::styleChanged, layer_, qOverload<>(&QWidget::update));
        connect(&IconSettings::shared(), &IconSettings::overridesChanged, layer_, qOverload<>(&QWidget::update));
    }
    interval_ = -1;
    // Every paint until the next frame draws this same moment, whatever part of it is repainted.
    drawTime_ = clock_->now();
    reschedule();
    layer_->update();
}

void SparkView::setPresence(double presence) {
    presence = std::max(presence, 0.0);
    if (presence == presence_)
        return;
    presence_ = presence;
    if (layer_)
        layer_->update();
}

QSize SparkView::sizeHint() const {
    const int side = int(std::ceil(look_.size));
    return QSize(side, side);
}

double SparkView::seedFor(const QString& agentId) {
    const qint64 h = qint64(qHash(agentId));
    return double(std::abs(h % 997)) / 37.0;
}

bool SparkView::isResting(bool paused, AgentStatus status, std::optional<double> celebrateAt, double now) {
    if (paused)
        return true;
    return status == AgentStatus::idle && (!celebrateAt || now - *celebrateAt > 6.0);
}

QString SparkView::keyFor(const Look& look, const IconSettings& icons) {
    if (look.iconKey)
        return *look.iconKey;
    return icons.icon(look.agentId, int(look.colorIndex));
}

double SparkView::animationTime(double now, double seed) {
    return now - referenceDate + seed;
}

SparkView::Pose SparkView::motion(double t, const QString& key, bool creature, AgentStatus status) {
    Pose pose;
    const bool spark = key == QLatin1String("spark"), star = key == QLatin1String("star");
    switch (status) {
    case AgentStatus::working: {
        pose.glow = 0.4 + 0.2 * std::sin(3 * t);
        pose.opacity = 1;
        if (creature) {
            const double r = std::fmod(2.2 * t, 1.0);
            const double s = std::sin(pi * r);
            const double u = r < 0.12 ? (0.12 - r) / 0.12 : r > 0.88 ? (r - 0.88) / 0.12 : 0.0;
            pose.rotation = 0.05 * std::sin(4.4 * t);
            pose.scaleX = 1 - 0.04 * s + 0.1 * u;
            pose.scaleY = 1 + 0.07 * s - 0.12 * u;
            pose.lift = 0.13 * s;
        } else if (spark) {
            pose.rotation = 1.5 * t;
            pose.scaleX = pose.scaleY = 1 + 0.05 * std::sin(5 * t);
        } else if (star) {
            pose.rotation = 0.9 * t;
            pose.scaleX = pose.scaleY = 1 + 0.06 * std::sin(4 * t);
        } else {
            pose.scaleX = pose.scaleY = 1 + 0.03 * std::sin(6 * t);
            pose.lift = 0.04 * std::sin(3 * t);
        }
        break;
    }
    case AgentStatus::waiting:
        pose.rotation = (creature ? 0.16 : 0.24) * std::sin(9 * t);
        pose.scaleX = pose.scaleY = 1 + 0.08 * std::abs(std::sin(3.2 * t));
        pose.glow = 0.95;
        pose.opacity = 1;
        break;
    case AgentStatus::idle:
        if (creature) {
            pose.scaleX = 1 + 0.015 * std::sin(1.3 * t);
            pose.scaleY = 0.97 + 0.03 * std::sin(1.3 * t);
        } else {
            pose.rotation = spark || star ? 0.12 * t : 0.0;
            pose.scaleX = pose.scaleY = 0.97 + 0.03 * std::sin(1.3 * t);
        }
        break;
    case AgentStatus::ended:
        pose.scaleX = pose.scaleY = 0.8;
        pose.glow = 0;
        pose.opacity = 0.4;
        break;
    }
    return pose;
}

SparkView::Pose SparkView::withCelebration(Pose pose, double since) {
    if (since < 0 || since >= 0.9)
        return pose;
    const double g = since / 0.9;
    pose.rotation += 2 * pi * g * g * (3 - 2 * g);
    pose.lift += 0.6 * std::sin(pi * g);
    if (g > 0.86) {
        pose.scaleX *= 1.12;
        pose.scaleY *= 0.84;
    }
    pose.glow = std::max(pose.glow, 0.9);
    pose.opacity = 1;
    return pose;
}

double SparkView::frameInterval(const Look& look, double now) {
    if (look.status == AgentStatus::working || look.status == AgentStatus::waiting)
        return 1.0 / 24;
    const auto recent = [now](const std::optional<double>& at) { return at && now - *at < fastWindow; };
    if (recent(look.celebrateAt) || recent(look.pulseAt))
        return 1.0 / 24;
    return look.status == AgentStatus::ended ? 0.0 : 1.0 / 12;
}

double SparkView::reach(double size) {
    return 1.5 * size + 2;
}

QRectF SparkView::extent(const Look& look, double now, const IconSettings& icons) {
    const double size = look.size;
    const double since = look.celebrateAt ? now - *look.celebrateAt : 99.0;
    // Confetti flies over the whole room.
    if (since >= 0 && since < 1.9)
        return QRectF();
    const QString key = keyFor(look, icons);
    const bool creature = Sprites::frames().contains(key);
    const Pose pose = withCelebration(motion(animationTime(now, look.seed), key, creature, look.status), since);
    QRectF out;
    auto add = [&out](const QRectF& r) { out = out.isNull() ? r : out.united(r); };
    auto disc = [](const QPointF& c, double r) { return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r); };
    // The glyph keeps within rho of its frame's centre: a creature's grid to its corners, the shapes
    // to a spark's longest ray, an orb's moon or a star's twinkles. Posed as paintLayers poses it
    // (squashed about the bottom centre, turned about the centre, lifted), that circle becomes one
    // of rho × the larger scale about the squashed centre, turned.
    double rho = 0.56 * size + 1;
    if (creature) {
        const QStringList& grid = Sprites::frames().constFind(key)->front();
        qsizetype cols = 1;
        for (const QString& row : grid)
            cols = std::max(cols, row.size());
        const double cell = PixelSprite::cellSize(size, size, int(grid.size()), int(cols));
        rho = std::hypot(cols * cell + 0.4, grid.size() * cell + 0.4) / 2 + 1;
    }
    const double turn = pose.rotation;
    const QPointF squashed(0, size / 2 * (1 - pose.scaleY));
    const QPointF centre(squashed.x() * std::cos(turn) - squashed.y() * std::sin(turn),
                         squashed.x() * std::sin(turn) + squashed.y() * std::cos(turn) - pose.lift * size);
    add(disc(centre, rho * std::max(pose.scaleX, pose.scaleY)));
    // The glow's gradient is clear from 0.62 × size out (its picture's margin is clear).
    if (pose.glow > 0)
        add(disc(QPointF(), 0.62 * size + 1));
    if (creature && look.status != AgentStatus::ended)
        add(QRectF(-0.31 * size - 2, 0.41 * size - 2, 0.62 * size + 4, 0.12 * size + 4));
    if (look.pulseAt && now - *look.pulseAt < 1.4 && now >= *look.pulseAt) {
        add(disc(QPointF(), (0.5 + 1.3 * (now - *look.pulseAt) / 1.4) * size / 2 + 2.2));
    }
    if (look.status == AgentStatus::waiting) {
        add(disc(QPointF(0.36 * size, -0.38 * size),
                 1.05 * std::max(0.18 * size, 0.5 * std::max(0.36 * size, 7.0)) + 1));
    }
    // Antialiased and smoothly copied edges reach a pixel further.
    return out.adjusted(-1, -1, 1, 1);
}

void SparkView::paint(QPainter& painter, const QPointF& centre, const Look& look, double now, const IconSettings& icons,
                      double restingAmount) {
    const QString key = keyFor(look, icons);
    const bool creature = Sprites::frames().contains(key);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (restingAmount <= 0 || restingAmount >= 1) {
        // At rest in colour or in grey the layers are drawn straight, in their own colours or in
        // their greys, at 80 % when resting.
        const bool grey = restingAmount >= 1;
        if (grey)
            painter.setOpacity(painter.opacity() * 0.8);
        paintLayers(painter, centre, look, now, key, creature, grey);
        painter.restore();
        return;
    }
    // Turning grey or back, for 0.6 s: the whole stack in colour and in grey, cross-faded.
    const double reachPx = reach(look.size);
    const double side = look.size + 2 * reachPx;
    const double dpr = GlyphCache::resolution(painter);
    QImage image(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintLayers(p, QPointF(side / 2, side / 2), look, now, key, creature, false);
    }
    QImage grey = image;
    toGrey(grey);
    const QPointF at = centre - QPointF(side / 2, side / 2);
    const double a = restingAmount;
    const double base = painter.opacity();
    painter.setOpacity(base * (1.0 - 0.2 * a));
    painter.drawImage(at, image);
    painter.setOpacity(base * (1.0 - 0.2 * a) * a);
    painter.drawImage(at, grey);
    painter.restore();
}

void SparkView::reschedule() {
    const double interval = frameInterval(look_, clock_->now());
    if (interval == interval_)
        return;
    interval_ = interval;
    if (interval <= 0)
        clock_->stop(this);
    else
        clock_->run(this, this, interval, [this] { frame(); });
}

void SparkView::frame() {
    if (layer_) {
        // The frame is drawn as it is at the tick, however late the paint comes, so that what was
        // drawn and what is damaged agree.
        const double now = clock_->now();
        drawTime_ = now;
        // Repaint only where the last picture and this one lie, so the name and status beside the
        // avatar (and whatever else lies under its room) are not drawn again with it.
        const QRectF next = extent(look_, now, IconSettings::shared());
        if (next.isNull() || painted_.isNull() || presence_ > 1.0) {
            layer_->update();
        } else {
            const QPointF c = QRectF(layer_->rect()).center();
            layer_->update(next.united(painted_).translated(c).toAlignedRect());
        }
    }
    // A pulse or celebration that has aged out lowers the rate at once.
    reschedule();
}
