/*
 * Shows plain text in a widget whose layout is computed on demand and kept. Each setter that
 * affects layout goes through changed(), which drops the kept lines and size hint; colour and
 * alignment only repaint. heightForWidth() and paintEvent() both take their lines from linesFor(),
 * which calls lines() when the width differs from the kept one. That cache holds a single width,
 * so measuring at another width replaces it. Single-line views skip the wrapping path altogether,
 * both when measured and when laid out.
 */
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
    // Screen readers read the text it shows (not megabytes of it).
    setAccessibleName(text.size() > 2 * unlimitedCharacters ? text.left(2 * unlimitedCharacters) + QStringLiteral("…")
                                                            : text);
    changed();
}

// QWidget::setFont() is not virtual, so this one hides it. Measuring and painting use font_, and
// the base call keeps the widget's own font in step.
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
    // Negative limits become 0, which wraps without limit. The policy's height-for-width flag has
    // to agree with hasHeightForWidth(), or parent layouts would treat a wrapping view as having a
    // fixed height.
    maxLines_ = std::max(0, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(maxLines_ != 1);
    setSizePolicy(policy);
    changed();
}

void TextView::setElide(Qt::TextElideMode mode) {
    if (mode == elide_)
        return;
    elide_ = mode;
    changed();
}

void TextView::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextView::changed() {
    // No real widget width is -1, so the next linesFor() lays out again; an invalid hint_ does the
    // same for sizeHint().
    laidOutWidth_ = -1;
    hint_ = QSize();
    updateGeometry();
    update();
}

namespace {
// More characters than one line of the panel can ever hold: a text cut to this elides as the whole.
constexpr qsizetype lineBound = 1024;

// What a single line elided by `mode` can show of `text`.
QString lineSource(const QString& text, Qt::TextElideMode mode) {
    // Keeps the end or ends that the elide mode leaves visible. In the middle mode a
    // 5000-character text becomes its first 1024 and last 1024 characters; the seam falls where
    // the ellipsis goes.
    if (text.size() <= 2 * lineBound)
        return text;
    switch (mode) {
    case Qt::ElideLeft:
        return text.right(2 * lineBound);
    case Qt::ElideMiddle:
        return text.left(lineBound) + text.right(lineBound);
    default:
        return text.left(2 * lineBound);
    }
}

// `line` with "…" at its end, still within `width`.
QString withEllipsis(const QFontMetricsF& fm, const QString& line, double width) {
    const QString ellipsis = QStringLiteral("…");
    if (fm.horizontalAdvance(line + ellipsis) <= width)
        return line + ellipsis;
    // Room for the ellipsis is held back in case elidedText() returns the line whole and it must
    // be appended below. With width 100, an ellipsis of 10 and a line of 95, the line is cut to
    // fit 90.
    QString cut = fm.elidedText(line, Qt::ElideRight, std::max(0.0, width - fm.horizontalAdvance(ellipsis)));
    if (!cut.endsWith(ellipsis))
        cut += ellipsis;
    return cut;
}
} // namespace

