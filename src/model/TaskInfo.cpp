#include "model/TaskInfo.h"

namespace TaskInfo {

std::optional<QString> taskText(const QString&) {
    return std::nullopt;
}

std::optional<TurnAsk> turnAsk(const QString&, const QJsonObject&) {
    return std::nullopt;
}

bool applyPlanTool(const QString&, const QJsonObject&, QList<PlanItem>&) {
    return false;
}

} // namespace TaskInfo
