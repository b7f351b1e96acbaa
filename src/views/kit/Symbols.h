#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

// The symbols the views name ("pin.fill", "exclamationmark.circle.fill", "xmark", …), drawn with
// QPainterPath at any size and colour; no bitmaps. A symbol fills the square centred in `box`.
// Two-colour symbols ("checkmark.circle.fill") draw their inner mark in `secondary` when one is
// given, else cut it out so the background shows through. An unknown name draws nothing.
//
//   Symbols::draw(painter, "pin.fill", QRectF(x, y, 12, 12), Palette::attention());
//   button->setIcon(Symbols::icon("xmark", 10, Qt::white));
namespace Symbols {
bool has(const QString& name);
const QStringList& names();
void draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
          const QColor& secondary = QColor());
// The symbol at `size` logical pixels, rendered for `dpr` (the device-pixel ratio).
QPixmap pixmap(const QString& name, double size, const QColor& color, double dpr = 1.0);
} // namespace Symbols
