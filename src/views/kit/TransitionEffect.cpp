/*
 * Paints its source widget through a pixmap with opacity, shift and scale applied, or directly
 * when none of them has an effect. set() stores the three values, asks for a repaint and emits
 * changed() only if one of them differs.
 */
#include "views/kit/TransitionEffect.h"

#include <QPainter>

void TransitionEffect::set(double opacity, QPointF offset, double scale) {
    if (opacity == opacity_ && offset == offset_ && scale == scale_)
        return;
    opacity_ = opacity;
    offset_ = offset;
    scale_ = scale;
    update();
    Q_EMIT changed();
}

QRectF TransitionEffect::boundingRectFor(const QRectF& rect) const {
    // Scaled up or shifted, the picture may leave the widget's own rectangle.
    const QPointF c = rect.center();
    // Scales below 1 count as 1, as the union with rect covers them anyway. At 1.2 a width of 100
    // becomes 120, 10 more on each side.
    const double s = std::max(scale_, 1.0);
    QRectF scaled(c.x() - rect.width() * s / 2, c.y() - rect.height() * s / 2, rect.width() * s, rect.height() * s);
    return scaled.translated(offset_).united(rect);
}

void TransitionEffect::draw(QPainter* painter) {
    if (opacity_ <= 0)
        return;
    if (opacity_ >= 1 && offset_.isNull() && scale_ == 1.0) {
        drawSource(painter);
        return;
    }
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF centre = source.center();
    painter->save();
    painter->setOpacity(painter->opacity() * opacity_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The transform nearest the drawing acts first: centre to the origin, scale, back, then shift.
    // The offset is therefore not scaled.
    painter->translate(offset_);
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}
