/*
 * Draws small text and symbol pieces. A label takes its colour from its palette, while SymbolLabel
 * and LinkButton keep a colour of their own and repaint when it changes. Text goes through a
 * PaintCache under a hash of its look, so a repaint with an unchanged hash can reuse the earlier
 * drawing; the symbol is painted afresh each time.
 */
#include "views/kit/CardParts.h"

#include "views/kit/DarkScheme.h"
#include "views/kit/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

namespace CardParts {

void setColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    // Only WindowText is compared, so the three roles below must be changed together. Returning
    // early spares an unchanged widget a palette change and the repaint that follows it.
    if (pal.color(QPalette::WindowText) == color)
        return;
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* label(QWidget* parent, const QFont& font, const QColor& color, const QString& text) {
    // The parent owns the label. The format is set before the text, so the text is never tested
    // for markup.
    auto* l = new CachedLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    setColor(l, color);
    l->setText(text);
    return l;
}

} // namespace CardParts

// ---- CachedLabel ----

void CachedLabel::paintEvent(QPaintEvent* event) {
    // Plain text with no margin, indent, frame or selection is drawn as QLabel draws it, from the cache.
    const bool plain = textFormat() == Qt::PlainText && margin() == 0 && indent() <= 0 && frameWidth() == 0 &&
                       pixmap().isNull() && !movie() && !buddy() &&
                       !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    if (!plain || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QStyleOption opt;
    opt.initFrom(this);
    const QString shown = text();
    // Alignment follows the direction of the text, not that of the widget: a left-aligned label
    // holding right-to-left text is drawn at the right unless its alignment is absolute.
    int flags = int(QStyle::visualAlignment(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment()));
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    flags |= shown.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    // Whatever the drawing below depends on has to be in this key; an input left out could change
    // and still show the old picture.
    const size_t key = qHashMulti(0, shown, font().key(), opt.palette.brush(foregroundRole()).color().rgba(), flags,
                                  isEnabled(), contentsRect());
    QPainter painter(this);
    cache_.draw(painter, this, key, [&](QPainter& p) {
        style()->drawItemText(&p, contentsRect(), flags, opt.palette, isEnabled(), shown, foregroundRole());
    });
}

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
    // Rounded up so that a fractional size fits: 13.5 asks for 14 pixels, and paintEvent then
    // centres the symbol with 0.25 to spare on each side.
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
    QPainter painter(this);
    // A pressed button draws at 60 % of its colour's opacity. The pen is part of the cache key, so
    // pressing and releasing each change the key.
    const QColor pen = isDown() ? DarkScheme::withOpacity(color_, 0.6) : color_;
    cache_.draw(painter, this, qHashMulti(0, text(), font().key(), pen.rgba()), [&](QPainter& p) {
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(pen);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    });
}
