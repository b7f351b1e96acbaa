/*
 * Keeps one current set of plan-usage figures and a short history of 5-hour samples. Figures from
 * the status line and from app readings are merged over the old ones by mergedUsage() and then go
 * through setUsageFigures(), which updates the samples and saves when a figure changed. Figures
 * loaded from disk skip that path. loadUsageHistory() does nothing once usage is set, so
 * loadSavedUsage() has to run first to take precedence.
 */
#include "model/AgentStore.h"
#include "model/StoreJson.h"
#include "model/UsageFile.h"
#include "model/UsageMath.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

constexpr double kSampleWindow = 10800; // samples older than 3 hours go
constexpr double kSampleRepeat = 300;   // an unchanged figure is sampled again after 5 minutes
constexpr double kRestartDrop = 0.5;    // a drop larger than this means the window started again
constexpr double kMinSpinner = 0.6;     // a refresh spins at least this long
constexpr double kMissedShown = 8;      // a failed refresh is flagged this long

const QString kRefreshEndKey = QStringLiteral("usageRefreshEnd");
const QString kMissedClearKey = QStringLiteral("usageRefreshMissedClear");

// The figures that count as a real change; asOf, live and fiveHourAsOf move on every reading.
bool sameFigures(const std::optional<PlanUsage>& a, const PlanUsage& b) {
    // With nothing known yet, the comparison is against an empty PlanUsage, so the first real
    // figure counts as a change.
    const PlanUsage old = a.value_or(PlanUsage{});
    return old.fiveHour == b.fiveHour && old.sevenDay == b.sevenDay && old.fiveHourBelow == b.fiveHourBelow &&
           old.fiveHourResets == b.fiveHourResets && old.sevenDayResets == b.sevenDayResets;
}

struct Window {
    std::optional<double> percent;
    std::optional<double> resets;
};

Window windowFrom(const QJsonObject& limits, const QString& key) {
    const QJsonValue v = limits.value(key);
    // A missing window gives two empty values, which mergedUsage() treats as not reported.
    if (!v.isObject())
        return {};
    const QJsonObject o = v.toObject();
    return {StoreJson::number(o, QStringLiteral("used_percentage")), StoreJson::number(o, QStringLiteral("resets_at"))};
}

} // namespace

PlanUsage AgentStore::mergedUsage(std::optional<double> five, std::optional<double> fiveResets,
                                  std::optional<double> seven, std::optional<double> sevenResets) const {
    const double now = Clock::now();
    const PlanUsage old = usage_.value_or(PlanUsage{});
    PlanUsage u;
    // Each value falls back on its own, so a reading with only the 7-day figure does not wipe the
    // 5-hour one.
    u.fiveHour = five ? five : old.fiveHour;
    u.fiveHourResets = fiveResets ? fiveResets : old.fiveHourResets;
    u.sevenDay = seven ? seven : old.sevenDay;
    u.sevenDayResets = sevenResets ? sevenResets : old.sevenDayResets;
    u.asOf = now;
    u.live = true;
    u.fiveHourBelow = std::nullopt;
    // Moves only with a new 5-hour figure. If that was read at 100 and only the 7-day figure
    // arrives at 200, asOf is 200 and this stays 100.
    u.fiveHourAsOf = five ? std::optional<double>(now) : old.fiveHourAsOf;
    return u;
}

QString AgentStore::applyStatusLine(const QJsonObject& json) {
    const QJsonValue limits = json.value(QStringLiteral("rate_limits"));
    if (limits.isObject()) {
        const Window five = windowFrom(limits.toObject(), QStringLiteral("five_hour"));
        const Window seven = windowFrom(limits.toObject(), QStringLiteral("seven_day"));
        // Reset times alone are not enough; at least one percentage must be present.
        if (five.percent || seven.percent)
            setUsageFigures(mergedUsage(five.percent, five.resets, seven.percent, seven.resets));
    }

    const auto sessionId = StoreJson::string(json, QStringLiteral("session_id"));
    const QJsonValue model = json.value(QStringLiteral("model"));
    if (sessionId && model.isObject()) {
        // Shown like every other text the hooks send: a few KB at most.
        if (const auto modelId = StoreJson::string(model.toObject(), QStringLiteral("id")))
            updateIfPresent(*sessionId, [&](Agent& a) {
                a.model = HookPayload::boundedText(*modelId, HookPayload::keptTextLimit);
            });
    }

    // The reply uses the stored figures, so it can show usage even when this JSON carried none.
    if (!usage_)
        return {};
    return UsageMath::statusLineText(usage_->fiveHour, usage_->sevenDay);
}

