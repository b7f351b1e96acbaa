#include "views/kit/PaintCache.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

void PaintCache::draw(QPainter& painter, const QWidget* widget, size_t key,
                      const std::function<void(QPainter&)>& paint) {
    // The picture is kept at the target's pixels (a 2x render of a 1x window included); drawn scaled,
    // turned or off the pixel grid (a member moving in), it would not match: paint it directly then.
    const QTransform t = painter.deviceTransform();
    const double dpr = t.m11();
    const bool aligned = t.type() <= QTransform::TxScale && dpr > 0 && t.m22() == dpr &&
                         std::abs(t.dx() - std::round(t.dx())) < 1e-6 && std::abs(t.dy() - std::round(t.dy())) < 1e-6;
    if (!aligned) {
        painter.save();
        painter.setFont(widget->font());
        paint(painter);
        painter.restore();
        return;
    }
    const QSize pixels = (QSizeF(widget->size()) * dpr).toSize();
    if (pixels.isEmpty())
        return;
    if (image_.isNull() || key != key_ || image_.size() != pixels || image_.devicePixelRatio() != dpr) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(dpr);
        image_.fill(Qt::transparent);
        QPainter p(&image_);
        p.setFont(widget->font());
        paint(p);
        key_ = key;
    }
    painter.drawImage(QPointF(0, 0), image_);
}
