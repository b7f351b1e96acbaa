/*
 * Converts plan-usage figures to and from JSON and reads the files that hold them. encode and
 * decode are a pair working on the same keys, while decodeHistory understands a second,
 * differently shaped file and takes only its last sample. Both decoders take the current time from
 * the caller to drop what is too old, and mark their result as not live.
 */
#include "model/UsageFile.h"

#include "hooks/SafeFile.h"
#include "hooks/Support.h"
#include "model/StoreJson.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace UsageFile {
namespace {

// encode and decode share these keys, so a changed spelling makes values in files already written
// unreadable; for this one, decode would reject the whole file.
const QString kAsOf = QStringLiteral("asOf");
const QString kFiveHour = QStringLiteral("fiveHour");
const QString kFiveHourResets = QStringLiteral("fiveHourResets");
const QString kSevenDay = QStringLiteral("sevenDay");
const QString kSevenDayResets = QStringLiteral("sevenDayResets");
const QString kFiveHourBelow = QStringLiteral("fiveHourBelow");
const QString kFiveHourAsOf = QStringLiteral("fiveHourAsOf");
// decodeHistory looks up this key in the history file as well, so it cannot be renamed for
// usage.json alone.
const QString kSamples = QStringLiteral("samples");

// Leaving the key out keeps "unknown" distinct from a real figure of 0.
void put(QJsonObject& o, const QString& key, const std::optional<double>& v) {
    if (v)
        o.insert(key, *v);
}

// Only an array made wholly of arrays of numbers counts; within it, pairs become samples.
UsageMath::Samples samplesFrom(const QJsonValue& raw) {
    UsageMath::Samples samples;
    if (!raw.isArray())
        return samples;
    for (const QJsonValue& item : raw.toArray()) {
        if (!item.isArray())
            return {};
        const QJsonArray pair = item.toArray();
        // A wrong type discards everything, a wrong length only that entry: [[1,2],[3]] gives one
        // sample, [[1,2],["x",3]] gives none.
        for (const QJsonValue& n : pair)
            if (!n.isDouble())
                return {};
        if (pair.size() == 2)
            samples.append({pair.at(0).toDouble(), pair.at(1).toDouble()});
    }
    return samples;
}

} // namespace

QString path() {
    return Support::path(QStringLiteral("usage.json"));
}

QString historyPath() {
    return Paths::claudeAppDir() + QStringLiteral("/plan-usage-history.json");
}

QByteArray encode(const PlanUsage& usage, const UsageMath::Samples& samples) {
    QJsonObject o;
    o.insert(kAsOf, usage.asOf);
    put(o, kFiveHour, usage.fiveHour);
    put(o, kFiveHourResets, usage.fiveHourResets);
    put(o, kSevenDay, usage.sevenDay);
    put(o, kSevenDayResets, usage.sevenDayResets);
    put(o, kFiveHourBelow, usage.fiveHourBelow);
    put(o, kFiveHourAsOf, usage.fiveHourAsOf);
    QJsonArray list;
    // Each sample is written as [time, percent], the order in which samplesFrom reads it back.
    for (const auto& [t, v] : samples)
        list.append(QJsonArray{t, v});
    o.insert(kSamples, list);
    return StoreJson::compact(QJsonDocument(o));
}

std::optional<Loaded> decode(const QJsonDocument& doc, double now) {
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto asOf = StoreJson::number(o, kAsOf);
    if (!asOf)
        return std::nullopt;
    Loaded out;
    out.usage.asOf = *asOf;
    out.usage.live = false;
    out.usage.fiveHour = StoreJson::number(o, kFiveHour);
    out.usage.fiveHourResets = StoreJson::number(o, kFiveHourResets);
    out.usage.sevenDay = StoreJson::number(o, kSevenDay);
    out.usage.sevenDayResets = StoreJson::number(o, kSevenDayResets);
    out.usage.fiveHourBelow = StoreJson::number(o, kFiveHourBelow);
    out.usage.fiveHourAsOf = StoreJson::number(o, kFiveHourAsOf);
    // Three hours is the limit: at now = 20000 a sample from 9200 is dropped and one from 9201
    // kept. The file's order is preserved, which matters because UsageMath::fiveHourRate expects
    // the oldest first.
    for (const auto& s : samplesFrom(o.value(kSamples)))
        if (now - s.first < 10800)
            out.samples.append(s);
    return out;
}

std::optional<PlanUsage> decodeHistory(const QByteArray& data, double now) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue raw = doc.object().value(kSamples);
    if (!raw.isArray() || raw.toArray().isEmpty())
        return std::nullopt;
    const QJsonArray samples = raw.toArray();
    // One entry that is not an object rejects the whole file, even though only the last entry is
    // used.
    for (const QJsonValue& s : samples)
        if (!s.isObject())
            return std::nullopt;
    const QJsonObject last = samples.last().toObject();
    const QJsonValue u = last.value(QStringLiteral("u"));
    const auto t = StoreJson::number(last, QStringLiteral("t"));
    if (!u.isObject() || !t)
        return std::nullopt;
    // "t" is in milliseconds, whereas `now` and asOf are in seconds.
    const double date = *t / 1000.0;
    if (now - date >= 604800)
        return std::nullopt;
    PlanUsage usage;
    usage.asOf = date;
    usage.live = false;
    // A sample six hours old still supplies the 7-day figure but leaves fiveHour empty.
    if (now - date < 18000)
        usage.fiveHour = StoreJson::number(u.toObject(), QStringLiteral("fh"));
    usage.sevenDay = StoreJson::number(u.toObject(), QStringLiteral("sd"));
    return usage;
}

std::optional<QByteArray> read(const QString& filePath) {
    // Not const, so that the bytes can be moved out below rather than copied.
    SafeFile::Read file = SafeFile::read(filePath);
    if (file.status != SafeFile::Read::Status::ok)
        return std::nullopt;
    return std::move(file.data);
}

} // namespace UsageFile
