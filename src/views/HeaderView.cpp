/*
 * Builds the panel's header: overlapping agent avatars with a "+N" for the rest, two lines of
 * text, a pulsing count of waiting requests, a new-task button, a menu and a chevron. Changes in
 * the store lead to refresh(), which reads the store, fills the child widgets and gives the expand
 * and badge motions their targets. Each step of those motions runs place() again, so positions
 * follow the animated values. Clicks change the store or call the PanelActions callbacks.
 * naturalWidth() and place() use the same spacings and have to be changed together.
 */
#include "views/HeaderView.h"

#include "app/shell/LoginItem.h"
#include "app/shell/ShotMode.h"
#include "icons/IconGlyph.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "views/AgentAvatar.h"
#include "views/AgentLook.h"
#include "views/RollingText.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/Motion.h"
#include "views/kit/Shadow.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"
#include "views/kit/WindowDragHandle.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>
#include <numbers>

#ifndef WISPDECK_VERSION
// Lets the code build when no version is defined. A defined one must be a string literal, since
// the About entry passes it to QStringLiteral.
#define WISPDECK_VERSION ""
#endif

namespace {
constexpr double avatarSize = 24;
// Each avatar starts 15 after the one before, so neighbours overlap by 9.
constexpr double avatarStep = avatarSize - 9;
constexpr double spacing = 10;
constexpr double padLeading = 10;
constexpr double padTrailing = 12;
constexpr double padY = 8;
constexpr double chevronSize = 10;
constexpr double radius = 20;
const Spring collapseSpring{0.5, 0.8};
const QColor systemGrey(142, 142, 147);
// Seconds from 1970 to 1 January 2001, the epoch of the pulses' phase.
constexpr double since2001 = 978307200.0;

QFont moreFont() {
    return Fonts::system(10, QFont::Bold);
}

QFont badgeFont() {
    return Fonts::system(11, QFont::Bold);
}

// Avatars and the badge come and go by scaling about their centres from almost nothing, fading
// with it; the stack follows the order of the agents with the root's spring for it.
const Spring stackSpring{0.45, 0.85};
constexpr double hidden = 0.00001;

// The About submenu's links.
struct Link {
    const char* title;
    const char* url;
};
constexpr Link aboutLinks[] = {
    {"Made by Fernhollow", "https://fernhollow.dev"},
    {"Wispdeck website", "https://fernhollow.dev/wispdeck"},
    {"Source code and issues", "https://fernhollow.dev/wispdeck/source"},
};
} // namespace

// ---- SparkStack ----

