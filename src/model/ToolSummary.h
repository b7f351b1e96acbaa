#pragma once

#include <QJsonObject>
#include <QString>

// Titles, details and activity lines of tool calls.
namespace ToolSummary {

struct Summary {
    QString title;
    QString detail;
    bool operator==(const Summary&) const = default;
};

Summary describe(const QString& toolName, const QJsonObject& input);
// The input as one line of JSON with sorted keys, at most 500 characters plus "…".
QString compact(const QJsonObject& input);
QString firstLine(const QString& text);
QString activity(const QString& toolName, const QJsonObject& input);
// The tool part of an "mcp__server__tool" name, underscores as blanks; other names unchanged.
QString shortName(const QString& toolName);

} // namespace ToolSummary
