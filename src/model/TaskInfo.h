#pragma once

#include "model/Models.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Task text, the turn wrap-up question and plan-tool calls, read from Claude Code's prompts and tool calls.
namespace TaskInfo {

struct TurnAsk {
    QString question;
    QStringList answers;
    bool operator==(const TurnAsk&) const = default;
};

std::optional<QString> taskText(const QString& text);
std::optional<TurnAsk> turnAsk(const QString& toolName, const QJsonObject& input);
// Applies a plan-tool call to `plan`; false when the call was not one this handles.
bool applyPlanTool(const QString& toolName, const QJsonObject& input, QList<PlanItem>& plan);

} // namespace TaskInfo
