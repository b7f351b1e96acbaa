/*
 * Does the arithmetic and formatting for plan-usage figures. The functions keep no state and take
 * the current time as an argument where they need it. Values that cannot be used come back as
 * none, are left out, or are spelled as a placeholder.
 */
#include "model/UsageMath.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace UsageMath {

std::optional<std::int64_t> roundHalfAway(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double r = std::round(value); // std::round rounds halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The bounds differ because -2^63 fits and 2^63 does not. The check must come before the cast,
    // which is undefined for a double out of range.
    if (r >= limit || r < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

QString statusLineText(std::optional<double> fiveHour, std::optional<double> sevenDay) {
    QStringList parts;
    const auto add = [&parts](const char* label, std::optional<double> value) {
        if (!value) {
            return;
        }
        if (const auto whole = roundHalfAway(*value)) {
            parts << QString::fromLatin1(label) + QString::number(*whole) + QLatin1Char('%');
        }
    };
    add("5h ", fiveHour);
    add("7d ", sevenDay);
    return parts.join(QStringLiteral(" · "));
}

std::optional<double> fiveHourRate(const Samples& samples, double now) {
    if (samples.empty()) {
        return std::nullopt;
    }
    const Sample& last = samples.back();
    if (now - last.first >= 1200) {
        return std::nullopt;
    }
    const Sample* first = &last;
    // Finds the oldest sample within an hour of the last one, not of `now`; this relies on the
    // samples being in time order. With (0, 10), (1800, 20), (5400, 35) it picks the second, and
    // the rate is 15 / 1 h = 15.
    for (const Sample& s : samples) {
        if (last.first - s.first <= 3600) {
            first = &s;
            break;
        }
    }
    const double hours = (last.first - first->first) / 3600.0;
    // Written as a negation so that NaN also ends here. A single sample spans 0 hours and gives
    // none, which avoids dividing by zero.
    if (!(hours >= 1.0 / 6.0)) {
        return std::nullopt;
    }
    const double rate = (last.second - first->second) / hours;
    // A figure that fell between the two samples counts as no pace rather than a negative one.
    if (std::isnan(rate) || rate < 0) {
        return 0.0;
    }
    return rate;
}

QString reportNumber(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? QStringLiteral("nan") : (value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    }
    const double magnitude = std::fabs(value);
    // Very large and very small magnitudes read better with an exponent, as the usual shortest form does.
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    QString text = QString::number(value, exponent ? 'e' : 'f', QLocale::FloatingPointShortest);
    if (!exponent && !text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString reportDate(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) {
        return QStringLiteral("-");
    }
    // floor rather than a plain cast, so times before 1970 round down too: -0.5 becomes -1, not 0.
    const auto whole = static_cast<qint64>(std::floor(secondsSince1970));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

} // namespace UsageMath
