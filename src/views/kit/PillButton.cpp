/*
 * Draws a capsule button whose press feedback comes from a single number, the scale held by
 * press_. The pressed and released signals retarget that motion, each change asks for a repaint,
 * and paintEvent() turns the scale into a transform and a darkening. sizeHint() and paintPill()
 * both take the text width from label(), which lays the text out lazily. The finished picture goes
 * through cache_, so whatever alters the look has to be part of the key built in paintEvent().
 */
#include "views/kit/PillButton.h"

#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/Symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
// Both the spring's target and the divisor of the darkening in paintPill(), so the two stay in
// step when it changes.
constexpr double pressedScale = 0.93;
constexpr double pressedDarken = 0.08;
// A damping fraction below 1 lets the scale overshoot at both ends.
const Spring pressSpring{0.22, 0.6};

double symbolSize(bool compact) {
    return compact ? 9.0 : 10.5;
}
double symbolGap() {
    return 5.0;
}
} // namespace

QColor PillButton::Kind::textColor() const {
    switch (type) {
    case Primary:
        return DarkScheme::black(0.88);
    case Tinted:
        return color;
    case Secondary:
        break;
    }
    return DarkScheme::white(0.85);
}

// A secondary kind carries an invalid colour, so it leaves the switch for a fixed white and never
// reads `color`.
QColor PillButton::Kind::fillColor() const {
    switch (type) {
    case Primary:
        return color;
    case Tinted:
        return DarkScheme::withOpacity(color, 0.16);
    case Secondary:
        break;
    }
    return DarkScheme::white(0.08);
}

PillButton::PillButton(Kind kind, bool compact, const QString& text, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), compact_(compact), press_(new Motion(this, pressSpring, 1.0)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(press_, &Motion::changed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::pressed, this, [this] { press_->setTarget(pressedScale); });
    connect(this, &QAbstractButton::released, this, [this] { press_->setTarget(1.0); });
}

// Colours do not affect the size hint, so a repaint is enough here, whereas setCompact() and
// setSymbol() also have the layout ask again.
void PillButton::setKind(Kind kind) {
    kind_ = kind;
    update();
}

void PillButton::setCompact(bool compact) {
    if (compact_ == compact)
        return;
    compact_ = compact;
    updateGeometry();
    update();
}

void PillButton::setSymbol(const QString& name, bool leading) {
    symbol_ = name;
    symbolLeading_ = leading;
    updateGeometry();
    update();
}

void PillButton::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

QFont PillButton::labelFont() const {
    return Fonts::system(compact_ ? 10.5 : 12, QFont::DemiBold);
}

// Also refreshes labelWidth_, so call it before reading that field. With empty text and a regular
// size nothing is rebuilt at first, and the initial width of 0 is already right.
const QStaticText& PillButton::label() const {
    if (labelText_ != text() || labelCompact_ != compact_) {
        labelText_ = text();
        labelCompact_ = compact_;
        label_ = QStaticText(labelText_);
        label_.setTextFormat(Qt::PlainText);
        label_.setPerformanceHint(QStaticText::AggressiveCaching);
        label_.prepare(QTransform(), labelFont());
        labelWidth_ = QFontMetricsF(labelFont()).horizontalAdvance(labelText_);
    }
    return label_;
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // Called for its effect on labelWidth_; the returned text is not needed.
    label();
    double w = labelWidth_;
    if (!symbol_.isEmpty())
        w += symbolSize(compact_) + (text().isEmpty() ? 0 : symbolGap());
    const double h = std::max(metrics.height(), symbol_.isEmpty() ? 0.0 : symbolSize(compact_));
    const double padX = compact_ ? 9 : 14, padY = compact_ ? 4 : 7;
    // Rounded up so the content is not squeezed by a fraction of a pixel. A compact pill with a
    // symbol and no text is 9 + 2 * 9 = 27 wide.
    return QSize(int(std::ceil(w + 2 * padX)), int(std::ceil(h + 2 * padY)));
}

bool PillButton::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const QRectF r = rect();
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // Tests the centre of the pixel, and against the capsule rather than the rectangle, so a click
    // in a corner outside the curve does not press the button.
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(opacity_);
    const QRectF r = QRectF(rect());
    const double scale = press_->value();
    p.translate(r.center());
    p.scale(scale, scale);
    p.translate(-r.center());
    // At rest the pill is the same picture paint after paint (a card's turning border repaints the
    // buttons under it 24 times a second): it is drawn once per look and copied. Pressed, it is scaled,
    // and the cache draws it directly.
    const QStaticText& label = this->label();
    // Opacity is left out because the painter applies it when the image is copied. The scale is in
    // because the darkening depends on it.
    const size_t key = qHashMulti(0, label.text(), symbol_, symbolLeading_, compact_, kind_.fillColor().rgba(),
                                  kind_.textColor().rgba(), labelWidth_, scale);
    cache_.draw(p, this, key, [&](QPainter& q) { paintPill(q, r, scale); });
}

void PillButton::paintPill(QPainter& p, const QRectF& r, double scale) const {
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    p.fillPath(capsule, kind_.fillColor());

    // Text and symbol, centred as one row.
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QStaticText& label = this->label();
    const double textW = labelWidth_;
    const double symW = symbol_.isEmpty() ? 0 : symbolSize(compact_);
    const double gap = symW > 0 && !text().isEmpty() ? symbolGap() : 0;
    // With text 40 wide, a gap of 5 and a symbol of 9, the row is 54 wide and starts 27 left of
    // the centre.
    double x = r.center().x() - (textW + gap + symW) / 2;
    const QColor textColor = kind_.textColor();
    if (!symbol_.isEmpty() && symbolLeading_) {
        Symbols::draw(p, symbol_, QRectF(x, r.center().y() - symW / 2, symW, symW), textColor);
        x += symW + gap;
    }
    p.setFont(font);
    p.setPen(textColor);
    p.drawStaticText(QPointF(x, r.center().y() - metrics.height() / 2), label);
    x += textW + gap;
    if (!symbol_.isEmpty() && !symbolLeading_)
        Symbols::draw(p, symbol_, QRectF(x, r.center().y() - symW / 2, symW, symW), textColor);

    // The darkening follows the press spring: full at 0.93, none at rest.
    const double pressed = std::clamp((1.0 - scale) / (1.0 - pressedScale), 0.0, 1.0);
    if (pressed > 0)
        p.fillPath(capsule, DarkScheme::black(pressedDarken * pressed));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DarkScheme::white(0.10), 0.6));
    // The inset is half the pen's width, which keeps the whole outline inside the pill; the radius
    // shrinks by the same amount to stay parallel.
    p.drawRoundedRect(r.adjusted(0.3, 0.3, -0.3, -0.3), radius - 0.3, radius - 0.3);
}
