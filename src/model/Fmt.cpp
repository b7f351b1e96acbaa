/*
 * Turns an age in seconds and a token count into short texts by testing rising thresholds, so the
 * order of the checks matters.
 */
#include "model/Fmt.h"

#include <cmath>
#include <limits>

namespace Fmt {

QString ago(double seconds) {
    // Not-a-number reads as no age; values past the integer range clamp to it.
    if (std::isnan(seconds) || seconds < 0)
        return QStringLiteral("0s");
    // The largest 64-bit value rounds up to 2^63 as a double, so the comparison needs >= to keep
    // 2^63 itself out of the cast.
    const double limit = static_cast<double>(std::numeric_limits<qint64>::max());
    const qint64 s = seconds >= limit ? std::numeric_limits<qint64>::max() : static_cast<qint64>(seconds);
    if (s < 60)
        return QString::number(s) + QLatin1Char('s');
    if (s < 3600)
        return QString::number(s / 60) + QLatin1Char('m');
    // The limit is two days: 90000 seconds reads "25h", with the remainder dropped.
    if (s < 172800)
        return QString::number(s / 3600) + QLatin1Char('h');
    return QString::number(s / 86400) + QLatin1Char('d');
}

QString tokens(qint64 count) {
    if (count < 1000)
        return QString::number(count);
    if (count < 1000000)
        return QString::number(static_cast<double>(count) / 1000.0, 'f', 1) + QLatin1Char('K');
    return QString::number(static_cast<double>(count) / 1000000.0, 'f', 2) + QLatin1Char('M');
}

} // namespace Fmt
