#include "model/JsonRead.h"

#include <cmath>

namespace JsonRead {

std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 itself does not fit; every double below it that has no fraction does.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    // Integers parsed as such keep every digit; doubles give their exact value.
    return value.toInteger(static_cast<qint64>(d));
}

std::optional<QString> nonEmptyString(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    QString s = value.toString();
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

} // namespace JsonRead
