#include "icons/SparkView.h"

#include "icons/IconGlyph.h"
#include "icons/IconSettings.h"
#include "icons/Sprites.h"
#include "icons/Tint.h"
#include "model/Palette.h"
#include "views/AnimationClock.h"
#include "views/Fonts.h"
#include "views/Motion.h"
#include "views/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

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

void confetti(QPainter& p, const QPointF& centre, const QColor& C, double size, double t) {
    const QColor palette[6] = {
        C, tinted(C, 0.5), Qt::white, Palette::attention(), Palette::liveGreen(), tinted(C, -0.2)};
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

void checkPop(QPainter& p, const QPointF& centre, double size, double t) {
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
    glow.setColorAt(0, withAlpha(Palette::liveGreen(), 0.7));
    glow.setColorAt(0.6, withAlpha(Palette::liveGreen(), 0.5));
    glow.setColorAt(1, withAlpha(Palette::liveGreen(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(0, 0), side / 2 + 4, side / 2 + 4);
    Symbols::draw(p, QStringLiteral("checkmark.circle.fill"), centred(QPointF(0, 0), side, side), Palette::liveGreen(),
                  Qt::white);
    p.restore();
}

void badge(QPainter& p, const QPointF& centre, double size, double t) {
    const double side = 0.36 * size;
    const double scale = 0.85 + 0.2 * std::abs(std::sin(4 * t));
    p.save();
    p.translate(centre + QPointF(0.36 * size, -0.38 * size));
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::attention());
    p.drawEllipse(centred(QPointF(0, 0), side, side));
    QFont font = Fonts::system(std::max(0.36 * size, 7.0), QFont::Black);
    p.setFont(font);
    p.setPen(withAlpha(Qt::black, 0.85));
    p.drawText(centred(QPointF(0, 0), side * 2, side * 2), Qt::AlignCenter, QStringLiteral("!"));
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

// The glow disc only fades; where the painter does not rotate or skew, it is drawn once per
// colour, size and sub-pixel place and then copied, which spares a gradient fill per avatar and
// frame.
void glowDisc(QPainter& p, const QPointF& c, const QColor& C, double size) {
    const QTransform& m = p.deviceTransform();
    if (m.type() > QTransform::TxScale || m.m11() != m.m22() || m.m11() <= 0) {
        paintGlowDisc(p, c, C, size);
        return;
    }
    const double scale = m.m11();
    const QPointF at = m.map(c);
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    // Sub-pixel place in 64ths: finer than any visible difference.
    const int fx = int(std::lround((at.x() - whole.x()) * 64)), fy = int(std::lround((at.y() - whole.y()) * 64));
    const int half = int(std::ceil(0.62 * size * scale)) + 2;
    thread_local QHash<QString, QImage> cache;
    const QString key = QString::number(C.rgba(), 16) + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(scale) + QLatin1Char('|') + QString::number(fx) + QLatin1Char(',') +
                        QString::number(fy);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 512)
            cache.clear();
        QImage image(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.scale(scale, scale);
            paintGlowDisc(ip, QPointF(half + fx / 64.0, half + fy / 64.0) / scale, C, size);
        }
        it = cache.insert(key, image);
    }
    // Copy at whole device pixels: without a world transform only the device's own ratio is left.
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage disc = *it;
    disc.setDevicePixelRatio(ratio);
    p.save();
    p.resetTransform();
    p.drawImage(QPointF(whole.x() - half, whole.y() - half) / ratio, disc);
    p.restore();
}

// The stack of layers at full colour, before the pose's opacity and resting are applied.
void paintLayers(QPainter& p, const QPointF& c, const SparkView::Look& look, double now, const QString& key,
                 bool creature) {
    const double size = look.size;
    const QColor C = look.color.isValid() ? look.color : QColor(142, 142, 147);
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
        const double w = 0.62 * size + 2, h = 0.12 * size + 2;
        const double sx = (std::max(0.62 - pose.lift, 0.08) * size + 2) / w;
        const QPointF at = c + QPointF(0, 0.47 * size);
        p.save();
        p.translate(at);
        p.scale(sx, 1);
        // An elliptical gradient: a radial one in a circle, squeezed to the ellipse.
        p.scale(1, h / w);
        QRadialGradient g(QPointF(0, 0), w / 2);
        g.setColorAt(0, withAlpha(Qt::black, a));
        g.setColorAt(0.5, withAlpha(Qt::black, 0.6 * a));
        g.setColorAt(1, Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(0, 0), w / 2, w / 2);
        p.restore();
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
        IconGlyph{key, C, size, t, look.status}.paint(p, centred(QPointF(0, 0), size, size));
        p.restore();
    }
    if (since >= 0 && since < 1.9) {
        confetti(p, c, C, size, since);
        if (since > 0.4)
            checkPop(p, c, size, since - 0.4);
    }
    if (look.status == AgentStatus::waiting)
        badge(p, c, size, t);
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
    void paintEvent(QPaintEvent*) override {
        // The view may be gone while this layer waits for its deferred deletion.
        if (!view_)
            return;
        QPainter p(this);
        p.setOpacity(applyTransition(p));
        SparkView::paint(p, shapeRect().center(), view_->look_, view_->clock_->now(), IconSettings::shared(),
                         view_->resting_->value());
    }

private:
    QPointer<SparkView> view_;
};

SparkView::SparkView(QWidget* parent, AnimationClock* clock)
    : QWidget(parent), clock_(clock ? clock : &AnimationClock::shared()), layer_(nullptr),
      resting_(new Motion(this, Ease{0.6}, 0.0, clock_)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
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
    look_ = look;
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
    reschedule();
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

void SparkView::paint(QPainter& painter, const QPointF& centre, const Look& look, double now, const IconSettings& icons,
                      double restingAmount) {
    const QString key = keyFor(look, icons);
    const bool creature = Sprites::frames().contains(key);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (restingAmount <= 0) {
        paintLayers(painter, centre, look, now, key, creature);
        painter.restore();
        return;
    }
    // Resting: the whole stack in grey at 80 %, eased in over 0.6 s.
    const double reachPx = reach(look.size);
    const double side = look.size + 2 * reachPx;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage image(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintLayers(p, QPointF(side / 2, side / 2), look, now, key, creature);
    }
    QImage grey = image;
    toGrey(grey);
    const QPointF at = centre - QPointF(side / 2, side / 2);
    const double a = std::clamp(restingAmount, 0.0, 1.0);
    const double base = painter.opacity();
    painter.setOpacity(base * (1.0 - 0.2 * a));
    if (a < 1.0) {
        painter.drawImage(at, image);
        painter.setOpacity(base * (1.0 - 0.2 * a) * a);
    }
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
        // Outside a pulse or celebration the drawing keeps near the avatar: repaint only there, so
        // the rows around it are not repainted with it.
        const double now = clock_->now();
        const bool wide =
            (look_.pulseAt && now - *look_.pulseAt < 1.4) || (look_.celebrateAt && now - *look_.celebrateAt < 1.9);
        if (wide) {
            layer_->update();
        } else {
            const double half = 0.9 * look_.size + 2;
            const QPointF c = QRectF(layer_->rect()).center();
            layer_->update(QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect());
        }
    }
    // A pulse or celebration that has aged out lowers the rate at once.
    reschedule();
}
