#pragma once

#include <QImage>

#include <functional>

class QPainter;
class QWidget;

// What a widget draws that stays the same from frame to frame (its text above all), drawn once into
// an image at the widget's pixel ratio and copied on every later paint until its key, size or ratio
// changes. Overlapping layers that animate (a card's turning border, a glow) repaint strips of the
// widgets below them many times a second; those paints then copy pixels instead of shaping text.
//
//   cache_.draw(p, this, qHash(text()), [&](QPainter& q) { q.drawText(rect(), text()); });
class PaintCache {
public:
    void draw(QPainter& painter, const QWidget* widget, size_t key, const std::function<void(QPainter&)>& paint);
    void clear() { image_ = QImage(); }
    qsizetype bytes() const { return image_.sizeInBytes(); }

private:
    QImage image_;
    size_t key_ = 0;
};
