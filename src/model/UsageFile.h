#pragma once

#include "model/Models.h"
#include "model/UsageMath.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <optional>

// usage.json (the store's own copy of the plan-usage figures) and the Claude app's usage history.
namespace UsageFile {

// Support folder + "usage.json".
QString path();
// The Claude app's folder + "plan-usage-history.json" (read only).
QString historyPath();

// The compact JSON object of usage.json; absent values are left out, `live` is not written.
QByteArray encode(const PlanUsage& usage, const UsageMath::Samples& samples);

struct Loaded {
    PlanUsage usage; // never live
    UsageMath::Samples samples;
};
// None when the document is not a JSON object with a numeric "asOf". Samples 10800 s or more old at `now`
// are dropped; inner arrays that do not hold exactly two numbers are skipped.
std::optional<Loaded> decode(const QJsonDocument& doc, double now);

// The figures of the history file's last sample; none when it is unusable or 7 days old. The 5-hour
// figure is kept only while the sample is less than 5 hours old.
std::optional<PlanUsage> decodeHistory(const QByteArray& data, double now);

// The whole file, or none when it cannot be read.
std::optional<QByteArray> read(const QString& filePath);

} // namespace UsageFile
