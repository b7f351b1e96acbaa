#pragma once

#include <QFont>

// The panel's two faces at the sizes the views give. A size is in logical pixels (the views'
// "points"), fractions kept: 10.5 stays 10.5 on every screen and at every device-pixel ratio.
//
//   label->setFont(Fonts::system(12, QFont::DemiBold));
//   counter->setFont(Fonts::digits(11, QFont::Medium)); // every digit has one advance
namespace Fonts {
// Inter.
QFont system(double size, QFont::Weight weight = QFont::Normal);
// JetBrains Mono, where the views ask for a monospaced face.
QFont mono(double size, QFont::Weight weight = QFont::Normal);
// For counters that change often: a face whose digits all have one width (Qt cannot switch on
// the tabular figures of Inter), so a number does not jiggle as it counts.
QFont digits(double size, QFont::Weight weight = QFont::Normal);
// Makes Inter the application font; the shell calls it once at start-up.
void install();
} // namespace Fonts
