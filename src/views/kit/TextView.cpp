#include "views/kit/TextView.h"

#include "views/kit/DarkScheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

QColor TextStyle::primary() {
    return DarkScheme::white(0.92);
}

QColor TextStyle::secondary() {
    return DarkScheme::white(0.55);
}

QColor TextStyle::tertiary() {
    return DarkScheme::white(0.28);
}

TextView::TextView(QWidget* parent) : QWidget(parent), color_(TextStyle::primary()) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSizePolicy(policy);
}

void TextView::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    // Screen readers read the text it shows.
    setAccessibleName(text);
    changed();
}

void TextView::setFont(const QFont& font) {
    font_ = font;
    QWidget::setFont(font);
    changed();
}

void TextView::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

void TextView::setMaxLines(int lines) {
    maxLines_ = std::max(0, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(maxLines_ != 1);
    setSizePolicy(policy);
    changed();
}

void TextView::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    update();
}

void TextView::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextView::changed() {
    updateGeometry();
    update();
}

QList<TextView::Line> TextView::lines(double width) const {
    const QFontMetricsF fm(font_);
    if (maxLines_ == 1)
        return {Line{fm.elidedText(text_, elide_, width), 0}};
    QList<Line> out;
    // Each paragraph wraps on its own; the last allowed line takes the rest, truncated.
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs.at(p), font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const QString piece = paragraphs.at(p).mid(line.textStart(), line.textLength());
            if (maxLines_ > 0 && out.size() == maxLines_ - 1) {
                QString rest = paragraphs.at(p).mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs.at(q);
                const bool more =
                    line.textStart() + line.textLength() < paragraphs.at(p).size() || p + 1 < paragraphs.size();
                const QString shown = more ? fm.elidedText(rest, Qt::ElideRight, width) : piece;
                out << Line{shown.trimmed(), fm.horizontalAdvance(shown.trimmed())};
                layout.endLayout();
                return out;
            }
            out << Line{piece.trimmed(), line.naturalTextWidth()};
        }
        layout.endLayout();
    }
    return out;
}

QSize TextView::sizeHint() const {
    const QFontMetricsF fm(font_);
    double widest = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(paragraph));
    const int w = int(std::ceil(widest));
    return QSize(w, maxLines_ == 1 ? int(std::ceil(fm.height())) : heightForWidth(std::max(w, 1)));
}

QSize TextView::minimumSizeHint() const {
    const QFontMetricsF fm(font_);
    return QSize(maxLines_ == 1 ? int(std::ceil(fm.horizontalAdvance(QStringLiteral("…")))) : 1,
                 int(std::ceil(fm.height())));
}

int TextView::heightForWidth(int width) const {
    const QFontMetricsF fm(font_);
    if (maxLines_ == 1)
        return int(std::ceil(fm.height()));
    const qsizetype count = std::max<qsizetype>(1, lines(width).size());
    return int(std::ceil(fm.height() + (count - 1) * fm.lineSpacing()));
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    painter.setPen(color_);
    const QFontMetricsF fm(font_);
    double y = 0;
    for (const Line& line : lines(width())) {
        const QRectF box(0, y, width(), fm.height());
        painter.drawText(box, int(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine, line.text);
        y += fm.lineSpacing();
    }
}
