/*
 * Paints a rounded plate with a cached shadow beneath a card and, when no compositor runs, clips
 * the whole window to its plates. The overview's open state drives a motion between the
 * translucent tint and opaque grey, and each step repaints. Showing, hiding, following the card or
 * changing the radius leads to scheduleMask(), which defers one updateWindowMask() per window
 * through a property that all plates in that window share.
 */
#include "views/GlassBackground.h"

#include "app/Overview.h"
#include "app/ShotMode.h"
#include "platform/Compositor.h"
#include "views/DarkScheme.h"
#include "views/Motion.h"
#include "views/Shadow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QTimer>

namespace {
constexpr double shadowRadius = 14;
constexpr double shadowDrop = 7;
// Room for the shadow around the card: about three deviations of its blur.
const QMargins shadowRoom(22, 16, 22, 30);
const char* maskPending = "wispdeckMaskPending";

QPainterPath plateShape(const QRectF& rect, double radius) {
    QPainterPath path;
    // The radius is held to half the shorter side: a 100 by 30 rectangle asked for 20 gets 15, a
    // full capsule.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}
} // namespace

// The grey starts at the overview's present state, so a plate made while it is open is grey at
// once instead of fading in.
GlassBackground::GlassBackground(QWidget* card, double radius)
    : ChromeLayer(card, shadowRoom, Stack::Below), radius_(radius),
      grey_(new Motion(this, Ease{0.3}, Overview::shared().open() ? 1.0 : 0.0)) {
    connect(grey_, &Motion::changed, this, qOverload<>(&QWidget::update));
    connect(&Overview::shared(), &Overview::openChanged, this, [this](bool open) { grey_->setTarget(open ? 1 : 0); });
}

void GlassBackground::setRadius(double radius) {
    radius_ = radius;
    // The paint code compares only size and pixel ratio, so a new radius has to drop the cached
    // shadow itself.
    shadow_ = QImage();
    update();
    scheduleMask();
}

QColor GlassBackground::tint() {
    // The alpha works out as 0.55 * 255 + 0.5 = 140.75, cut to 140.
    return QColor(20, 17, 15, int(0.55 * 255 + 0.5));
}

QColor GlassBackground::opaqueGrey() {
    return QColor(68, 66, 65);
}

bool GlassBackground::isOpaque() const {
    return ShotMode::on() || !Compositor::isRunning() || grey_->value() >= 1.0;
}

void GlassBackground::paintPlate(QPainter& painter, const QRectF& rect, double radius, double greyOpacity) {
    const QPainterPath shape = plateShape(rect, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // At full grey the tint would be covered completely, so it is skipped; in between, the grey is
    // laid over it.
    if (greyOpacity < 1.0)
        painter.fillPath(shape, tint());
    if (greyOpacity > 0.0)
        painter.fillPath(shape, DarkScheme::withOpacity(opaqueGrey(), greyOpacity));
    // The hairline sits inside the shape.
    const double w = 0.8;
    painter.setPen(QPen(DarkScheme::white(0.10), w));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, 0.4, with the radius reduced to match, so the stroke's
    // outer edge meets the plate's edge.
    painter.drawPath(plateShape(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius - w / 2));
    painter.restore();
}

void GlassBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setOpacity(applyTransition(painter));
    const QRectF plate = shapeRect();
    const bool solid = ShotMode::on() || !Compositor::isRunning();
    // Without a compositor a shadow would be painted over black: leave it out.
    if (Compositor::isRunning()) {
        const double dpr = devicePixelRatioF();
        // The blur is rendered again only when the widget's pixel size or the pixel ratio changes;
        // animation frames reuse the picture.
        if (shadow_.isNull() || shadow_.size() != (QSizeF(size()) * dpr).toSize() ||
            shadow_.devicePixelRatio() != dpr) {
            const QPainterPath caster = plateShape(plate.translated(0, shadowDrop), radius_);
            shadow_ = Shadow::render(caster, QSizeF(size()), DarkScheme::black(0.40), shadowRadius, dpr);
        }
        Shadow::drawParts(painter, shadow_, event->region());
    }
    paintPlate(painter, plate, radius_, solid ? 1.0 : grey_->value());
}

void GlassBackground::showEvent(QShowEvent* event) {
    ChromeLayer::showEvent(event);
    scheduleMask();
}

void GlassBackground::hideEvent(QHideEvent* event) {
    ChromeLayer::hideEvent(event);
    scheduleMask();
}

void GlassBackground::followed() {
    scheduleMask();
}

void GlassBackground::scheduleMask() {
    QWidget* w = window();
    // Only translucent windows that contain the plate are clipped; a plate that is itself the
    // window is left alone.
    if (!w || w == this || !w->testAttribute(Qt::WA_TranslucentBackground))
        return;
    // With a compositor there is work only if an old clip is still set, as after the compositor
    // starts while the window is masked.
    if (Compositor::isRunning() && w->mask().isEmpty())
        return;
    // Many plates move in one layout pass: clip once, after it.
    if (w->property(maskPending).toBool())
        return;
    w->setProperty(maskPending, true);
    QPointer<QWidget> guard(w);
    QTimer::singleShot(0, w, [guard] {
        if (!guard)
            return;
        // Cleared before the update, so a later change can schedule the next one.
        guard->setProperty(maskPending, false);
        updateWindowMask(guard);
    });
}

void GlassBackground::updateWindowMask(QWidget* window) {
    if (!window)
        return;
    if (Compositor::isRunning()) {
        if (!window->mask().isEmpty())
            window->clearMask();
        return;
    }
    QRegion region;
    for (GlassBackground* plate : window->findChildren<GlassBackground*>()) {
        // Visibility is asked relative to the window, so plates count even while the window itself
        // is still hidden.
        if (!plate->isVisibleTo(window))
            continue;
        const QPainterPath shape = plateShape(plate->shapeRect(), plate->radius_);
        const QPoint at = plate->mapTo(window, QPoint(0, 0));
        region += QRegion(shape.toFillPolygon().toPolygon()).translated(at);
    }
    // With no visible plate the window is left unclipped.
    if (region.isEmpty())
        window->clearMask();
    else
        window->setMask(region);
}
