#include "watchers/TranscriptParser.h"

#include "platform/Clock.h"
#include "watchers/TranscriptParserSearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using TranscriptSearch::Needle;

// The byte needles that gate each step: plain substrings of the raw line, no decoding. The anchors
// are two rare bytes of each needle that screen candidates before a full compare.
constexpr Needle stampKey{"\"timestamp\":\"", 13, 9, 11};
constexpr Needle cwdKey{"\"cwd\"", 5, 1, 2};
constexpr Needle userKey{"\"type\":\"user\"", 13, 2, 8};
constexpr Needle toolResultKey{"tool_result", 11, 4, 5};
constexpr Needle askUserQuestionKey{"AskUserQuestion", 15, 0, 3};
constexpr Needle exitPlanModeKey{"ExitPlanMode", 12, 0, 4};
constexpr Needle wrapUpKey{"wrap_up", 7, 0, 4};
constexpr Needle updatePlanKey{"update_plan", 11, 6, 7};
constexpr Needle todoWriteKey{"TodoWrite", 9, 0, 4};
constexpr Needle usageKey{"\"usage\"", 7, 1, 4};

qint64 saturatedSub(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

// The line's JSON object, parsed on first use and at most once.
class Record {
public:
    explicit Record(QByteArrayView line) : line_(line) {}

    const QJsonObject* get() {
        if (!parsed_) {
            parsed_ = true;
            QJsonParseError error;
            // The bytes stay in the caller's buffer; the parser only reads them.
            QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(line_.data(), line_.size()), &error);
            if (error.error == QJsonParseError::NoError && doc.isObject()) {
                object_ = doc.object();
                valid_ = true;
            }
        }
        return valid_ ? &object_ : nullptr;
    }

    QString type() {
        const QJsonObject* o = get();
        if (!o)
            return {};
        const QJsonValue t = o->value(QLatin1String("type"));
        return t.isString() ? t.toString() : QString();
    }

    bool isAssistant() { return type() == QLatin1String("assistant"); }

    QJsonObject message() {
        const QJsonObject* o = get();
        if (!o)
            return {};
        return o->value(QLatin1String("message")).toObject();
    }

    // The message's content when it is an array of objects only.
    std::optional<QJsonArray> contentItems() {
        const QJsonValue c = message().value(QLatin1String("content"));
        if (!c.isArray())
            return std::nullopt;
        QJsonArray items = c.toArray();
        for (const QJsonValue& item : items) {
            if (!item.isObject())
                return std::nullopt;
        }
        return items;
    }

    struct ToolUse {
        QString name;
        QJsonObject input;
    };

    QList<ToolUse> toolUses() {
        QList<ToolUse> uses;
        const std::optional<QJsonArray> items = contentItems();
        if (!items)
            return uses;
        for (const QJsonValue& v : *items) {
            const QJsonObject item = v.toObject();
            if (item.value(QLatin1String("type")).toString() != QLatin1String("tool_use"))
                continue;
            const QJsonValue name = item.value(QLatin1String("name"));
            uses.append({name.isString() ? name.toString() : QString(), item.value(QLatin1String("input")).toObject()});
        }
        return uses;
    }

    std::optional<double> timestamp() {
        const QJsonObject* o = get();
        if (!o)
            return std::nullopt;
        const QJsonValue t = o->value(QLatin1String("timestamp"));
        if (!t.isString())
            return std::nullopt;
        return TranscriptParser::iso(t.toString().toUtf8());
    }

private:
    QByteArrayView line_;
    QJsonObject object_;
    bool parsed_ = false;
    bool valid_ = false;
};

// Step 1: the greatest record timestamp, as text, read straight from the bytes.
void takeStamp(QByteArrayView line, qsizetype at, FileState& state) {
    constexpr qsizetype keyLength = 13;
    const QByteArrayView after =
        line.sliced(at + keyLength).first(std::min<qsizetype>(40, line.size() - at - keyLength));
    const qsizetype quote = after.indexOf('"');
    if (quote < 0)
        return;
    const QByteArrayView bytes = after.first(quote);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !text.startsWith(QLatin1String("20")))
        return;
    if (!state.lastStamp || *state.lastStamp < text)
        state.lastStamp = text;
}

