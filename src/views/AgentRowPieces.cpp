/*
 * Sizes and paints the small parts of an agent's row: round buttons, a status line with a pulsing
 * dot, a host line with a model chip, a token column and a token breakdown. Setters compare new
 * values with the stored ones and skip the repaint when nothing visible changed. The status and
 * host lines only mark their text layout stale; the next paint redoes it, because elision needs
 * the current width. Buttons share a base that animates presence and hover, scales the painter,
 * then calls the subclass's paintFace. Size hints and painting repeat the same paddings and fonts,
 * so they have to change together.
 */
#include "views/AgentRowPieces.h"

#include "icons/IconGlyph.h"
#include "model/Fmt.h"
#include "model/Palette.h"
#include "views/RollingText.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/Motion.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {
// Seconds from 1970 to 1 January 2001, the epoch of the pulses' phase.
constexpr double since2001 = 978307200.0;

// A soft disc standing in for a shadow without offset: `color` fading out over `radius` beyond `r`.
void paintGlow(QPainter& p, const QPointF& centre, double r, double radius, const QColor& color) {
    // Without a radius there is no fade to draw, and if r were 0 as well the division below would
    // be 0 by 0.
    if (color.alpha() == 0 || radius <= 0)
        return;
    QRadialGradient g(centre, r + radius);
    // The stop where fading starts, as a fraction of the whole disc: r 12 with radius 5 gives 12 /
    // 17, about 0.71. Up to there the colour stays at full strength.
    const double inner = r / (r + radius);
    g.setColorAt(0, color);
    g.setColorAt(inner, color);
    g.setColorAt(1, DarkScheme::withOpacity(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, r + radius, r + radius);
}

// The corner radius is half the height, so the ends are half circles as long as the box is at
// least as wide as it is high.
void paintCapsule(QPainter& p, const QRectF& box, const QBrush& brush) {
    QPainterPath path;
    const double r = box.height() / 2;
    path.addRoundedRect(box, r, r);
    p.fillPath(path, brush);
}

// A capsule chip of text: `color` at 18 % behind the text in `color`.
QSizeF chipSize(const QFont& font, const QString& text, double padX, double padY) {
    // Text 20 wide with padX 5 gives a chip 30 wide. The height comes from the font alone, so size
    // hints can measure any one character.
    const QFontMetricsF fm(font);
    return QSizeF(fm.horizontalAdvance(text) + 2 * padX, fm.height() + 2 * padY);
}

// Each of these fonts is used both for measuring and for drawing. Taking a different font in just
// one of the two places would make text overflow or sit off centre.
QFont badgeFont() {
    return Fonts::digits(9.5, QFont::Bold);
}
QFont statusFont() {
    return Fonts::system(11);
}
QFont hostFont() {
    return Fonts::system(9.5, QFont::Medium);
}
QFont modelFont() {
    return Fonts::system(9.5, QFont::DemiBold);
}
QFont countFont() {
    return Fonts::digits(13, QFont::DemiBold);
}
QFont rateFont() {
    return Fonts::digits(9, QFont::Medium);
}
} // namespace

// ---- RowButton ----

RowButton::RowButton(double face, double margin, double hoverScale, QWidget* parent)
    : QAbstractButton(parent), face_(face), margin_(margin), hoverScale_(hoverScale),
      presence_(new Motion(this, Spring{0.35, 0.8}, 1.0)), hover_(new Motion(this, Ease{0.15}, 0.0)) {
    setCursor(Qt::ArrowCursor);
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // The margin leaves room for what is painted outside the face, such as the hover growth.
    // Rounding up keeps a fractional size from being cut: a face of 18 with margins of 1.5 gives
    // 21.
    const int side = int(std::ceil(face + 2 * margin));
    setFixedSize(side, side);
    connect(presence_, &Motion::changed, this, qOverload<>(&QWidget::update));
    connect(hover_, &Motion::changed, this, qOverload<>(&QWidget::update));
    // Hiding waits for the fade to end, or it would never be seen. The check of present_ matters
    // because the button may have been brought back meanwhile, and the settling of that motion
    // must leave it shown.
    connect(presence_, &Motion::settled, this, [this] {
        if (!present_)
            hide();
    });
}

