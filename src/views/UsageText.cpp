/*
 * Turns one set of usage inputs and a time into the strip's finished texts, fill figures and
 * warning levels. content() drives the rest: it picks the form of the 5-hour row, adds the weekly
 * row, then the last-hour line with projection() and, given usage, footer(). Dates and now are
 * seconds since the epoch, and nothing is kept between calls.
 */
#include "views/UsageText.h"

#include "model/Fmt.h"
#include "model/Palette.h"
#include "model/UsageMath.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace UsageText {

namespace {

QDateTime local(double date) {
    // Floor, not the cast's cut toward zero, so that dates before 1970 also fall to the earlier
    // millisecond.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(date * 1000.0))).toLocalTime();
}

// Whole units of a duration, cut toward zero.
qint64 whole(double seconds, double unit) {
    return static_cast<qint64>(seconds / unit);
}

// Percent left of a limit, never below 0 (a figure that is not a number stays one).
double leftOf(double used) {
    const double left = 100 - used;
    return left < 0 ? 0 : left;
}

} // namespace

QString percent(double value) {
    const auto r = UsageMath::roundHalfAway(value);
    return r ? QString::number(*r) : QStringLiteral("–");
}

QColor amber() {
    return QColor(245, 196, 81);
}

QColor rowColor(double used, double warnAt) {
    // The higher level is tested first: with warnAt 80, a figure of 79.9 is still amber. NaN fails
    // both tests and ends up green.
    if (used >= warnAt)
        return Palette::attention();
    if (used >= 50)
        return amber();
    return Palette::liveGreen();
}

QString time(double date) {
    return QLocale::system().toString(local(date).time(), QLocale::ShortFormat);
}

QString day(double date) {
    // A fixed English form, whatever the user's language.
    return QLocale::c().toString(local(date), QStringLiteral("ddd h:mm AP"));
}

QString resetText(double date, double now) {
    const double t = date - now;
    // Negated so that NaN stops here too, before it can reach the integer casts.
    if (!(t > 0))
        return QStringLiteral("now");
    if (t < 3600)
        return QStringLiteral("in ") + QString::number(whole(t, 60)) + QLatin1Char('m');
    if (t < 21600) {
        const qint64 hours = whole(t, 3600);
        // For 7500 s, hours is 2 and the remaining 300 s give 5: "in 2h 5m".
        return QStringLiteral("in ") + QString::number(hours) + QStringLiteral("h ") +
               QString::number(whole(t - double(hours) * 3600, 60)) + QLatin1Char('m');
    }
    return day(date);
}

std::optional<Forecast> projection(const Inputs& in, double now) {
    // The rate divides below, so zero, tiny and NaN rates must stop here.
    if (!in.rate || !(*in.rate > 0.05) || !in.usage || !in.usage->fiveHour || !in.usage->fiveHourResets ||
        !(*in.usage->fiveHourResets > now))
        return std::nullopt;
    // The rate is in percent per hour: at 40 used and 20 an hour, the other 60 last 3 hours, so
    // hit is now + 10800. A hit exactly at the reset counts as lasting.
    const double hit = now + (100 - *in.usage->fiveHour) / *in.rate * 3600;
    if (hit < *in.usage->fiveHourResets)
        return Forecast{QStringLiteral("At this pace you'll hit the 5-hour limit around ") + time(hit), true};
    return Forecast{QStringLiteral("At this pace your 5-hour limit lasts until it resets"), false};
}

QString footer(const Inputs& in, double now) {
    if (in.refreshing)
        return QStringLiteral("Reading your usage from the Claude app…");
    if (in.missed)
        return QStringLiteral("Couldn't read your usage from the Claude app just now");
    if (!in.usage)
        return QString();
    const double age = now - in.usage->asOf;
    // An asOf ahead of now gives a negative age and lands here as well.
    if (age < 90)
        return QStringLiteral("Updated just now");
    return QStringLiteral("Updated ") + Fmt::ago(age) + QStringLiteral(" ago");
}

Content content(const Inputs& in, double now) {
    Content c;
    if (const auto& u = in.usage) {
        // This must come before the plain figure, which would otherwise show the old window's use.
        // A reset exactly at now still takes the next branch and reads "resets now".
        if (u->fiveHour && u->fiveHourResets && *u->fiveHourResets < now) {
            // The window has reset since the figure was read.
            c.five = Row{QStringLiteral("5-hour"),
                         0,
                         QStringLiteral("new window"),
                         QStringLiteral("· reset at ") + time(*u->fiveHourResets),
                         80,
                         false};
        } else if (u->fiveHour) {
            // The fill takes the percent used while the text tells what is left: 30 fills 30 and
            // reads "70% left".
            c.five =
                Row{QStringLiteral("5-hour"),
                    *u->fiveHour,
                    percent(leftOf(*u->fiveHour)) + QStringLiteral("% left"),
                    u->fiveHourResets ? QStringLiteral("· resets ") + resetText(*u->fiveHourResets, now) : QString(),
                    80,
                    false};
            // Both gaps must hold: a figure 7 minutes old beside a reading 1 minute old gets the
            // note (420 > 300, 360 > 120). When the whole reading is equally old, the footer's age
            // is enough.
            if (u->fiveHourAsOf && now - *u->fiveHourAsOf > 300 && u->asOf - *u->fiveHourAsOf > 120)
                c.staleNote =
                    QStringLiteral("5-hour figure from ") + Fmt::ago(now - *u->fiveHourAsOf) + QStringLiteral(" ago");
        } else if (u->fiveHourBelow) {
            // Only an upper bound is known, so the bound itself fills the bar and the row is
            // marked faded.
            c.five = Row{QStringLiteral("5-hour"),
                         *u->fiveHourBelow,
                         QStringLiteral("under ") + percent(*u->fiveHourBelow) + QStringLiteral("% used"),
                         QStringLiteral("· click for the exact figure"),
                         80,
                         true};
        }
        if (u->sevenDay)
            c.seven =
                Row{QStringLiteral("This week"),
                    *u->sevenDay,
                    percent(*u->sevenDay) + QStringLiteral("% used"),
                    u->sevenDayResets ? QStringLiteral("· resets ") + resetText(*u->sevenDayResets, now) : QString(),
                    85,
                    false};
    }
    if (in.lastHourTokens >= 1 || in.rate) {
        c.lastHour = true;
        if (in.lastHourTokens >= 1)
            c.tokens = Fmt::tokens(in.lastHourTokens) + QStringLiteral(" tokens");
        // The same threshold as in projection(), so a forecast never appears without its pace.
        if (in.rate && *in.rate > 0.05) {
            const QString figure = *in.rate < 10 ? QString::number(*in.rate, 'f', 1) : percent(*in.rate);
            c.rate = QStringLiteral("· ") + figure + QStringLiteral("% of 5h/hr");
        }
        c.forecast = projection(in, now);
    }
    if (in.usage)
        c.footer = footer(in, now);
    return c;
}

} // namespace UsageText
