#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRegion>

class QPainter;

// Soft shadows and glows: a path filled in one colour and blurred, rendered once into an image
// that painters reuse for as long as the shape's size stays (there is no blur in QPainter).
//
//   const QImage glow = Shadow::render(ring, canvas.size(), color, 10, dpr);
//   painter.drawImage(canvas.topLeft(), glow);
namespace Shadow {
// `shape` in logical coordinates of a canvas of `size`; `radius` as the views give a shadow's radius
// (about twice the blur's standard deviation). The image has the device-pixel ratio `dpr`.
QImage render(const QPainterPath& shape, QSizeF size, const QColor& color, double radius, double dpr);
// Draws `image` at the origin, only the parts inside `region` (a paint event's region): small
// copies stay cheap where one large blend would not.
void drawParts(QPainter& painter, const QImage& image, const QRegion& region);
// The target's pixels per point, as a picture drawn through `painter` should be made: a 2x render
// of a 1x window included.
double pixelRatio(const QPainter& painter);
} // namespace Shadow
