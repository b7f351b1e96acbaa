/*
 * Drives a CoworkWatcher against real files in a temporary home and checks the CoworkUpdate values
 * it sends. The helpers at the top build single log lines as JSON, and the fixture appends them to
 * a task's audit.jsonl beside a JSON record holding title, model and archived state. Except where
 * a test starts the watcher's own thread, polls are made by hand and the event loop is then run so
 * that updates arrive. Time comes from a test clock, and each appended log gets a file time
 * relative to it, so quiet periods need no waiting. Discovery happens on the first poll and every
 * fourth one after it, so the number of polls in a test matters.
 */
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "support/TempHome.h"
#include "watchers/CoworkWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A whole number of seconds, because setMtime drops fractions and logLines compares the reported
// time with this clock.
constexpr double base = 1'900'000'000.0;

// Compact output escapes newlines inside strings, so a record with multi-line text still takes one
// physical line. The trailing newline is what marks the line as complete for the watcher.
QByteArray line(const QJsonObject& record) {
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}
// The content is a plain string here; the row with a text block covers the array form.
QByteArray prompt(const QString& text) {
    return line({{"type", "user"}, {"message", QJsonObject{{"role", "user"}, {"content", text}}}});
}
// Has the same "user" type as a prompt, so the type alone can't tell the two apart; the content
// has to be looked at.
QByteArray toolResult() {
    return line(
        {{"type", "user"}, {"message", QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "tool_result"}}}}}}});
}
// The model is fixed, so any log with one of these lines names claude-sonnet-9, which followsATask
// relies on. Empty usage leaves the key out, giving a message that adds no tokens.
QByteArray assistant(const QJsonValue& id, const QJsonArray& content = {}, const QJsonObject& usage = {}) {
    QJsonObject message{{"model", "claude-sonnet-9"}, {"content", content}};
    // An undefined id leaves the key out altogether, which is how the row for a message without an
    // id is made.
    if (!id.isUndefined())
        message.insert("id", id);
    if (!usage.isEmpty())
        message.insert("usage", usage);
    return line({{"type", "assistant"}, {"message", message}});
}
// The two cache counts are constant and add 1100, so a message's expected total is input + output
// + 1100; usage(1, 1) gives 1102.
QJsonObject usage(int input, int output) {
    return {{"input_tokens", input},
            {"output_tokens", output},
            {"cache_read_input_tokens", 100},
            {"cache_creation_input_tokens", 1000}};
}
QJsonObject toolUse(const QString& name, const QJsonObject& input) {
    return {{"type", "tool_use"}, {"name", name}, {"input", input}};
}
QJsonObject todos(const QJsonArray& items) {
    return toolUse("TodoWrite", {{"todos", items}});
}
// The uuid ties a request to the line from answered() that closes it. Passing an undefined tool
// omits tool_name.
QByteArray permission(const QString& uuid, const QJsonValue& tool, const QJsonObject& input = {}) {
    QJsonObject record{{"type", "system"}, {"subtype", "permission_request"}, {"uuid", uuid}, {"tool_input", input}};
    if (!tool.isUndefined())
        record.insert("tool_name", tool);
    return line(record);
}
QByteArray answered(const QString& uuid) {
    return line({{"type", "system"}, {"subtype", "permission_response"}, {"uuid", uuid}});
}
// Ends a turn: the watcher then drops open requests and reports the task idle until another prompt
// arrives.
QByteArray result() {
    return line({{"type", "result"}, {"subtype", "success"}});
}

// Sets access and modification time alike, in whole seconds. A failed check returns from this
// helper alone, so the calling test goes on with the failure recorded.
void setMtime(const QString& path, double seconds) {
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Collects what reaches the main thread.
struct Sink {
    // Emptied by each poll(), while threads keeps growing; a check on threads therefore covers
    // every update since attach().
    QList<CoworkUpdate> updates;
    QStringList threads;
    void attach(CoworkWatcher& watcher) {
        watcher.onUpdate = [this](const CoworkUpdate& u) {
            updates.append(u);
            threads.append(QThread::currentThread() == QCoreApplication::instance()->thread() ? "main" : "other");
        };
    }
    // Returns what this one poll delivered. Updates are handed to the main thread through its
    // event loop, so without processEvents() the list would still be empty after pollNow(). The
    // exchange clears the list, so an update can't be counted again by the next poll.
    QList<CoworkUpdate> poll(CoworkWatcher& watcher) {
        watcher.pollNow();
        QCoreApplication::processEvents();
        return std::exchange(updates, {});
    }
};

} // namespace