SparkStack::SparkStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Matches the avatars to the first four agents by id: known ids keep their view and its running
// motion, new ids get a view, and ids that dropped out are animated away. The order is then stored
// and laid out, so a mere change of order creates and destroys nothing.
void SparkStack::setAgents(const QList<Agent>& agents, double now) {
    QList<QString> order;
    for (qsizetype i = 0; i < std::min<qsizetype>(agents.size(), 4); ++i) {
        const Agent& agent = agents.at(i);
        order << agent.id;
        Avatar& avatar = byId_[agent.id];
        if (!avatar.view) {
            avatar.view = AgentAvatar::make(avatarSize, this);
            // On the first fill avatars start at full size; later arrivals start hidden and grow
            // towards the target set below.
            avatar.presence = new Motion(avatar.view, stackSpring, filled_ ? hidden : 1.0);
            SparkView* view = avatar.view;
            connect(avatar.presence, &Motion::changed, view, [view](double v) { view->setPresence(v); });
            view->setPresence(avatar.presence->value());
            view->show();
        }
        avatar.presence->setTarget(1.0);
        AgentAvatar::set(avatar.view, agent, now);
    }
    // Avatars of agents that left the first four shrink away where they stood, then go.
    for (auto it = byId_.begin(); it != byId_.end();) {
        if (!order.contains(it.key())) {
            // Once out of byId_ the view is no longer positioned by place(), so it shrinks where
            // it stood. If the same agent returns meanwhile, it gets a new view.
            leave(it->view, it->presence);
            it = byId_.erase(it);
        } else {
            ++it;
        }
    }
    // The placeholder stands in only while there are no agents, and it arrives and leaves with the
    // same motion as an avatar.
    if (agents.isEmpty() && !placeholder_.view) {
        placeholder_.view = AgentAvatar::makePlaceholder(avatarSize, systemGrey, this);
        placeholder_.presence = new Motion(placeholder_.view, stackSpring, filled_ ? hidden : 1.0);
        SparkView* view = placeholder_.view;
        connect(placeholder_.presence, &Motion::changed, view, [view](double v) { view->setPresence(v); });
        view->setPresence(placeholder_.presence->value());
        placeholder_.presence->setTarget(1.0);
        view->show();
    } else if (!agents.isEmpty() && placeholder_.view) {
        leave(placeholder_.view, placeholder_.presence);
        placeholder_ = {};
    }
    // Set even when the list was empty, so the first agent to turn up later grows in.
    filled_ = true;
    // Six agents show four avatars and "+2"; four or fewer show no number.
    const QString more = agents.size() > 4 ? QStringLiteral("+") + QString::number(agents.size() - 4) : QString();
    // Only the number of avatars and the "+N" text affect the width, so a change of order needs no
    // new layout from the parent.
    const bool resized = order.size() != order_.size() || more != more_;
    order_ = order;
    more_ = more;
    if (resized)
        updateGeometry();
    place();
    update();
}

void SparkStack::leave(SparkView* view, Motion* presence) {
    if (!view)
        return;
    // Drawn under the avatars that stay.
    view->lower();
    // Connected before the target changes, so a motion that settles at once is not missed.
    connect(presence, &Motion::settled, view, &QObject::deleteLater);
    presence->setTarget(0.0);
    // A motion that is not moving after the new target may have nothing left to signal, so the
    // view is released here. Calling deleteLater() twice does no harm.
    if (!presence->isMoving())
        view->deleteLater();
}

// Lists the views from front to back. Avatars that are still shrinking away are not included.
QList<SparkView*> SparkStack::avatars() const {
    if (placeholder_.view)
        return {placeholder_.view};
    QList<SparkView*> out;
    for (const QString& id : order_)
        out << byId_.value(id).view;
    return out;
}

QSize SparkStack::sizeHint() const {
    // Counts at least one, because the placeholder takes an avatar's room while the order is
    // empty.
    const qsizetype n = std::max<qsizetype>(1, order_.size());
    // Four avatars take 24 + 3 * 15 = 69; a "+N" then adds 3 and the width of its text.
    double w = avatarSize + (n - 1) * avatarStep;
    // "+N" keeps the stack's own spacing of -9 before its leading padding of 12.
    if (!more_.isEmpty())
        w += -9 + 12 + QFontMetricsF(moreFont()).horizontalAdvance(more_);
    return QSize(int(std::ceil(w)), int(avatarSize));
}

void SparkStack::place() {
    if (placeholder_.view)
        placeholder_.view->setGeometry(0, 0, int(avatarSize), int(avatarSize));
    double x = 0;
    for (const QString& id : order_) {
        SparkView* view = byId_.value(id).view;
        view->setGeometry(int(x), 0, int(avatarSize), int(avatarSize));
        x += avatarStep;
    }
    // Later avatars lie under earlier ones, as the first is the most important.
    for (qsizetype i = order_.size() - 1; i >= 0; --i)
        byId_.value(order_.at(i)).view->raise();
}

