#pragma once

#include <QColor>
#include <QList>

// The eight agent colours and the accent colours.
namespace Palette {
const QList<QColor>& colors();
// Any index is valid: it wraps modulo 8, negatives included.
QColor color(qint64 index);

QColor brand();
QColor liveGreen();
QColor attention();
} // namespace Palette