void takeTask(Record& record, FileState& state) {
    if (record.type() != QLatin1String("user"))
        return;
    if (record.get()->value(QLatin1String("isMeta")) == QJsonValue(true))
        return;
    const QJsonValue content = record.message().value(QLatin1String("content"));
    std::optional<QString> text;
    if (content.isString()) {
        text = content.toString();
    } else if (const std::optional<QJsonArray> items = record.contentItems()) {
        for (const QJsonValue& v : *items) {
            const QJsonObject item = v.toObject();
            if (item.value(QLatin1String("type")).toString() != QLatin1String("text"))
                continue;
            const QJsonValue t = item.value(QLatin1String("text"));
            if (t.isString())
                text = t.toString();
            break;
        }
    }
    if (!text)
        return;
    std::optional<QString> task = TaskInfo::taskText(*text);
    if (!task)
        return;
    state.pendingAsk.reset();
    state.task = std::move(task);
    state.taskAt = record.timestamp();
    state.plan.clear();
}

void takeUsage(Record& record, FileState& state) {
    if (!record.isAssistant())
        return;
    const QJsonObject message = record.message();
    const QJsonValue usageValue = message.value(QLatin1String("usage"));
    if (!usageValue.isObject())
        return;
    const QJsonObject u = usageValue.toObject();
    using TranscriptParser::toInt;
    const TokenUsage tokens{toInt(u.value(QLatin1String("input_tokens"))),
                            toInt(u.value(QLatin1String("output_tokens"))),
                            toInt(u.value(QLatin1String("cache_read_input_tokens"))),
                            toInt(u.value(QLatin1String("cache_creation_input_tokens")))};

    QString key;
    const QJsonValue id = message.value(QLatin1String("id"));
    const QJsonValue uuid = record.get()->value(QLatin1String("uuid"));
    if (id.isString())
        key = id.toString();
    else if (uuid.isString())
        key = uuid.toString();
    else
        // Braces keep generated keys apart from any id or uuid a record can carry.
        key = QUuid::createUuid().toString(QUuid::WithBraces);

    qint64 change = TranscriptParser::sum(tokens);
    if (auto it = state.usage.find(key); it != state.usage.end()) {
        state.total = TranscriptParser::subtracted(state.total, *it);
        change = saturatedSub(change, TranscriptParser::sum(*it));
        *it = tokens;
    } else {
        state.usage.insert(key, tokens);
    }
    state.total = TranscriptParser::added(state.total, tokens);

    auto seen = state.times.constFind(key);
    if (seen == state.times.constEnd()) {
        const double at = record.timestamp().value_or(Clock::now());
        seen = state.times.insert(key, at);
        state.byTime.emplace(at, key);
    }
    if (*seen > state.hourCutoff)
        state.hourSum = TranscriptParser::saturatedAdd(state.hourSum, change);

    const QJsonValue model = message.value(QLatin1String("model"));
    if (model.isString() && !model.toString().startsWith(QLatin1Char('<')))
        state.model = model.toString();
}

