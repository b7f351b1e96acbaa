#include "model/ToolSummary.h"

namespace ToolSummary {

Summary describe(const QString& toolName, const QJsonObject&) {
    return {toolName, {}};
}

QString compact(const QJsonObject&) {
    return {};
}

QString firstLine(const QString& text) {
    return text;
}

QString activity(const QString& toolName, const QJsonObject&) {
    return toolName;
}

QString shortName(const QString& toolName) {
    return toolName;
}

} // namespace ToolSummary
