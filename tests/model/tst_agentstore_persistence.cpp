/*
 * Checks what AgentStore writes to and reads back from the support folder (pins, chats, usage and
 * pause markers), and what its prune() pass removes, resets or saves as time goes by. Round-trip
 * tests let one store save, then have a fresh store load the same file; the damage tests put the
 * file in place themselves before loading. Agents and cards are put straight into a store through
 * Access. Time comes from the fixture's clock, which the tests advance by hand from T0, so ages
 * and limits can be compared exactly. The fixture is rebuilt for each test and each data row.
 */
#include "hooks/Support.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "model/DesktopSessionIndex.h"
#include "platform/Clock.h"
#include "support/SmallDisk.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The store's time when a fixture starts. The expected name "pins.json.bad-1800000000" further
// down shows its value: 1800000000 seconds.
const double T0 = StoreTestEnv::start;

// A path that can't be opened reads as empty bytes. damagedFilesAreKeptAside() relies on this when
// no file was written back and it still counts the entries in it.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Bytes that are not a JSON object give an empty object, so a lookup in the result yields an
// undefined value and the comparison fails, rather than the test crashing.
QJsonObject readObject(const QString& path) {
    return QJsonDocument::fromJson(readBytes(path)).object();
}

// Creates the support folder first, since a test may call this before any store has saved. The
// file is replaced whole, and it is flushed and closed when f goes out of scope, so a store may
// load it right after the call. A failed open is recorded as a test failure but returns from this
// helper only; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    Support::ensureDir();
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestAgentStorePersistence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and before each data row, so no row sees files, pins or clock time
    // left by the one before it.
    void init() { env = std::make_unique<StoreTestEnv>(); }
    void cleanup() { env.reset(); }

    // The writing store lives in its own scope and is gone before the second one loads, so what
    // the second one knows can only come from the file.
    void pinsRoundTrip() {
        const QString file = Support::path(QStringLiteral("pins.json"));
        {
            AgentStore store;
            // Takes colour 0, so that p1 gets colour 1. With p1 first, its saved colour could not
            // be told from a default of 0.
            Access::update(store, QStringLiteral("other"), [](Agent&) {});
            Access::update(store, QStringLiteral("p1"), [](Agent& a) {
                a.cwd = QStringLiteral("/work/proj");
                a.transcriptPath = QStringLiteral("/nowhere/p1.jsonl");
                a.tokens = TokenUsage{1, 2, 3, 4};
                a.model = QStringLiteral("claude-opus-4-5");
                a.hooked = true;
                a.status = AgentStatus::working;
                a.activity = QStringLiteral("busy");
                a.lastTalkedAt = T0 - 50;
                a.plan = {PlanItem{QStringLiteral("step"), std::nullopt, PlanItem::Status::pending}};
                a.entrypoint = QStringLiteral("cli");
            });
            // Moves the clock between the agent's last activity (T0) and the pin (T0 + 10), so
            // that the two times can be told apart after loading.
            env->clock.clock.advance(10);
            store.setPinned(QStringLiteral("p1"), true);
            QVERIFY(store.eventLog().last().endsWith(QStringLiteral(" pinned · ") + store.agent("p1")->name()));
        }
        const QByteArray bytes = readBytes(file);
        // The saved form is compact JSON on one line, with slashes escaped as "\/". Fields without
        // a value are left out rather than written as null, as the missing title below also shows.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(!bytes.contains("null"));
        QVERIFY(bytes.contains("\\/work\\/proj"));
        const QJsonObject root = readObject(file);
        QCOMPARE(root.value("savedAt").toDouble(), T0 + 10);
        const QJsonArray pins = root.value("pins").toArray();
        QCOMPARE(pins.size(), 1);
        const QJsonObject r = pins[0].toObject();
        QCOMPARE(r.value("id").toString(), QStringLiteral("p1"));
        QCOMPARE(r.value("color").toInt(), 1);
        QVERIFY(!r.contains("title"));
        QVERIFY(!r.contains("status"));
        QCOMPARE(r.value("chat"), QJsonValue(false));

        // The clock now reads T0 + 7210, while the restored lastActivity is T0. The 7210 seconds
        // are shown in whole hours, which gives "Last active 2h ago".
        env->clock.clock.advance(7200);
        AgentStore restored;
        int tracked = 0;
        restored.trackTranscript = [&](const QString&) { ++tracked; };
        restored.loadPins();
        QCOMPARE(tracked, 0); // the transcript cannot be read
        const Agent a = *restored.agent(QStringLiteral("p1"));
        QCOMPARE(a.pinnedAt, std::optional<double>(T0 + 10));
        QCOMPARE(a.colorIndex, 1);
        // Loading moves the colour counter past the highest colour restored: p1 brought 1, so the
        // next new agent gets 2 and does not share p1's colour.
        QCOMPARE(Access::nextColor(restored), 2);
        QCOMPARE(a.tokens, (TokenUsage{1, 2, 3, 4}));
        QCOMPARE(a.cwd, std::optional<QString>(QStringLiteral("/work/proj")));
        QCOMPARE(a.model, std::optional<QString>(QStringLiteral("claude-opus-4-5")));
        QCOMPARE(a.entrypoint, std::optional<QString>(QStringLiteral("cli")));
        QCOMPARE(a.lastTalkedAt, std::optional<double>(T0 - 50));
        QCOMPARE(a.lastActivity, T0);
        // What belongs to a running session is not restored: p1 was saved while working, hooked
        // and with a plan, and comes back idle, unhooked and without one.
        QCOMPARE(a.status, AgentStatus::idle);
        QVERIFY(!a.hooked);
        QVERIFY(a.plan.isEmpty());
        QCOMPARE(a.activity, QStringLiteral("Last active 2h ago"));
    }

    // The counter is at 2 after x and y. Record a sets colour 5 and moves it to 6; b has no
    // colour, so it takes 6 and moves it to 7; c holds the largest int, where one more would
    // overflow, so the counter stays at that value. The records with an empty id or none are
    // skipped, which leaves x, y, a, b and c: five agents.
    void pinRecordEdges() {
        // Colours and tokens: ill-typed values leave what the agent has.
        writeFile(
            Support::path(QStringLiteral("pins.json")),
            R"({"pins":[{"id":"a","color":5,"tokens":[1,2,3]},{"id":""},{"color":9},{"id":"b","tokens":[1,2,3,4.5]},
                     {"id":"c","color":2147483647}]})");
        AgentStore store;
        Access::update(store, QStringLiteral("x"), [](Agent&) {});
        Access::update(store, QStringLiteral("y"), [](Agent&) {});
        QCOMPARE(Access::nextColor(store), 2);
        store.loadPins();
        QCOMPARE(store.agent(QStringLiteral("a"))->colorIndex, 5);
        // Tokens are taken only as four whole numbers. Three numbers (a) or a fraction among four
        // (b) leave the counts at their defaults, while the rest of the record is still used.
        QCOMPARE(store.agent(QStringLiteral("a"))->tokens, TokenUsage{});
        QCOMPARE(store.agent(QStringLiteral("b"))->tokens, TokenUsage{});
        QCOMPARE(store.agent(QStringLiteral("b"))->colorIndex, 6);
        QCOMPARE(store.agent(QStringLiteral("c"))->colorIndex, std::numeric_limits<int>::max());
        QCOMPARE(Access::nextColor(store), std::numeric_limits<int>::max());
        QCOMPARE(store.agents().size(), 5);
        // No savedAt, no lastActivity: the distant past.
        QVERIFY(store.agent(QStringLiteral("a"))->activity.startsWith(QStringLiteral("Last active ")));
        QVERIFY(store.agent(QStringLiteral("a"))->activity.endsWith(QStringLiteral("d ago")));
    }

    // A record without a colour keeps the one the agent got when it was created, here 0 as the
    // first in the store. The counter must have moved on, or the next agent would share it.
    void pinWithoutColorKeepsNewColour() {
        writeFile(Support::path(QStringLiteral("pins.json")), R"({"savedAt":1,"pins":[{"id":"n"}]})");
        AgentStore store;
        store.loadPins();
        QCOMPARE(store.agent(QStringLiteral("n"))->colorIndex, 0);
        QVERIFY(Access::nextColor(store) >= 1);
    }

    // The transcript is written during the test, so its modification time lies after 1000 and
    // before 99999999999. Those two values put the save before and after the last change to the
    // file.
    void pinnedTranscriptFollowedWhenChanged_data() {
        QTest::addColumn<QString>("savedAt");
        QTest::addColumn<bool>("followed");
        QTest::newRow("changed since the save") << QStringLiteral("1000") << true;
        QTest::newRow("unchanged since the save") << QStringLiteral("99999999999") << false;
        // An empty string makes the test leave savedAt out of the file. The save then counts as
        // older than the transcript, so the transcript is followed.
        QTest::newRow("no savedAt") << QString() << true;
    }
    void pinnedTranscriptFollowedWhenChanged() {
        QFETCH(QString, savedAt);
        QFETCH(bool, followed);
        env->home.write(QStringLiteral("t.jsonl"), "{}\n");
        const QString path = env->home.file(QStringLiteral("t.jsonl"));
        QJsonObject root{{"pins", QJsonArray{QJsonObject{{"id", "t"}, {"transcript", path}}}}};
        if (!savedAt.isEmpty())
            root.insert("savedAt", savedAt.toDouble());
        writeFile(Support::path(QStringLiteral("pins.json")), QJsonDocument(root).toJson());
        AgentStore store;
        QStringList tracked;
        // Must be set before loadPins(), which calls it while loading for each transcript to be
        // followed.
        store.trackTranscript = [&](const QString& p) { tracked.append(p); };
        store.loadPins();
        QCOMPARE(tracked, followed ? QStringList{path} : QStringList{});
        // The pin itself is restored in each row; only the following of its transcript depends on
        // the times.
        QVERIFY(store.agent(QStringLiteral("t")));
    }

    // A damaged file keeps what can be used, is moved aside whole before anything is written over it,
    // and is said once.
    void damagedFilesAreKeptAside_data() {
        QTest::addColumn<QString>("name");
        // "<loop>": a link to itself; "<folder>", "<pipe>", "<socket>", "<device>": no regular file
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("loaded");
        const QByteArray pins = R"({"savedAt":1799999000,"pins":[{"id":"a","color":1},{"id":"c","color":2}]})";
        const QByteArray chats = R"([{"uuid":"u1","title":"One"},{"uuid":"u2"}])";
        const QByteArray usage = R"({"asOf":1799999000,"fiveHour":12,"samples":[[1799999000,12]]})";
        // Each of the three files goes through the same kinds of damage. The rows added after the
        // loop cover damage inside a list, which only pins.json and chats.json have to restore
        // agents from.
        for (const auto& [name, good] : {std::pair{QString("pins.json"), pins}, std::pair{QString("chats.json"), chats},
                                         std::pair{QString("usage.json"), usage}}) {
            // Adds a row named after the file and the damage, with the file name already in its
            // first column, so each call below supplies just the content and the ids expected to
            // load.
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow(qPrintable(name + ": " + what)) << name;
            };
            row("garbage") << QByteArray("\xff\xfe garbage") << QStringList();
            row("truncated") << good.left(good.size() / 2) << QStringList();
            row("empty") << QByteArray("") << QStringList();
            // chats.json holds a list at the top and the other two hold an object, so each gets
            // the opposite kind: valid JSON of the wrong shape.
            row("wrong type at the top") << QByteArray(name == "chats.json" ? "{}" : "[]") << QStringList();
            row("symlink loop") << QByteArray("<loop>") << QStringList();
            row("folder") << QByteArray("<folder>") << QStringList();
            // Not waited on: a pipe's open would wait for a writer, at start, on the GUI thread.
            row("named pipe") << QByteArray("<pipe>") << QStringList();
            row("socket") << QByteArray("<socket>") << QStringList();
            row("device") << QByteArray("<device>") << QStringList();
        }
        QTest::newRow("pins.json: list of the wrong type")
            << QString("pins.json") << QByteArray(R"({"pins":{}})") << QStringList();
        // Two of the four elements are usable. The string "b" and the record with an empty id are
        // dropped, and a and c load in file order.
        QTest::newRow("pins.json: one bad element")
            << QString("pins.json") << QByteArray(R"({"pins":[{"id":"a"},"b",{"id":""},{"id":"c"}]})")
            << QStringList{"a", "c"};
        QTest::newRow("chats.json: one bad element")
            << QString("chats.json") << QByteArray(R"([{"uuid":"u1"},7,{"title":"no uuid"},{"uuid":"u2"}])")
            << QStringList{"chat_u1", "chat_u2"};
    }
    // Follows one damaged file through its whole course: load what is usable, move the original
    // aside, write back what loaded, tell the user, and save again later without touching the
    // copy.
    void damagedFilesAreKeptAside() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, loaded);
        const QString path = Support::path(name);
        Support::ensureDir();
        // A link to itself can't be opened, because following it does not end. It is made here,
        // since the other special kinds come from makeSpecialFile().
        if (bytes == "<loop>")
            QVERIFY(QFile::link(path, path));
        else if (bytes.startsWith('<'))
            QVERIFY(makeSpecialFile(path, bytes));
        else
            writeFile(path, bytes);

        AgentStore store;
        // Loads all three although only one file exists. The absent two must raise no notice,
        // since the notice checked below has to begin with the damaged file's name.
        store.loadPins();
        store.loadChats();
        store.loadSavedUsage();
        QVERIFY(!store.usage());
        QStringList ids;
        for (const Agent& a : store.agents())
            ids << a.id;
        QCOMPARE(ids, loaded);

        // QDir::System is needed for the special rows: without it QDir leaves out pipes, sockets,
        // devices and links that lead nowhere, and the moved file would seem to be missing. The
        // suffix is the store's clock time in whole seconds.
        const QStringList aside = QDir(Support::dir()).entryList({name + ".bad-*"}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside, QStringList{name + ".bad-1800000000"});
        // The content can be compared only for regular files. In the special rows the bytes are a
        // marker such as "<pipe>" and not what was on disk.
        if (!bytes.startsWith('<'))
            QCOMPARE(readBytes(Support::path(aside.first())), bytes);
        // What loaded is written back at once, so it lives not only in the copy aside.
        const QJsonDocument now = QJsonDocument::fromJson(readBytes(path));
        // pins.json keeps its list under "pins" and chats.json is the list itself. For usage.json
        // both sides are 0, because no agent loads from it.
        QCOMPARE((name == "pins.json" ? now["pins"].toArray() : now.array()).size(), loaded.size());
        // With nothing to keep, no file is left at the old path. exists() follows links and is
        // false for a link to itself, so isSymLink() is needed to show that the link has gone too.
        if (loaded.isEmpty())
            QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        QVERIFY2(store.notice().value_or(QString()).startsWith(name + " "), qPrintable(store.notice().value_or("")));
        QVERIFY(store.notice()->contains("kept it as " + aside.first()));
        if (bytes.startsWith('<') && bytes != "<loop>") {
            const QString reason = bytes == "<folder>" ? "(it is a folder)" : "(it is not a file)";
            QVERIFY2(store.notice()->contains("couldn't be read " + reason), qPrintable(*store.notice()));
        }

        // The next save writes what loaded; the copy aside stays.
        if (name == "pins.json") {
            Access::update(store, "new", [](Agent&) {});
            store.setPinned("new", true);
            // The agents that loaded plus the newly pinned one: in the row with one bad element 2
            // + 1 = 3. A smaller number would mean that the save dropped pins that had been
            // rescued.
            QCOMPARE(readObject(path)["pins"].toArray().size(), loaded.size() + 1);
        } else if (name == "chats.json") {
            store.saveChats();
            QCOMPARE(QJsonDocument::fromJson(readBytes(path)).array().size(), loaded.size());
        } else {
            store.applyStatusLine({{"rate_limits", QJsonObject{{"five_hour", QJsonObject{{"used_percentage", 3}}}}}});
            QCOMPARE(readObject(path)["fiveHour"], QJsonValue(3));
        }
        // Later saves neither replace the copy aside nor add a second one.
        QCOMPARE(QDir(Support::dir()).entryList({name + ".bad-*"}, QDir::AllEntries | QDir::System), aside);
    }

    // A missing savedAt and an empty list are valid content. They must not be taken for damage, so
    // nothing is moved aside and no notice is shown.
    void wholeFilesAreLeftInPlace() {
        writeFile(Support::path("pins.json"), R"({"pins":[{"id":"a"}]})");
        writeFile(Support::path("chats.json"), R"([])");
        AgentStore store;
        store.loadPins();
        store.loadChats();
        QCOMPARE(store.agents().size(), 1);
        QCOMPARE(QDir(Support::dir()).entryList({"*.bad-*"}, QDir::AllEntries | QDir::System), QStringList());
        QCOMPARE(store.notice(), std::nullopt);
    }

    // On a full disk each save fails whole: the saved file keeps its last good content, and the
    // failure is said once until a save works again.
    void fullDiskKeepsTheSavedFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("pins") << "pins.json";
        QTest::newRow("chats") << "chats.json";
        QTest::newRow("usage") << "usage.json";
    }
    // Rounds: 1 saves, 2 and 3 fail and are logged once, 4 saves after space is freed, and 5 fails
    // and is logged again, for two entries in all.
    void fullDiskKeepsTheSavedFiles() {
        QFETCH(QString, name);
        SmallDisk disk;
        // A small disk can't be set up on each machine, so the test is skipped there with the
        // reason given.
        if (!disk.unavailable().isEmpty())
            QSKIP(qPrintable(disk.unavailable()));
        // Moves the support folder onto the small disk. It has to come before the store is used,
        // or the saves would land in the fixture's folder, where filling the disk has no effect.
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path()));
        AgentStore store;
        int round = 0;
        // The round number goes into the agent's id and title and into the usage percentage, so
        // each successful save changes the bytes. That lets the test tell a save that worked from
        // one that left the file alone.
        const auto change = [&] {
            ++round;
            const QString id = QString("agent%1").arg(round);
            Access::update(store, id, [&](Agent& a) {
                a.isChat = true;
                a.chatUuid = id;
                a.title = QString("chat number %1").arg(round);
            });
            if (name == "pins.json")
                store.setPinned(id, true);
            else if (name == "chats.json")
                store.saveChats();
            else
                store.applyStatusLine(
                    QJsonObject{{"rate_limits", QJsonObject{{"five_hour", QJsonObject{{"used_percentage", round}}}}}});
        };
        change();
        const QByteArray saved = readBytes(Support::path(name));
        QVERIFY(!saved.isEmpty());

        disk.fill();
        change();
        change();
        // Neither failed save may cut short or empty the file: it still holds round 1 byte for
        // byte.
        QCOMPARE(readBytes(Support::path(name)), saved);
        QVERIFY2(store.notice().value_or("").contains(name + ": No space left on device"),
                 qPrintable(store.notice().value_or("")));
        // The log is counted because the notice holds only the current text and could not show
        // that the second failure was kept quiet.
        QCOMPARE(store.eventLog().filter(name + ": No space").size(), 1);

        // Frees the space, so the next save works. That success also ends the silence about
        // failures, which is why the fifth round is logged anew.
        QFile::remove(disk.file(".filler"));
        change();
        QVERIFY(readBytes(Support::path(name)) != saved);
        disk.fill();
        change();
        QCOMPARE(store.eventLog().filter(name + ": No space").size(), 2);
    }

    void pinningTwiceWritesOnce() {
        AgentStore store;
        Access::update(store, QStringLiteral("a"), [](Agent&) {});
        store.setPinned(QStringLiteral("a"), true);
        // With the file deleted, a second write would show by bringing it back. Pinning an agent
        // that is already pinned, or an id the store does not know, changes nothing and so saves
        // nothing.
        QFile::remove(Support::path(QStringLiteral("pins.json")));
        store.setPinned(QStringLiteral("a"), true);
        store.setPinned(QStringLiteral("unknown"), true);
        QVERIFY(!QFile::exists(Support::path(QStringLiteral("pins.json"))));
        QVERIFY(!store.agent(QStringLiteral("unknown")));
    }

    // The agent has what setPinned() and saveChats() need to write a record, so only the demo flag
    // can be what keeps the files from appearing.
    void demoWritesNothing() {
        AgentStore store;
        store.isDemo = true;
        Access::update(store, QStringLiteral("a"), [](Agent& a) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("u");
        });
        store.setPinned(QStringLiteral("a"), true);
        store.saveChats();
        QVERIFY(!QFile::exists(Support::path(QStringLiteral("pins.json"))));
        QVERIFY(!QFile::exists(Support::path(QStringLiteral("chats.json"))));
    }

    void chatsRoundTrip() {
        {
            AgentStore store;
            Access::update(store, QStringLiteral("chat_u1"), [](Agent& a) {
                a.isChat = true;
                a.chatUuid = QStringLiteral("u1");
                a.modelLabel = QStringLiteral("Opus 4.5");
                a.task = QStringLiteral("write/things");
            });
            // Left out of the file: a chat without a uuid has nothing to be restored by, and the
            // next agent is not a chat at all. One record remains of three agents.
            Access::update(store, QStringLiteral("chat_nouuid"), [](Agent& a) { a.isChat = true; });
            Access::update(store, QStringLiteral("terminal"), [](Agent&) {});
            store.saveChats();
        }
        const QByteArray bytes = readBytes(Support::path(QStringLiteral("chats.json")));
        const QJsonArray chats = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(chats.size(), 1);
        const QJsonObject r = chats[0].toObject();
        // Neither title nor lastTalkedAt was set on the agent. The record gets the title "Chat"
        // and the time T0 in their place, and both are then restored as if they had been set.
        QCOMPARE(r.value("title").toString(), QStringLiteral("Chat"));
        QCOMPARE(r.value("lastTalkedAt").toDouble(), T0);
        QCOMPARE(r.value("model").toString(), QStringLiteral("Opus 4.5"));
        QVERIFY(bytes.contains("write\\/things"));

        // An empty uuid and a record without one are skipped.
        QJsonArray withEdges = chats;
        withEdges.append(QJsonObject{{"uuid", ""}});
        withEdges.append(QJsonObject{{"title", "no uuid"}});
        writeFile(Support::path(QStringLiteral("chats.json")), QJsonDocument(withEdges).toJson());
        env->clock.clock.advance(120);
        AgentStore restored;
        restored.loadChats();
        QCOMPARE(restored.agents().size(), 1);
        const Agent a = restored.agents().first();
        // The agent id is not read from the record but rebuilt as "chat_" followed by the uuid.
        QCOMPARE(a.id, QStringLiteral("chat_u1"));
        QVERIFY(a.isChat && a.approxTokens);
        QCOMPARE(a.chatUuid, std::optional<QString>(QStringLiteral("u1")));
        QCOMPARE(a.title, std::optional<QString>(QStringLiteral("Chat")));
        QCOMPARE(a.modelLabel, std::optional<QString>(QStringLiteral("Opus 4.5")));
        QCOMPARE(a.lastTalkedAt, std::optional<double>(T0));
        // Saved at T0 and loaded 120 seconds later, hence two minutes.
        QCOMPARE(a.activity, QStringLiteral("Last active 2m ago"));
    }

    // The id becomes the name of a marker file, so it has to be a single visible file name of at
    // most 255 bytes. The limit counts encoded bytes and not characters: 128 characters of two
    // UTF-8 bytes each make 256 and are refused.
    void pauseMarkerIds_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("session id") << QStringLiteral("47e0bdfd-518b-4b21-a1db-835a00c33aec") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("parent") << QStringLiteral("../x") << false;
        QTest::newRow("dot") << QStringLiteral(".hidden") << false;
        QTest::newRow("newline") << QStringLiteral("a\nb") << false;
        // Joined from pieces to put a real zero character inside the string. A system call would
        // stop reading the name there, and the marker would be called "a".
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('a')) << true;
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('a')) << false;
        QTest::newRow("128 two-byte characters") << QString(128, QChar(0xe9)) << false;
    }
    void pauseMarkerIds() {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        AgentStore store;
        store.setPaused(id, true);
        // A refused id leaves no trace: no agent, no log entry and no marker. A valid one is added
        // as an agent even though the store had not seen it before.
        QCOMPARE(bool(store.agent(id)), valid);
        QCOMPARE(store.eventLog().size(), valid ? 1 : 0);
        // QDir::Hidden makes a marker with a leading dot count as well; without it the ".hidden"
        // row could pass although a file had been made.
        const QStringList markers = QDir(AgentStore::pausedDir()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(markers.size(), valid ? 1 : 0);
        // Nothing was created outside the support folder either.
        QVERIFY(!QFile::exists(Support::dir() + QStringLiteral("/x")));
    }

    // The marker is an empty file whose name is the session id; its presence alone says that the
    // session is paused. Resuming deletes it.
    void pauseWritesAndClearsMarkers() {
        AgentStore store;
        const QString id = QStringLiteral("sess-1");
        const QString marker = AgentStore::pausedDir() + QStringLiteral("/sess-1");
        store.setPaused(id, true);
        QVERIFY(QFileInfo(marker).isFile());
        QCOMPARE(QFileInfo(marker).size(), 0);
        const Agent a = *store.agent(id);
        QVERIFY(a.paused && !a.pauseHeld);
        QCOMPARE(a.activity, QStringLiteral("Starting…"));
        QVERIFY(store.eventLog().last().endsWith(QStringLiteral(" paused · sess-1")));
        store.setPaused(id, false);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!store.agent(id)->paused);
        QVERIFY(store.eventLog().last().endsWith(QStringLiteral(" resumed · sess-1")));

        store.setPaused(id, true);
        store.setPaused(QStringLiteral("sess-2"), true);
        // Static, so it works on the folder without a store. It removes the markers of all
        // sessions together with the folder, here those of sess-1 and sess-2.
        AgentStore::clearPauses();
        QVERIFY(!QDir(AgentStore::pausedDir()).exists());
        QVERIFY(store.agent(id)->paused); // flags in memory stay
        AgentStore::clearPauses();        // no folder: nothing happens
    }

    // One agent, aged by one pass; whether it is still listed afterwards.
    void pruneRemoval_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ended 6 s ago") << "ended" << 6.0 << true;
        QTest::newRow("ended 6.5 s ago") << "ended" << 6.5 << false;
        QTest::newRow("hooked quiet 10800 s") << "hooked" << 10800.0 << true;
        QTest::newRow("hooked quiet 10801 s") << "hooked" << 10801.0 << false;
        QTest::newRow("unhooked quiet 900 s") << "unhooked" << 900.0 << true;
        QTest::newRow("unhooked quiet 901 s") << "unhooked" << 901.0 << false;
        QTest::newRow("busy with a question") << "busy" << 1e6 << true;
        QTest::newRow("only an old done card") << "done" << 1e6 << false;
        QTest::newRow("paused") << "paused" << 1e6 << true;
        QTest::newRow("chat") << "chat" << 1e6 << true;
        QTest::newRow("pinned") << "pinned" << 1e6 << true;
    }
    void pruneRemoval() {
        QFETCH(QString, setup);
        QFETCH(double, age);
        QFETCH(bool, kept);
        AgentStore store;
        const QString id = QStringLiteral("a");
        Access::update(store, id, [&](Agent& a) {
            // All setups but "unhooked" count as hooked and get the longer quiet limit of 10800
            // seconds.
            a.hooked = setup != QLatin1String("unhooked");
            if (setup == QLatin1String("ended"))
                a.endedAt = T0;
            a.isChat = setup == QLatin1String("chat");
            if (setup == QLatin1String("pinned"))
                a.pinnedAt = T0;
        });
        if (setup == QLatin1String("busy"))
            Access::addCard(store, id, PermissionItem::Kind::question, {}, nullptr, T0);
        // The card is one second old when prune() runs, well within the 600 seconds a done card
        // lasts. The agent is removed all the same, so a done card, unlike a question, does not
        // keep its agent listed.
        if (setup == QLatin1String("done"))
            Access::addCard(store, id, PermissionItem::Kind::done, {}, nullptr, T0 + age - 1);
        if (setup == QLatin1String("paused"))
            store.setPaused(id, true);
        env->clock.clock.advance(age);
        store.prune();
        // Agents removed for being quiet are not dismissed, so they may come back with their next
        // event.
        QCOMPARE(bool(store.agent(id)), kept);
        // An agent removed as ended has its later events ignored.
        QCOMPARE(store.isDismissed(id), !kept && setup == QLatin1String("ended"));
    }

    void unpinnedAgentSparedFor60s() {
        AgentStore store;
        // Ended long before the test, so prune() would remove it at once if unpinning did not
        // start a grace period.
        Access::update(store, QStringLiteral("a"), [](Agent& a) { a.endedAt = T0 - 1000; });
        store.setPinned(QStringLiteral("a"), true);
        store.setPinned(QStringLiteral("a"), false);
        env->clock.clock.advance(59.9);
        store.prune();
        QVERIFY(store.agent(QStringLiteral("a")));
        // Brings the time since unpinning to exactly 60 seconds. The agent goes at that moment, so
        // this limit is exclusive, unlike those in pruneRemoval().
        env->clock.clock.advance(0.1);
        store.prune();
        QVERIFY(!store.agent(QStringLiteral("a")));
    }

    // A done card lasts 600 seconds: the one aged 601 goes and the one aged 600 stays. A question
    // waits for an answer and has no such limit, however old it is.
    void doneCardsExpire() {
        AgentStore store;
        Access::addCard(store, QStringLiteral("a"), PermissionItem::Kind::done, {}, nullptr, T0 - 601);
        Access::addCard(store, QStringLiteral("a"), PermissionItem::Kind::done, {}, nullptr, T0 - 600);
        Access::addCard(store, QStringLiteral("b"), PermissionItem::Kind::question, {}, nullptr, T0 - 1e6);
        store.prune();
        QCOMPARE(store.requests().size(), 2);
        QCOMPARE(store.requests()[0].createdAt, T0 - 600);
        QCOMPARE(store.requests()[1].kind, PermissionItem::Kind::question);
    }

    // Pinned agents are not removed but put to rest. Two things can happen separately: the text
    // changes to "Last active …", and the session state is reset. An idle agent quiet for over an
    // hour gets just the new text, while an ended or long silent working one gets both.
    void restingPinnedAgents_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<double>("age");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<bool>("reset");
        QTest::newRow("ended 16 s ago") << "ended" << 16.0 << "Last active 16s ago" << true;
        QTest::newRow("ended 10 s ago") << "ended" << 10.0 << "Session ended" << false;
        QTest::newRow("idle 30 min, done text") << "idle" << 1800.0 << "Done · your turn" << false;
        QTest::newRow("idle over an hour") << "idle" << 3601.0 << "Last active 1h ago" << false;
        QTest::newRow("already resting") << "resting" << 120.0 << "Last active 2m ago" << false;
        QTest::newRow("working, quiet over 3 h") << "working" << 10801.0 << "Last active 3h ago" << true;
        QTest::newRow("working, quiet 2 h") << "working" << 7200.0 << "busy" << false;
    }
    void restingPinnedAgents() {
        QFETCH(QString, setup);
        QFETCH(double, age);
        QFETCH(QString, activity);
        QFETCH(bool, reset);
        AgentStore store;
        Access::update(store, QStringLiteral("p"), [&](Agent& a) {
            a.pinnedAt = T0;
            a.hooked = true;
            if (setup == QLatin1String("ended")) {
                a.endedAt = T0;
                a.status = AgentStatus::ended;
                a.activity = QStringLiteral("Session ended");
            } else if (setup == QLatin1String("working")) {
                a.status = AgentStatus::working;
                a.activity = QStringLiteral("busy");
            } else {
                // The "resting" text is already out of date when prune() runs, to show that the
                // pass refreshes the age: 0s becomes 2m after 120 seconds.
                a.activity = setup == QLatin1String("resting") ? QStringLiteral("Last active 0s ago")
                                                               : QStringLiteral("Done · your turn");
            }
        });
        env->clock.clock.advance(age);
        store.prune();
        const Agent a = *store.agent(QStringLiteral("p"));
        QCOMPARE(a.activity, activity);
        // Each setup starts hooked, so a cleared flag shows that prune() reset the session.
        QCOMPARE(!a.hooked, reset);
        if (reset) {
            QCOMPARE(a.status, AgentStatus::idle);
            QVERIFY(!a.endedAt);
        }
    }

    // The file is deleted after the first pass so that a new save shows by its return. At exactly
    // 60 seconds nothing is written; at 61 it is, so more than a minute has to pass.
    void pruneSavesPinsAboutOnceAMinute() {
        const QString file = Support::path(QStringLiteral("pins.json"));
        AgentStore store;
        Access::update(store, QStringLiteral("p"), [](Agent& a) { a.pinnedAt = T0; });
        store.prune(); // first pass after launch writes
        QVERIFY(QFile::exists(file));
        QFile::remove(file);
        env->clock.clock.advance(60);
        store.prune();
        QVERIFY(!QFile::exists(file));
        env->clock.clock.advance(1);
        store.prune();
        QVERIFY(QFile::exists(file));
    }

    void chatsLeftWorkingOffScreenGoIdle() {
        AgentStore store;
        Access::update(store, QStringLiteral("chat_a"), [](Agent& a) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("a");
            a.status = AgentStatus::working;
        });
        Access::setOnScreenChat(store, QStringLiteral("a"));
        // Far longer than a pass needs, so it is being on screen that keeps the chat working, not
        // its youth.
        env->clock.clock.advance(5000);
        store.prune();
        QCOMPARE(store.agent(QStringLiteral("chat_a"))->status, AgentStatus::working);
        // With another chat on screen, the next pass sets this one idle without the clock moving
        // again.
        Access::setOnScreenChat(store, QStringLiteral("b"));
        store.prune();
        QCOMPARE(store.agent(QStringLiteral("chat_a"))->status, AgentStatus::idle);
        QCOMPARE(store.agent(QStringLiteral("chat_a"))->activity,
                 QStringLiteral("Idle · open it to see where it got to"));
    }

    void refreshTitlesFollowsTheIndex() {
        // Declared before the store because the store is handed its address; locals are destroyed
        // in reverse order, so the index outlives the store.
        InMemoryDesktopSessionIndex index;
        AgentStore store;
        store.setDesktopSessions(&index);
        // Has to be in the index before the update of "s" below, since that update is when the
        // store learns that the index knows the agent.
        index.entries.insert(QStringLiteral("s"),
                             DesktopSessions::Info{QStringLiteral("local_1"), QStringLiteral("Old")});
        Access::update(store, QStringLiteral("s"), [](Agent&) {});
        Access::update(store, QStringLiteral("plain"), [](Agent& a) { a.title = QStringLiteral("mine"); });
        // The index now has no title for "s", and refreshTitles() passes that on: the old title is
        // cleared rather than kept.
        index.entries.insert(QStringLiteral("s"), DesktopSessions::Info{QStringLiteral("local_1"), std::nullopt});
        index.entries.insert(QStringLiteral("plain"),
                             DesktopSessions::Info{QStringLiteral("local_2"), QStringLiteral("X")});
        store.refreshTitles();
        QCOMPARE(index.scans, 1);
        QCOMPARE(store.agent(QStringLiteral("s"))->title, std::optional<QString>());
        // An agent whose id the index did not know at its update is not touched here.
        QCOMPARE(store.agent(QStringLiteral("plain"))->title, std::optional<QString>(QStringLiteral("mine")));
    }

private:
    // Held by pointer so that init() can build a new one each time and cleanup() can tear it down
    // before the next test starts.
    std::unique_ptr<StoreTestEnv> env;
};

// Supplies main() and runs the slots. The .moc include that follows is needed because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestAgentStorePersistence)
#include "tst_agentstore_persistence.moc"
