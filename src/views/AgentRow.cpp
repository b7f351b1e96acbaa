/*
 * Shows one agent as a card: a clickable header line, with the plan, the reply box or the token
 * breakdown stacked under it in a keyed column. New values arrive through set() and the pointer
 * through setHovered(), and both end in refresh(), which asks AgentLook what shows, passes it to
 * the pieces and lays them out. Clicks leave through actions_; the row does not change its agent
 * itself but waits for the next set(). Two motions, for hover and expansion, drive the look of the
 * card's plate, which paintEvent() draws from a picture shared between rows.
 */
#include "views/AgentRow.h"

#include "model/Palette.h"
#include "platform/Clock.h"
#include "views/AgentAvatar.h"
#include "views/AgentRowPieces.h"
#include "views/PanelSlots.h"
#include "views/PlanViews.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/KeyedColumn.h"
#include "views/kit/Motion.h"
#include "views/kit/Shadow.h"
#include "views/kit/SharedImages.h"
#include "views/kit/TextView.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {
constexpr double avatarSize = 30;
constexpr double lineSpacing = 11;
constexpr double spacerMin = 6;
constexpr double columnSpacing = 2;
constexpr double cardPadding = 10;
constexpr double cardRadius = 13;
constexpr double partSpacing = 8;
const Spring expandSpring{0.4, 0.82};
const Spring hoverSpring{0.35, 0.8};

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}
} // namespace

// ---- AgentHeaderLine ----

AgentHeaderLine::AgentHeaderLine(QWidget* parent)
    : QAbstractButton(parent), avatar_(AgentAvatar::make(avatarSize, this)), name_(new TextView(this)),
      status_(new StatusLine(this)), dots_(new StepDots(this)), host_(new HostLine(this)),
      pause_(new PauseButton(this)), tokens_(new TokenColumn(this)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    name_->setFont(Fonts::system(13, QFont::DemiBold));
    name_->setMaxLines(3);
    pause_->setPresent(false);
    pause_->hide();
}

// Texts and visibility are set before place(), because layoutFor() reads the pieces' size hints
// and which of them show.
void AgentHeaderLine::set(const Agent& agent, double share, const AgentLook::RowParts& parts, double now) {
    const QColor c = Palette::color(agent.colorIndex);
    AgentAvatar::set(avatar_, agent, now);
    setAccessibleName(agent.name());
    name_->setText(agent.name());
    name_->setToolTip(agent.name());
    // A paused agent is drawn as idle whatever its status, while the text still says that it is
    // paused.
    status_->set(agent.paused ? AgentStatus::idle : agent.status, c, AgentLook::stepBadgeText(agent),
                 AgentLook::statusText(agent));
    dots_->setPlan(agent.plan, c);
    dots_->setVisible(parts.stepDots);
    host_->set(parts.hostLabel ? std::optional<Host>(agent.host()) : std::nullopt,
               parts.modelChip ? agent.shortModel() : std::nullopt, c);
    host_->setVisible(parts.hostLine);
    pause_->setState(agent.paused, c);
    pause_->setPresent(parts.pause);
    tokens_->set(AgentLook::tokenText(agent), agent.tokens.total(), share, c,
                 parts.lastHour ? std::optional<QString>(AgentLook::lastHourText(agent.lastHour)) : std::nullopt);
    // A new name may wrap to another number of lines, so the parent has to ask for the height
    // again.
    updateGeometry();
    place();
}

