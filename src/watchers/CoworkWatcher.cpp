/*
 * Turns the files under one root folder into a stream of per-task updates. A poll first looks for
 * new task records when discovery is due, then reads the bytes each followed log has gained, cuts
 * them into lines and folds each line into that task's TaskState. Status, activity text and token
 * total are worked out from that state and handed to the owner's thread only when their signature
 * differs from the one sent last. The task table and the read buffer belong to the worker; what
 * crosses over is a finished CoworkUpdate copy.
 */
#include "watchers/CoworkWatcher.h"

#include "model/Fmt.h"
#include "model/JsonRead.h"
#include "model/TaskInfo.h"
#include "model/ToolSummary.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "watchers/FileReading.h"
#include "watchers/TranscriptParser.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace {

// Marks a task whose log has not yielded any bytes yet. emitUpdate tests for exactly this value
// and reports the current time instead.
constexpr double distantPast = -62135596800.0;
constexpr qsizetype readChunk = 256 << 10;

struct Pending {
    QString uuid;
    QString tool;
    QJsonObject input;
};

// What has been learnt of one task so far. offset counts every byte taken from the log, including
// those still held in remainder, so the next read goes on from offset without fetching an
// unfinished line twice.
struct TaskState {
    QString recordPath;
    QString logPath;
    quint64 offset = 0;
    QByteArray remainder;
    QHash<QString, TokenUsage> usage;
    std::optional<QString> title;
    std::optional<QString> model;
    bool archived = false;
    QString lastKind;
    QString activity = QStringLiteral("Working…");
    // In the order the requests came; the oldest open one is shown.
    QList<Pending> pending;
    double lastLine = distantPast;
    std::optional<QString> task;
    QList<PlanItem> plan;
    QString lastSent;

    // Back to the start of the log, keeping what the record said.
    void restart() {
        // Resetting offset alone would mix old and new content, so usage, pending and plan go as
        // well. lastSent goes too, which makes the next update go out even if it reads the same as
        // before.
        TaskState fresh;
        fresh.recordPath = recordPath;
        fresh.logPath = logPath;
        fresh.title = title;
        fresh.model = model;
        fresh.archived = archived;
        *this = std::move(fresh);
    }
};