void AgentStore::applyAppUsage(const UsageReading& reading) {
    PlanUsage u = mergedUsage(reading.five, reading.fiveResets, reading.seven, reading.sevenResets);
    if (!reading.five && reading.fiveBelow) {
        // With a bound of 5, a stored figure of 3 whose reset lies ahead is kept. A stored 12, or
        // a 3 whose reset time is unknown or past, is replaced by the bound.
        const double bound = *reading.fiveBelow;
        // A known figure below the bound whose window has not reset yet survives; anything else gives way.
        if (u.fiveHour.value_or(0) >= bound || !u.fiveHourResets || *u.fiveHourResets < Clock::now()) {
            // These go together, so that the bound is not paired with the reset time of the
            // dropped figure.
            u.fiveHour.reset();
            u.fiveHourResets.reset();
            u.fiveHourAsOf.reset();
            u.fiveHourBelow = bound;
        }
    }
    setUsageFigures(u);
}

void AgentStore::setUsageFigures(const PlanUsage& u) {
    // An empty reading must not replace figures that are already known.
    if (!u.fiveHour && !u.sevenDay && !u.fiveHourBelow)
        return;
    // Compared before setUsage() replaces the old figures.
    const bool changed = !sameFigures(usage_, u);
    setUsage(u);

    if (u.fiveHour) {
        const double now = Clock::now();
        const double v = *u.fiveHour;
        auto samples = fiveHourSamples_;
        // A fall from 40 to 39.7 is within the tolerance and keeps the samples. A fall from 40 to
        // 2 clears them, as a rate across two windows would mean nothing.
        if (!samples.isEmpty() && v < samples.last().second - kRestartDrop)
            samples.clear();
        const bool repeat =
            !samples.isEmpty() && samples.last().second == v && now - samples.last().first <= kSampleRepeat;
        if (!repeat)
            samples.append({now, v});
        samples.removeIf([now](const UsageMath::Sample& s) { return now - s.first > kSampleWindow; });
        setFiveHourSamples(samples);
    }

    // A sample added for an unchanged figure is not written at once; it reaches the file with the
    // next save.
    if (changed)
        saveUsage();
}

void AgentStore::saveUsage() {
    if (!usage_ || isDemo)
        return;
    saveFile(UsageFile::path(), UsageFile::encode(*usage_, fiveHourSamples_));
}

void AgentStore::loadSavedUsage() {
    const auto doc = loadFile(UsageFile::path());
    if (!doc)
        return;
    const auto loaded = UsageFile::decode(*doc, Clock::now());
    if (!loaded) {
        setAside(UsageFile::path(), QStringLiteral("holds no usage figures"));
        return;
    }
    // Set directly, because setUsageFigures() would add a sample dated now for an old figure and
    // could write the file straight back.
    setUsage(loaded->usage);
    setFiveHourSamples(loaded->samples);
}

void AgentStore::loadUsageHistory() {
    if (usage_)
        return;
    // Read without loadFile(), so a history that can't be used is passed over here and not set
    // aside.
    const auto data = UsageFile::read(UsageFile::historyPath());
    if (!data)
        return;
    if (const auto usage = UsageFile::decodeHistory(*data, Clock::now()))
        setUsage(*usage);
}

void AgentStore::refreshUsageNow() {
    // One refresh runs at a time; a further request is dropped, not queued.
    if (usageRefreshing_ || !refreshUsage)
        return;
    setUsageRefreshing(true);
    setUsageRefreshMissed(false);
    const double started = Clock::now();
    // The answer may come after the store is destroyed. QPointer is null by then, and the callback
    // returns.
    QPointer<AgentStore> self(this);
    refreshUsage([self, started](bool ok) {
        if (!self)
            return;
        const auto finish = [store = self.data(), ok] {
            store->setUsageRefreshing(false);
            store->setUsageRefreshMissed(!ok);
            // Each failure restarts the clearing, so a second miss stays visible for its full time.
            if (!ok)
                store->after(kMissedShown, kMissedClearKey, [store] { store->setUsageRefreshMissed(false); });
        };
        // An answer after 0.2 seconds waits another 0.4, so the spinner does not just flash. After
        // 0.6 seconds or more the wait is zero and finish runs at once.
        const double wait = std::max(0.0, kMinSpinner - (Clock::now() - started));
        if (wait > 0)
            self->after(wait, kRefreshEndKey, finish);
        else
            finish();
    });
}

std::optional<double> AgentStore::fiveHourRate() const {
    return UsageMath::fiveHourRate(fiveHourSamples_, Clock::now());
}
