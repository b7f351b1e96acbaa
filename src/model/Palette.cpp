/*
 * Holds fixed RGB values and picks an agent's colour by wrapping its index into the list.
 */
#include "model/Palette.h"

namespace Palette {

const QList<QColor>& colors() {
    static const QList<QColor> list = {
        QColor(0x4F, 0xD1, 0xA5), QColor(0x6A, 0xA9, 0xFF), QColor(0xA7, 0x8B, 0xFA), QColor(0xF4, 0x72, 0xB6),
        QColor(0x2D, 0xD4, 0xBF), QColor(0xF5, 0xC4, 0x51), QColor(0xD9, 0x77, 0x57), QColor(0xFB, 0x92, 0x3C),
    };
    return list;
}

QColor color(qint64 index) {
    // In C++ -1 % 8 is -1, so 8 is added before the second remainder, giving 7. The 8 must equal
    // the list's length.
    return colors().at(static_cast<qsizetype>(((index % 8) + 8) % 8));
}

QColor brand() {
    return QColor(0x4F, 0xD1, 0xA5);
}

QColor liveGreen() {
    return brand();
}

QColor attention() {
    return QColor(0xFF, 0xA0, 0x4A);
}

} // namespace Palette