QList<TextView::Line> TextView::lines(double width) const {
    const QFontMetricsF fm(font_);
    if (maxLines_ == 1) {
        const QString shown = fm.elidedText(lineSource(text_, elide_), elide_, width);
        return {Line{shown, fm.horizontalAdvance(shown)}};
    }
    // Only as much as the allowed lines can hold is laid out; a view without a limit shows a bounded part.
    const qsizetype bound = maxLines_ > 0 ? (maxLines_ + 1) * lineBound : unlimitedCharacters;
    // Remembers that text was dropped, so an ellipsis can be shown even when the remaining part
    // fits. With a limit of 3 lines the bound is 4 * 1024 = 4096 characters.
    const bool cut = text_.size() > bound;
    const QString source = cut ? text_.left(bound) : text_;
    QList<Line> out;
    // Each paragraph wraps on its own; the last allowed line takes the rest, truncated.
    const QStringList paragraphs = source.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs.at(p), font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const QString piece = paragraphs.at(p).mid(line.textStart(), line.textLength());
            // True while placing the last allowed line, for example with two lines stored and a
            // limit of 3. The text from this line's start is then joined with the following
            // paragraphs by spaces and elided as one line, so later paragraphs run on here instead
            // of vanishing without a sign.
            if (maxLines_ > 0 && out.size() == maxLines_ - 1) {
                QString rest = paragraphs.at(p).mid(line.textStart(), 2 * lineBound);
                for (qsizetype q = p + 1; q < paragraphs.size() && rest.size() < 2 * lineBound; ++q)
                    rest += QLatin1Char(' ') + paragraphs.at(q);
                const bool more =
                    cut || line.textStart() + line.textLength() < paragraphs.at(p).size() || p + 1 < paragraphs.size();
                const QString shown = more ? fm.elidedText(rest, Qt::ElideRight, width) : piece;
                out << Line{shown.trimmed(), fm.horizontalAdvance(shown.trimmed())};
                layout.endLayout();
                return out;
            }
            // The break position can leave a space at the end of a piece. The stored width is what
            // right and centre alignment subtract from the widget's width.
            out << Line{piece.trimmed(), line.naturalTextWidth()};
        }
        layout.endLayout();
    }
    // Reached with cut set when the bounded source ran out before a line limit ended the loop; the
    // last line then has to show that text is missing.
    if (cut && !out.isEmpty()) {
        Line& last = out.last();
        last.text = withEllipsis(fm, last.text, width);
        last.width = fm.horizontalAdvance(last.text);
    }
    return out;
}

// Keeps drawn_ index for index with laidOut_, which paintEvent() relies on. The returned reference
// shows other lines after a call with a different width.
const QList<TextView::Line>& TextView::linesFor(int width) const {
    if (width != laidOutWidth_) {
        laidOut_ = lines(width);
        drawn_.clear();
        for (const Line& line : std::as_const(laidOut_)) {
            QStaticText text(line.text);
            // QStaticText otherwise guesses the format, and text that looks like markup would be
            // rendered as rich text.
            text.setTextFormat(Qt::PlainText);
            text.setPerformanceHint(QStaticText::AggressiveCaching);
            drawn_ << text;
        }
        laidOutWidth_ = width;
    }
    return laidOut_;
}

QSize TextView::sizeHint() const {
    if (hint_.isValid())
        return hint_;
    const QFontMetricsF fm(font_);
    double widest = 0;
    const QString shown = maxLines_ == 1
                              ? lineSource(text_, elide_)
                              : text_.left(maxLines_ > 0 ? (maxLines_ + 1) * lineBound : unlimitedCharacters);
    for (const QString& paragraph : shown.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(paragraph));
    // Rounded up, since a width even a fraction too small would elide or wrap the text. An empty
    // text gives width 0, so the height is asked for at 1.
    const int w = int(std::ceil(widest));
    hint_ = QSize(w, maxLines_ == 1 ? int(std::ceil(fm.height())) : heightForWidth(std::max(w, 1)));
    return hint_;
}

QSize TextView::minimumSizeHint() const {
    // A single line may shrink until just the ellipsis fits; a wrapping view may shrink to one
    // pixel and grow in height instead.
    const QFontMetricsF fm(font_);
    return QSize(maxLines_ == 1 ? int(std::ceil(fm.horizontalAdvance(QStringLiteral("…")))) : 1,
                 int(std::ceil(fm.height())));
}

int TextView::heightForWidth(int width) const {
    const QFontMetricsF fm(font_);
    if (maxLines_ == 1)
        return int(std::ceil(fm.height()));
    // Empty text still takes one line. The first line counts its height and the others the line
    // spacing: height 16 and spacing 18 give 16 + 2 * 18 = 52 for three lines.
    const qsizetype count = std::max<qsizetype>(1, linesFor(width).size());
    return int(std::ceil(fm.height() + (count - 1) * fm.lineSpacing()));
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    painter.setPen(color_);
    const QFontMetricsF fm(font_);
    // Must come before drawn_ is read, because this call rebuilds it when the width has changed.
    const QList<Line>& shown = linesFor(width());
    double y = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        double x = 0;
        if (alignment_ & Qt::AlignRight)
            x = width() - shown[i].width;
        else if (alignment_ & Qt::AlignHCenter)
            x = (width() - shown[i].width) / 2;
        painter.drawStaticText(QPointF(x, y), drawn_[i]);
        y += fm.lineSpacing();
    }
}