// Every test gets a new home and clock from init(), so nothing carries over between tests or data
// rows. A task is a pair of paths sharing an id: folder/local_a.json is the record and
// folder/local_a/audit.jsonl the log.
class TestCoworkWatcher : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedTestClock> clock_;

    // Kept apart from the default location, so that tests reach it through the environment
    // variable set in init().
    QString root() const { return home_->file("cowork"); }
    QString recordPath(const QString& id) const { return root() + "/group/folder/" + id + ".json"; }
    QString logPath(const QString& id) const { return root() + "/group/folder/" + id + "/audit.jsonl"; }

    void writeRecord(const QString& id, const QJsonObject& record) const {
        home_->write("cowork/group/folder/" + id + ".json", QJsonDocument(record).toJson());
    }
    // Appends to the task's log, which was then last written `age` seconds before the clock's now.
    void append(const QString& id, const QByteArray& bytes, double age = 1) const {
        // Creates the task's own folder on first use; opening the file creates the log but not its
        // parents.
        QDir().mkpath(QFileInfo(logPath(id)).path());
        QFile file(logPath(id));
        QVERIFY(file.open(QIODevice::Append));
        file.write(bytes);
        // Closing comes before setting the time, since a buffered write flushed later would move
        // the modification time back to the real present.
        file.close();
        setMtime(logPath(id), Clock::now() - age);
    }