QString string(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

qint64 count(const QJsonObject& usage, const char* key) {
    return JsonRead::wholeNumber(usage.value(QLatin1String(key))).value_or(0);
}

const char* statusName(AgentStatus status) {
    switch (status) {
    case AgentStatus::working:
        return "working";
    case AgentStatus::waiting:
        return "waiting";
    case AgentStatus::idle:
        return "idle";
    case AgentStatus::ended:
        break;
    }
    return "ended";
}

const char* planStatusName(PlanItem::Status status) {
    switch (status) {
    case PlanItem::Status::pending:
        return "pending";
    case PlanItem::Status::inProgress:
        return "inProgress";
    case PlanItem::Status::completed:
        break;
    }
    return "completed";
}

void applyUser(const QJsonObject& record, TaskState& state) {
    // Only the record that opens a turn switches to this text; a tool result arriving in mid-turn
    // leaves the running activity in place.
    if (state.lastKind.isEmpty() || state.lastKind == QLatin1String("result"))
        state.activity = QStringLiteral("Thinking…");
    state.lastKind = QStringLiteral("user");
    const QJsonValue content = record.value(QLatin1String("message")).toObject().value(QLatin1String("content"));
    std::optional<QString> prompt;
    if (content.isString()) {
        prompt = content.toString();
    } else if (content.isArray()) {
        const QJsonArray items = content.toArray();
        // Tool results come back as user records too. One such item rules the whole message out as
        // a prompt, and any text beside it is ignored.
        const bool toolResult = std::any_of(items.begin(), items.end(), [](const QJsonValue& item) {
            return item.toObject().value(QLatin1String("type")) == QLatin1String("tool_result");
        });
        if (!toolResult) {
            for (const QJsonValue& item : items) {
                const QJsonObject object = item.toObject();
                if (object.value(QLatin1String("type")) == QLatin1String("text")) {
                    const QJsonValue text = object.value(QLatin1String("text"));
                    if (text.isString())
                        prompt = text.toString();
                    break;
                }
            }
        }
    }
    if (!prompt)
        return;
    // A prompt that yields no task text keeps the current task and plan. A new task drops the
    // plan, whose steps belonged to the one before.
    if (std::optional<QString> task = TaskInfo::taskText(*prompt)) {
        state.task = std::move(task);
        state.plan.clear();
    }
}

void applyAssistant(const QJsonObject& record, TaskState& state) {
    state.lastKind = QStringLiteral("assistant");
    const QJsonValue messageValue = record.value(QLatin1String("message"));
    if (!messageValue.isObject())
        return;
    const QJsonObject message = messageValue.toObject();
    if (const QJsonValue model = message.value(QLatin1String("model")); model.isString())
        state.model = model.toString();
    const QJsonValue id = message.value(QLatin1String("id"));
    const QJsonValue usage = message.value(QLatin1String("usage"));
    if (id.isString() && usage.isObject()) {
        const QJsonObject u = usage.toObject();
        // Keyed by message id, so a message logged on several lines is counted once, with its
        // latest figures: output counts of 10 and then 25 under one id add 25 to the total, not
        // 35.
        state.usage.insert(id.toString(),
                           TokenUsage{count(u, "input_tokens"), count(u, "output_tokens"),
                                      count(u, "cache_read_input_tokens"), count(u, "cache_creation_input_tokens")});
    }
    const QJsonValue content = message.value(QLatin1String("content"));
    if (!content.isArray())
        return;
    for (const QJsonValue& itemValue : content.toArray()) {
        const QJsonObject item = itemValue.toObject();
        if (item.value(QLatin1String("type")) != QLatin1String("tool_use"))
            continue;
        const QString name = string(item, "name");
        const QJsonObject input = item.value(QLatin1String("input")).toObject();
        // After a plan call the activity is the first step in progress, by its activeForm if it
        // has one; with no such step the earlier activity stays.
        if (TaskInfo::applyPlanTool(name, input, state.plan)) {
            for (const PlanItem& step : std::as_const(state.plan)) {
                if (step.status == PlanItem::Status::inProgress) {
                    state.activity = step.activeForm.value_or(step.content);
                    break;
                }
            }
        } else {
            state.activity = ToolSummary::activity(name, input);
        }
    }
}

void applySystem(const QJsonObject& record, TaskState& state) {
    const QString subtype = string(record, "subtype");
    const QJsonValue uuidValue = record.value(QLatin1String("uuid"));
    if (!uuidValue.isString())
        return;
    const QString uuid = uuidValue.toString();
    // Both subtypes need this lookup. A repeated request overwrites its entry and so keeps its
    // place in the queue, while a response removes the entry; a response with an unknown uuid
    // changes nothing.
    const auto at =
        std::find_if(state.pending.begin(), state.pending.end(), [&](const Pending& p) { return p.uuid == uuid; });
    if (subtype == QLatin1String("permission_request")) {
        const QJsonValue tool = record.value(QLatin1String("tool_name"));
        Pending request{uuid, tool.isString() ? tool.toString() : QStringLiteral("a tool"),
                        record.value(QLatin1String("tool_input")).toObject()};
        if (at != state.pending.end())
            *at = std::move(request);
        else
            state.pending.append(std::move(request));
    } else if (subtype == QLatin1String("permission_response") && at != state.pending.end()) {
        state.pending.erase(at);
    }
}

// One line of the audit log; anything that is not a record with a type changes nothing.
void apply(const QByteArray& line, TaskState& state) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return;
    const QJsonObject record = doc.object();
    const QJsonValue type = record.value(QLatin1String("type"));
    if (!type.isString())
        return;
    const QString kind = type.toString();
    if (kind == QLatin1String("user")) {
        applyUser(record, state);
    } else if (kind == QLatin1String("assistant")) {
        applyAssistant(record, state);
    } else if (kind == QLatin1String("system")) {
        applySystem(record, state);
    } else if (kind == QLatin1String("result")) {
        state.lastKind = QStringLiteral("result");
        // The end of a turn closes requests that never got a response in the log; left open, they
        // would keep the task shown as waiting.
        state.pending.clear();
        state.activity = QStringLiteral("Done · your turn");
    }
}

} // namespace

class CoworkWatcherWorker : public Poller {
public:
    CoworkWatcherWorker(QString root, CoworkWatcher* owner) : root_(std::move(root)), owner_(owner) {}

