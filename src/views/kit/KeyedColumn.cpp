#include "views/kit/KeyedColumn.h"

#include "views/kit/AnimationClock.h"
#include "views/kit/Motion.h"
#include "views/kit/TransitionEffect.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QSet>
#include <QTimer>

#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <utility>

namespace {
qsizetype memberCount = 0;

// The allocator keeps the pages of freed cards and rows for itself; once members have gone and
// things are quiet, hand them back, so the panel's memory falls when its cards and rows do.
void trimSoon() {
#if defined(__GLIBC__)
    if (!QCoreApplication::instance())
        return;
    static QTimer* timer = [] {
        auto* t = new QTimer;
        t->setSingleShot(true);
        t->setInterval(2000);
        QObject::connect(t, &QTimer::timeout, [] { malloc_trim(0); });
        return t;
    }();
    timer->start();
#endif
}
} // namespace

KeyedColumn::Member::Member() {
    ++memberCount;
}

KeyedColumn::Member::~Member() {
    --memberCount;
    trimSoon();
}

qsizetype KeyedColumn::liveMembers() {
    return memberCount;
}

KeyedColumn::KeyedColumn(QWidget* parent, AnimationClock* clock)
    : QWidget(parent), clock_(clock ? clock : &AnimationClock::shared()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

KeyedColumn::~KeyedColumn() {
    // The widgets and motions are children and go with the column; the members' records are ours.
    qDeleteAll(std::exchange(members_, {}));
}

void KeyedColumn::setSpacing(double spacing) {
    spacing_ = spacing;
    relayout();
}

KeyedColumn::Member* KeyedColumn::find(const QString& key) {
    for (Member* m : std::as_const(members_))
        if (m->key == key)
            return m;
    return nullptr;
}

const KeyedColumn::Member* KeyedColumn::find(const QString& key) const {
    return const_cast<KeyedColumn*>(this)->find(key);
}

QStringList KeyedColumn::keys() const {
    QStringList list;
    for (const Member* m : members_)
        if (!m->leaving)
            list.append(m->key);
    return list;
}

void KeyedColumn::setLazy(Measure measure, Factory make) {
    measure_ = std::move(measure);
    lazyMake_ = std::move(make);
}

void KeyedColumn::setVisibleRange(std::optional<std::pair<double, double>> range) {
    if (range == range_)
        return;
    range_ = range;
    relayout();
}

bool KeyedColumn::inRange(double top, double bottom) const {
    return !range_ || (bottom >= range_->first && top <= range_->second);
}

qsizetype KeyedColumn::builtCount() const {
    qsizetype n = 0;
    for (const Member* m : members_)
        n += m->widget ? 1 : 0;
    return n;
}

bool KeyedColumn::build(Member* m, const Factory& make) {
    m->widget = make ? make(m->key) : nullptr;
    m->unbuilt = false;
    if (!m->widget)
        return false;
    m->widget->setParent(this);
    m->widget->installEventFilter(this);
    m->widget->show();
    return true;
}

QWidget* KeyedColumn::widget(const QString& key) const {
    const Member* m = find(key);
    return m && !m->leaving ? m->widget.data() : nullptr;
}

bool KeyedColumn::isAnimating() const {
    for (const Member* m : members_)
        if (m->leaving || m->presence->isMoving() || m->shift->isMoving())
            return true;
    return false;
}

void KeyedColumn::setKeys(const QStringList& keys, const Factory& make, const QSet<QString>& inPlace) {
    if (keys == this->keys())
        return;
    const bool animate = transition_ != None && isVisible();
    QHash<QString, double> oldY;
    QHash<QString, Member*> byKey;
    for (Member* m : std::as_const(members_)) {
        oldY.insert(m->key, m->y + m->shift->value());
        byKey.insert(m->key, m);
    }

    // New order: the wanted keys, with leaving members kept just after the member they followed.
    QList<Member*> order;
    QSet<const Member*> kept;
    for (const QString& key : keys) {
        if (Member* m = byKey.value(key)) {
            kept.insert(m);
            if (m->leaving) {
                m->leaving = false;
                m->presence->setTarget(1.0);
            }
            order.append(m);
            continue;
        }
        auto* m = new Member;
        m->key = key;
        // Out of sight members wait for the layout to find them within the range.
        if (range_ && measure_ &&
            measure_(key, std::max(0, width() - contentsMargins().left() - contentsMargins().right())))
            m->unbuilt = true;
        else if (!build(m, make)) {
            delete m;
            continue;
        }
        m->presence = new Motion(this, spring_, animate && !inPlace.contains(key) ? 0.0 : 1.0, clock_);
        m->shift = new Motion(this, spring_, 0.0, clock_);
        connect(m->presence, &Motion::changed, this, &KeyedColumn::relayoutSoon);
        connect(m->shift, &Motion::changed, this, &KeyedColumn::relayoutSoon);
        connect(m->presence, &Motion::settled, this, [this, m] { settle(m); });
        m->presence->setTarget(1.0);
        order.append(m);
    }
    for (int i = 0; i < members_.size(); ++i) {
        Member* m = members_[i];
        if (kept.contains(m))
            continue;
        if (!animate) {
            delete m->widget.data();
            delete m->presence;
            delete m->shift;
            delete m;
            continue;
        }
        m->leaving = true;
        m->presence->setTarget(0.0);
        // Keep it after its former predecessor so it leaves from where it was.
        int at = 0;
        for (int j = i - 1; j >= 0; --j) {
            const int pos = int(order.indexOf(members_[j]));
            if (pos >= 0) {
                at = pos + 1;
                break;
            }
        }
        order.insert(at, m);
    }
    members_ = order;
    relayout();
    // Members that changed place start from where they were drawn and spring to their new place; the
    // column is laid out once after all of them, not once per member.
    if (animate) {
        holdLayout_ = true;
        for (Member* m : std::as_const(members_)) {
            if (!oldY.contains(m->key) || m->leaving)
                continue;
            const double delta = oldY.value(m->key) - m->y;
            if (std::abs(delta) > 0.5) {
                m->shift->jumpTo(delta);
                m->shift->setTarget(0.0);
            }
        }
        holdLayout_ = false;
    }
    relayout();
}

void KeyedColumn::settle(Member* member) {
    if (!members_.contains(member))
        return;
    if (member->leaving && member->presence->value() <= 0.0) {
        members_.removeOne(member);
        delete member->widget.data();
        member->presence->deleteLater();
        member->shift->deleteLater();
        delete member;
    } else if (member->widget) {
        member->widget->setGraphicsEffect(nullptr);
    }
    relayout();
}

double KeyedColumn::memberHeight(const Member& member, int width) const {
    if (member.unbuilt)
        return measure_ ? measure_(member.key, width).value_or(0.0) : 0.0;
    if (!member.widget)
        return 0;
    if (member.widget->hasHeightForWidth())
        return member.widget->heightForWidth(width);
    return member.widget->sizeHint().height();
}

double KeyedColumn::targetHeight() const {
    const QMargins m = contentsMargins();
    const int width = std::max(0, this->width() - m.left() - m.right());
    double h = 0;
    int count = 0;
    for (const Member* member : members_) {
        if (member->leaving)
            continue;
        h += memberHeight(*member, width);
        ++count;
    }
    return h + spacing_ * std::max(0, count - 1) + m.top() + m.bottom();
}

void KeyedColumn::relayoutSoon() {
    if (holdLayout_)
        return;
    // Every moving member reports each frame: lay the column out once for all of them.
    clock_->defer(this, [this] { relayout(); });
}

void KeyedColumn::relayout() {
    if (inLayout_)
        return;
    inLayout_ = true;
    const QMargins margins = contentsMargins();
    const int width = std::max(0, this->width() - margins.left() - margins.right());
    double y = margins.top();
    // Where members will stand once every one rests: an entering member takes no room yet, but it
    // is built by where it will show, not by where it starts.
    double rest = margins.top();
    bool first = true;
    for (Member* m : std::as_const(members_)) {
        const double p = std::clamp(m->presence->value(), 0.0, 1.0);
        double h = memberHeight(*m, width);
        if (!m->leaving) {
            rest += first ? 0.0 : spacing_;
            rest += h;
        }
        if (m->unbuilt) {
            const double top = first ? y : y + spacing_ * p;
            if (m->leaving || !inRange(rest - h, rest)) {
                m->y = top;
                y = top + h * p;
                first = false;
                continue;
            }
            // Within reach now: it is built and takes its own height.
            build(m, lazyMake_);
            h = memberHeight(*m, width);
        }
        if (!m->widget)
            continue;
        if (!first)
            y += spacing_ * p;
        m->y = y;
        const double drawnY = y + m->shift->value();
        m->widget->setGeometry(margins.left(), int(std::lround(drawnY)), width, int(std::lround(h)));
        const bool moving = p < 1.0;
        if (moving) {
            auto* effect = qobject_cast<TransitionEffect*>(m->widget->graphicsEffect());
            if (!effect) {
                effect = new TransitionEffect;
                m->widget->setGraphicsEffect(effect);
            }
            const double opacity = transition_.testFlag(Fade) ? p : 1.0;
            const QPointF offset(0, transition_.testFlag(MoveFromTop) ? -(1.0 - p) * h : 0.0);
            const double scale = transition_.testFlag(Scale) ? scaleFrom_ + (1.0 - scaleFrom_) * p : 1.0;
            effect->set(opacity, offset, scale);
        } else if (m->widget->graphicsEffect()) {
            m->widget->setGraphicsEffect(nullptr);
        }
        y += h * p;
        first = false;
    }
    const double total = y + margins.bottom();
    inLayout_ = false;
    if (std::abs(total - height_) > 0.01) {
        height_ = total;
        updateGeometry();
        Q_EMIT heightChanged(height_);
    }
}

QSize KeyedColumn::sizeHint() const {
    int w = 0;
    for (const Member* m : members_)
        if (m->widget)
            w = std::max(w, m->widget->sizeHint().width());
    const QMargins margins = contentsMargins();
    return QSize(w + margins.left() + margins.right(), int(std::ceil(height_)));
}

QSize KeyedColumn::minimumSizeHint() const {
    return QSize(0, int(std::ceil(height_)));
}

int KeyedColumn::heightForWidth(int) const {
    return int(std::ceil(height_));
}

void KeyedColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Members follow the width only. The height is what the column reported; taking it must not lay
    // the column out again, or each report would start another while the springs move on.
    if (event->size().width() != event->oldSize().width())
        relayout();
}

bool KeyedColumn::eventFilter(QObject* watched, QEvent* event) {
    // A member that changes its own height (a row expanding) moves the ones below it.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == this)
        relayout();
    return false;
}
