/*
 * Keeps a drawing layer aligned with a card it is not a child of. Events filtered from the card
 * lead to follow(), which copies its parent, geometry, stacking and visibility; painting goes
 * through applyTransition(), which adds the card's running transition.
 */
#include "views/ChromeLayer.h"

#include "views/TransitionEffect.h"

#include <QEvent>
#include <QPainter>

ChromeLayer::ChromeLayer(QWidget* target, QMargins room, Stack stack)
    : QWidget(target ? target->parentWidget() : nullptr), target_(target), room_(room), stack_(stack) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!target)
        return;
    // A layer made before its card has a parent waits, hidden, for one.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    // The layer belongs to the card's parent, so it needs the signal above to go when the card
    // does.
    target->installEventFilter(this);
    follow();
}

QRectF ChromeLayer::shapeRect() const {
    return QRectF(rect()).marginsRemoved(QMarginsF(room_));
}

bool ChromeLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return false;
}

// The card's effect can be replaced at any time, so it is looked up again on each paint and the
// old one disconnected.
void ChromeLayer::watchEffect() {
    auto* effect = target_ ? qobject_cast<TransitionEffect*>(target_->graphicsEffect()) : nullptr;
    if (effect == effect_)
        return;
    if (effect_)
        disconnect(effect_, nullptr, this, nullptr);
    effect_ = effect;
    if (effect_)
        connect(effect_, &TransitionEffect::changed, this, qOverload<>(&QWidget::update));
}

void ChromeLayer::follow() {
    if (!target_)
        return;
    QWidget* parent = target_->parentWidget();
    if (parentWidget() != parent) {
        setParent(parent);
    }
    // isHidden() tests for an explicit hide, so a card whose parent is not shown yet still counts
    // as shown.
    if (!parent || target_->isHidden()) {
        hide();
        return;
    }
    setGeometry(target_->geometry().marginsAdded(room_));
    if (stack_ == Stack::Below)
        stackUnder(target_);
    else
        raise();
    // Needed after setParent() too, which hides the widget.
    show();
    followed();
}

double ChromeLayer::applyTransition(QPainter& painter) const {
    auto* effect = target_ ? qobject_cast<TransitionEffect*>(target_->graphicsEffect()) : nullptr;
    const_cast<ChromeLayer*>(this)->watchEffect();
    if (!effect)
        return 1.0;
    const QPointF centre = shapeRect().center();
    painter.translate(effect->offset());
    // Moving to the centre and back makes the card scale about its middle, not its corner.
    painter.translate(centre);
    painter.scale(effect->scale(), effect->scale());
    painter.translate(-centre);
    return effect->opacity();
}
