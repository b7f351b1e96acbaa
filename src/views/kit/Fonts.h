#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>

class QPainter;

// The panel's two faces at the sizes the views give. A size is in logical pixels (the views'
// "points"), fractions kept: 10.5 stays 10.5 on every screen and at every device-pixel ratio.
//
//   label->setFont(Fonts::system(12, QFont::DemiBold));
//   counter.set(Fonts::digits(11, QFont::Medium), "2.40M tokens"); // a DigitText
namespace Fonts {
// Inter.
QFont system(double size, QFont::Weight weight = QFont::Normal);
// JetBrains Mono, where the views ask for a monospaced face.
QFont mono(double size, QFont::Weight weight = QFont::Normal);
// For counters that change often. Words stay in the UI face: draw the text with DigitText to give
// its digits one width (Qt cannot switch on Inter's tabular figures).
QFont digits(double size, QFont::Weight weight = QFont::Normal);
// Makes Inter the application font; the shell calls it once at start-up.
void install();
} // namespace Fonts

// One line of text in a proportional face whose digits each take the same cell, the widest digit's
// advance, the digit centred in it: a number does not jiggle as it counts, and the words around it
// keep their own shapes. Laid out once per set(), drawn from the kept glyphs.
//
//   DigitText count;
//   count.set(Fonts::digits(11, QFont::Medium), QStringLiteral("2.40M tokens"));
//   count.draw(painter, QPointF(x, y)); // y is the top of the line
class DigitText {
public:
    void set(const QFont& font, const QString& text);
    const QString& text() const { return text_; }
    const QFont& font() const { return font_; }
    double width() const { return width_; }
    // The line's height and its baseline below the top.
    double height() const { return height_; }
    double ascent() const { return ascent_; }
    void draw(QPainter& painter, const QPointF& topLeft) const;

private:
    QFont font_;
    QString text_;
    QList<QGlyphRun> runs_;
    double width_ = 0;
    double height_ = 0;
    double ascent_ = 0;
};
