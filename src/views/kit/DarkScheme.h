#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// The panel is always drawn dark. DarkScheme::apply() sets the dark palette on the panel window
// (text white, fields a dark glass tone); the helpers give the Parts' "white at 85 %" kind of
// colours in one place.
//
//   painter.setPen(DarkScheme::white(0.85));
//   painter.setBrush(DarkScheme::withOpacity(color, 0.18));
namespace DarkScheme {
QPalette palette();
// Sets the palette on `widget` (the panel window) and on its children.
void apply(QWidget* widget);

// `color` with its alpha multiplied by `opacity` (0..1).
QColor withOpacity(const QColor& color, double opacity);
// White at an opacity.
QColor white(double opacity);
// Black at an opacity.
QColor black(double opacity);
} // namespace DarkScheme
