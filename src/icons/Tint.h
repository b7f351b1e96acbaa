#pragma once

#include <QColor>

// A colour blended toward white (amount > 0) or black (amount < 0) by |amount|, 0 leaving it as it
// is and 1 giving pure white or black. An invalid colour is taken as the system grey.
QColor tinted(const QColor& color, double amount);

// The colour's grey of the same lightness (the resting avatars' look), alpha kept.
QColor greyed(const QColor& color);