void SparkStack::paintEvent(QPaintEvent* event) {
    if (more_.isEmpty())
        return;
    // Has to match sizeHint(): after four avatars the text starts at 69 - 9 + 12 = 72.
    const double x = avatarSize + (order_.size() - 1) * avatarStep - 9 + 12;
    const QRectF box(x, 0, width() - x, height());
    // The avatars' frames repaint the stack under them: "+N" is drawn only where asked, and copied
    // from its picture while it stays.
    if (!event->region().intersects(box.toAlignedRect()))
        return;
    QPainter p(this);
    // The text and its position both go into the key, so a change in either gives a different one.
    moreText_.draw(p, this, qHashMulti(0, more_, x), [&](QPainter& q) {
        q.setFont(moreFont());
        q.setPen(TextStyle::secondary());
        // Centred on the line as the text's own box would be, as drawText with AlignVCenter places it.
        const double top = (height() - QFontMetricsF(moreFont()).height()) / 2;
        q.drawText(QRectF(x, top, width() - x, height()), Qt::AlignLeft | Qt::AlignTop, more_);
    });
}

// ---- WaitingBadge ----

WaitingBadge::WaitingBadge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The glow depends on the time alone, so the badge has to be repainted even when nothing about
    // it changes.
    AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
}

void WaitingBadge::setPresence(double presence) {
    if (presence == presence_)
        return;
    presence_ = presence;
    update();
}

void WaitingBadge::setCount(int count) {
    if (count == count_)
        return;
    count_ = count;
    // The pictures contain the digits but are looked up by step, size and pixel ratio. Going from
    // 2 to 3 may leave the size as it was, and the old number would stay on show.
    pictures_.clear();
    setAccessibleName(QString::number(count));
    updateGeometry();
    update();
}

QSize WaitingBadge::faceSize() const {
    const QFontMetricsF fm(badgeFont());
    // From the left: padding 7, symbol 9, gap 4, the digits, padding 7. The drawing code repeats
    // these numbers, and its 27 is their sum without the digits.
    const double w = 7 + 9 + 4 + fm.horizontalAdvance(QString::number(count_)) + 7;
    const double h = 3 + std::max(9.0, fm.height()) + 3;
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize WaitingBadge::sizeHint() const {
    // The glow is painted inside the widget, so the margin goes on all four sides.
    return faceSize() + QSize(2 * glow, 2 * glow);
}

namespace {
// Steps of the glow's pulse the badge is drawn at: fine enough that the breathing reads as smooth.
constexpr int pulseSteps = 20;
} // namespace

// Returns the badge drawn at one step of the pulse, rendering it on first use. The reference
// points into the cache, so it must not be kept across another call, which may clear the pictures.
const QImage& WaitingBadge::picture(int step, double dpr) {
    if (picturesSize_ != size() || picturesDpr_ != dpr) {
        pictures_.clear();
        picturesSize_ = size();
        picturesDpr_ = dpr;
    }
    auto it = pictures_.find(step);
    if (it != pictures_.end())
        return *it;
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Step 0 gives 0 and step 19 gives 1, so both ends of the pulse are reached.
    const double pulse = double(step) / (pulseSteps - 1);
    const QRectF face(QPointF(glow, glow), QSizeF(faceSize()));
    const double r = face.height() / 2;
    // The glow breathes: wider and stronger at the top of the pulse.
    const double reach = 3 + 6 * pulse;
    const double strength = 0.35 + 0.45 * pulse;
    // Filled from the outside in, so the layers add up towards the capsule. At the top of the
    // pulse the ring at 9 has opacity 0.8 * 0.2 * 0.1 = 0.016 and the ring at 1 has 0.144.
    for (int i = int(std::ceil(reach)); i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(face.adjusted(-i, -i, i, i), r + i, r + i);
        p.fillPath(ring, DarkScheme::withOpacity(Palette::attention(), strength * 0.2 * (1.0 - i / (reach + 1))));
    }
    QPainterPath capsule;
    capsule.addRoundedRect(face, r, r);
    p.fillPath(capsule, Palette::attention());
    const QColor ink = DarkScheme::black(0.85);
    Symbols::draw(p, QStringLiteral("hand.raised.fill"), QRectF(face.left() + 7, face.center().y() - 4.5, 9, 9), ink);
    p.setFont(badgeFont());
    p.setPen(ink);
    p.drawText(QRectF(face.left() + 7 + 9 + 4, face.top(), face.width() - 27, face.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QString::number(count_));
    p.end();
    return *pictures_.insert(step, image);
}

void WaitingBadge::paintEvent(QPaintEvent* event) {
    if (presence_ < 0.001)
        return;
    QPainter p(this);
    const double t = AnimationClock::shared().now() - since2001;
    // Moves the sine from -1..1 to 0..1. With 4 radians a second, one breath lasts about 1.57
    // seconds.
    const double pulse = (std::sin(4 * t) + 1) / 2;
    // Rounds the pulse to one of 20 steps, 0 to 19, so a full breath needs at most 20 pictures for
    // a given count, size and pixel ratio.
    const QImage& image = picture(int(std::lround(pulse * (pulseSteps - 1))), GlyphCache::resolution(p));
    // The exact comparison is meant for a badge at rest; any other value, including a spring's
    // overshoot, takes the scaled path.
    if (presence_ == 1.0) {
        // Copied under one rectangle at a time, so no copy fans out to the painter's threads.
        Shadow::drawParts(p, image, event->region());
        return;
    }
    // Coming and going: scaled about its centre and faded with it.
    const QPointF centre = QRectF(QPointF(glow, glow), QSizeF(faceSize())).center();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // An overshoot above 1 enlarges the badge for a moment, but the opacity stops at 1.
    p.setOpacity(std::min(presence_, 1.0));
    p.translate(centre);
    p.scale(presence_, presence_);
    p.translate(-centre);
    p.drawImage(QPointF(0, 0), image);
}

// ---- NewTaskButton ----

NewTaskButton::NewTaskButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
    setToolTip(QStringLiteral("Start a new task"));
    setAccessibleName(QStringLiteral("Start a new task"));
}

void NewTaskButton::setComposing(bool composing) {
    if (composing == composing_)
        return;
    composing_ = composing;
    update();
}

// Only the disc takes clicks, not the square's corners: the point (0, 0) is about 15.6 from the
// centre at (11, 11), beyond the radius of 11.
bool NewTaskButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= 11;
}

void NewTaskButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DarkScheme::white(composing_ ? 0.06 : 0.10));
    p.drawEllipse(QRectF(rect()));
    const QRectF symbol(QRectF(rect()).center() - QPointF(5, 5), QSizeF(10, 10));
    Symbols::draw(p, composing_ ? QStringLiteral("xmark") : QStringLiteral("plus"), symbol,
                  composing_ ? TextStyle::secondary() : Palette::brand());
}

// ---- MoreMenu ----

MoreMenu::MoreMenu(AgentStore* store, PanelActions actions, QWidget* parent)
    : QToolButton(parent), store_(store), actions_(std::move(actions)), menu_(new QMenu(this)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
    setAccessibleName(QStringLiteral("More"));
    setToolTip(QStringLiteral("More"));
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    // Rebuilt each time it is about to open, so the hooks entry and the login tick show the state
    // of that moment.
    connect(menu_, &QMenu::aboutToShow, this, &MoreMenu::rebuild);
}

QMenu* MoreMenu::rebuild() {
    menu_->clear();
    const bool installed = store_ && store_->hooksInstalled();
    QAction* hooks = menu_->addAction(installed ? QStringLiteral("Remove Claude Code hooks")
                                                : QStringLiteral("Install Claude Code hooks"));
    // The state is captured by value, so the entry does what its label said even if the hooks
    // change while the menu is open.
    connect(hooks, &QAction::triggered, this, [this, installed] {
        const auto& action = installed ? actions_.uninstallHooks : actions_.installHooks;
        // A callback may be unset, and calling an empty std::function would throw.
        if (action)
            action();
    });
    connect(menu_->addAction(QStringLiteral("Change icons…")), &QAction::triggered, this, [this] {
        if (!store_)
            return;
        store_->setCollapsed(false);
        store_->setPickingIcons(true);
    });

    QMenu* about = menu_->addMenu(QStringLiteral("About Wispdeck"));
    QAction* version = about->addAction(QStringLiteral("Wispdeck ") + QStringLiteral(WISPDECK_VERSION));
    version->setEnabled(false);
    about->addSeparator();
    for (const Link& link : aboutLinks) {
        const QUrl url(QString::fromLatin1(link.url));
        connect(about->addAction(QString::fromLatin1(link.title)), &QAction::triggered, this, [url] {
            if (url.isValid())
                QDesktopServices::openUrl(url);
        });
    }

    QAction* login = menu_->addAction(QStringLiteral("Open at login"));
    login->setCheckable(true);
    // Read back from LoginItem on each rebuild, so after a switch that did not take effect the
    // tick returns to the real state at the next opening.
    login->setChecked(LoginItem::isEnabled());
    connect(login, &QAction::triggered, this, [this](bool on) {
        // A returned message is put up as a notice in the panel, as the menu has closed by then.
        if (const std::optional<QString> message = LoginItem::set(on); message && store_)
            store_->showNotice(*message, 6);
    });
    connect(menu_->addAction(QStringLiteral("Hide panel")), &QAction::triggered, this, [this] {
        if (actions_.hide)
            actions_.hide();
    });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Quit Wispdeck")), &QAction::triggered, this, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    return menu_;
}

void MoreMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::draw(p, QStringLiteral("ellipsis"), QRectF(QRectF(rect()).center() - QPointF(6, 6), QSizeF(12, 12)),
                  TextStyle::secondary());
}

// ---- HeaderView ----

HeaderView::HeaderView(AgentStore* store, PanelActions actions, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)), stack_(new SparkStack(this)),
      title_(new TextView(this)), subtitle_(new RollingText(Spring{0.4, 0.825}, this)), badge_(new WaitingBadge(this)),
      newTask_(new NewTaskButton(this)), expand_(new Motion(this, collapseSpring, store->collapsed() ? 0.0 : 1.0)),
      badgePresence_(new Motion(this, Spring{0.45, 0.72}, 0.0)) {
    // The store must not be null: the initialisers above already read its collapsed state, so the
    // header starts at its final width without a motion.
    setObjectName(QStringLiteral("HeaderView"));
    title_->setFont(Fonts::system(12.5, QFont::DemiBold));
    subtitle_->setFont(Fonts::digits(11, QFont::Medium));
    subtitle_->setColor(TextStyle::secondary());
    badge_->hide();
    new GlassBackground(this, radius);

    if (!ShotMode::on()) {
        drag_ = new WindowDragHandle(
            [this] {
                if (actions_.toggle)
                    actions_.toggle();
            },
            [this] {
                if (actions_.dragEnded)
                    actions_.dragEnded();
            },
            this);
        drag_->setAccessibleName(QStringLiteral("Show or hide the panel"));
        more_ = new MoreMenu(store, actions_, this);
    } else {
        // Keeps the menu button's box in screenshot mode. One of more_ and menuPlaceholder_
        // therefore exists, which place() relies on.
        menuPlaceholder_ = new QWidget(this);
        menuPlaceholder_->setFixedSize(22, 22);
    }
    connect(newTask_, &QAbstractButton::clicked, this, [this] {
        if (store_)
            store_->setComposing(!store_->composing());
    });
    // The width depends on this value, so each step asks for a new layout, moves the children and
    // turns the chevron.
    connect(expand_, &Motion::changed, this, [this] {
        updateGeometry();
        place();
        update();
    });
    connect(badgePresence_, &Motion::changed, this, [this](double v) {
        // The spring may swing below 0, which would mirror the badge. Values above 1 pass through
        // for the overshoot.
        badge_->setPresence(std::max(v, 0.0));
        place();
    });
    connect(badgePresence_, &Motion::settled, this, [this] {
        // Hidden only once it has shrunk. The count is read again because a new request may have
        // come in meanwhile.
        if (store_ && store_->waitingCount() == 0)
            badge_->hide();
        updateGeometry();
        place();
    });

    // The braced list needs one common type, so a signal with other parameters has to get a
    // connect of its own.
    for (auto signal : {&AgentStore::agentsChanged, &AgentStore::requestsChanged, &AgentStore::collapsedChanged,
                        &AgentStore::composingChanged, &AgentStore::usageChanged})
        connect(store, signal, this, [this] { refreshes_.request(); });
    refresh();
}