// Checked-in parse of "YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)". Both parsers are strict about the fraction.
std::optional<double> parseInternetDate(QByteArrayView s, bool fraction) {
    auto digits = [&](qsizetype at, int count, int& out) {
        if (at + count > s.size())
            return false;
        out = 0;
        for (int k = 0; k < count; ++k) {
            const char c = s[at + k];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
        !digits(8, 2, day) || s[10] != 'T' || !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) ||
        s[16] != ':' || !digits(17, 2, second))
        return std::nullopt;
    qsizetype at = 19;
    double frac = 0;
    if (fraction) {
        if (at >= s.size() || s[at] != '.')
            return std::nullopt;
        ++at;
        double scale = 0.1;
        const qsizetype start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            frac += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    int offset = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '+' ? 1 : -1;
        int oh, om;
        if (!digits(at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size())
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Days from the civil date (proleptic Gregorian).
    const int y = year - (month <= 2);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const qint64 days = qint64(era) * 146097 + doe - 719468;
    return double(days * 86400 + hour * 3600 + minute * 60 + second - offset) + frac;
}

} // namespace

qint64 FileState::tokensSince(double cutoff) {
    if (cutoff < hourCutoff) {
        // The clock went back: count the window afresh.
        hourSum = 0;
        for (auto it = byTime.upper_bound(cutoff); it != byTime.end(); ++it)
            hourSum = TranscriptParser::saturatedAdd(hourSum, TranscriptParser::sum(usage.value(it->second)));
    } else {
        const auto end = byTime.upper_bound(cutoff);
        for (auto it = byTime.upper_bound(hourCutoff); it != end; ++it)
            hourSum = saturatedSub(hourSum, TranscriptParser::sum(usage.value(it->second)));
    }
    hourCutoff = cutoff;
    return hourSum;
}

namespace TranscriptParser {

void ingest(QByteArrayView line, FileState& state) {
    using TranscriptSearch::contains;
    if (line.isEmpty())
        return;
    Record record(line);

    if (const qsizetype at = TranscriptSearch::findLast(line, stampKey); at >= 0)
        takeStamp(line, at, state);

    if (!state.cwd && contains(line, cwdKey)) {
        if (const QJsonObject* o = record.get()) {
            const QJsonValue cwd = o->value(QLatin1String("cwd"));
            if (cwd.isString())
                state.cwd = cwd.toString();
        }
    }

    const bool user = contains(line, userKey);
    if (state.pendingQuestion && user)
        state.pendingQuestion.reset();

    // The remaining steps act on assistant records only. A line that cannot hold that type is spared
    // their searches: the bulk of a transcript is tool results, and this keeps them to a few passes.
    const bool assistant = TranscriptSearch::mayHoldAssistant(line);

    if (assistant && (contains(line, askUserQuestionKey) || contains(line, exitPlanModeKey)) && record.isAssistant()) {
        for (const Record::ToolUse& use : record.toolUses()) {
            if (use.name == QLatin1String("AskUserQuestion") || use.name == QLatin1String("ExitPlanMode"))
                state.pendingQuestion = TranscriptUpdate::PendingQuestion{use.name, use.input};
        }
    }

    if (user && !contains(line, toolResultKey))
        takeTask(record, state);

    const bool wrapUp = assistant && contains(line, wrapUpKey);
    if (wrapUp && record.isAssistant()) {
        for (const Record::ToolUse& use : record.toolUses()) {
            if (std::optional<TaskInfo::TurnAsk> ask = TaskInfo::turnAsk(use.name, use.input))
                state.pendingAsk = std::move(ask);
        }
    }

    if (assistant && (wrapUp || contains(line, updatePlanKey) || contains(line, todoWriteKey)) &&
        record.isAssistant()) {
        for (const Record::ToolUse& use : record.toolUses())
            TaskInfo::applyPlanTool(use.name, use.input, state.plan);
    }

    if (assistant && contains(line, usageKey))
        takeUsage(record, state);
}

void feed(const char* data, qsizetype size, FileState& state) {
    const char* p = data;
    const char* end = data + size;
    if (!state.remainder.isEmpty()) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(size)));
        if (!lf) {
            state.remainder.append(p, size);
            return;
        }
        QByteArray line = std::move(state.remainder);
        state.remainder = QByteArray();
        line.append(p, lf - p);
        ingest(line, state);
        p = lf + 1;
    }
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;
        if (lf > p)
            ingest(QByteArrayView(p, lf - p), state);
        p = lf + 1;
    }
    if (p < end)
        // A copy of its own, so the caller's read buffer is never held on to.
        state.remainder = QByteArray(p, end - p);
}

qint64 toInt(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return 0;
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    if (const qint64 exact = value.toInteger(sentinel); exact != sentinel)
        return exact;
    const double d = value.toDouble();
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(d));
}

std::optional<double> iso(QByteArrayView text) {
    return parseInternetDate(text, true);
}

std::optional<double> isoPlain(QByteArrayView text) {
    return parseInternetDate(text, false);
}

qint64 saturatedAdd(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 sum(const TokenUsage& u) {
    return saturatedAdd(saturatedAdd(u.input, u.output), saturatedAdd(u.cacheRead, u.cacheWrite));
}

TokenUsage added(const TokenUsage& a, const TokenUsage& b) {
    return {saturatedAdd(a.input, b.input), saturatedAdd(a.output, b.output), saturatedAdd(a.cacheRead, b.cacheRead),
            saturatedAdd(a.cacheWrite, b.cacheWrite)};
}

TokenUsage subtracted(const TokenUsage& a, const TokenUsage& b) {
    return {saturatedSub(a.input, b.input), saturatedSub(a.output, b.output), saturatedSub(a.cacheRead, b.cacheRead),
            saturatedSub(a.cacheWrite, b.cacheWrite)};
}

} // namespace TranscriptParser
