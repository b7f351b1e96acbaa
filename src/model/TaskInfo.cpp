#include "model/TaskInfo.h"
#include "model/JsonRead.h"
#include "model/Text.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace TaskInfo {

namespace {

const QString kWrapUp = QStringLiteral("mcp__ccd_turn__wrap_up");
const QString kUpdatePlan = QStringLiteral("mcp__ccd_turn__update_plan");
const QString kTodoTool = QStringLiteral("TodoWrite");
const QString kTodoKey = QStringLiteral("todos");

bool isBlankOrTab(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Trims Unicode space separators and tabs at both ends; newlines stay.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlankOrTab(text.at(start)))
        ++start;
    while (end > start && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// A JSON array whose every element is an object; anything else is not such a list.
std::optional<QJsonArray> objectList(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray list = value.toArray();
    for (const QJsonValue& v : list) {
        if (!v.isObject())
            return std::nullopt;
    }
    return list;
}

PlanItem::Status statusOf(const QJsonValue& value) {
    const QString s = value.toString();
    if (s == QLatin1String("in_progress"))
        return PlanItem::Status::inProgress;
    if (s == QLatin1String("completed"))
        return PlanItem::Status::completed;
    return PlanItem::Status::pending;
}

// One item per entry that has a "content" string, empty ones included.
QList<PlanItem> planFrom(const QJsonArray& entries, bool withActiveForm) {
    QList<PlanItem> plan;
    for (const QJsonValue& v : entries) {
        const QJsonObject entry = v.toObject();
        const QJsonValue content = entry.value(QStringLiteral("content"));
        if (!content.isString())
            continue;
        PlanItem item;
        item.content = content.toString();
        const QJsonValue active = entry.value(QStringLiteral("activeForm"));
        if (withActiveForm && active.isString())
            item.activeForm = active.toString();
        item.status = statusOf(entry.value(QStringLiteral("status")));
        plan.append(item);
    }
    return plan;
}

void updatePlan(const QJsonObject& input, QList<PlanItem>& plan) {
    if (const std::optional<QJsonArray> items = objectList(input.value(QStringLiteral("items"))))
        plan = planFrom(*items, false);

    const QJsonValue advance = input.value(QStringLiteral("advance"));
    if (advance.isBool() && advance.toBool()) {
        const auto running = std::find_if(
            plan.begin(), plan.end(), [](const PlanItem& item) { return item.status == PlanItem::Status::inProgress; });
        if (running != plan.end()) {
            running->status = PlanItem::Status::completed;
            const auto next = std::find_if(
                running + 1, plan.end(), [](const PlanItem& item) { return item.status == PlanItem::Status::pending; });
            if (next != plan.end())
                next->status = PlanItem::Status::inProgress;
        }
    }

    const auto inRange = [&plan](qint64 n) { return n >= 1 && n <= plan.size(); };
    const QJsonValue done = input.value(QStringLiteral("done"));
    if (done.isArray()) {
        QList<qint64> numbers;
        bool allWhole = true;
        for (const QJsonValue& v : done.toArray()) {
            const std::optional<qint64> n = JsonRead::wholeNumber(v);
            if (!n) {
                allWhole = false;
                break;
            }
            numbers.append(*n);
        }
        if (allWhole) {
            for (qint64 n : numbers) {
                if (inRange(n))
                    plan[n - 1].status = PlanItem::Status::completed;
            }
        }
    }

    if (const std::optional<qint64> start = JsonRead::wholeNumber(input.value(QStringLiteral("start")));
        start && inRange(*start))
        plan[*start - 1].status = PlanItem::Status::inProgress;
}

} // namespace

std::optional<QString> taskText(const QString& text) {
    static const QRegularExpression newlines(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    // Unicode whitespace, so no-break, em and ideographic spaces inside a line collapse too.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const auto collapsed = [](const QString& line) {
        return line.split(whitespace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    };
    constexpr qsizetype kLength = 200;
    // How much of a long line is read first: its words there nearly always hold the task's whole length.
    constexpr qsizetype kReadAhead = 4096;
    // Line by line as far as the first that counts: a prompt of megabytes costs no more than its start.
    QRegularExpressionMatchIterator breaks = newlines.globalMatch(text);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.size();
        qsizetype next = end + 1;
        if (breaks.hasNext()) {
            const QRegularExpressionMatch lineBreak = breaks.next();
            end = lineBreak.capturedStart();
            next = lineBreak.capturedEnd();
        }
        const QStringView raw = QStringView(text).sliced(start, end - start);
        start = next;
        if (raw.isEmpty())
            continue;
        if (raw.size() > kReadAhead) {
            // The start of a long line, never ending inside a surrogate pair. Once it holds something, the
            // line starts as it does; and a cut it makes lies before its own end, where no later text can
            // move a character boundary, so the whole line gives the same cut.
            const qsizetype ahead = raw.at(kReadAhead - 1).isHighSurrogate() ? kReadAhead - 1 : kReadAhead;
            const QString head = trimBlanks(raw.first(ahead).toString());
            if (head.startsWith(QLatin1Char('<')))
                continue;
            if (!head.isEmpty()) {
                const QString words = collapsed(head);
                const QString task = Text::truncated(words, kLength);
                if (task != words)
                    return task;
            }
        }
        const QString line = trimBlanks(raw.toString());
        if (line.isEmpty() || line.startsWith(QLatin1Char('<')))
            continue;
        return Text::truncated(collapsed(line), kLength);
    }
    return std::nullopt;
}

std::optional<TurnAsk> turnAsk(const QString& toolName, const QJsonObject& input) {
    if (toolName != kWrapUp)
        return std::nullopt;
    const QJsonValue ask = input.value(QStringLiteral("ask"));
    if (!ask.isString() || trimBlanks(ask.toString()).isEmpty())
        return std::nullopt;
    TurnAsk result{ask.toString(), {}};
    for (const QJsonValue& v : objectList(input.value(QStringLiteral("actions"))).value_or(QJsonArray())) {
        const QJsonObject action = v.toObject();
        if (action.isEmpty() || action.contains(QStringLiteral("action")))
            continue;
        if (const std::optional<QString> label = JsonRead::nonEmptyString(action.value(QStringLiteral("label"))))
            result.answers.append(*label);
    }
    return result;
}

bool applyPlanTool(const QString& toolName, const QJsonObject& input, QList<PlanItem>& plan) {
    if (toolName == kTodoTool) {
        if (const std::optional<QJsonArray> todos = objectList(input.value(kTodoKey)))
            plan = planFrom(*todos, true);
        return true;
    }
    if (toolName == kUpdatePlan) {
        updatePlan(input, plan);
        return true;
    }
    if (toolName == kWrapUp) {
        if (plan.isEmpty())
            return false;
        for (PlanItem& item : plan)
            item.status = PlanItem::Status::completed;
        return true;
    }
    return false;
}

} // namespace TaskInfo
