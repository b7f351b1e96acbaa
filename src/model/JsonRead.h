#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Strict readings of JSON values: a boolean is never a number, 12.7 is not a whole number.
namespace JsonRead {
// A JSON number with no fraction that fits a 64-bit integer.
std::optional<qint64> wholeNumber(const QJsonValue& value);
// A JSON string that is not empty.
std::optional<QString> nonEmptyString(const QJsonValue& value);
} // namespace JsonRead
