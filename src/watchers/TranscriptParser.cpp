#include "watchers/TranscriptParser.h"

#include "platform/Clock.h"
#include "watchers/TranscriptParserSearch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <simdjson.h>

#include <unistd.h>

namespace {

using namespace TranscriptSearch;

qint64 saturatedSub(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

namespace dom = simdjson::dom;

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<std::string_view> stringAt(dom::object object, std::string_view key) {
    std::string_view text;
    if (object.at_key(key).get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

std::optional<dom::object> objectAt(dom::object object, std::string_view key) {
    dom::object value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return value;
}

// The same reading of a count as toInt(QJsonValue), on a parsed element.
qint64 countAt(dom::object object, std::string_view key) {
    dom::element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS)
        return 0;
    switch (value.type()) {
    case dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    case dom::element_type::UINT64:
        return std::numeric_limits<qint64>::max();
    case dom::element_type::DOUBLE:
        return TranscriptParser::toInt(QJsonValue(value.get_double().value_unsafe()));
    case dom::element_type::BOOL:
        return value.get_bool().value_unsafe() ? 1 : 0;
    default:
        return 0;
    }
}

QJsonValue toQt(dom::element value) {
    switch (value.type()) {
    case dom::element_type::ARRAY: {
        QJsonArray array;
        const dom::array items = value.get_array().value_unsafe();
        for (dom::element item : items)
            array.append(toQt(item));
        return array;
    }
    case dom::element_type::OBJECT: {
        QJsonObject object;
        const dom::object fields = value.get_object().value_unsafe();
        for (dom::key_value_pair field : fields)
            object.insert(qString(field.key), toQt(field.value));
        return object;
    }
    case dom::element_type::INT64:
        return QJsonValue(qint64(value.get_int64().value_unsafe()));
    case dom::element_type::UINT64:
        return QJsonValue(double(value.get_uint64().value_unsafe()));
    case dom::element_type::DOUBLE:
        return QJsonValue(value.get_double().value_unsafe());
    case dom::element_type::STRING:
        return QJsonValue(qString(value.get_string().value_unsafe()));
    case dom::element_type::BOOL:
        return QJsonValue(value.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE:
        return QJsonValue(QJsonValue::Null);
    }
    return {};
}

// The parser and its padded input buffer, kept per thread; they grow to the longest record parsed.
struct JsonBuffers {
    dom::parser parser;
    std::vector<char> input;
};

JsonBuffers& jsonBuffers() {
    thread_local JsonBuffers buffers;
    return buffers;
}

// One huge record must not keep its parse buffers for the life of the thread.
void releaseLargeParser() {
    constexpr size_t keep = 4 << 20;
    JsonBuffers& b = jsonBuffers();
    if (b.parser.capacity() > keep || b.input.size() > keep)
        b = JsonBuffers();
}

// The line's JSON object, parsed on first use and at most once.
class Record {
public:
    // `readable` is how many bytes may be read from the line's start; with room for the parser's
    // padding the line is parsed where it is, else from a copy.
    Record(QByteArrayView line, qsizetype readable) : line_(line), readable_(readable) {}

    std::optional<dom::object> get() {
        if (!parsed_) {
            parsed_ = true;
            auto& [parser, input] = jsonBuffers();
            const size_t size = size_t(line_.size());
            const char* text = line_.data();
            if (size_t(readable_) < size + simdjson::SIMDJSON_PADDING) {
                if (input.size() < size + simdjson::SIMDJSON_PADDING)
                    input.resize(size + simdjson::SIMDJSON_PADDING);
                std::memcpy(input.data(), line_.data(), size);
                text = input.data();
            }
            valid_ = parser.parse(text, size, false).get(object_) == simdjson::SUCCESS;
        }
        return valid_ ? std::optional<dom::object>(object_) : std::nullopt;
    }

    std::string_view type() {
        const std::optional<dom::object> o = get();
        return o ? stringAt(*o, "type").value_or(std::string_view()) : std::string_view();
    }

    bool isAssistant() { return type() == "assistant"; }

    std::optional<dom::object> message() {
        const std::optional<dom::object> o = get();
        return o ? objectAt(*o, "message") : std::nullopt;
    }

    // The message's content when it is an array of objects only.
    std::optional<dom::array> contentItems() {
        const std::optional<dom::object> m = message();
        dom::array items;
        if (!m || m->at_key("content").get(items) != simdjson::SUCCESS)
            return std::nullopt;
        for (dom::element item : items) {
            if (!item.is_object())
                return std::nullopt;
        }
        return items;
    }

    // A tool-use item; its input is turned into Qt's JSON only when a step needs it.
    struct ToolUse {
        std::string_view name;
        dom::element input;
        bool hasInput = false;

        QString qtName() const { return qString(name); }
        QJsonObject qtInput() const { return hasInput ? toQt(input).toObject() : QJsonObject(); }
    };

    // Valid while this record is.
    const std::vector<ToolUse>& toolUses() {
        if (!usesRead_) {
            usesRead_ = true;
            if (const std::optional<dom::array> items = contentItems()) {
                for (dom::element v : *items) {
                    const dom::object item = v.get_object().value_unsafe();
                    if (stringAt(item, "type") != std::string_view("tool_use"))
                        continue;
                    ToolUse use{stringAt(item, "name").value_or(std::string_view()), {}, false};
                    use.hasInput = item.at_key("input").get(use.input) == simdjson::SUCCESS && use.input.is_object();
                    uses_.push_back(use);
                }
            }
        }
        return uses_;
    }

    std::optional<double> timestamp() {
        const std::optional<dom::object> o = get();
        const std::optional<std::string_view> t = o ? stringAt(*o, "timestamp") : std::nullopt;
        if (!t)
            return std::nullopt;
        return TranscriptParser::iso(QByteArrayView(t->data(), qsizetype(t->size())));
    }

private:
    QByteArrayView line_;
    qsizetype readable_;
    dom::object object_;
    std::vector<ToolUse> uses_;
    bool usesRead_ = false;
    bool parsed_ = false;
    bool valid_ = false;
};

bool isAscii(QByteArrayView bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string_view view(QByteArrayView bytes) {
    return {bytes.data(), size_t(bytes.size())};
}

// Step 1: the greatest record timestamp, as text, read straight from the bytes. Text order is the
// order of the bytes while both are ASCII, as time stamps are; only other text is decoded to compare.
void takeStamp(QByteArrayView line, qsizetype at, FileState& state) {
    constexpr qsizetype keyLength = 13;
    const QByteArrayView after =
        line.sliced(at + keyLength).first(std::min<qsizetype>(40, line.size() - at - keyLength));
    const qsizetype quote = after.indexOf('"');
    if (quote < 0)
        return;
    const QByteArrayView bytes = after.first(quote);
    if (!bytes.startsWith("20"))
        return;
    const bool ascii = isAscii(bytes);
    if (!ascii) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return;
    }
    if (!state.stampBytes.isEmpty()) {
        const bool greater = ascii && isAscii(state.stampBytes)
                                 ? view(state.stampBytes) < view(bytes)
                                 : QString::fromUtf8(state.stampBytes) < QString::fromUtf8(bytes);
        if (!greater)
            return;
    }
    // Resized in place: the bytes keep their allocation from record to record.
    state.stampBytes.resize(bytes.size());
    std::memcpy(state.stampBytes.data(), bytes.data(), size_t(bytes.size()));
    state.stampChanged = true;
}

// Whether TaskInfo::taskText finds a task in this UTF-8 text: some line whose first character after
// tabs and space separators is not "<". Decided on the bytes, so that its full work is done only for
// the prompt that is kept. Lines end where taskText ends them: CR, LF, VT, FF, U+0085, U+2028, U+2029.
bool hasTaskLine(std::string_view text) {
    bool lineStart = true;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        size_t length = 1;
        if (c >= 0x80) {
            // Invalid sequences decode to a replacement character: neither blank nor a line end.
            const int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
            cp = more ? c & (0x3f >> more) : 0xfffd;
            for (int k = 0; k < more; ++k) {
                if (i + length >= text.size() || (static_cast<unsigned char>(text[i + length]) & 0xc0) != 0x80) {
                    cp = 0xfffd;
                    break;
                }
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + length]) & 0x3f);
                ++length;
            }
        }
        i += length;
        if (cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f' || cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
            lineStart = true;
            continue;
        }
        if (!lineStart)
            continue;
        if (cp == '\t' || (cp < 0x10000 && QChar::category(cp) == QChar::Separator_Space))
            continue;
        if (cp != '<')
            return true;
        // A line that begins with "<" (a command or a system note) is passed over.
        lineStart = false;
    }
    return false;
}