// Works out the rectangles without moving anything, so heightForWidth() and place() cannot
// disagree. It goes from right to left: the tokens take their own width, then the pause button,
// and the name gets what remains. At a width of 300 with tokens 60 wide and no pause button, the
// name starts at 41 and gets 240 - 11 - 6 - 11 - 41 = 171.
AgentHeaderLine::Geometry AgentHeaderLine::layoutFor(double width) const {
    Geometry g;
    const QSize tokenSize = tokens_->sizeHint();
    const double tokenX = width - tokenSize.width();
    double rightEdge = tokenX;
    const bool pause = pause_->isPresent();
    QRectF pauseFace;
    if (pause) {
        // Laid out by the button's visible face; its margin is added at the end and reaches into
        // the spacing without pushing the name aside.
        pauseFace = QRectF(tokenX - lineSpacing - pause_->face(), 0, pause_->face(), pause_->face());
        rightEdge = pauseFace.left();
    }
    // The spacer between the name and what follows is a member of the line, so the spacing counts twice.
    const double nameX = avatarSize + lineSpacing;
    // The floor of 20 keeps the name from being measured at a zero or negative width in a very
    // narrow row.
    const double nameW = std::max(20.0, rightEdge - lineSpacing - spacerMin - lineSpacing - nameX);
    const double nameH = name_->heightForWidth(int(nameW));
    const double statusH = status_->sizeHint().height();
    double columnH = nameH + columnSpacing + statusH;
    // isVisibleTo() also answers for a row that is itself hidden, such as the one the list
    // measures with. With isVisible() the dots and the host line would count as absent there and
    // the height would come out too small.
    const double dotsH = dots_->isVisibleTo(this) ? dots_->sizeHint().height() : 0;
    const double hostH = host_->isVisibleTo(this) ? host_->sizeHint().height() : 0;
    if (dotsH > 0)
        columnH += columnSpacing + dotsH;
    if (hostH > 0)
        columnH += columnSpacing + hostH;
    // The tallest of the avatar, the text column, the tokens and the pause button decides; each is
    // then centred in that height.
    g.height = std::ceil(std::max({avatarSize, columnH, double(tokenSize.height()), pause ? pause_->face() : 0.0}));
    g.avatar = QRectF(0, (g.height - avatarSize) / 2, avatarSize, avatarSize);
    double y = (g.height - columnH) / 2;
    g.name = QRectF(nameX, y, nameW, nameH);
    y += nameH + columnSpacing;
    // Starts further left by the glow's room and is wider by the same amount, so the text lines up
    // with the name and the right edge stays where it was.
    g.status = QRectF(nameX - StatusLine::glowInset, y, nameW + StatusLine::glowInset, statusH);
    y += statusH;
    if (dotsH > 0) {
        y += columnSpacing;
        g.dots = QRectF(nameX, y, dots_->sizeHint().width(), dotsH);
        y += dotsH;
    }
    if (hostH > 0) {
        y += columnSpacing;
        g.host = QRectF(nameX, y, nameW, hostH);
    }
    g.tokens = QRectF(tokenX, (g.height - tokenSize.height()) / 2, tokenSize.width(), tokenSize.height());
    if (pause)
        g.pause = pauseFace.translated(0, (g.height - pause_->face()) / 2)
                      .adjusted(-pause_->margin(), -pause_->margin(), pause_->margin(), pause_->margin());
    return g;
}

int AgentHeaderLine::heightForWidth(int width) const {
    return int(layoutFor(width).height);
}

QSize AgentHeaderLine::sizeHint() const {
    return QSize(300, heightForWidth(300));
}

void AgentHeaderLine::place() {
    const Geometry g = layoutFor(width());
    avatar_->setGeometry(g.avatar.toAlignedRect());
    name_->setGeometry(g.name.toRect());
    status_->setGeometry(g.status.toRect());
    // A piece that does not show has an empty rectangle and stays where it was.
    if (!g.dots.isEmpty())
        dots_->setGeometry(g.dots.toRect());
    if (!g.host.isEmpty())
        host_->setGeometry(g.host.toRect());
    if (!g.pause.isEmpty())
        pause_->setGeometry(g.pause.toRect());
    tokens_->setGeometry(g.tokens.toRect());
    // Drawn above its neighbours.
    avatar_->raise();
}

void AgentHeaderLine::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    place();
}

void AgentHeaderLine::paintEvent(QPaintEvent*) {
    // The line has no look of its own; its parts draw themselves.
}

// ---- AgentRow ----

namespace {
const QString lineKey = QStringLiteral("line");
const QString planKey = QStringLiteral("plan");
const QString replyKey = QStringLiteral("reply");
const QString breakdownKey = QStringLiteral("breakdown");
} // namespace