QString HeaderView::title() const {
    return title_->text();
}

QString HeaderView::subtitle() const {
    return subtitle_->text();
}

// Copies the store's present state into the children. If the store is gone, the header keeps what
// it last showed.
void HeaderView::refresh() {
    if (!store_)
        return;
    const double now = Clock::now();
    const QList<Agent> sorted = store_->sortedAgents();
    stack_->setAgents(sorted, now);
    title_->setText(AgentLook::headerTitle(store_->agents().size()));
    const qint64 total = store_->totalTokens();
    subtitle_->setText(AgentLook::headerSubtitle(total, store_->usage(), store_->collapsed()), double(total));
    const int waiting = store_->waitingCount();
    // At zero the count is left alone, so the badge keeps its last number while it shrinks away.
    if (waiting > 0) {
        badge_->setCount(waiting);
        badge_->show();
    }
    // What the header finds when it is made is there at once; later changes come and go.
    if (refreshed_)
        badgePresence_->setTarget(waiting > 0 ? 1.0 : 0.0);
    else
        badgePresence_->jumpTo(waiting > 0 ? 1.0 : 0.0);
    refreshed_ = true;
    newTask_->setComposing(store_->composing());
    expand_->setTarget(store_->collapsed() ? 0.0 : 1.0);
    const bool expanded = !store_->collapsed();
    newTask_->setVisible(expanded);
    if (more_)
        more_->setVisible(expanded);
    if (menuPlaceholder_)
        menuPlaceholder_->setVisible(expanded);
    // The texts, the count and the stack may all have new sizes. place() runs as well, since a
    // size hint that stays the same brings no resize.
    updateGeometry();
    place();
    update();
}

// The buttons' 22 and the badge's face count even while hidden, so the height does not jump when
// they appear.
double HeaderView::contentHeight() const {
    const double titles = title_->sizeHint().height() + 1 + subtitle_->sizeHint().height();
    return std::max({avatarSize, titles, 22.0, double(badge_->faceSize().height())});
}

double HeaderView::naturalWidth() const {
    // The badge's share of the width grows with its presence: a face 40 wide at 0.5 adds 20, plus
    // the spacing of 10, which comes in full as soon as the presence is above 0.
    const double badge = badge_->faceSize().width() * std::clamp(badgePresence_->value(), 0.0, 1.0);
    const double titles = std::max(title_->sizeHint().width(), subtitle_->sizeHint().width());
    double w = padLeading + stack_->sizeHint().width() + spacing + titles;
    if (badge > 0)
        w += spacing + badge;
    return w + spacing + chevronSize + padTrailing;
}

QSize HeaderView::sizeHint() const {
    // Collapsed it is as wide as its content; expanded the column's width, the spring between.
    const double e = std::clamp(expand_->value(), 0.0, 1.2);
    const double collapsed = naturalWidth();
    const double w = collapsed + (std::max(expandedWidth, collapsed) - collapsed) * e;
    return QSize(int(std::ceil(w)), int(std::ceil(contentHeight() + 2 * padY)));
}