    void poll() override {
        // tick_ starts at 0, so the first poll discovers. Discovery comes before the reads so that
        // a task found now is also read in this poll.
        if (tick_ % discoverEvery == 0)
            discover();
        ++tick_;
        const QList<QString> ids = tasks_.keys();
        for (const QString& id : ids)
            read(id);
    }
    // Without a task to follow only discovery has work: the polls before the next one are slept through.
    int nextIntervalMs(int intervalMs) override {
        if (!tasks_.isEmpty())
            return intervalMs;
        // After the first poll tick_ is 1, so 3 polls are skipped, tick_ becomes 4 and the wait is
        // 4 intervals, 6 s at 1500 ms; the next poll then discovers. The outer remainder turns a
        // skip of 4 into 0 when discovery is already due.
        const int skipped = int((discoverEvery - tick_ % discoverEvery) % discoverEvery);
        tick_ += skipped;
        return intervalMs * (skipped + 1);
    }

private:
    void discover();
    void refreshRecord(TaskState& state);
    void read(const QString& id);
    void emitUpdate(const QString& id, TaskState& state);

    // New tasks are looked for on every this many polls.
    static constexpr int discoverEvery = 4;
    QString root_;
    QPointer<CoworkWatcher> owner_;
    QHash<QString, TaskState> tasks_;
    qint64 tick_ = 0;
    // Grown to readChunk by the first read that finds new bytes, then shared by the tasks, which
    // are read one after another.
    std::vector<char> buffer_;
};

// Goes through two levels of folders under the root and looks for records in the third listing. A
// plain file met on the way lists as empty and is passed over.
void CoworkWatcherWorker::discover() {
    const double now = Clock::now();
    for (const QByteArray& group : FileReading::list(QFile::encodeName(root_))) {
        for (const QByteArray& folder : FileReading::list(group)) {
            for (const QByteArray& candidate : FileReading::list(folder)) {
                const QByteArray name = candidate.mid(candidate.lastIndexOf('/') + 1);
                if (!name.startsWith("local_") || !name.endsWith(".json"))
                    continue;
                // Dropping the 5 characters of ".json" turns local_ab.json into the id local_ab,
                // whose log is local_ab/audit.jsonl beside the record.
                const QString id = QFile::decodeName(name.chopped(5));
                // A task already followed skips the age test below, so it stays in the table
                // however old its log grows.
                if (auto it = tasks_.find(id); it != tasks_.end()) {
                    refreshRecord(*it);
                    continue;
                }
                const QByteArray log = folder + '/' + name.chopped(5) + "/audit.jsonl";
                const std::optional<double> modified = FileReading::mtime(log);
                if (!modified || now - *modified >= CoworkWatcher::recentSeconds)
                    continue;
                // With offset at 0 the first read replays the whole log, which rebuilds plan, open
                // requests and token totals from before the task was found.
                TaskState state;
                state.recordPath = QFile::decodeName(candidate);
                state.logPath = QFile::decodeName(log);
                refreshRecord(state);
                tasks_.insert(id, std::move(state));
            }
        }
    }
}

// A record that cannot be read or parsed, such as one caught half written, leaves the earlier
// values alone. In a readable one a missing title clears the title, but a missing model keeps the
// known one, which may have come from the log.
void CoworkWatcherWorker::refreshRecord(TaskState& state) {
    const std::optional<QByteArray> bytes = FileReading::readAll(QFile::encodeName(state.recordPath));
    if (!bytes)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return;
    const QJsonObject record = doc.object();
    state.title = JsonRead::nonEmptyString(record.value(QLatin1String("title")));
    if (const QJsonValue model = record.value(QLatin1String("model")); model.isString())
        state.model = model.toString();
    const QJsonValue archived = record.value(QLatin1String("isArchived"));
    state.archived = archived.isBool() && archived.toBool();
}

void CoworkWatcherWorker::read(const QString& id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end())
        return;
    TaskState& state = *it;
    FileReading::Fd file;
    if (!FileReading::openRegular(QFile::encodeName(state.logPath), file))
        return;
    struct stat st {};
    const quint64 end = ::fstat(file.fd, &st) == 0 ? quint64(st.st_size) : 0;
    // A log shorter than what was already read has been cut or replaced, so offset no longer fits
    // its content and reading begins again at 0.
    if (end < state.offset)
        state.restart();
    if (state.offset < end) {
        if (buffer_.size() < size_t(readChunk))
            buffer_.resize(readChunk);
        // end was taken before the loop, so a log that keeps growing cannot hold the poll here;
        // later bytes wait for the next one. 600 KiB of new data take reads of 256, 256 and 88 KiB
        // if none comes back short.
        while (state.offset < end) {
            const qsizetype n = FileReading::readAt(
                file.fd, buffer_.data(), qsizetype(std::min<quint64>(readChunk, end - state.offset)), state.offset);
            if (n <= 0)
                break;
            state.offset += quint64(n);
            state.remainder.append(buffer_.data(), n);
            qsizetype start = 0;
            for (;;) {
                // If remainder holds "abc", a line feed and "de", then "abc" is applied, start
                // becomes 4 and "de" stays for the next chunk. Empty lines are skipped.
                const qsizetype lf = state.remainder.indexOf('\n', start);
                if (lf < 0)
                    break;
                if (lf > start)
                    apply(state.remainder.sliced(start, lf - start), state);
                start = lf + 1;
            }
            // The unfinished line is kept as its own copy, not a view into a large buffer.
            state.remainder = QByteArray(state.remainder.constData() + start, state.remainder.size() - start);
        }
        // Asked of the open descriptor, so the time belongs to the file just read even if the path
        // names another by now.
        state.lastLine = ::fstat(file.fd, &st) == 0 ? FileReading::seconds(st.st_mtim) : Clock::now();
    }
    // Needed without new bytes too: the quiet time moves on, and a refreshed record may have
    // changed the title.
    emitUpdate(id, state);
}

