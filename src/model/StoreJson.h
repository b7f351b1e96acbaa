#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

// Reading and writing the store's own JSON: a value of another JSON type counts as missing.
namespace StoreJson {

// Compact JSON with "/" inside strings written as "\/" (the form the store's files and replies use).
// A slash can only stand inside a string in JSON text, so the plain replace is exact.
inline QByteArray compact(const QJsonDocument& doc) {
    return doc.toJson(QJsonDocument::Compact).replace("/", "\\/");
}

inline std::optional<QString> string(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

inline std::optional<double> number(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

inline std::optional<bool> boolean(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

// A whole number that fits T; a fraction, a boolean or an out-of-range value counts as missing.
template <typename T> std::optional<T> integer(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return std::nullopt;
    if (d < double(std::numeric_limits<T>::min()) || d >= -double(std::numeric_limits<T>::min()))
        return std::nullopt;
    return T(d);
}

} // namespace StoreJson
