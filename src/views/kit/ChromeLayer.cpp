#include "views/kit/ChromeLayer.h"

#include "views/kit/TransitionEffect.h"

#include <QEvent>
#include <QPainter>
#include <QSet>

namespace {
// The marked widgets. Every avatar frame asks about each widget above it: a set is far cheaper than
// a dynamic property, which QObject looks up among the class's properties by name first.
struct Marks {
    QSet<const QObject*> clips, holds;
};
Marks& marks() {
    static Marks m;
    return m;
}
void mark(QSet<const QObject*>& set, QWidget* w) {
    if (!w || set.contains(w))
        return;
    set.insert(w);
    QObject::connect(w, &QObject::destroyed, [&set](QObject* gone) { set.remove(gone); });
}
bool clipsOverhang(const QWidget* w) {
    return marks().clips.contains(w);
}
bool holdsOverhang(const QWidget* w) {
    return marks().holds.contains(w);
}
} // namespace

ChromeLayer::ChromeLayer(QWidget* target, QMargins room, Stack stack)
    : QWidget(nullptr), target_(target), room_(room), stack_(stack) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!target)
        return;
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    // A layer made before its target has a parent waits, hidden, for one.
    if (QWidget* h = host())
        setParent(h);
    follow();
}

void ChromeLayer::setClipsOverhang(QWidget* viewport) {
    mark(marks().clips, viewport);
}

void ChromeLayer::setHoldsOverhang(QWidget* root) {
    mark(marks().holds, root);
}

QRectF ChromeLayer::shapeRect() const {
    return QRectF(rect()).marginsRemoved(QMarginsF(room_));
}

QWidget* ChromeLayer::host() const {
    if (!target_)
        return nullptr;
    if (stack_ == Stack::Below)
        return target_->parentWidget();
    for (QWidget* w = target_->parentWidget(); w; w = w->parentWidget())
        if (holdsOverhang(w))
            return w;
    QWidget* window = target_->window();
    return window == target_ ? nullptr : window;
}

QList<QWidget*> ChromeLayer::chain() const {
    QList<QWidget*> out;
    const QWidget* h = host();
    for (QWidget* w = target_; w && w != h; w = w->parentWidget())
        out << w;
    return out;
}

void ChromeLayer::watchChain(const QList<QWidget*>& chain) {
    QList<QPointer<QWidget>> kept;
    for (const QPointer<QWidget>& w : std::as_const(watched_)) {
        if (!w)
            continue;
        if (chain.contains(w.data()))
            kept << w;
        else
            w->removeEventFilter(this);
    }
    for (QWidget* w : chain) {
        if (kept.contains(w))
            continue;
        w->installEventFilter(this);
        kept << w;
    }
    watched_ = kept;
}

bool ChromeLayer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        follow();
        break;
    case QEvent::ZOrderChange:
        // Only a layer under its target keeps its place in the stack by it.
        if (watched == target_ && stack_ == Stack::Below)
            follow();
        break;
    case QEvent::Paint:
        // A column puts a moving effect on a member without telling anyone: notice it when the
        // member is drawn with it.
        if (static_cast<QWidget*>(watched)->graphicsEffect())
            watchEffects();
        break;
    default:
        break;
    }
    return false;
}

void ChromeLayer::watchEffects() {
    watchEffects(chain());
}

void ChromeLayer::watchEffects(const QList<QWidget*>& links) {
    QList<QPointer<TransitionEffect>> effects;
    for (QWidget* w : links)
        if (auto* effect = qobject_cast<TransitionEffect*>(w->graphicsEffect()))
            effects << effect;
    if (effects == effects_)
        return;
    for (const QPointer<TransitionEffect>& e : std::as_const(effects_))
        if (e)
            disconnect(e, nullptr, this, nullptr);
    effects_ = effects;
    for (const QPointer<TransitionEffect>& e : std::as_const(effects_)) {
        connect(e, &TransitionEffect::changed, this, qOverload<>(&QWidget::update));
        // A member at rest loses its effect: draw it plainly again.
        connect(e, &QObject::destroyed, this, qOverload<>(&QWidget::update));
    }
    update();
}

void ChromeLayer::follow() {
    if (!target_)
        return;
    QWidget* h = host();
    if (parentWidget() != h)
        setParent(h);
    const QList<QWidget*> links = chain();
    watchChain(links);
    if (!h || !target_->isVisibleTo(h)) {
        hide();
        return;
    }
    const QRect place(target_->mapTo(h, QPoint(0, 0)), target_->size());
    // Scrolled out of a viewport: nothing of it shows, and it need not be drawn.
    for (QWidget* w : links) {
        if (w != target_ && clipsOverhang(w) && !place.intersects(QRect(w->mapTo(h, QPoint(0, 0)), w->size()))) {
            hide();
            return;
        }
    }
    setGeometry(place.marginsAdded(room_));
    if (stack_ == Stack::Below)
        stackUnder(target_);
    else if (!onTop())
        raise();
    show();
    watchEffects();
    followed();
}

bool ChromeLayer::onTop() const {
    // Layers over everything share the top of their host: raising one over another would only
    // repaint it.
    const QObjectList& siblings = parentWidget()->children();
    for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size(); ++i) {
        const auto* layer = qobject_cast<const ChromeLayer*>(siblings.at(i));
        if (siblings.at(i)->isWidgetType() && (!layer || layer->stack_ != Stack::Above))
            return false;
    }
    return true;
}

double ChromeLayer::applyTransition(QPainter& painter) const {
    double opacity = 1.0;
    QWidget* h = parentWidget();
    if (!target_ || !h)
        return opacity;
    const QList<QWidget*> links = chain();
    const_cast<ChromeLayer*>(this)->watchEffects(links);
    const QPoint origin = pos();
    for (QWidget* w : links) {
        if (clipsOverhang(w))
            painter.setClipRect(QRect(w->mapTo(h, QPoint(0, 0)) - origin, w->size()), Qt::IntersectClip);
    }
    // The outermost move first: the painter applies the last transform to the drawing first.
    for (auto it = links.crbegin(); it != links.crend(); ++it) {
        auto* effect = qobject_cast<TransitionEffect*>((*it)->graphicsEffect());
        if (!effect)
            continue;
        const QPointF centre = QRectF(QPointF((*it)->mapTo(h, QPoint(0, 0)) - origin), QSizeF((*it)->size())).center();
        painter.translate(effect->offset());
        painter.translate(centre);
        painter.scale(effect->scale(), effect->scale());
        painter.translate(-centre);
        opacity *= effect->opacity();
    }
    return opacity;
}