void CoworkWatcherWorker::emitUpdate(const QString& id, TaskState& state) {
    // An archived task is still read, so its state is current if the record later drops the flag.
    if (state.archived)
        return;
    const double now = Clock::now();
    TokenUsage tokens;
    for (const TokenUsage& u : std::as_const(state.usage))
        tokens = TranscriptParser::added(tokens, u);
    const double quiet = now - state.lastLine;

    AgentStatus status;
    QString activity;
    const Pending* pending = state.pending.isEmpty() ? nullptr : &state.pending.first();
    // The order of these tests sets the priority: an open request outranks the quiet time, so a
    // task awaiting an answer stays waiting however long that takes.
    if (pending) {
        status = AgentStatus::waiting;
        activity = pending->tool == QLatin1String("AskUserQuestion")
                       ? QStringLiteral("Asked you a question")
                       : QStringLiteral("Needs your OK · ") + ToolSummary::shortName(pending->tool);
    } else if (state.lastKind.isEmpty() || state.lastKind == QLatin1String("result")) {
        status = AgentStatus::idle;
        activity = state.activity;
    } else if (quiet > CoworkWatcher::quietSeconds) {
        status = AgentStatus::idle;
        activity = QStringLiteral("Quiet for ") + Fmt::ago(quiet);
    } else {
        status = AgentStatus::working;
        activity = state.activity;
    }

    QString plan;
    for (const PlanItem& step : std::as_const(state.plan))
        plan += QLatin1String(planStatusName(step.status));
    // Quiet time enters in whole minutes, so a task with nothing new is still sent again as time
    // passes: 119 s gives 1, 120 s gives 2. The plan enters as its joined step statuses.
    const QString signature = QStringList{QLatin1String(statusName(status)),   activity,
                                          QString::number(tokens.total()),     state.title.value_or(QString()),
                                          pending ? pending->tool : QString(), QString::number(qint64(quiet / 60)),
                                          state.task.value_or(QString()),      plan}
                                  .join(QLatin1Char('|'));
    if (signature == state.lastSent)
        return;
    state.lastSent = signature;

    CoworkUpdate update;
    update.localId = id;
    update.title = state.title;
    update.model = state.model;
    update.tokens = tokens;
    update.status = status;
    update.activity = activity;
    update.modified = state.lastLine == distantPast ? now : state.lastLine;
    if (pending) {
        update.pendingTool = pending->tool;
        update.pendingInput = pending->input;
    }
    update.task = state.task;
    update.plan = state.plan;
    // The update is captured by value because the worker may change its state while the call waits
    // in the owner's event loop.
    deliver(owner_, [update](CoworkWatcher& watcher) {
        if (watcher.onUpdate)
            watcher.onUpdate(update);
    });
}

namespace {
QString coworkRoot() {
    const QString custom = qEnvironmentVariable("WISPDECK_COWORK_ROOT");
    if (!custom.isEmpty())
        return custom;
    return Paths::claudeAppDir() + QStringLiteral("/local-agent-mode-sessions");
}
} // namespace

// root_ is declared before thread_ and so is ready when the worker copies it. On destruction
// thread_ goes first, which waits for the worker's deletion while onUpdate and the QObject base
// still exist.
CoworkWatcher::CoworkWatcher(QObject* parent)
    : QObject(parent), root_(coworkRoot()),
      thread_(QStringLiteral("wispdeck.cowork"), new CoworkWatcherWorker(root_, this)) {}

CoworkWatcher::~CoworkWatcher() = default;

void CoworkWatcher::start() {
    thread_.start(firstPollMs, pollIntervalMs);
}

void CoworkWatcher::pollNow() {
    thread_.pollNow();
}
