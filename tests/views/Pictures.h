#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

// `widget` and its children drawn at `dpr`, through a painter: render() onto the image itself would
// draw at 1x whatever the image's ratio.
inline QImage pictureOf(QWidget* widget, double dpr) {
    QImage image(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