// The same sum as the fixed size set in the constructor; the two must agree.
QSize RowButton::sizeHint() const {
    const int side = int(std::ceil(face_ + 2 * margin_));
    return QSize(side, side);
}

void RowButton::setPresent(bool present) {
    if (present == present_)
        return;
    present_ = present;
    if (present) {
        // A finished fade leaves the widget hidden, so it has to be shown again before the spring
        // can be seen.
        show();
        presence_->setTarget(1.0);
    } else if (isVisible()) {
        // Still visible while it fades; the settled handler in the constructor hides it.
        presence_->setTarget(0.0);
    } else {
        // Nobody can see a fade here, so presence goes straight to 0 and the next appearance grows
        // from nothing.
        presence_->jumpTo(0.0);
    }
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The spring may overshoot 1, and up to 1.2 is let through so the button can swell briefly on
    // arrival. The opacity below is clamped to 1 separately.
    const double presence = std::clamp(presence_->value(), 0.0, 1.2);
    // The tiny minimum keeps the scale above zero, so the transform stays invertible. Hover blends
    // in the growth: with hoverScale_ 1.12 and the hover motion halfway, the factor is 1.06.
    const double scale = std::max(presence, 0.00001) * (1.0 + (hoverScale_ - 1.0) * hover_->value());
    p.setOpacity(std::clamp(presence, 0.0, 1.0));
    const QPointF c = QRectF(rect()).center();
    // Moving the centre to the origin and back makes the scaling grow from the middle instead of
    // the top left corner.
    p.translate(c);
    p.scale(scale, scale);
    p.translate(-c);
    paintFace(p, QRectF(c.x() - face_ / 2, c.y() - face_ / 2, face_, face_));
}

// Only the resting disc takes clicks, not the square's corners or the margin. For a face of 24
// that means within 12 of the centre, whatever the current scale.
bool RowButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= face_ / 2;
}