// Positions the children from their size hints and the two motions' current values, so it has to
// run after a change to any of these.
void HeaderView::place() {
    const double h = height();
    const double mid = h / 2;
    double x = padLeading;
    const QSize stackSize = stack_->sizeHint();
    stack_->setGeometry(int(x), int(std::round(mid - stackSize.height() / 2.0)), stackSize.width(), stackSize.height());
    x += stackSize.width() + spacing;
    const int titleW = std::max(title_->sizeHint().width(), subtitle_->sizeHint().width());
    const int titleH = title_->sizeHint().height();
    const int subH = subtitle_->sizeHint().height();
    // The two lines and the 1 between them are centred as one block.
    const double top = mid - (titleH + 1 + subH) / 2.0;
    title_->setGeometry(int(x), int(std::round(top)), titleW + 1, titleH);
    subtitle_->setGeometry(int(x), int(std::round(top)) + titleH + 1, subtitle_->sizeHint().width() + 1, subH);
    x += titleW + spacing;
    // Held to 0..1, so the badge's overshoot does not shift its slot.
    const double presence = std::clamp(badgePresence_->value(), 0.0, 1.0);
    const QSize face = badge_->faceSize();
    const QSize badgeSize = badge_->sizeHint();
    // The badge scales in about its centre: its slot grows with it.
    const double bx = x + face.width() * presence / 2 - badgeSize.width() / 2.0;
    badge_->setGeometry(int(std::round(bx)), int(std::round(mid - badgeSize.height() / 2.0)), badgeSize.width(),
                        badgeSize.height());
    // Buttons sit over the box reserved left of the chevron, 30 in from the trailing edge.
    const int right = width() - 30;
    // Half of the buttons' height of 22.
    const int by = int(std::round(mid - 11));
    QWidget* menu = more_ ? static_cast<QWidget*>(more_) : menuPlaceholder_;
    // The chevron's box begins 22 from the trailing edge, which leaves 8 between it and the menu.
    // In a header 300 wide the menu sits at 248 and the new-task button at 224.
    menu->setGeometry(right - 22, by, 22, 22);
    newTask_->setGeometry(right - 22 - 2 - 22, by, 22, 22);
    // The handle lies over everything but the two buttons, so a press anywhere else clicks or drags.
    if (drag_) {
        drag_->setGeometry(rect());
        drag_->raise();
    }
    // Raised after the handle; in the other order the handle would cover the buttons and take
    // their clicks.
    newTask_->raise();
    menu->raise();
}

void HeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void HeaderView::paintEvent(QPaintEvent* event) {
    const QPointF c(width() - padTrailing - chevronSize / 2, height() / 2.0);
    // The avatars' and the badge's frames repaint the pill under them: draw only what they reach.
    // Its 10-point box and the edge's antialiasing; turning, its corners reach out to 5√2.
    const double e = expand_->value();
    // At rest the reach is 5 + 1 = 6, while turning about 8.1. A smaller reach would skip frames
    // that touch only the chevron's corners.
    const double reach = (e == 0.0 || e == 1.0 ? 5 : 5 * std::numbers::sqrt2) + 1;
    const QRect chevron = QRectF(c - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect();
    // Asks isHidden(), which reports an explicit hide only, so the dots are also drawn when the
    // header is rendered without being on screen.
    const bool placeholder = menuPlaceholder_ && !menuPlaceholder_->isHidden();
    if (!event->region().intersects(chevron) &&
        !(placeholder && event->region().intersects(menuPlaceholder_->geometry())))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The chevron points down collapsed and turns to point up as the panel opens.
    p.save();
    p.translate(c);
    // Collapsed is 0 degrees, halfway 90 and open 180; an overshoot to 1.05 turns it to 189 before
    // it swings back.
    p.rotate(180 * e);
    p.translate(-c);
    Symbols::draw(p, QStringLiteral("chevron.down"), QRectF(c - QPointF(5, 5), QSizeF(10, 10)), TextStyle::secondary());
    p.restore();
    if (placeholder)
        Symbols::draw(p, QStringLiteral("ellipsis"),
                      QRectF(QRectF(menuPlaceholder_->geometry()).center() - QPointF(6, 6), QSizeF(12, 12)),
                      TextStyle::secondary());
}