// The header starts without a parent and goes to the column through makePart(). The expansion
// motion starts at its end value, so a row built open does not animate open. The refresh() at the
// end fills the pieces for the first time.
AgentRow::AgentRow(const Agent& agent, double share, bool expanded, AgentRowActions actions, QWidget* parent)
    : QWidget(parent), agent_(agent), share_(share), expanded_(expanded), actions_(std::move(actions)),
      header_(new AgentHeaderLine), pin_(new PinButton(this)), dismiss_(new DismissButton(this)),
      parts_(new KeyedColumn(this)), hoverMotion_(new Motion(this, hoverSpring, 0.0)),
      expandMotion_(new Motion(this, expandSpring, expanded ? 1.0 : 0.0)) {
    setObjectName(QStringLiteral("AgentRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    parts_->setSpacing(partSpacing);
    parts_->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop);
    pin_->setPresent(false);
    pin_->hide();
    dismiss_->setPresent(false);
    dismiss_->hide();

    // The handlers look at actions_ at the click, so actions set after construction work too, and
    // an empty one is skipped.
    connect(header_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onToggle)
            actions_.onToggle();
    });
    connect(pin_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onPin)
            actions_.onPin();
    });
    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onDismiss)
            actions_.onDismiss();
    });
    connect(header_->pauseButton(), &QAbstractButton::clicked, this, [this] {
        if (actions_.onPause)
            actions_.onPause();
    });
    // The row's own height is made of the column's, so a change has to reach the parent's layout
    // as well as the pieces.
    connect(parts_, &KeyedColumn::heightChanged, this, [this] {
        updateGeometry();
        place();
    });
    connect(hoverMotion_, &Motion::changed, this, qOverload<>(&QWidget::update));
    connect(expandMotion_, &Motion::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

PauseButton* AgentRow::pauseButton() const {
    return header_->pauseButton();
}

QWidget* AgentRow::replyBox() const {
    return parts_->widget(replyKey);
}

TokenBreakdown* AgentRow::breakdown() const {
    return parts_->widgetAs<TokenBreakdown>(breakdownKey);
}

PlanList* AgentRow::planList() const {
    return parts_->widgetAs<PlanList>(planKey);
}

void AgentRow::set(const Agent& agent, double share, bool expanded) {
    // The list calls this for each built row on every refresh; a row with nothing new stops here
    // and skips the layout.
    if (agent == agent_ && share == share_ && expanded == expanded_)
        return;
    const bool opening = expanded != expanded_;
    agent_ = agent;
    share_ = share;
    expanded_ = expanded;
    if (opening)
        parts_->setSpring(expandSpring);
    refresh();
}

void AgentRow::setHovered(bool hover) {
    if (hover == hover_)
        return;
    hover_ = hover;
    // The motion brightens the plate; the column's spring below moves the breakdown in and out.
    hoverMotion_->setTarget(hover ? 1.0 : 0.0);
    parts_->setSpring(hoverSpring);
    refresh();
}

// Gives the column the widget for a key. The line is the one header_ made in the constructor; the
// other parts are made anew at each call, with the agent's values of that moment.
QWidget* AgentRow::makePart(const QString& key) {
    const QColor c = Palette::color(agent_.colorIndex);
    if (key == lineKey)
        return header_;
    if (key == planKey) {
        auto* plan = new PlanList;
        plan->setPlan(agent_.plan, c);
        return plan;
    }
    if (key == breakdownKey) {
        auto* breakdown = new TokenBreakdown;
        breakdown->set(agent_.tokens, c);
        return breakdown;
    }
    if (key == replyKey)
        return PanelSlots::makeReplyBox({agent_, c, actions_.onOpen, actions_.onSend, actions_.onSent}, nullptr);
    return nullptr;
}

// Brings every piece in line with agent_, share_, hover_ and expanded_. It may run as often as
// needed, since it sets states and does not toggle them.
void AgentRow::refresh() {
    const double now = Clock::now();
    const AgentLook::RowParts parts = AgentLook::rowParts(agent_, hover_, expanded_);
    const QColor c = Palette::color(agent_.colorIndex);
    setToolTip(AgentLook::rowTooltip(agent_));
    header_->set(agent_, share_, parts, now);
    pin_->setPinned(agent_.pinned());
    pin_->setPresent(parts.pin);
    dismiss_->setPresent(parts.dismiss);
    expandMotion_->setTarget(expanded_ ? 1.0 : 0.0);

    // The order here is the order from top to bottom. The reply box and the breakdown exclude each
    // other.
    QStringList keys{lineKey};
    if (parts.planList)
        keys << planKey;
    if (parts.replyBox)
        keys << replyKey;
    else if (parts.breakdown)
        keys << breakdownKey;
    parts_->setKeys(keys, [this](const QString& key) { return makePart(key); });
    // Parts that were there already are not made again, so they get the new values here.
    if (PlanList* plan = planList())
        plan->setPlan(agent_.plan, c);
    if (TokenBreakdown* b = breakdown())
        b->set(agent_.tokens, c);
    if (QWidget* box = replyBox())
        PanelSlots::updateReplyBox(box, agent_, c);

    // An idle avatar that celebrated rests 6 s later; draw it again then (one timer, however often
    // the row changes meanwhile).
    if (agent_.status == AgentStatus::idle && agent_.celebrateAt && now - *agent_.celebrateAt <= 6.0) {
        if (!restTimer_) {
            restTimer_ = new QTimer(this);
            restTimer_->setSingleShot(true);
            connect(restTimer_, &QTimer::timeout, this, [this] {
                // Reads the members when it fires, so it draws the agent as it is then and not as
                // it was when the timer started.
                header_->set(agent_, share_, AgentLook::rowParts(agent_, hover_, expanded_), Clock::now());
            });
        }
        // An agent that celebrated 2 s ago gives 4000 ms, and 20 more put the redraw just past the
        // limit. start() on a running timer begins again with the new time.
        restTimer_->start(int(std::ceil((*agent_.celebrateAt + 6.0 - now) * 1000)) + 20);
    }
    updateGeometry();
    place();
}

// The overhang counts at the top but not at the bottom, where no button sticks out. The inner
// width must be worked out as in place(), or the parts would be laid out at another width than
// they were measured for.
int AgentRow::heightForWidth(int width) const {
    const int inner = int(width - 2 * overhang - 2 * cardPadding);
    return int(std::ceil(overhang + cardPadding + parts_->heightForWidth(inner) + cardPadding));
}

QSize AgentRow::sizeHint() const {
    return QSize(332, heightForWidth(332));
}

void AgentRow::place() {
    const int inner = int(width() - 2 * overhang - 2 * cardPadding);
    parts_->setGeometry(int(overhang + cardPadding), int(overhang + cardPadding), inner, parts_->heightForWidth(inner));
    // The two buttons sit in the row's top corners, partly in the overhang outside the plate, and
    // are raised so the parts do not cover them.
    pin_->move(width() - pin_->width(), 0);
    dismiss_->move(0, 0);
    pin_->raise();
    dismiss_->raise();
}

void AgentRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

namespace {
// The card's plate as a picture: rows of one size and look share it (QImage is shared on copy), and
// an avatar ticking over the row copies a few pixels of it instead of filling the rounded shape again.
QImage plate(QSize size, double dpr, double fill, double expand, const QColor& color) {
    // Hover and expansion animate through many looks: only those rows hold are kept.
    static SharedImages plates(2 << 20);
    // Everything that changes the picture has to be in the key, or two looks would share one.
    // Numbers are written with six significant digits, so frames of an animation that differ by
    // less than that share a picture.
    const QString key = QStringLiteral("%1x%2@%3 %4 %5 %6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr)
                            .arg(fill)
                            .arg(expand)
                            .arg(color.rgba(), 0, 16);
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    // The cost is the picture's bytes at four per pixel: a row of 332 by 60 at a ratio of 2 has
    // 664 by 120 pixels and costs 318,720.
    return plates.get(key, qint64(pixels.width()) * pixels.height() * 4, [&] {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block, so painting has ended before the picture is
            // returned.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // Leaves the overhang free at the top and sides and reaches the bottom edge, as
            // heightForWidth() counts it.
            const QRectF card = QRectF(QPointF(), QSizeF(size))
                                    .adjusted(AgentRow::overhang, AgentRow::overhang, -AgentRow::overhang, 0);
            QPainterPath shape;
            shape.addRoundedRect(card, cardRadius, cardRadius);
            p.fillPath(shape, DarkScheme::white(fill));
            if (expand > 0.001) {
                p.setPen(QPen(DarkScheme::withOpacity(color, 0.5 * expand), 1));
                p.setBrush(Qt::NoBrush);
                // Half a point inwards, the line of width 1 lies wholly inside the plate, and the
                // radius shrinks by the same half so both curves share a centre.
                p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
            }
        }
        return image;
    });
}
} // namespace

void AgentRow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const double dpr = Shadow::pixelRatio(p);
    // A spring may run past its end; the clamp keeps the fill and the outline within their ranges.
    const double expand = std::clamp(expandMotion_->value(), 0.0, 1.0);
    const double hover = std::clamp(hoverMotion_->value(), 0.0, 1.0);
    // At rest the fill is 0.035, under the pointer 0.075, and fully open 0.09 with or without
    // hover. Half open without hover it is 0.0625.
    const double fill = mix(mix(0.035, 0.075, hover), 0.09, expand);
    // Held while the row shows it, so rows of one look share it and it goes with the last of them.
    const QColor color = Palette::color(agent_.colorIndex);
    // Neighbours' frames repaint parts of the row many times a second: the same look is not looked up
    // again.
    const PlateLook look{size(), dpr, fill, expand, color.rgba()};
    if (plate_.isNull() || look != plateLook_) {
        plate_ = plate(size(), dpr, fill, expand, color);
        plateLook_ = look;
    }
    // Draws just the parts of the plate that the event asks for, which keeps an avatar's frames
    // cheap.
    Shadow::drawParts(p, plate_, event->region());
}

void AgentRow::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void AgentRow::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

// The menu lives on the stack and exec() returns when it closes, so the icon menu, a child of it,
// goes with it. That submenu is left out when there is none to show.
void AgentRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* pin = menu.addAction(agent_.pinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin to the top"));
    connect(pin, &QAction::triggered, this, [this] {
        if (actions_.onPin)
            actions_.onPin();
    });
    if (QMenu* icons = PanelSlots::makeAgentIconMenu(agent_.id, &menu))
        menu.addMenu(icons);
    menu.exec(event->globalPos());
}
