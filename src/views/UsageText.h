#pragma once

#include "model/Models.h"

#include <QColor>
#include <QString>

#include <optional>

// What the usage strip shows for a set of inputs at a given time: every text and colour decided here,
// so the strip's widget only places them and the rules can be checked without drawing.
namespace UsageText {

struct Inputs {
    std::optional<PlanUsage> usage;
    qint64 lastHourTokens = 0;
    std::optional<double> rate;
    bool refreshing = false;
    bool missed = false;

    bool operator==(const Inputs&) const = default;
};

// One usage row: label, bar fill (percent used), figure text, the tail after it ("· resets in 2h 5m").
struct Row {
    QString label;
    double used = 0;
    QString text;
    QString tail;
    double warnAt = 80;
    bool faded = false;

    bool operator==(const Row&) const = default;
};

struct Forecast {
    QString text;
    bool warns = false;

    bool operator==(const Forecast&) const = default;
};

struct Content {
    std::optional<Row> five;
    // "5-hour figure from 7m ago" under the 5-hour row.
    std::optional<QString> staleNote;
    std::optional<Row> seven;
    // The "Last hour" line: shown at all, its token text and its pace text (each may be empty).
    bool lastHour = false;
    QString tokens;
    QString rate;
    std::optional<Forecast> forecast;
    // The footer line (with the refresh button); none without usage.
    std::optional<QString> footer;

    bool operator==(const Content&) const = default;
};

Content content(const Inputs& in, double now);

// Time left until a reset: "now", "in 42m", "in 2h 5m", else weekday and time ("Tue 3:05 PM").
QString resetText(double date, double now);
std::optional<Forecast> projection(const Inputs& in, double now);
QString footer(const Inputs& in, double now);

// Attention at or above the warning level, amber from 50, green below.
QColor rowColor(double used, double warnAt);
QColor amber();

// The user's short time of day ("3:05 PM" or "15:05"), and the fixed "Tue 3:05 PM", both in local time.
QString time(double date);
QString day(double date);

// A percentage rounded half away from zero; "–" for a figure that is not a finite number.
QString percent(double value);

} // namespace UsageText
