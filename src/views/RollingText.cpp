#include "views/RollingText.h"

#include "views/DarkScheme.h"
#include "views/Motion.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

RollingText::RollingText(Spring spring, QWidget* parent)
    : QWidget(parent), color_(DarkScheme::white(0.92)), roll_(new Motion(this, spring, 1.0)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(roll_, &Motion::changed, this, qOverload<>(&QWidget::update));
}

void RollingText::setFont(const QFont& font) {
    font_ = font;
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
    const bool first = text_.isEmpty();
    if (!first && number != number_ && text != text_) {
        previous_ = text_;
        rising_ = number > number_;
        roll_->jumpTo(0.0);
        roll_->setTarget(1.0);
    }
    const bool resized = text.size() != text_.size();
    text_ = text;
    number_ = number;
    setAccessibleName(text);
    if (resized || first)
        updateGeometry();
    update();
}

QSize RollingText::sizeHint() const {
    const QFontMetricsF fm(font_);
    return QSize(int(std::ceil(fm.horizontalAdvance(text_))), int(std::ceil(fm.height())));
}

void RollingText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    const QRectF box(rect());
    const int flags = int(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine;
    const double roll = std::clamp(roll_->value(), 0.0, 1.0);
    if (roll >= 1.0 || previous_.isEmpty()) {
        p.setPen(color_);
        p.drawText(box, flags, text_);
        return;
    }
    // A growing number moves up: the old text leaves through the top, the new one comes from below.
    const double dy = box.height() * (rising_ ? -1 : 1);
    p.setPen(DarkScheme::withOpacity(color_, 1 - roll));
    p.drawText(box.translated(0, dy * roll), flags, previous_);
    p.setPen(DarkScheme::withOpacity(color_, roll));
    p.drawText(box.translated(0, -dy * (1 - roll)), flags, text_);
}
