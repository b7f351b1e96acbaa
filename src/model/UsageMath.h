#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Pure pieces of the plan-usage bookkeeping, kept apart from the store so they can be checked alone.
namespace UsageMath {

// A 5-hour reading: (seconds since 1970, percent used).
using Sample = std::pair<double, double>;
using Samples = QList<Sample>;

// Nearest whole number, halves away from zero; none when the value is not finite or does not fit 64 bits.
std::optional<std::int64_t> roundHalfAway(double value);

// The status-line answer: "5h 24% · 7d 41%", either part alone, or empty. A figure that cannot be
// rounded to an integer is left out rather than breaking the answer.
QString statusLineText(std::optional<double> fiveHour, std::optional<double> sevenDay);

// Pace of the 5-hour figure in percent per hour, from samples oldest first; none when the samples are
// stale (the last one 1200 s or more ago) or span less than ten minutes of the last hour.
std::optional<double> fiveHourRate(const Samples& samples, double now);

// A double in its shortest exact form, with ".0" for whole numbers (23.0, 41.5).
QString reportNumber(double value);
// A date as "2026-01-31 17:05:09 +0000" (UTC).
QString reportDate(double secondsSince1970);

} // namespace UsageMath
