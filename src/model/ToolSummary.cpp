/*
 * Turns a tool's name and JSON input into the short texts shown for a call. describe picks a title
 * and a detail by tool name, and activity builds its single line from that result, so a change to
 * a detail there also changes the activity line. Tools without a case of their own, and those
 * named "mcp__…", show their input through compact.
 */
#include "model/ToolSummary.h"
#include "model/JsonRead.h"
#include "model/Text.h"
#include "platform/Paths.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace ToolSummary {

namespace {

// Whatever nonEmptyString turns down becomes an empty string, so callers need only test isEmpty()
// to choose a fallback.
QString stringFor(const QJsonObject& input, const char* key) {
    return JsonRead::nonEmptyString(input.value(QLatin1String(key))).value_or(QString());
}

// "~" stands for the home folder only when the path is the home folder or continues with "/" after it.
QString shortenedPath(const QString& path) {
    QString home = Paths::home();
    // Trailing slashes must go first, because the check below looks at the character right after
    // the home prefix. A home of "/" becomes empty and leaves paths as they are.
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty() || !path.startsWith(home))
        return path;
    // With home "/home/u", "/home/u/x" becomes "~/x" while "/home/u2/x" stays whole.
    if (path.size() == home.size() || path.at(home.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

Summary fileSummary(const QString& title, const QJsonObject& input, const char* key) {
    return {title, shortenedPath(stringFor(input, key))};
}

} // namespace

Summary describe(const QString& toolName, const QJsonObject& input) {
    if (toolName == QLatin1String("Bash")) {
        const QString description = stringFor(input, "description");
        return {description.isEmpty() ? QStringLiteral("Run a shell command") : description,
                stringFor(input, "command")};
    }
    if (toolName == QLatin1String("Edit") || toolName == QLatin1String("MultiEdit"))
        return fileSummary(QStringLiteral("Edit a file"), input, "file_path");
    if (toolName == QLatin1String("Write"))
        return fileSummary(QStringLiteral("Write a file"), input, "file_path");
    if (toolName == QLatin1String("Read"))
        return fileSummary(QStringLiteral("Read a file"), input, "file_path");
    if (toolName == QLatin1String("NotebookEdit"))
        return fileSummary(QStringLiteral("Edit a notebook"), input, "notebook_path");
    if (toolName == QLatin1String("WebFetch"))
        return {QStringLiteral("Fetch a web page"), stringFor(input, "url")};
    if (toolName == QLatin1String("WebSearch"))
        return {QStringLiteral("Search the web"), stringFor(input, "query")};
    if (toolName == QLatin1String("Glob") || toolName == QLatin1String("Grep"))
        return {QStringLiteral("Search files"), stringFor(input, "pattern")};
    if (toolName == QLatin1String("Task") || toolName == QLatin1String("Agent")) {
        const QString description = stringFor(input, "description");
        return {QStringLiteral("Start a subagent"), description.isEmpty() ? stringFor(input, "prompt") : description};
    }
    if (toolName.startsWith(QLatin1String("mcp__"))) {
        // "mcp__files__read_file" splits into "mcp", "files" and "read_file", which gives the
        // title "files · read file".
        const QString server = toolName.split(QStringLiteral("__")).value(1);
        return {server + QStringLiteral(" · ") + shortName(toolName), compact(input)};
    }
    return {toolName, compact(input)};
}

QString compact(const QJsonObject& input) {
    if (input.isEmpty())
        return {};
    // Object keys come out sorted and slashes unescaped.
    const QByteArray json = QJsonDocument(input).toJson(QJsonDocument::Compact);
    QStringDecoder decode(QStringDecoder::Utf8);
    // The decoder converts lazily, when its result is assigned to a QString. Keep the explicit
    // type: hasError() below means something only after that conversion.
    const QString text = decode(json);
    if (decode.hasError())
        return {};
    return Text::truncated(text, 500);
}

QString firstLine(const QString& text) {
    // A line feed right after a carriage return belongs to that pair and does not separate.
    const auto separates = [&text](qsizetype i) {
        return text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r'));
    };
    qsizetype start = 0;
    // Leading line feeds are skipped, so "\n\nls\npwd" gives "ls". As "\r\n" does not separate,
    // "a\r\nb\nc" gives "a\r\nb".
    while (start < text.size() && separates(start))
        ++start;
    qsizetype end = start;
    while (end < text.size() && !separates(end))
        ++end;
    return text.mid(start, end - start);
}

QString activity(const QString& toolName, const QJsonObject& input) {
    const Summary summary = describe(toolName, input);
    if (toolName == QLatin1String("Bash"))
        return QStringLiteral("$ ") + firstLine(summary.detail);
    // For these tools the detail is the shortened file path, so "~/src/a.cpp" read by Read becomes
    // "Read a.cpp".
    if (toolName == QLatin1String("Read") || toolName == QLatin1String("Edit") || toolName == QLatin1String("Write") ||
        toolName == QLatin1String("MultiEdit"))
        return toolName + QLatin1Char(' ') + Text::lastPathComponent(summary.detail);
    return summary.title;
}

QString shortName(const QString& toolName) {
    if (!toolName.startsWith(QLatin1String("mcp__")))
        return toolName;
    const QStringList pieces = toolName.split(QStringLiteral("__"));
    // A name such as "mcp__files" has no tool part and comes back unchanged.
    if (pieces.size() < 3)
        return toolName;
    // The tool part may itself contain "__", so the pieces after the server are joined again
    // before underscores become blanks.
    return pieces.mid(2).join(QStringLiteral("__")).replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace ToolSummary
