#include "views/kit/CardParts.h"

#include "views/kit/DarkScheme.h"
#include "views/kit/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace CardParts {

void setColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    if (pal.color(QPalette::WindowText) == color)
        return;
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* label(QWidget* parent, const QFont& font, const QColor& color, const QString& text) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    setColor(l, color);
    l->setText(text);
    return l;
}

} // namespace CardParts

// ---- SymbolLabel ----

SymbolLabel::SymbolLabel(const QString& name, double size, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolLabel::set(const QString& name, const QColor& color) {
    if (name == name_ && color == color_)
        return;
    name_ = name;
    color_ = color;
    update();
}

QSize SymbolLabel::sizeHint() const {
    const int side = int(std::ceil(size_));
    return QSize(side, side);
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    Symbols::draw(p, name_, box, color_);
}

// ---- LinkButton ----

LinkButton::LinkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LinkButton::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 2);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(isDown() ? DarkScheme::withOpacity(color_, 0.6) : color_);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
