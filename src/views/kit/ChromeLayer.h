#pragma once

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class TransitionEffect;

// A drawing that belongs to a widget but reaches beyond it (a shadow, a glow, a badge, confetti),
// larger than its target by `room` on every side, so it takes no place in any layout. It never takes
// the mouse and follows the target's place, visibility and moves in and out of a KeyedColumn
// (opacity, offset and scale of the target and of every ancestor on the way).
//
// Below: a sibling in the target's parent, stacked just under it (a card's plate and shadow; the
// parent leaves room for it). Above: drawn over everything in the nearest ancestor marked with
// setHoldsOverhang (the panel's root), else in the target's window, so nothing between them clips
// it; only that ancestor's edge and an ancestor marked with setClipsOverhang (a scrolling
// viewport) cut it.
//
// Subclasses paint the target's shape at shapeRect() after applyTransition(painter).
class ChromeLayer : public QWidget {
    Q_OBJECT
public:
    enum class Stack { Below, Above };

    ChromeLayer(QWidget* target, QMargins room, Stack stack);

    QWidget* target() const { return target_; }
    // The target's rectangle in this widget's coordinates.
    QRectF shapeRect() const;

    // Overhang of the widgets inside `viewport` is cut at its edges (it scrolls its content).
    static void setClipsOverhang(QWidget* viewport);
    // Overhang of the widgets inside `root` is drawn in `root`, over all of it.
    static void setHoldsOverhang(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Clips to the viewports the target lies in and applies the moves in and out (if any) to
    // `painter`; returns the opacity to draw at.
    double applyTransition(QPainter& painter) const;
    // Called after the layer followed a new geometry or visibility.
    virtual void followed() {}

private:
    void follow();
    QWidget* host() const;
    // Nothing but other layers over everything lies above this one in its host.
    bool onTop() const;
    // The widgets from the target up to (not including) the host.
    QList<QWidget*> chain() const;
    void watchChain(const QList<QWidget*>& chain);
    void watchEffects();
    void watchEffects(const QList<QWidget*>& links);

    QPointer<QWidget> target_;
    QList<QPointer<QWidget>> watched_;
    QList<QPointer<TransitionEffect>> effects_;
    QMargins room_;
    Stack stack_;
};