void takeTask(Record& record, FileState& state) {
    if (record.type() != "user")
        return;
    bool meta = false;
    if (record.get()->at_key("isMeta").get(meta) == simdjson::SUCCESS && meta)
        return;
    std::optional<std::string_view> text;
    const std::optional<dom::object> message = record.message();
    if (const std::optional<std::string_view> content = message ? stringAt(*message, "content") : std::nullopt) {
        text = content;
    } else if (const std::optional<dom::array> items = record.contentItems()) {
        for (dom::element v : *items) {
            const dom::object item = v.get_object().value_unsafe();
            if (stringAt(item, "type") != std::string_view("text"))
                continue;
            text = stringAt(item, "text");
            break;
        }
    }
    if (!text || !hasTaskLine(*text))
        return;
    state.pendingAsk.reset();
    // The task's text is made once the read is done, from the last prompt that had one.
    state.taskBytes.resize(qsizetype(text->size()));
    std::memcpy(state.taskBytes.data(), text->data(), text->size());
    state.taskChanged = true;
    state.taskAt = record.timestamp();
    state.plan.clear();
}

// Turns the raw bytes kept during a read into the state's text.
void settle(FileState& state) {
    if (state.stampChanged) {
        state.lastStamp = QString::fromUtf8(state.stampBytes);
        state.stampChanged = false;
    }
    if (state.taskChanged) {
        state.task = TaskInfo::taskText(QString::fromUtf8(state.taskBytes));
        state.taskChanged = false;
    }
}

