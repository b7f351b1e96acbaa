/*
 * Makes the fonts in pixel sizes and lays out text whose digits all take the same width, so a
 * changing number does not shift the text around it. DigitText::set() does the measuring and
 * stores positioned glyph runs, and draw() merely paints them, so set() has to come first.
 */
#include "views/kit/Fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

namespace {
QFont make(const QString& family, double size, QFont::Weight weight) {
    QFont font(family);
    font.setStyleHint(family == QLatin1String("JetBrains Mono") ? QFont::Monospace : QFont::SansSerif);
    // setPixelSize would round to whole pixels; a point size scaled from the logical DPI keeps 10.5.
    double dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // At 96 DPI a size of 10.5 becomes 7.875 points, which is 10.5 pixels again when drawn. With
    // no screen, 96 is assumed.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}
} // namespace

QFont Fonts::system(double size, QFont::Weight weight) {
    return make(QStringLiteral("Inter"), size, weight);
}

QFont Fonts::mono(double size, QFont::Weight weight) {
    return make(QStringLiteral("JetBrains Mono"), size, weight);
}

QFont Fonts::digits(double size, QFont::Weight weight) {
    // The same font as system(); the equal digit widths come from DigitText.
    return system(size, weight);
}

void Fonts::install() {
    QGuiApplication::setFont(system(13));
}

void DigitText::set(const QFont& font, const QString& text) {
    // Non-empty text that has no runs is laid out again even if nothing changed, since an earlier
    // attempt may have given none.
    if (font == font_ && text == text_ && (!runs_.isEmpty() || text.isEmpty()))
        return;
    font_ = font;
    text_ = text;
    runs_.clear();
    // Kerning would give a point or a letter beside a digit a width of its own.
    QFont plain = font;
    plain.setKerning(false);
    const QFontMetricsF fm(plain);
    height_ = fm.height();
    ascent_ = fm.ascent();
    width_ = 0;
    // Empty text still has the font's height and ascent, with a width of 0.
    if (text.isEmpty())
        return;
    double cell = 0;
    // The widest digit sets the cell for all ten.
    for (char d = '0'; d <= '9'; ++d)
        cell = std::max(cell, fm.horizontalAdvance(QLatin1Char(d)));

    QTextLayout layout(text, plain);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    if (!line.isValid())
        return;

    double x = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is one character and has to move as a whole.
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const double from = line.cursorToX(int(i));
        const double advance = line.cursorToX(int(i + n)) - from;
        const bool digit = n == 1 && text.at(i) >= u'0' && text.at(i) <= u'9';
        // Digits are centred in their cell and other characters keep their own advance. With a
        // cell of 8, a "1" 5 wide moves by 1.5 and x becomes 8; a point laid out at 5 then moves
        // by 3 to start there.
        const double shift = (digit ? x + (cell - advance) / 2 : x) - from;
        x += digit ? cell : advance;
        for (QGlyphRun run : layout.glyphRuns(int(i), int(n))) {
            QList<QPointF> positions = run.positions();
            for (QPointF& p : positions)
                p.rx() += shift;
            // Runs of one face join, so the text draws in one call.
            if (!runs_.isEmpty() && runs_.last().rawFont() == run.rawFont()) {
                QGlyphRun& last = runs_.last();
                last.setGlyphIndexes(last.glyphIndexes() + run.glyphIndexes());
                last.setPositions(last.positions() + positions);
            } else {
                run.setPositions(positions);
                runs_ << run;
            }
        }
        i += n;
    }
    width_ = x;
}

void DigitText::draw(QPainter& painter, const QPointF& topLeft) const {
    // The stored positions already include the baseline's distance from the top, so the point
    // passed is the text's top left corner, not its baseline.
    for (const QGlyphRun& run : runs_)
        painter.drawGlyphRun(topLeft, run);
}
