/*
 * Feeds ChatWatcher database logs built byte by byte with ChatLog and checks the chats it finds in
 * them. Data flows from framed blocks through joinBlocks to parse, which returns one ChatInfo per
 * conversation; storeFolder picks the directory and pollNow runs the whole path on real files,
 * handing the list to onUpdate. The later tests use a temporary home and a test clock, and the
 * last one passes the list on to an AgentStore. Log times are in milliseconds, while ChatInfo
 * times are in seconds.
 */
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "support/ChatLog.h"
#include "support/TempHome.h"
#include "watchers/ChatWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using ChatList = QList<ChatInfo>;
// Test data columns hold their values as QVariant, which needs the type declared; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(ChatList)

namespace {

constexpr double base = 1'900'000'000.0;
const QByteArray idA = "0a1b2c3d-0000-4000-8000-00000000000a";
const QByteArray idB = "0a1b2c3d-0000-4000-8000-00000000000b";

using ChatLog::Conversation;

// A put of each conversation in its own batch, framed as the store's log.
QByteArray logOf(const QList<Conversation>& conversations) {
    QByteArray log;
    for (const Conversation& c : conversations)
        ChatLog::append(log, ChatLog::Batch().put(ChatLog::key(c.uuid), ChatLog::value(c)).bytes);
    return log;
}

// The defaults are what parse is expected to give for missing or unreadable fields: no opened
// time, and 0 for both counts.
ChatInfo info(const QByteArray& uuid, double updated, std::optional<double> opened = {}, int messages = 0,
              qint64 bytes = 0) {
    return {QString::fromLatin1(uuid), updated, opened, messages, bytes};
}

// A log whose second batch crosses the first block boundary right before `at` in its serialised conversation.
QByteArray splitLog(const Conversation& c, const QByteArray& at) {
    const QByteArray batch = ChatLog::Batch().put(ChatLog::key(c.uuid), ChatLog::value(c)).bytes;
    const qsizetype cut = batch.indexOf(at);
    // The first block holds a header, the filler, a second header and then exactly cut bytes of
    // the batch: 2 * headerSize + filler + cut = blockSize. The bytes in at must occur in the
    // batch, or indexOf returns -1 and the split falls elsewhere.
    const qsizetype filler = ChatLog::blockSize - 2 * ChatLog::headerSize - cut;
    QByteArray log;
    ChatLog::append(log, QByteArray(filler, 'x'));
    ChatLog::append(log, batch);
    return log;
}

// Sets access and modification time alike, in whole seconds. A failed QCOMPARE here marks the test
// as failed but returns only from this helper, so the caller carries on.
void setMtime(const QString& path, double seconds) {
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

class TestChatWatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<ChatList>("chats");
        // Logs made by logOf are framed in blocks, as the store writes them; the scan sees them joined.
        const double t = 1.9e12;
        QTest::newRow("one record") << logOf({{idA, "A", t, t + 5000, 3, 4096}})
                                    << ChatList{info(idA, 1.9e9, 1.9e9 + 5, 3, 4096)};
        // The later write of A replaces all of its earlier values and still gives a single entry.
        // The lists are compared in order, so A must also come before B.
        QTest::newRow("last write wins") << logOf({{idA, "A", t, {}, 1, 10},
                                                   {idB, "B", t, {}, 2, 20},
                                                   {idA, "A", t + 1000, {}, 5, 50}})
                                         << ChatList{info(idA, 1.9e9 + 1, {}, 5, 50), info(idB, 1.9e9, {}, 2, 20)};
        // Ids count only in lower-case hex and at the full 36 characters; these two rows each
        // break one of those rules.
        QTest::newRow("upper-case id") << logOf({{QByteArray(idA).replace('a', 'A'), "A", t, {}, {}, {}}})
                                       << ChatList{};
        QTest::newRow("35-character id") << logOf({{idA.left(35), "A", t, {}, {}, {}}}) << ChatList{};
        QTest::newRow("no update time") << logOf({{idA, "A", {}, t, 1, 1}}) << ChatList{};
        // The limit itself is refused: an update time must be greater than 10^12 ms, and without a
        // valid one there is no chat.
        QTest::newRow("update time not above 10^12") << logOf({{idA, "A", 1e12, {}, {}, {}}}) << ChatList{};
        // A bad opened time costs only that field; the chat stays, because its update time is
        // valid.
        QTest::newRow("opened time not above 10^12")
            << logOf({{idA, "A", t, 5e11, {}, {}}}) << ChatList{info(idA, 1.9e9)};
        QTest::newRow("infinite time") << logOf({{idA, "A", qInf(), {}, {}, {}}}) << ChatList{};
        // Integers are zigzag-coded. 63 becomes 126 and -64 becomes 127, the largest value that
        // fits one varint byte, while 300000 becomes 600000 and needs three.
        QTest::newRow("varints of several bytes and negative numbers")
            << logOf({{idA, "A", t, {}, -3, 300000}, {idB, "B", t, {}, 63, -64}})
            << ChatList{info(idA, 1.9e9, {}, -3, 300000), info(idB, 1.9e9, {}, 63, -64)};
        // The smallest qint64 zigzags to 2^64 - 1, which fills the ten bytes a 64-bit varint can
        // take.
        QTest::newRow("largest varints")
            << logOf({{idA, "A", t, {}, std::numeric_limits<int>::max(), std::numeric_limits<qint64>::min()}})
            << ChatList{info(idA, 1.9e9, {}, std::numeric_limits<int>::max(), std::numeric_limits<qint64>::min())};

        // Hand-made windows: the needle, an id, then the bytes given.
        const QByteArray needle = ChatLog::string("conversationUuid") + '"' + char(36);
        // These windows carry no block framing, so parse() below hands them over without joining.
        const auto raw = [&](const QByteArray& fields) { return needle + idA + fields; };
        const QByteArray updated = ChatLog::string("conversationUpdatedAt") + ChatLog::number(t);
        // The first messageCount decides. Its tag is not the integer one, so the count stays 0 and
        // the 9 further on is not picked up.
        QTest::newRow("wrong tag, then the right one later")
            << raw(updated + ChatLog::string("messageCount") + "N" + QByteArray(8, '\1') +
                   ChatLog::string("messageCount") + ChatLog::integer(9))
            << ChatList{info(idA, 1.9e9)};
        // Nothing follows the tag, so the reader has to stop at the end of the data and leave the
        // size at 0.
        QTest::newRow("tag as the window's last byte")
            << raw(updated + ChatLog::string("approxBytes") + "I") << ChatList{info(idA, 1.9e9)};
        QTest::newRow("varint cut off by the end")
            << raw(updated + ChatLog::string("approxBytes") + "I\xa0") // 0x20 so far: zigzag 16
            << ChatList{info(idA, 1.9e9, {}, 0, 16)};
        // Ten bytes that all ask for another one exceed what 64 bits need. The field is dropped,
        // but the chat is kept.
        QTest::newRow("varint of eleven bytes")
            << raw(updated + ChatLog::string("approxBytes") + "I" + QByteArray(10, '\xff') + '\x01')
            << ChatList{info(idA, 1.9e9)};
        // The padding pushes the update time out of the stretch searched after an id, and a chat
        // without that time is left out.
        QTest::newRow("fields beyond 700 bytes")
            << raw(ChatLog::string("pad") + ChatLog::string(QByteArray(700, 'p')) + updated) << ChatList{};
        // The first id has no update time of its own. If its search ran past the next marker it
        // would borrow B's time and show up as a second chat.
        QTest::newRow("fields of the next record are not taken")
            << raw(ChatLog::string("x")) + needle + idB + updated << ChatList{info(idB, 1.9e9)};
        QTest::newRow("double cut off at the end") << raw(updated.chopped(1)) << ChatList{};
        QTest::newRow("id cut off at the end") << needle + idA.left(20) << ChatList{};

        // A record split over two blocks reads whole, wherever the cut falls.
        const Conversation c{idA, "A", t, t + 2000, 7, 700};
        const ChatList whole{info(idA, 1.9e9, 1.9e9 + 2, 7, 700)};
        // The search bytes are a string tag, the length 12 and the name. The hex escape ends at
        // the m, which is not a hex digit.
        QTest::newRow("split between fields") << splitLog(c, "\"\x0cmessageCount") << whole;
        // The dollar sign is character 36, the length byte in front of the id, so this text occurs
        // where the marker ends.
        QTest::newRow("split inside the marker") << splitLog(c, "Uuid\"$") << whole;
        QTest::newRow("split inside the id") << splitLog(c, "-4000-") << whole;
        // Four bytes from the middle of the encoded number put the cut inside the double itself.
        QTest::newRow("split inside a time") << splitLog(c, ChatLog::number(t).mid(4, 4)) << whole;
        // The second write lacks its last 60 bytes, so A keeps the values of the first: one
        // message, not two.
        QTest::newRow("truncated record, whole one before it")
            << logOf({{idA, "A", t, {}, 1, 1}}) + logOf({{idA, "A", t + 9000, {}, 2, 2}}).chopped(60)
            << ChatList{info(idA, 1.9e9, {}, 1, 1)};
        // A delete writes only the key, which holds no record; the earlier write is still in the log.
        QByteArray deleted = logOf({{idA, "A", t, {}, 1, 1}});
        ChatLog::append(deleted, ChatLog::Batch().remove(ChatLog::key(idA)).bytes);
        QTest::newRow("deleted chat") << deleted << ChatList{info(idA, 1.9e9, {}, 1, 1)};
        QTest::newRow("empty") << QByteArray() << ChatList{};
    }
    void parse() {
        QFETCH(QByteArray, log);
        QFETCH(ChatList, chats);
        // Only logs starting with four zero bytes go through joinBlocks, which separates those
        // from logOf and splitLog from the hand-made windows. The empty log is passed as it is.
        const bool framed = log.startsWith(QByteArray(4, '\0'));
        QCOMPARE(ChatWatcher::parse(framed ? ChatWatcher::joinBlocks(log) : log), chats);
    }

