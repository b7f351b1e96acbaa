#pragma once

#include <QGraphicsEffect>
#include <QPointF>

// Draws a widget moving in or out: at an opacity, shifted by an offset and scaled about its centre.
// KeyedColumn puts one on a member while it moves and removes it once the member rests, so resting
// widgets are painted directly. ChromeLayers of the widget follow it.
class TransitionEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit TransitionEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    double opacity() const { return opacity_; }
    QPointF offset() const { return offset_; }
    double scale() const { return scale_; }
    void set(double opacity, QPointF offset, double scale);

Q_SIGNALS:
    void changed();

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& rect) const override;

private:
    double opacity_ = 1.0;
    QPointF offset_;
    double scale_ = 1.0;
};