void takeUsage(Record& record, FileState& state) {
    if (!record.isAssistant())
        return;
    const std::optional<dom::object> message = record.message();
    const std::optional<dom::object> u = message ? objectAt(*message, "usage") : std::nullopt;
    if (!u)
        return;
    const TokenUsage tokens{countAt(*u, "input_tokens"), countAt(*u, "output_tokens"),
                            countAt(*u, "cache_read_input_tokens"), countAt(*u, "cache_creation_input_tokens")};

    // Without an id or a uuid the record counts on its own: no later record can be the same message.
    std::optional<std::string_view> key = stringAt(*message, "id");
    if (!key)
        key = stringAt(*record.get(), "uuid");
    const auto keyBytes =
        key ? std::optional<QByteArrayView>(QByteArrayView(key->data(), qsizetype(key->size()))) : std::nullopt;

    qint64 change = TranscriptParser::sum(tokens);
    MessageTable::Entry* entry = keyBytes ? state.messages.find(*keyBytes) : nullptr;
    if (entry) {
        state.total = TranscriptParser::subtracted(state.total, entry->tokens);
        change = saturatedSub(change, TranscriptParser::sum(entry->tokens));
        entry->tokens = tokens;
    } else {
        entry = &state.messages.insert(keyBytes, {tokens, record.timestamp().value_or(Clock::now()), {}});
    }
    state.total = TranscriptParser::added(state.total, tokens);
    if (entry->at > state.hourCutoff)
        state.hourSum = TranscriptParser::saturatedAdd(state.hourSum, change);

    const std::optional<std::string_view> model = stringAt(*message, "model");
    if (model && !model->starts_with('<') && (!state.model || view(state.modelBytes) != *model)) {
        state.modelBytes = QByteArray(model->data(), qsizetype(model->size()));
        state.model = qString(*model);
    }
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

MessageTable& MessageTable::operator=(const MessageTable& other) {
    if (this == &other)
        return *this;
    index_.clear();
    blocks_.clear();
    next_ = nullptr;
    blockFree_ = 0;
    entries_ = other.entries_;
    byTime_ = other.byTime_;
    quint32 index = 0;
    for (Entry& entry : entries_) {
        if (entry.key.data()) {
            entry.key = store(entry.key);
            index_.insert(entry.key, index);
        }
        ++index;
    }
    return *this;
}

MessageTable::MessageTable(MessageTable&& other) noexcept {
    *this = std::move(other);
}

MessageTable& MessageTable::operator=(MessageTable&& other) noexcept {
    if (this == &other)
        return *this;
    index_ = std::move(other.index_);
    entries_ = std::move(other.entries_);
    blocks_ = std::move(other.blocks_);
    byTime_ = std::move(other.byTime_);
    next_ = std::exchange(other.next_, nullptr);
    blockFree_ = std::exchange(other.blockFree_, 0);
    other.index_.clear();
    other.entries_.clear();
    other.blocks_.clear();
    other.byTime_.clear();
    return *this;
}

MessageTable::Entry* MessageTable::find(QByteArrayView key) {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &entries_[*it];
}

MessageTable::Entry& MessageTable::insert(std::optional<QByteArrayView> key, const Entry& entry) {
    const auto index = quint32(entries_.size());
    Entry& added = entries_.emplace_back(entry);
    added.key = key ? store(*key) : QByteArrayView();
    if (key)
        index_.insert(added.key, index);
    // Records come mostly in time order; one that does not is put in its place.
    const std::pair<double, quint32> item{entry.at, index};
    if (byTime_.empty() || byTime_.back().first <= entry.at)
        byTime_.push_back(item);
    else
        byTime_.insert(std::upper_bound(byTime_.begin(), byTime_.end(), item,
                                        [](const auto& a, const auto& b) { return a.first < b.first; }),
                       item);
    return entries_.back();
}

QByteArrayView MessageTable::store(QByteArrayView key) {
    constexpr qsizetype blockSize = 64 << 10;
    if (!next_ || blockFree_ < key.size()) {
        const qsizetype size = std::max(blockSize, key.size());
        blocks_.emplace_back(new char[size_t(size)]);
        next_ = blocks_.back().get();
        blockFree_ = size;
    }
    char* at = next_;
    std::memcpy(at, key.data(), size_t(key.size()));
    next_ += key.size();
    blockFree_ -= key.size();
    return QByteArrayView(at, key.size());
}

qint64 FileState::tokensSince(double cutoff) {
    const auto& order = messages.byTime();
    const auto after = [&](double t) {
        return std::upper_bound(order.begin(), order.end(), t, [](double v, const auto& e) { return v < e.first; });
    };
    if (cutoff < hourCutoff) {
        // The clock went back: count the window afresh.
        hourSum = 0;
        for (auto it = after(cutoff); it != order.end(); ++it)
            hourSum = TranscriptParser::saturatedAdd(hourSum, TranscriptParser::sum(messages.at(it->second).tokens));
    } else {
        const auto end = after(cutoff);
        for (auto it = after(hourCutoff); it != end; ++it)
            hourSum = saturatedSub(hourSum, TranscriptParser::sum(messages.at(it->second).tokens));
    }
    hourCutoff = cutoff;
    return hourSum;
}

namespace TranscriptParser {

// The steps for one line, given where the line gates occur in it. Every line is searched in one pass
// for its timestamp key and for the two needles whose absence proves it is no assistant record; the
// remaining steps act on assistant records only, so the bulk of a transcript, tool results, is spared
// their searches.
static bool isQuestionTool(std::string_view name) {
    return name == "AskUserQuestion" || name == "ExitPlanMode";
}

static bool isWrapUpTool(std::string_view name) {
    return name == "mcp__ccd_turn__wrap_up";
}

static bool isPlanTool(std::string_view name) {
    return name == "TodoWrite" || name == "mcp__ccd_turn__update_plan" || isWrapUpTool(name);
}

static void ingestScanned(QByteArrayView line, qsizetype readable, const Hit* hits, FileState& state) {
    Record record(line, readable);
    const bool assistant = hits[LineGates::assistant].first >= 0 || hits[LineGates::escape].first >= 0;
    bool user = false;
    bool usage = false;
    if (assistant) {
        // The usage closes the message, near the end of the record: searched from there.
        usage = findLast(line, usageKey) >= 0;
        // The user needle matters to a record of another type only while a question is open (step 3).
        user = (usage && record.isAssistant() && !state.pendingQuestion) ? false : contains(line, userKey);
    } else {
        // A user record names its type near the start, so this search ends early on the lines it matters for.
        user = contains(line, userKey);
    }

    // Steps 4, 6 and 7 act only on tool calls of their own names in assistant records. An assistant
    // record with usage is parsed for its tokens anyway; for it a step's needles are searched only
    // when it holds such a call, which gives the same outcome as searching them first.
    const bool parsedAnyway = usage && record.isAssistant();
    Hit tools[AssistantGates::count];
    if (assistant && !usage)
        scan<AssistantGates>(line, tools);
    const auto gate = [&](bool (*acts)(std::string_view), std::initializer_list<int> needles) {
        if (!assistant)
            return false;
        if (parsedAnyway) {
            const std::vector<Record::ToolUse>& uses = record.toolUses();
            if (std::none_of(uses.begin(), uses.end(), [&](const Record::ToolUse& u) { return acts(u.name); }))
                return false;
            return std::any_of(needles.begin(), needles.end(),
                               [&](int k) { return contains(line, AssistantGates::needles[k]); });
        }
        return std::any_of(needles.begin(), needles.end(), [&](int k) { return tools[k].first >= 0; }) &&
               record.isAssistant();
    };

    if (hits[LineGates::stamp].last >= 0)
        takeStamp(line, hits[LineGates::stamp].last, state);

    if (!state.cwd && contains(line, cwdKey)) {
        if (const std::optional<dom::object> o = record.get()) {
            if (const std::optional<std::string_view> cwd = stringAt(*o, "cwd"))
                state.cwd = qString(*cwd);
        }
    }

    if (state.pendingQuestion && user)
        state.pendingQuestion.reset();

    if (gate(isQuestionTool, {AssistantGates::askUserQuestion, AssistantGates::exitPlanMode})) {
        for (const Record::ToolUse& use : record.toolUses()) {
            if (isQuestionTool(use.name))
                state.pendingQuestion = TranscriptUpdate::PendingQuestion{use.qtName(), use.qtInput()};
        }
    }

    if (user && !contains(line, toolResultKey))
        takeTask(record, state);

    if (gate(isWrapUpTool, {AssistantGates::wrapUp})) {
        for (const Record::ToolUse& use : record.toolUses()) {
            if (std::optional<TaskInfo::TurnAsk> ask = TaskInfo::turnAsk(use.qtName(), use.qtInput()))
                state.pendingAsk = std::move(ask);
        }
    }

    if (gate(isPlanTool, {AssistantGates::updatePlan, AssistantGates::todoWrite, AssistantGates::wrapUp})) {
        for (const Record::ToolUse& use : record.toolUses())
            TaskInfo::applyPlanTool(use.qtName(), use.qtInput(), state.plan);
    }

    if (usage)
        takeUsage(record, state);
}

void ingest(QByteArrayView line, FileState& state) {
    if (line.isEmpty())
        return;
    Hit hits[LineGates::count];
    scan<LineGates>(line, hits);
    ingestScanned(line, line.size(), hits, state);
    releaseLargeParser();
    settle(state);
}

// The complete lines of data[0, size), searched in one pass that also finds their ends; `last` is the
// line feed that ends the last of them.
static void feedLines(const char* data, const char* last, qsizetype size, FileState& state) {
    scanLines(QByteArrayView(data, last + 1 - data), size, [&](qsizetype begin, qsizetype end, const Hit* found) {
        if (end == begin)
            return;
        Hit hits[LineGates::count];
        for (int k = 0; k < LineGates::count; ++k)
            hits[k] = found[k].first < 0 ? found[k] : Hit{found[k].first - begin, found[k].last - begin};
        ingestScanned(QByteArrayView(data + begin, end - begin), size - begin, hits, state);
    });
}

// Takes the lines of data[start, end), of which [start, from) holds no line feed (it was looked at
// before), and returns where the unfinished last line begins. A line that grows past maxLine is dropped
// up to its line feed.
static qsizetype consume(const char* data, qsizetype start, qsizetype from, qsizetype end, FileState& state) {
    // Only a region longer than the bound can hold a line that is: its first line, which began before.
    if (state.skipping || end - start > maxLine) {
        const auto* lf = static_cast<const char*>(std::memchr(data + from, '\n', size_t(end - from)));
        if (!lf) {
            state.skipping = true;
            return end;
        }
        if (state.skipping || lf - (data + start) > maxLine) {
            state.skipping = false;
            start = from = lf + 1 - data;
        }
    }
    if (const auto* last = static_cast<const char*>(memrchr(data + from, '\n', size_t(end - from)))) {
        feedLines(data + start, last, end - start, state);
        start = last + 1 - data;
    }
    if (end - start > maxLine) {
        state.skipping = true;
        return end;
    }
    return start;
}

void feed(const char* data, qsizetype size, FileState& state) {
    std::vector<char> all(size_t(state.remainder.size() + size));
    std::memcpy(all.data(), state.remainder.constData(), size_t(state.remainder.size()));
    std::memcpy(all.data() + state.remainder.size(), data, size_t(size));
    const qsizetype start = consume(all.data(), 0, state.remainder.size(), qsizetype(all.size()), state);
    // A copy of its own, so the caller's data is never held on to.
    state.remainder = QByteArray(all.data() + start, qsizetype(all.size()) - start);
    releaseLargeParser();
    settle(state);
}

quint64 read(int fd, quint64 budget, FileState& state, std::vector<char>& buffer) {
    // Chunks the size of a small cache's worth, always read to the same page-aligned place: the kernel's
    // copy then writes to cached, aligned memory, and the line search reads it from there. The
    // unfinished line of a chunk moves to just before that place, so that it runs on into the next chunk;
    // only a line longer than a chunk is read on where it is, so that a long line is never moved twice.
    constexpr qsizetype chunk = 128 << 10;
    constexpr qsizetype page = 4096;
    // Room after the data for the JSON parser's padding, so that a record is parsed where it lies.
    constexpr qsizetype slack = simdjson::SIMDJSON_PADDING;
    constexpr qsizetype usual = 2 * chunk + page + slack;
    if (qsizetype(buffer.size()) < usual)
        buffer.resize(usual);
    // The aligned place, with room for a chunk's worth of carried line before it; found again whenever
    // the buffer may have moved.
    const auto home = [&] {
        const auto at = reinterpret_cast<quintptr>(buffer.data()) + quintptr(chunk);
        return qsizetype((at + page - 1) / page * page - reinterpret_cast<quintptr>(buffer.data()));
    };
    qsizetype end = state.remainder.size();
    qsizetype start = end <= chunk ? home() - end : 0;
    if (qsizetype(buffer.size()) < start + end + chunk + slack)
        buffer.resize(size_t(start + end + chunk + slack));
    if (end > 0)
        std::memcpy(buffer.data() + start, state.remainder.constData(), size_t(end));
    end += start;
    quint64 total = 0;
    while (total < budget) {
        const qsizetype carried = end - start;
        if (carried <= chunk) {
            const qsizetype to = home() - carried;
            if (to != start)
                std::memmove(buffer.data() + to, buffer.data() + start, size_t(carried));
            start = to;
            end = to + carried;
        } else if (qsizetype(buffer.size()) - end < chunk + slack) {
            std::memmove(buffer.data(), buffer.data() + start, size_t(carried));
            start = 0;
            end = carried;
            if (qsizetype(buffer.size()) - end < chunk + slack)
                buffer.resize(size_t(end + chunk + slack));
        }
        const qsizetype want = qsizetype(std::min<quint64>(chunk, budget - total));
        ssize_t n;
        do
            n = ::pread(fd, buffer.data() + end, size_t(want), off_t(state.offset));
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
        state.offset += quint64(n);
        total += quint64(n);
        const qsizetype from = end;
        end += n;
        start = consume(buffer.data(), start, from, end, state);
    }
    if (total > 0)
        // A copy of its own, so the read buffer is never held on to.
        state.remainder = QByteArray(buffer.data() + start, end - start);
    // A long line may have grown the buffer; it is not kept at that size.
    if (buffer.size() > size_t(usual))
        buffer = std::vector<char>(size_t(usual));
    releaseLargeParser();
    settle(state);
    return total;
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
    return ::saturatedAdd(a, b);
}

qint64 sum(const TokenUsage& u) {
    return u.total();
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