    void largeLog() {
        // Many writes of many chats, megabytes of them; the last write of each wins.
        QList<Conversation> writes;
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 400; ++i) {
                // The fixed prefix has 24 characters, so padding the number to 12 digits gives an
                // id of the required 36.
                QByteArray id = QByteArray::number(i).rightJustified(12, '0');
                // The round is added in milliseconds, so the last one, 39, ends in .039 s after
                // conversion. It is also the message count, and i is the size, which makes each
                // surviving write recognisable.
                writes.append({"00000000-0000-4000-8000-" + id, QByteArray(200, 'n'), 1.9e12 + round, {}, round, i});
            }
        }
        const QByteArray log = logOf(writes);
        QVERIFY(log.size() > 5 << 20);
        const ChatList chats = ChatWatcher::parse(ChatWatcher::joinBlocks(log));
        QCOMPARE(chats.size(), 400);
        for (const ChatInfo& chat : chats) {
            QCOMPARE(chat.messageCount, 39);
            QCOMPARE(chat.updatedAt, 1.9e9 + 0.039);
        }
        // All chats share the same update time, and the last in the list must still be the one
        // written last in each round.
        QCOMPARE(chats.last().approxBytes, 399);
    }

    void storeFolder_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("found");
        QTest::newRow("the app's origin")
            << QStringList{"https_other.example_0.indexeddb.leveldb", "https_claude.ai_0.indexeddb.leveldb"}
            << "https_claude.ai_0.indexeddb.leveldb";
        QTest::newRow("a port") << QStringList{"https_claude.ai_8443.indexeddb.leveldb"}
                                << "https_claude.ai_8443.indexeddb.leveldb";
        // Each name breaks one part of the pattern: the ending, the start of the host, the end of
        // the host, the scheme, a port that is not a number, and an empty port.
        QTest::newRow("blob folder and other origins")
            << QStringList{"https_claude.ai_0.indexeddb.blob",         "https_xclaude.ai_0.indexeddb.leveldb",
                           "https_claude.ai.evil_0.indexeddb.leveldb", "http_claude.ai_0.indexeddb.leveldb",
                           "https_claude.ai_x.indexeddb.leveldb",      "https_claude.ai_.indexeddb.leveldb"}
            << "";
        QTest::newRow("none") << QStringList{} << "";
    }
    void storeFolder() {
        QFETCH(QStringList, names);
        QFETCH(QString, found);
        QCOMPARE(ChatWatcher::storeFolder(names, "claude.ai").value_or(QString()), found);
    }

    void polls() {
        TempHome home;
        ScopedTestClock clock(base);
        ChatWatcher watcher;
        QCOMPARE(watcher.indexedDbDir(), home.file(".config/Claude/IndexedDB"));
        QList<ChatList> posted;
        watcher.onUpdate = [&posted](const ChatList& chats) { posted.append(chats); };
        // Events are processed after each poll so that an update delivered through the event loop
        // has arrived before posted is checked.
        const auto poll = [&] {
            watcher.pollNow();
            QCoreApplication::processEvents();
        };
        // No Claude app: nothing is posted.
        poll();
        QCOMPARE(posted.size(), 0);

        const QString dir = ".config/Claude/IndexedDB/https_claude.ai_0.indexeddb.leveldb/";
        const double ms = base * 1000;
        // Updated 44 minutes ago; updated 46 minutes ago but opened 40 minutes ago; neither within 45.
        home.write(dir + "000003.log",
                   logOf({{idA, "A", ms - 44 * 60000, {}, 1, 10},
                          {idB, "B", ms - 46 * 60000, ms - 40 * 60000, 1, 10},
                          {"0a1b2c3d-0000-4000-8000-00000000000c", "C", ms - 46 * 60000, ms - 50 * 60000, 1, 10}}));
        home.write(dir + "000009.log", logOf({{idA, "A", ms, {}, 9, 9}}));
        home.write(dir + "LOG", "not a log");
        setMtime(home.file(dir + "000003.log"), base - 1);
        // The higher-numbered file is made the older one. Had it been read, A would show 9
        // messages instead of 1.
        setMtime(home.file(dir + "000009.log"), base - 100);
        poll();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first(),
                 (ChatList{info(idA, base - 44 * 60, {}, 1, 10), info(idB, base - 46 * 60, base - 40 * 60, 1, 10)}));

        // Unchanged: ten polls post nothing, the eleventh reads again.
        for (int i = 0; i < 10; ++i)
            poll();
        QCOMPARE(posted.size(), 1);
        // The file is unchanged, but the time window moves: A's update is now 48 minutes old and
        // drops out, while B was opened 44 minutes ago and stays.
        clock.clock.advance(4 * 60);
        poll();
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted.last(), ChatList{info(idB, base - 46 * 60, base - 40 * 60, 1, 10)});

        // The newest log by time, whatever its name; an empty list is posted too.
        setMtime(home.file(dir + "000009.log"), base + 1);
        // The clock now stands 64 minutes after base. The newly chosen file holds only A, updated
        // at base, so nothing is left within 45 minutes. The changed file is read at the next
        // poll, without waiting for ten idle ones.
        clock.clock.advance(60 * 60);
        poll();
        QCOMPARE(posted.size(), 3);
        QCOMPARE(posted.last(), ChatList{});
    }

    // Chats the store knows (from its saved chats, with their titles) take what a test-written log says of
    // them; a chat outside the last 45 minutes is not in the list and keeps what it had.
    void reachesTheStore() {
        TempHome home;
        ScopedTestClock clock(base);
        const QJsonArray saved{QJsonObject{{"uuid", QString::fromLatin1(idA)}, {"title", "Trip plans"}},
                               QJsonObject{{"uuid", QString::fromLatin1(idB)}, {"title", "Old questions"}}};
        home.write(".local/share/Wispdeck/chats.json", QJsonDocument(saved).toJson());
        // A was updated a minute ago, B 50 minutes ago, and the third chat just now, but that one
        // is not among the saved chats.
        home.write(".config/Claude/IndexedDB/https_claude.ai_0.indexeddb.leveldb/000005.log",
                   logOf({{idA, "A", base * 1000 - 60000, {}, 4, 4000},
                          {idB, "B", base * 1000 - 50 * 60000, {}, 4, 8000},
                          {"0a1b2c3d-0000-4000-8000-00000000000c", "C", base * 1000, {}, 1, 100}}));
        AgentStore store;
        // The saved chats must be loaded before the poll: applyChats adds nothing for an id the
        // store does not know, as the third chat shows.
        store.loadChats();
        ChatWatcher watcher;
        watcher.onUpdate = [&store](const ChatList& chats) { store.applyChats(chats); };
        watcher.pollNow();
        QCoreApplication::processEvents();
        const std::optional<Agent> a = store.agent("chat_" + idA);
        QVERIFY(a);
        QCOMPARE(a->title, std::optional<QString>("Trip plans"));
        // The input tokens are the logged size divided by four: 4000 bytes give 1000. B would have
        // 2000 had its entry been applied, so the 0 below shows it was left alone.
        QCOMPARE(a->tokens.input, 1000);
        QCOMPARE(store.agent("chat_" + idB)->tokens.input, 0);
        QCOMPARE(store.agent("chat_0a1b2c3d-0000-4000-8000-00000000000c"), std::nullopt);
        QCOMPARE(store.agents().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestChatWatcher)
#include "tst_chatwatcher.moc"
