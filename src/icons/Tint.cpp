/*
 * Two pure colour functions: one moves each channel linearly toward white or black, the other
 * weighs the channels into one grey.
 */
#include "icons/Tint.h"

#include <algorithm>
#include <cmath>

QColor tinted(const QColor& color, double amount) {
    const QColor base = color.isValid() ? color.toRgb() : QColor(142, 142, 147);
    const double a = std::clamp(std::abs(amount), 0.0, 1.0);
    const double to = amount >= 0 ? 1.0 : 0.0;
    QColor out;
    out.setRgbF(float(base.redF() + (to - base.redF()) * a), float(base.greenF() + (to - base.greenF()) * a),
                float(base.blueF() + (to - base.blueF()) * a), base.alphaF());
    return out;
}

QColor greyed(const QColor& color) {
    const QColor c = color.isValid() ? color.toRgb() : QColor(142, 142, 147);
    // The weights add up to 32, so the result stays within 0 to 255: pure red gives 255 * 11 / 32
    // = 87.
    const int g = (c.red() * 11 + c.green() * 16 + c.blue() * 5) / 32;
    return QColor(g, g, g, c.alpha());
}