void RowButton::enterEvent(QEnterEvent* event) {
    // The flag flips at once while the motion takes its time: paintFace picks symbols and colours
    // by the flag, and paintEvent sizes by the motion.
    hovered_ = true;
    hover_->setTarget(1.0);
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_->setTarget(0.0);
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- PinButton ----

PinButton::PinButton(QWidget* parent) : RowButton(18, 1.5, 1.12, parent) {
    setAccessibleName(QStringLiteral("Pin"));
    setToolTip(QStringLiteral("Pin: always show it at the top, even after a restart"));
}

void PinButton::setPinned(bool pinned) {
    if (pinned == pinned_)
        return;
    pinned_ = pinned;
    setAccessibleName(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
    setToolTip(pinned ? QStringLiteral("Unpin")
                      : QStringLiteral("Pin: always show it at the top, even after a restart"));
    update();
}

void PinButton::paintFace(QPainter& p, const QRectF& box) {
    p.setPen(Qt::NoPen);
    p.setBrush(pinned_ ? Palette::brand() : DarkScheme::black(0.6));
    p.drawEllipse(box);
    // Under the pointer a pinned button shows the slashed pin, matching its Unpin tooltip.
    const QString symbol = pinned_ && isHovered() ? QStringLiteral("pin.slash.fill") : QStringLiteral("pin.fill");
    const QColor color = pinned_ ? DarkScheme::black(0.85) : DarkScheme::white(isHovered() ? 1.0 : 0.8);
    Symbols::draw(p, symbol, QRectF(box.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), color);
}

// ---- PauseButton ----

PauseButton::PauseButton(QWidget* parent) : RowButton(24, 5, 1.08, parent) {
    setState(false, Palette::color(0));
}

void PauseButton::setState(bool paused, const QColor& color) {
    // An empty accessible name marks the constructor's own call. Without this exception, a first
    // state equal to the members' initial values would return early and leave the button without
    // name and tooltip.
    const bool first = accessibleName().isEmpty();
    if (!first && paused == paused_ && color == color_)
        return;
    paused_ = paused;
    color_ = color;
    setAccessibleName(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    setToolTip(paused ? QStringLiteral("Resume: it carries on exactly where it stopped")
                      : QStringLiteral("Pause before its next step"));
    update();
}

void PauseButton::paintFace(QPainter& p, const QRectF& box) {
    const double r = box.width() / 2;
    // The glow reaches 5 past the disc, the same as the margin given to the base: 12 + 5 = 17,
    // half of the 34 point side.
    if (paused_)
        paintGlow(p, box.center(), r, 5, DarkScheme::withOpacity(color_, 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(paused_ ? color_ : DarkScheme::withOpacity(color_, isHovered() ? 0.3 : 0.18));
    p.drawEllipse(box);
    if (!paused_) {
        p.setPen(QPen(DarkScheme::withOpacity(color_, 0.5), 1));
        p.setBrush(Qt::NoBrush);
        // A pen 1 wide straddles its path, so pulling the path in by 0.5 keeps the ring inside the
        // disc.
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QString symbol = paused_ ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    Symbols::draw(p, symbol, QRectF(box.center() - QPointF(5, 5), QSizeF(10, 10)),
                  paused_ ? DarkScheme::black(0.85) : color_);
}

// ---- DismissButton ----

DismissButton::DismissButton(QWidget* parent) : RowButton(15, 0.5, 1.0, parent) {
    setAccessibleName(QStringLiteral("Hide this agent"));
    setToolTip(QStringLiteral("Hide this agent"));
}

// The face ignores hover and the constructor passes a hover scale of 1.0, so this button looks the
// same with and without the pointer on it.
void DismissButton::paintFace(QPainter& p, const QRectF& box) {
    p.setPen(Qt::NoPen);
    p.setBrush(DarkScheme::black(0.6));
    p.drawEllipse(box);
    Symbols::draw(p, QStringLiteral("xmark"), QRectF(box.center() - QPointF(3.5, 3.5), QSizeF(7, 7)),
                  DarkScheme::white(0.8));
}

// ---- StatusDot and TokenBar ----

bool StatusDot::pulses(AgentStatus status) {
    // StatusLine asks this to decide whether to keep an animation running. The other statuses are
    // repainted only when something else calls for it.
    return status == AgentStatus::working || status == AgentStatus::waiting;
}

// `color` counts only for a working agent. Waiting has its own attention colour, and idle and
// ended share one grey at different alpha.
void StatusDot::paint(QPainter& p, const QPointF& centre, AgentStatus status, const QColor& color, double t) {
    QColor fill;
    switch (status) {
    case AgentStatus::working:
        fill = color;
        break;
    case AgentStatus::waiting:
        fill = Palette::attention();
        break;
    case AgentStatus::idle:
        fill = QColor(142, 142, 147);
        break;
    case AgentStatus::ended:
        fill = QColor(142, 142, 147, 128);
        break;
    }
    // The sine turns into a range of 0.4 to 0.9: (-1 + 1) * 0.25 + 0.4 up to (1 + 1) * 0.25 + 0.4.
    // The factor 5 makes one breath last 2π / 5, about 1.26 seconds. Idle gets 0, which skips the
    // glow altogether.
    const double glow = status == AgentStatus::idle ? 0.0 : (std::sin(5 * (t - since2001)) + 1) * 0.25 + 0.4;
    // Twenty rows' dots pulse 24 times a second: the glow at full strength and the dot are drawn once
    // and copied, the glow at the pulse's opacity.
    if (glow > 0) {
        p.save();
        // Multiplying by the painter's own opacity respects a caller that is already fading. The
        // save and restore around it keep the dot below at full strength.
        p.setOpacity(p.opacity() * glow * 0.6);
        // The key holds the colour with its alpha but not the pulse, so one image serves every
        // frame. The extent 6 is the dot's radius 3 plus 3 of fade.
        GlyphCache::drawAligned(p, {"dot-glow", fill.rgba()}, centre, 6,
                                [&](QPainter& ip, const QPointF& at) { paintGlow(ip, at, 3, 3, fill); });
        p.restore();
    }
    GlyphCache::drawAligned(p, {"dot", fill.rgba()}, centre, 3, [&](QPainter& ip, const QPointF& at) {
        ip.setBrush(fill);
        ip.drawEllipse(at, 3, 3);
    });
}

void TokenBar::paint(QPainter& p, const QRectF& box, double share, const QColor& color) {
    paintCapsule(p, box, DarkScheme::white(0.08));
    // The fill is at least 4 wide, so a tiny share still shows: 0.05 of a 54 wide bar is 2.7 and
    // becomes 4, while 0.5 gives 27. A share above 1 stops at the full width.
    const double w = std::max(4.0, std::clamp(share, 0.0, 1.0) * box.width());
    const QRectF fill(box.left(), box.top(), w, box.height());
    // The gradient spans the filled part, not the whole track, so its right end has the full
    // colour at any share.
    QLinearGradient g(fill.topLeft(), fill.topRight());
    g.setColorAt(0, DarkScheme::withOpacity(color, 0.55));
    g.setColorAt(1, color);
    paintCapsule(p, fill, g);
}

// ---- StatusLine ----

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatusLine::set(AgentStatus dotStatus, const QColor& color, const std::optional<QString>& badge,
                     const QString& text) {
    if (dotStatus == status_ && color == color_ && badge == badge_ && text == text_)
        return;
    // Only the badge and the text affect the layout. A new colour or status just repaints, since
    // the prepared texts take their colour from the pen.
    laidOut_ = laidOut_ && badge == badge_ && text == text_;
    status_ = dotStatus;
    color_ = color;
    badge_ = badge;
    text_ = text;
    update();
    // Reached only after a real change, so repeated equal values leave the clock alone. A status
    // that no longer pulses stops the frames for this widget.
    if (StatusDot::pulses(status_))
        // At most 24 frames a second, says its timeline; its glow takes 1.26 s to breathe in and out,
        // and 12 frames show that as smoothly on a six-point dot, at half the repaints of every row.
        AnimationClock::shared().run(this, this, 1.0 / 12, [this] {
            // Only the dot moves.
            update(QRect(0, 0, dotReach, height()));
        });
    else
        AnimationClock::shared().stop(this);
}

QSize StatusLine::sizeHint() const {
    const double h =
        std::max(QFontMetricsF(statusFont()).height(), chipSize(badgeFont(), QStringLiteral("0"), 5, 1).height());
    return QSize(100, int(std::ceil(h)));
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The status text was elided for the old width.
    laidOut_ = false;
}

namespace {
QStaticText staticText(const QString& text, const QFont& font) {
    QStaticText out(text);
    // Status, badge and host texts are shown literally; otherwise Qt could take text that looks
    // like markup for rich text.
    out.setTextFormat(Qt::PlainText);
    out.setPerformanceHint(QStaticText::AggressiveCaching);
    // Prepared for one font without a transform. The painter must have the same font set when
    // drawing, or Qt lays the text out again.
    out.prepare(QTransform(), font);
    return out;
}

// What a line elided at either end or in the middle can show of a text of any length.
QString elisionSource(const QString& text) {
    constexpr qsizetype bound = 1024;
    // Bounds the cost of measuring a very long text: 5000 characters become the first 1024 and the
    // last 1024, while 2048 or fewer pass unchanged. This relies on a line being too narrow to
    // show 2048 characters, so the join falls within the elided part.
    return text.size() <= 2 * bound ? text : text.left(bound) + text.right(bound);
}
} // namespace

void StatusLine::layOut() {
    laidOut_ = true;
    double x = wordsX;
    if (badge_) {
        badgeSize_ = chipSize(badgeFont(), *badge_, 5, 1);
        badgeText_ = staticText(*badge_, badgeFont());
        // A badge whose text is 20 wide takes 20 + 2 * 5 = 30, and after a gap of 5 the status
        // text starts 35 further right.
        x += badgeSize_.width() + 5;
    }
    textX_ = x;
    // A line narrower than its dot and badge leaves no room; the limit avoids handing a negative
    // width to the elision.
    const double avail = std::max(0.0, width() - x);
    statusText_ =
        staticText(QFontMetricsF(statusFont()).elidedText(elisionSource(text_), Qt::ElideMiddle, avail), statusFont());
}

void StatusLine::paintEvent(QPaintEvent* event) {
    // The layout is put off until here, so several changes or resizes before one paint cost a
    // single layout.
    if (!laidOut_)
        layOut();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    StatusDot::paint(p, QPointF(glowInset + 3, mid), status_, color_, AnimationClock::shared().now());
    // The dot's own frames reach no further than its glow: the words beside it are not drawn again.
    if (event->rect().right() + 1 <= wordsX)
        return;
    if (badge_) {
        const QRectF box(QPointF(wordsX, mid - badgeSize_.height() / 2), badgeSize_);
        paintCapsule(p, box, DarkScheme::withOpacity(color_, 0.18));
        p.setFont(badgeFont());
        p.setPen(color_);
        // Static text is placed by its top left corner, hence half its size is taken off the
        // centre.
        p.drawStaticText(box.center() - QPointF(badgeText_.size().width(), badgeText_.size().height()) / 2, badgeText_);
    }
    p.setFont(statusFont());
    p.setPen(TextStyle::secondary());
    p.drawStaticText(QPointF(textX_, mid - QFontMetricsF(statusFont()).height() / 2), statusText_);
}

// ---- HostLine ----

HostLine::HostLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HostLine::set(const std::optional<Host>& host, const std::optional<QString>& model, const QColor& color) {
    if (host == host_ && model == model_ && color == color_)
        return;
    // The label and icon name are looked up again only for a different host, not for each change
    // of model or colour.
    if (host != host_) {
        hostLabel_ = host ? host->label() : QString();
        icon_ = host ? host->icon() : std::nullopt;
    }
    host_ = host;
    model_ = model;
    color_ = color;
    laidOut_ = false;
    update();
}

void HostLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    laidOut_ = false;
}

QSize HostLine::sizeHint() const {
    const double h = std::max(
        {QFontMetricsF(hostFont()).height(), 11.0, chipSize(modelFont(), QStringLiteral("M"), 5, 1.5).height()});
    return QSize(100, int(std::ceil(h)));
}

void HostLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    const QSizeF chip = model_ ? chipSize(modelFont(), *model_, 5, 1.5) : QSizeF();
    if (!laidOut_) {
        laidOut_ = true;
        const QFontMetricsF fm(hostFont());
        // The chip is reserved first and the label gets the rest: in 200 points with a chip of 50,
        // that is 200 - 15 - 56 = 129. Icon, label, gap and chip then add up to exactly 200.
        const double room = width() - (11 + 4) - (model_ ? chip.width() + 6 : 0);
        const QString label = fm.elidedText(elisionSource(hostLabel_), Qt::ElideRight, std::max(0.0, room));
        shownLabel_ = staticText(label, hostFont());
        labelWidth_ = fm.horizontalAdvance(label);
        if (model_)
            modelText_ = staticText(*model_, modelFont());
        // Cleared first so that a host without an icon does not keep the one before it.
        hostIcon_ = QIcon();
        // An absolute path is loaded as a file; anything else is looked up as a name in the icon
        // theme. If the result is null, the terminal symbol is drawn instead.
        if (icon_)
            hostIcon_ = QFileInfo(*icon_).isAbsolute() ? QIcon(*icon_) : QIcon::fromTheme(*icon_);
    }
    double x = 0;
    if (host_) {
        const QRectF iconBox(x, mid - 5.5, 11, 11);
        if (!hostIcon_.isNull()) {
            hostIcon_.paint(&p, iconBox.toAlignedRect());
        } else {
            Symbols::draw(p, QStringLiteral("terminal"), QRectF(x + 1.25, mid - 4.25, 8.5, 8.5), TextStyle::tertiary());
        }
        x += 11 + 4;
        p.setFont(hostFont());
        p.setPen(TextStyle::tertiary());
        p.drawStaticText(QPointF(x, mid - QFontMetricsF(hostFont()).height() / 2), shownLabel_);
        // Uses the width of the elided label, so the chip follows directly after what is shown.
        // Without a host, x stays 0 and the chip starts at the left edge.
        x += labelWidth_ + 6;
    }
    if (model_) {
        const QRectF box(QPointF(x, mid - chip.height() / 2), chip);
        paintCapsule(p, box, DarkScheme::withOpacity(color_, 0.18));
        p.setFont(modelFont());
        p.setPen(color_);
        p.drawStaticText(box.center() - QPointF(modelText_.size().width(), modelText_.size().height()) / 2, modelText_);
    }
}

// ---- TokenColumn ----

TokenColumn::TokenColumn(QWidget* parent) : QWidget(parent), count_(new RollingText(Spring{0.45, 0.8}, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    count_->setFont(countFont());
    count_->setAlignment(Qt::AlignRight);
}

QString TokenColumn::countText() const {
    return count_->text();
}

void TokenColumn::set(const QString& count, qint64 total, double share, const QColor& color,
                      const std::optional<QString>& rate) {
    // Must be worked out before setText replaces the old count. Lengths are compared, not values,
    // so a digit changing in place does not make the parent lay out the row again.
    const bool resized = count.size() != count_->text().size() || rate.has_value() != rate_.has_value() ||
                         (rate && rate_ && rate->size() != rate_->size());
    count_->setText(count, double(total));
    // The count is left out because the child widget draws it; this widget paints only the bar and
    // the rate.
    const bool repaint = share != share_ || color != color_ || rate != rate_;
    share_ = share;
    color_ = color;
    rate_ = rate;
    if (resized)
        updateGeometry();
    if (repaint)
        update();
}

QSize TokenColumn::sizeHint() const {
    const QFontMetricsF rateFm(rateFont());
    const QSize countSize = count_->sizeHint();
    double w = std::max(54.0, double(countSize.width()));
    // The gap of 5 and the bar's height of 4. These and the 5 before the rate must match the steps
    // of y in paintEvent.
    double h = countSize.height() + 5 + 4;
    if (rate_) {
        w = std::max(w, rateFm.horizontalAdvance(*rate_));
        h += 5 + rateFm.height();
    }
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void TokenColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    count_->setGeometry(0, 0, width(), count_->sizeHint().height());
}

void TokenColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF rateFm(rateFont());
    const double w = width();
    double y = count_->sizeHint().height() + 5;
    // The bar keeps its width of 54 at the right edge, under the right-aligned count, even when a
    // long count or rate widens the column.
    TokenBar::paint(p, QRectF(w - 54, y, 54, 4), share_, color_);
    y += 4 + 5;
    if (rate_) {
        p.setFont(rateFont());
        p.setPen(TextStyle::tertiary());
        p.drawText(QRectF(0, y, w, rateFm.height()), Qt::AlignRight | Qt::AlignVCenter, *rate_);
    }
}

// ---- TokenBreakdown ----

TokenBreakdown::TokenBreakdown(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TokenBreakdown::set(const TokenUsage& tokens, const QColor& color) {
    if (tokens == tokens_ && color == color_)
        return;
    tokens_ = tokens;
    color_ = color;
    update();
}

QSize TokenBreakdown::sizeHint() const {
    // Padding of 6 above and below, with 2 between value and label. The paint uses the same 2 and
    // centres the pair in whatever height it gets.
    const double h = 6 + QFontMetricsF(Fonts::digits(11.5, QFont::DemiBold)).height() + 2 +
                     QFontMetricsF(Fonts::system(9)).height() + 6;
    return QSize(200, int(std::ceil(h)));
}

void TokenBreakdown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(plate, DarkScheme::black(0.25));
    const QFont valueFont = Fonts::digits(11.5, QFont::DemiBold);
    const QFont labelFont = Fonts::system(9);
    const double valueH = QFontMetricsF(valueFont).height();
    const double labelH = QFontMetricsF(labelFont).height();
    const std::pair<const char*, qint64> cells[] = {{"Input", tokens_.input},
                                                    {"Output", tokens_.output},
                                                    {"Cache read", tokens_.cacheRead},
                                                    {"Cache write", tokens_.cacheWrite}};
    // Four equal cells whatever the content: a width of 200 gives 50 each. Keeping the fraction
    // avoids a gap left over at the right edge.
    const double cellW = width() / 4.0;
    const double top = (height() - valueH - 2 - labelH) / 2;
    for (int i = 0; i < 4; ++i) {
        const QRectF cell(i * cellW, top, cellW, valueH);
        p.setFont(valueFont);
        p.setPen(color_);
        p.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, Fmt::tokens(cells[i].second));
        p.setFont(labelFont);
        p.setPen(TextStyle::secondary());
        p.drawText(QRectF(i * cellW, top + valueH + 2, cellW, labelH), Qt::AlignCenter | Qt::TextSingleLine,
                   QString::fromLatin1(cells[i].first));
    }
}
