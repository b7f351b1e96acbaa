#pragma once

#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class TransitionEffect;

// A drawing that belongs to a card but reaches beyond it (a shadow, a glow): a sibling widget in the
// card's parent that follows the card's geometry, visibility and stacking, larger than the card by
// `room` on every side, so it takes no place in any layout. It never takes the mouse. When the card
// is moving in or out of a KeyedColumn it is drawn with the card's opacity, offset and scale.
//
// Subclasses paint the card's shape at shapeRect() after applyTransition(painter).
class ChromeLayer : public QWidget {
    Q_OBJECT
public:
    enum class Stack { Below, Above };

    ChromeLayer(QWidget* target, QMargins room, Stack stack);

    QWidget* target() const { return target_; }
    // The card's rectangle in this widget's coordinates.
    QRectF shapeRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Applies the card's transition (if any) to `painter`; returns the opacity to draw at.
    double applyTransition(QPainter& painter) const;
    // Called after the layer followed a new geometry or visibility.
    virtual void followed() {}

private:
    void follow();
    void watchEffect();

    QPointer<QWidget> target_;
    QPointer<TransitionEffect> effect_;
    QMargins room_;
    Stack stack_;
};
