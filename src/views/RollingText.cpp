/*
 * Draws one line of text and, when both its text and its number change, slides the old line out
 * while the new one slides in. setText keeps the outgoing line in previous_, restarts roll_ from 0
 * towards 1, and paintEvent derives both offsets and opacities from that single value. At 1 only
 * the current line is drawn.
 */
#include "views/RollingText.h"

#include "views/kit/DarkScheme.h"
#include "views/kit/Motion.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

// The roll starts at 1.0, its finished state, so nothing slides before the first change.
RollingText::RollingText(Spring spring, QWidget* parent)
    : QWidget(parent), color_(DarkScheme::white(0.92)), roll_(new Motion(this, spring, 1.0)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(roll_, &Motion::changed, this, qOverload<>(&QWidget::update));
}

void RollingText::setFont(const QFont& font) {
    font_ = font;
    line_.set(font_, text_);
    previous_.set(font_, previous_.text());
    updateGeometry();
    update();
}

void RollingText::setColor(const QColor& color) {
    color_ = color;
    update();
}

void RollingText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void RollingText::setText(const QString& text, double number) {
    if (text == text_ && number == number_)
        return;
    // An empty old text has nothing to roll out, so the new one simply appears.
    const bool first = text_.isEmpty();
    if (!first && number != number_ && text != text_) {
        // Must run before text_ is overwritten below. A change during a roll starts over from the
        // latest text, and the older one is dropped.
        previous_.set(font_, text_);
        rising_ = number > number_;
        roll_->jumpTo(0.0);
        roll_->setTarget(1.0);
    }
    const double before = line_.width();
    text_ = text;
    line_.set(font_, text_);
    const bool resized = line_.width() != before;
    number_ = number;
    setAccessibleName(text);
    if (resized || first)
        updateGeometry();
    update();
}

QSize RollingText::sizeHint() const {
    return QSize(int(std::ceil(line_.width())), int(std::ceil(QFontMetricsF(font_).height())));
}

void RollingText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(rect());
    // Where a line of `width` starts, by the alignment; vertically centred.
    const auto at = [&](const DigitText& line) {
        const double x = alignment_ & Qt::AlignRight     ? box.right() - line.width()
                         : alignment_ & Qt::AlignHCenter ? box.center().x() - line.width() / 2
                                                         : box.left();
        return QPointF(x, box.top() + (box.height() - line.height()) / 2);
    };
    // A spring can overshoot 1, which would push the opacities out of range.
    const double roll = std::clamp(roll_->value(), 0.0, 1.0);
    if (roll >= 1.0 || previous_.text().isEmpty()) {
        p.setPen(color_);
        line_.draw(p, at(line_));
        return;
    }
    // A growing number moves up: the old text leaves through the top, the new one comes from below.
    const double dy = box.height() * (rising_ ? -1 : 1);
    // With a height of 20, a rising number and roll at 0.25, the old line sits 5 up at 75% opacity
    // and the new one 15 down at 25%.
    p.setPen(DarkScheme::withOpacity(color_, 1 - roll));
    previous_.draw(p, at(previous_) + QPointF(0, dy * roll));
    p.setPen(DarkScheme::withOpacity(color_, roll));
    line_.draw(p, at(line_) + QPointF(0, -dy * (1 - roll)));
}
