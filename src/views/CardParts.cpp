/*
 * Provides the small text and symbol widgets a card is built from, with the palette helpers that
 * colour them. The wrapping text widget breaks its text by hand: measuring and painting both go
 * through lines(), so the height it asks for matches what it draws at the same width. Text colour
 * lives in the widget's palette, while the symbol and the link keep a colour of their own and
 * repaint when it changes.
 */
#include "views/CardParts.h"

#include "views/DarkScheme.h"
#include "views/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace CardParts {

QColor secondary() {
    return DarkScheme::white(0.55);
}

QColor tertiary() {
    return DarkScheme::white(0.3);
}

// Sets the three text roles together, so the colour holds whichever of them a widget draws with.
// WindowText alone is compared, and when it already matches the palette is left untouched, which
// spares a needless palette change.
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
    // Plain text is set before the content, so anything that looks like markup is shown literally.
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

// Rounded up so a fractional size is not clipped: 10.5 asks for 11, and paintEvent then centres
// the 10.5 box with 0.25 to spare on each side.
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

// ---- TextBlock ----

TextBlock::TextBlock(const QFont& font, const QColor& color, int maxLines, QWidget* parent)
    : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    CardParts::setColor(this, color);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout ask heightForWidth() for the height, as wrapping makes it depend on the width
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Wraps the text for `width` and returns the strings to draw, top to bottom. Empty text or a width
// of zero or less gives no lines, and so a height of 0. A maxLines_ of 0 or below sets no limit.
QStringList TextBlock::lines(double width) const {
    QStringList out;
    if (text().isEmpty() || width <= 0)
        return out;
    const QFontMetricsF metrics(font());
    // Hard line breaks start new paragraphs; each wraps at word boundaries.
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font());
        QTextOption option;
        // A single word wider than the line is broken inside rather than left to overflow.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString piece = paragraphs[p].mid(line.textStart(), line.textLength());
            if (maxLines_ > 0 && out.size() + 1 == maxLines_) {
                // The last line allowed: it takes the rest of the text, cut with "…" when it does not fit.
                const QString rest = paragraphs[p].mid(line.textStart());
                // Text left in later paragraphs must also show as cut, even if this paragraph
                // fits. With two lines allowed, "a\nb\nc" gives "a" and then "b …"; without this
                // check the "c" would vanish with no sign.
                const bool more = p + 1 < paragraphs.size();
                QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
                if (more && shown == rest)
                    shown = metrics.elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
                out.append(shown);
                layout.endLayout();
                return out;
            }
            // The break leaves the spaces before it on the line; they are dropped so that a line
            // ends at its last word.
            while (!piece.isEmpty() && piece.back().isSpace())
                piece.chop(1);
            out.append(piece);
        }
        layout.endLayout();
        if (paragraphs[p].isEmpty())
            out.append(QString());
    }
    return out;
}

QStringList TextBlock::shownLines() const {
    return lines(contentsRect().width());
}

int TextBlock::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    return int(std::ceil(lines(width).size() * metrics.lineSpacing()));
}

// Asks for the widest paragraph unwrapped, but at most 300, and for the height the text takes at
// that width. A paragraph 720 wide therefore asks for 300 and the height of its wrapped lines.
QSize TextBlock::sizeHint() const {
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    const int w = int(std::ceil(std::min(widest, 300.0)));
    return QSize(w, heightForWidth(w));
}

// No minimum width, so a layout may squeeze the text and let it wrap; the height keeps room for
// one line.
QSize TextBlock::minimumSizeHint() const {
    return QSize(0, text().isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const QRectF area = contentsRect();
    // drawText at a point places the baseline there, so the first line starts one ascent below the
    // top.
    double y = area.top() + metrics.ascent();
    for (const QString& line : lines(area.width())) {
        p.drawText(QPointF(area.left(), y), line);
        y += metrics.lineSpacing();
    }
}

// ---- LinkButton ----

LinkButton::LinkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, but a click does not take the focus from where it was.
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