private Q_SLOTS:
    void init() {
        home_ = std::make_unique<TempHome>();
        clock_ = std::make_unique<ScopedTestClock>(base);
        // Set before a test constructs its watcher, and removed again in cleanup() so that it
        // can't leak into later tests.
        qputenv("WISPDECK_COWORK_ROOT", QFile::encodeName(root()));
    }
    void cleanup() {
        qunsetenv("WISPDECK_COWORK_ROOT");
        clock_.reset();
        home_.reset();
    }

    // Each row is a whole log, its quiet time and the single update expected from it. Qt checks
    // the streamed types against the columns at run time, so 1.0 can't be written as 1, and token
    // counts need 0ll or a qint64 cast.
    void logLines_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<double>("quiet");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QString>("pendingTool");
        QTest::addColumn<QString>("task");

        const int working = int(AgentStatus::working), waiting = int(AgentStatus::waiting),
                  idle = int(AgentStatus::idle);
        const QByteArray system = line({{"type", "system"}, {"subtype", "init"}});
        QTest::newRow("only system records") << system << 1.0 << idle << "Working…" << 0ll << ""
                                             << "";
        // The task is the first usable line of the prompt: the blank line and the one starting
        // with a tag are passed over, runs of spaces shrink to one, and "more" is left out.
        QTest::newRow("prompt") << prompt("  \n<ctx>\nFix the   parser\nmore") << 1.0 << working << "Thinking…" << 0ll
                                << ""
                                << "Fix the parser";
        QTest::newRow("prompt in a text block")
            << line({{"type", "user"},
                     {"message",
                      QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "image"}},
                                                         QJsonObject{{"type", "text"}, {"text", "Draw it"}}}}}}})
            << 1.0 << working << "Thinking…" << 0ll << ""
            << "Draw it";
        // The tool result is a user record without text, so the task stays "First" and the
        // activity stays with the command. Only the command's first line is shown.
        QTest::newRow("tool result sets no task")
            << prompt("First") + assistant("m1", {toolUse("Bash", {{"command", "ls -la\nrm"}})}) + toolResult() << 1.0
            << working << "$ ls -la" << 0ll << ""
            << "First";
        QTest::newRow("prompt after result thinks")
            << prompt("One") + result() + prompt("Two") << 1.0 << working << "Thinking…" << 0ll << ""
            << "Two";
        // The second m1 line replaces the first instead of adding to it: 3 + 4 + 1100 for m1 and
        // 10 + 20 + 1100 for m2 make 2237. Summing all three lines would give 3340.
        QTest::newRow("tokens by message id, replaced")
            << assistant("m1", {}, usage(1, 2)) + assistant("m2", {}, usage(10, 20)) + assistant("m1", {}, usage(3, 4))
            << 1.0 << working << "Working…" << qint64(3 + 4 + 10 + 20 + 2 * 1100) << ""
            << "";
        QTest::newRow("message without id adds no tokens")
            << assistant(QJsonValue::Undefined, {toolUse("Read", {{"file_path", "/a/b.txt"}})}, usage(5, 5)) << 1.0
            << working << "Read b.txt" << 0ll << ""
            << "";
        // Each count is judged by itself: 1.5 and true become 0, while the valid 7 still counts.
        QTest::newRow("fractional counts are zero")
            << assistant("m1", {}, {{"input_tokens", 1.5}, {"output_tokens", true}, {"cache_read_input_tokens", 7}})
            << 1.0 << working << "Working…" << 7ll << ""
            << "";
        // Both tool uses sit in one message and the plan comes last, yet it has no running step to
        // show, so "$ make" remains.
        QTest::newRow("plan without a step in progress keeps the activity")
            << assistant("m1", {toolUse("Bash", {{"command", "make"}}),
                                todos({QJsonObject{{"content", "A"}, {"status", "pending"}}})})
            << 1.0 << working << "$ make" << 0ll << ""
            << "";
        // The activity prefers activeForm over content, and the completed step before it is
        // skipped.
        QTest::newRow("plan step in progress")
            << assistant("m1",
                         {todos({QJsonObject{{"content", "A"}, {"status", "completed"}},
                                 QJsonObject{{"content", "B"}, {"activeForm", "Doing B"}, {"status", "in_progress"}}})})
            << 1.0 << working << "Doing B" << 0ll << ""
            << "";
        QTest::newRow("plan step without active form")
            << assistant("m1", {todos({QJsonObject{{"content", "C"}, {"status", "in_progress"}}})}) << 1.0 << working
            << "C" << 0ll << ""
            << "";
        QTest::newRow("permission without tool name") << assistant("m1") + permission("p1", QJsonValue::Undefined)
                                                      << 1.0 << waiting << "Needs your OK · a tool" << 0ll << "a tool"
                                                      << "";
        // An open request outranks the quiet limit: after 500 seconds the task is still waiting,
        // not idle. Questions also get their own wording in place of "Needs your OK".
        QTest::newRow("question") << assistant("m1") + permission("p1", "AskUserQuestion") << 500.0 << waiting
                                  << "Asked you a question" << 0ll << "AskUserQuestion"
                                  << "";
        // The shown name is the part after the last double underscore with underscores turned to
        // spaces; pendingTool keeps the full name.
        QTest::newRow("mcp tool by its short name")
            << permission("p1", "mcp__ccd_turn__update_plan") << 1.0 << waiting << "Needs your OK · update plan" << 0ll
            << "mcp__ccd_turn__update_plan"
            << "";
        // Once the request is answered, the activity goes back to the tool use seen before it.
        QTest::newRow("answered permission") << assistant("m1", {toolUse("Write", {{"file_path", "/x/y.md"}})}) +
                                                    permission("p1", "Write") + answered("p1")
                                             << 1.0 << working << "Write y.md" << 0ll << ""
                                             << "";
        // Oldest means first in the log, not lowest uuid: p2 precedes p1, so Edit is shown. The
        // answer to "zz" matches no request and closes neither.
        QTest::newRow("oldest open request shown")
            << permission("p2", "Edit") + permission("p1", "Write") + answered("zz") << 1.0 << waiting
            << "Needs your OK · Edit" << 0ll << "Edit"
            << "";
        QTest::newRow("result clears requests")
            << prompt("Go") + permission("p1", "Write") + result() << 1.0 << idle << "Done · your turn" << 0ll << ""
            << "Go";
        QTest::newRow("quiet 120 s still working") << assistant("m1") << 120.0 << working << "Working…" << 0ll << ""
                                                   << "";
        // The limit is passed at 121 seconds, not at 120 as in the row above. Minutes are rounded
        // down, so 121 / 60 shows as 2m.
        QTest::newRow("quiet 121 s idle") << assistant("m1") << 121.0 << idle << "Quiet for 2m" << 0ll << ""
                                          << "";
        // Broken JSON, an array, a non-string type, an empty line and a bare string are each
        // passed over, and the prompt after them is still read.
        QTest::newRow("malformed lines skipped")
            << QByteArray("{not json\n[1,2]\n{\"type\":7}\n\n\"text\"\n") + prompt("Still here") << 1.0 << working
            << "Thinking…" << 0ll << ""
            << "Still here";
    }
    // One poll must fold the whole log into one update, however many lines it has.
    void logLines() {
        QFETCH(QByteArray, log);
        QFETCH(double, quiet);
        QFETCH(int, status);
        QFETCH(QString, activity);
        QFETCH(qint64, tokens);
        QFETCH(QString, pendingTool);
        QFETCH(QString, task);

        writeRecord("local_t1", {{"title", "Tidy"}});
        append("local_t1", log, quiet);
        CoworkWatcher watcher;
        Sink sink;
        sink.attach(watcher);
        const QList<CoworkUpdate> updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        const CoworkUpdate& u = updates.first();
        QCOMPARE(u.localId, QStringLiteral("local_t1"));
        QCOMPARE(int(u.status), status);
        QCOMPARE(u.activity, activity);
        QCOMPARE(u.tokens.total(), tokens);
        // Rows use "" for no value. A null QString compares equal to an empty one, so this doesn't
        // distinguish an absent value from an empty string.
        QCOMPARE(u.pendingTool.value_or(QString()), pendingTool);
        QCOMPARE(u.task.value_or(QString()), task);
        QCOMPARE(u.modified, Clock::now() - quiet);
    }

    void followsATask() {
        writeRecord("local_a", {{"title", "Write the report"}, {"model", "claude-opus-9"}, {"isArchived", false}});
        append("local_a", prompt("Write the report"));
        CoworkWatcher watcher;
        QCOMPARE(watcher.root(), root());
        Sink sink;
        sink.attach(watcher);
        QList<CoworkUpdate> updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().title, std::optional<QString>("Write the report"));
        QCOMPARE(updates.first().model, std::optional<QString>("claude-opus-9"));
        QCOMPARE(sink.threads, QStringList{"main"});

        // A line written in two pieces is applied once whole; nothing new sends nothing.
        const QByteArray ask = permission("p1", "Bash", {{"command", "rm -rf build"}});
        // The first 20 bytes hold no newline, so the watcher has to keep its place and join them
        // with the rest later.
        append("local_a", ask.left(20));
        QCOMPARE(sink.poll(watcher).size(), 0);
        append("local_a", ask.mid(20));
        updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().pendingTool, std::optional<QString>("Bash"));
        QCOMPARE(updates.first().pendingInput, (QJsonObject{{"command", "rm -rf build"}}));
        QCOMPARE(sink.poll(watcher).size(), 0);
        // Every whole minute of quiet is news.
        clock_->clock.advance(59);
        // The log was last written 1 second before the starting time, so advancing by 59 makes
        // exactly 60 seconds of quiet. This is the fifth poll and so also a discovery; the next
        // one is the ninth.
        QCOMPARE(sink.poll(watcher).size(), 1);

        // A record without a title clears it on the next discovery; the newest message names the model.
        writeRecord("local_a", {{"title", ""}});
        append("local_a", answered("p1") + assistant("m1", {}, usage(1, 1)));
        // Polls six to eight read the log but not the record. The sixth carries the new log lines
        // and its result is dropped here; the eighth must be silent.
        sink.poll(watcher);
        sink.poll(watcher);
        updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 0);
        // The ninth poll rereads the record, and the cleared title alone is enough to send an
        // update.
        updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().title, std::nullopt);
        QCOMPARE(updates.first().model, std::optional<QString>("claude-sonnet-9"));
    }

    void discovery() {
        // Old logs wait for a change; records need the "local_" name and two folders above them.
        writeRecord("local_old", {{"title", "Old"}});
        // At 900 seconds this log is too old to be picked up at first sight, although its record
        // is valid.
        append("local_old", prompt("Old"), 15 * 60);
        append("local_new", prompt("New"));
        home_->write("cowork/group/folder/other.json", "{}");
        home_->write("cowork/local_top.json", "{}");
        home_->write("cowork/group/local_mid.json", "{}");
        writeRecord("local_new", {{"title", "New"}});
        CoworkWatcher watcher;
        Sink sink;
        sink.attach(watcher);
        QList<CoworkUpdate> updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().localId, QStringLiteral("local_new"));

        // Discovery runs on every fourth poll.
        append("local_old", prompt("Again"));
        // Polls two to four skip discovery, so the changed old task stays unnoticed until the
        // fifth.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sink.poll(watcher).size(), 0);
        updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().localId, QStringLiteral("local_old"));
        QCOMPARE(updates.first().task, std::optional<QString>("Again"));
    }

    void archivedAndShrunk() {
        writeRecord("local_b", {{"title", "Archived"}, {"model", "m-1"}, {"isArchived", true}});
        append("local_b", prompt("Hidden"));
        CoworkWatcher watcher;
        Sink sink;
        sink.attach(watcher);
        QCOMPARE(sink.poll(watcher).size(), 0);
        append("local_b", assistant("m1", {}, usage(1, 1)));
        // These four polls include the fifth, a discovery, which shows that new log lines don't
        // bring back a task whose record still says archived.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(sink.poll(watcher).size(), 0);

        // Unarchived, the next discovery lets it through.
        writeRecord("local_b", {{"title", "Archived"}, {"isArchived", "no"}});
        // Polls six to eight don't reread the record. The string "no" counts as not archived,
        // since the value is not a boolean true.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sink.poll(watcher).size(), 0);
        QList<CoworkUpdate> updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        // 1 + 1 + 1100: the message logged while the task was archived is included.
        QCOMPARE(updates.first().tokens.total(), 1102);

        // A shorter log is read from its start; the record's fields stay.
        QFile::remove(logPath("local_b"));
        append("local_b", prompt("Fresh"));
        // Removed before the tenth poll, which is not a discovery, so title and model must come
        // from what the watcher already holds.
        QFile::remove(recordPath("local_b"));
        updates = sink.poll(watcher);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().task, std::optional<QString>("Fresh"));
        QCOMPARE(updates.first().tokens.total(), 0);
        QCOMPARE(updates.first().title, std::optional<QString>("Archived"));
        // This model is from the first record, as the second named none. The assistant line naming
        // claude-sonnet-9 went with the old log, so the record's model shows again.
        QCOMPARE(updates.first().model, std::optional<QString>("m-1"));
    }

    // Writes its files directly, because the fixture's path helpers point at the overridden root.
    void defaultRootAndItsThread() {
        qunsetenv("WISPDECK_COWORK_ROOT");
        const QString appRoot = home_->file(".config/Claude/local-agent-mode-sessions");
        home_->write(".config/Claude/local-agent-mode-sessions/g/f/local_c.json", "{\"title\":\"Threaded\"}");
        QDir().mkpath(appRoot + "/g/f/local_c");
        QFile log(appRoot + "/g/f/local_c/audit.jsonl");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(prompt("Run"));
        log.close();
        // The poll reads the real clock's file times here.
        clock_.reset();

        CoworkWatcher watcher;
        QCOMPARE(watcher.root(), appRoot);
        QCOMPARE(watcher.queueLabel(), QStringLiteral("wispdeck.cowork"));
        Sink sink;
        sink.attach(watcher);
        watcher.start();
        // Waits while running the event loop, which is what lets updates from the watcher's thread
        // arrive. There is no manual poll here, so start() has to do the polling.
        QTRY_COMPARE(sink.updates.size(), 1);
        QCOMPARE(sink.updates.first().title, std::optional<QString>("Threaded"));
        QCOMPARE(sink.threads, QStringList{"main"});
    }

    // A task written by a test shows in the store, follows its log and goes idle after the quiet time.
    void reachesTheStore() {
        AgentStore store;
        CoworkWatcher watcher;
        watcher.onUpdate = [&store](const CoworkUpdate& u) { store.applyCowork(u); };
        // Does the same two steps as Sink::poll, but updates go straight into the store, whose
        // state the test then inspects.
        const auto poll = [&] {
            watcher.pollNow();
            QCoreApplication::processEvents();
        };
        writeRecord("local_s", {{"title", "Ship it"}});
        append(
            "local_s",
            prompt("Ship it") +
                assistant(
                    "m1",
                    {todos({QJsonObject{{"content", "Build"}, {"activeForm", "Building"}, {"status", "in_progress"}}})},
                    usage(10, 5)));
        poll();
        std::optional<Agent> agent = store.agent("local_s");
        QVERIFY(agent);
        QVERIFY(agent->isCowork);
        QCOMPARE(agent->title, std::optional<QString>("Ship it"));
        QCOMPARE(agent->status, AgentStatus::working);
        QCOMPARE(agent->activity, QStringLiteral("Building"));
        // 10 + 5 + 1100 from the single message.
        QCOMPARE(agent->tokens.total(), 1115);
        QCOMPARE(agent->plan.size(), 1);

        append("local_s", permission("p1", "Bash", {{"command", "make deploy"}}));
        poll();
        QCOMPARE(store.agent("local_s")->status, AgentStatus::waiting);
        // The pending tool in the update becomes a request in the store, and the update after the
        // answer has to take it away again.
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().kind, PermissionItem::Kind::approval);

        append("local_s", answered("p1"));
        poll();
        QCOMPARE(store.requests().size(), 0);
        // The log's last write was 1 second before the clock, so this makes 126 seconds of quiet:
        // past the limit and shown as 2m.
        clock_->clock.advance(125);
        poll();
        agent = store.agent("local_s");
        QCOMPARE(agent->status, AgentStatus::idle);
        QCOMPARE(agent->activity, QStringLiteral("Quiet for 2m"));
    }
};

// Provides the QCoreApplication that Sink and the event processing need, without a GUI.
QTEST_GUILESS_MAIN(TestCoworkWatcher)
#include "tst_coworkwatcher.moc"
