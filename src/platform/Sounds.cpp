/*
 * Maps two exact, case-sensitive sound names to event ids, anything else to empty.
 */
#include "platform/Sounds.h"

QString Sounds::eventId(const QString& name) {
    if (name == QLatin1String("Glass"))
        return QStringLiteral("message-new-instant");
    if (name == QLatin1String("Hero"))
        return QStringLiteral("complete");
    return {};
}
