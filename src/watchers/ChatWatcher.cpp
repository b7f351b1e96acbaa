/*
 * Reads recent chats from the log of the Claude app's IndexedDB store and reports those active
 * lately. Each poll finds the store folder, picks its newest log, and skips it while its time
 * stands unchanged for a limited number of polls. Otherwise readLog() loads the file, joinBlocks()
 * removes the block headers, parse() scans the bytes for chat records, and deliver() hands the
 * active ones to the owner's onUpdate. The log is searched by key names and not decoded as a
 * database, so parse() checks each value's tag and range.
 */
#include "watchers/ChatWatcher.h"

#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "watchers/FileReading.h"

#include <QFile>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

// Used where a time is missing, so that comparisons rank it as older than real ones.
constexpr double distantPast = -62135596800.0;
// The key "conversationUuid", then a one-byte string tag and its length, 36.
constexpr char needle[] = "conversationUuid\x22\x24";
// Leaves out the terminating zero, which is not part of the bytes searched for.
constexpr qsizetype needleSize = sizeof needle - 1;
constexpr qsizetype idSize = 36;
// How many bytes, counted from the start of the id, are searched for a chat's other fields.
constexpr qsizetype window = 700;
// Times are milliseconds since 1970; anything at or below this is not one.
constexpr double minMillis = 1e12;

qsizetype find(QByteArrayView haystack, QByteArrayView what, qsizetype from) {
    // Also keeps the unsigned length below from wrapping when from lies past the end. The result
    // is an index into the whole haystack, not relative to from.
    if (from < 0 || from + what.size() > haystack.size())
        return -1;
    const void* at = ::memmem(haystack.data() + from, size_t(haystack.size() - from), what.data(), size_t(what.size()));
    return at ? static_cast<const char*>(at) - haystack.data() : -1;
}

bool isChatId(QByteArrayView id) {
    // Checks the characters only; the caller has already taken exactly idSize bytes.
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

// The value after the first occurrence of a key in the window, when it is a double tag and a time.
std::optional<double> doubleAfter(QByteArrayView key, QByteArrayView w) {
    const qsizetype at = find(w, key, 0);
    if (at < 0)
        return std::nullopt;
    const qsizetype p = at + key.size();
    // One tag byte and eight bytes of value must lie inside the window. The value is copied out
    // with memcpy because it can start at any alignment.
    if (w.size() < p + 9 || w[p] != 'N')
        return std::nullopt;
    double value;
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    std::memcpy(&value, w.data() + p + 1, sizeof value);
    // Written as a negated comparison so that NaN is rejected too.
    if (!(value > minMillis) || std::isinf(value))
        return std::nullopt;
    return value;
}

// The zigzag varint after the first occurrence of a key in the window, when it carries an integer tag.
std::optional<qint64> intAfter(QByteArrayView key, QByteArrayView w) {
    const qsizetype at = find(w, key, 0);
    if (at < 0)
        return std::nullopt;
    qsizetype p = at + key.size();
    if (p >= w.size() || w[p] != 'I')
        return std::nullopt;
    ++p;
    quint64 n = 0;
    // Seven bits per byte, lowest first, with the high bit set while more follow: AC 02 gives 44 +
    // 256 = 300. A tenth byte that still asks for more makes the value invalid.
    for (int i = 0; i < 10 && p < w.size(); ++i, ++p) {
        const auto byte = quint8(w[p]);
        n |= quint64(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            break;
        if (i == 9)
            return std::nullopt;
    }
    // Undoes the zigzag, where the lowest bit holds the sign: 12 becomes 6, and 11 becomes -6.
    return qint64((n >> 1) ^ (~(n & 1) + 1));
}

} // namespace

QList<ChatInfo> ChatWatcher::parse(QByteArrayView bytes) {
    const QByteArrayView marker(needle, needleSize);
    QList<ChatInfo> chats;
    QHash<QString, qsizetype> byId;
    qsizetype next = find(bytes, marker, 0);
    while (next >= 0) {
        const qsizetype e = next + needleSize;
        // Found before the checks below, so each continue already moves on to the next record.
        next = find(bytes, marker, e);
        if (bytes.size() < e + idSize)
            continue;
        const QByteArrayView id = bytes.sliced(e, idSize);
        if (!isChatId(id))
            continue;
        qsizetype end = std::min(e + window, bytes.size());
        // Stops at the next record, or a field missing here would be taken from the neighbouring
        // chat.
        if (next >= 0)
            end = std::min(end, next);
        const QByteArrayView w = bytes.sliced(e, end - e);
        const std::optional<double> updated = doubleAfter("conversationUpdatedAt", w);
        if (!updated)
            continue;
        ChatInfo chat;
        chat.uuid = QString::fromLatin1(id);
        chat.updatedAt = *updated / 1000;
        if (const std::optional<double> opened = doubleAfter("lastOpenedAt", w))
            chat.openedAt = *opened / 1000;
        chat.messageCount = int(intAfter("messageCount", w).value_or(0));
        chat.approxBytes = intAfter("approxBytes", w).value_or(0);
        // A later record of the same chat replaces the earlier one but keeps its place in the
        // list.
        if (const auto it = byId.constFind(chat.uuid); it != byId.constEnd()) {
            chats[*it] = std::move(chat);
        } else {
            // The index is taken before the append, and the id is read before chat is moved from.
            byId.insert(chat.uuid, chats.size());
            chats.append(std::move(chat));
        }
    }
    return chats;
}

QByteArray ChatWatcher::joinBlocks(QByteArray log) {
    char* data = log.data();
    qsizetype out = 0;
    // Closes the gaps in place, so a record that crosses a block border becomes contiguous and can
    // be found by parse(). With blocks of 10 and headers of 2, for instance, 25 bytes shrink to 8
    // + 8 + 3 = 19. Source and target can overlap, hence memmove; a final block with nothing after
    // its header adds nothing.
    for (qsizetype block = 0; block + blockHeaderSize < log.size(); block += blockSize) {
        const qsizetype from = block + blockHeaderSize;
        const qsizetype n = std::min(block + blockSize, log.size()) - from;
        std::memmove(data + out, data + from, size_t(n));
        out += n;
    }
    log.truncate(out);
    return log;
}

std::optional<QString> ChatWatcher::storeFolder(const QStringList& names, const QString& host) {
    static const QLatin1String suffix(".indexeddb.leveldb");
    static const QLatin1String scheme("https_");
    for (const QString& name : names) {
        if (!name.endsWith(suffix) || !name.startsWith(scheme))
            continue;
        const QString origin = name.chopped(suffix.size()).mid(scheme.size());
        // Splits at the last underscore, so a host may contain one:
        // "https_my_host_0.indexeddb.leveldb" gives host "my_host" and port "0". Names with an
        // empty host or port are passed over.
        const qsizetype portAt = origin.lastIndexOf(QLatin1Char('_'));
        if (portAt <= 0 || portAt == origin.size() - 1)
            continue;
        const QString port = origin.mid(portAt + 1);
        // isDigit() also accepts digits of other scripts, hence the ASCII check.
        if (!std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
            continue;
        if (origin.left(portAt).compare(host, Qt::CaseInsensitive) == 0)
            return name;
    }
    return std::nullopt;
}

class ChatWatcherWorker : public Poller {
public:
    ChatWatcherWorker(QString dir, ChatWatcher* owner) : dir_(std::move(dir)), owner_(owner) {}

    void poll() override;
    // While the Claude app has no chat store here (it never ran, or is not installed) it is looked for less often.
    int nextIntervalMs(int intervalMs) override { return noStore_ ? intervalMs * 4 : intervalMs; }

private:
    std::optional<QList<ChatInfo>> readLog(const QByteArray& path);

    bool noStore_ = false;
    QString dir_;
    QPointer<ChatWatcher> owner_;
    std::optional<double> lastMtime_;
    int tickSinceEmit_ = 0;
    QByteArray buffer_;
};

void ChatWatcherWorker::poll() {
    // Without the Claude app this listing fails, and that is all a poll costs.
    QStringList names;
    for (const QByteArray& path : FileReading::list(QFile::encodeName(dir_)))
        names.append(QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)));
    const std::optional<QString> store = ChatWatcher::storeFolder(names, ClaudeApp::webHost);
    noStore_ = !store;
    if (!store)
        return;

    std::optional<QByteArray> newest;
    double newestTime = distantPast;
    for (const QByteArray& path : FileReading::list(QFile::encodeName(dir_ + QLatin1Char('/') + *store))) {
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (!name.endsWith(".log") || name.size() <= 4)
            continue;
        const double time = FileReading::mtime(path).value_or(distantPast);
        // The first log is taken even if its time can't be read; after that only a strictly newer
        // one replaces it.
        if (!newest || time > newestTime) {
            newest = path;
            newestTime = time;
        }
    }
    if (!newest)
        return;
    // An unchanged log is still reread after enough skipped polls, because chats drop out of the
    // active list as the clock advances, without the file changing.
    if (lastMtime_ && *lastMtime_ == newestTime && tickSinceEmit_ < ChatWatcher::skippedPollsBeforeReread) {
        ++tickSinceEmit_;
        return;
    }
    lastMtime_ = newestTime;
    tickSinceEmit_ = 0;

    const std::optional<QList<ChatInfo>> chats = readLog(*newest);
    if (!chats)
        return;
    const double now = Clock::now();
    QList<ChatInfo> active;
    for (const ChatInfo& chat : *chats) {
        // The later of update and opening counts, so merely opening an old chat makes it active.
        if (now - std::max(chat.updatedAt, chat.openedAt.value_or(distantPast)) < ChatWatcher::activeSeconds)
            active.append(chat);
    }
    // An empty list is delivered too, which tells the owner that no chat is active any more.
    deliver(owner_, [active](ChatWatcher& watcher) {
        if (watcher.onUpdate)
            watcher.onUpdate(active);
    });
}

std::optional<QList<ChatInfo>> ChatWatcherWorker::readLog(const QByteArray& path) {
    FileReading::Fd file;
    if (!FileReading::openRegular(path, file))
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return std::nullopt;
    // Read into one buffer that is reused from poll to poll; the log only grows while it is the newest.
    buffer_.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < buffer_.size()) {
        const qsizetype n = FileReading::readAt(file.fd, buffer_.data() + got, buffer_.size() - got, quint64(got));
        if (n < 0)
            return std::nullopt;
        // The file ended before the size fstat() gave; the buffer is then cut to the bytes read,
        // so no leftovers are parsed.
        if (n == 0)
            break;
        got += n;
    }
    buffer_.truncate(got);
    // Moved in and back, so the bytes are rewritten in place without a copy. The parsed chats own
    // their strings and don't point into buffer_.
    buffer_ = ChatWatcher::joinBlocks(std::move(buffer_));
    return ChatWatcher::parse(buffer_);
}

// The worker receives indexedDbDir_ while thread_ is being constructed, so the folder member has
// to be declared before thread_.
ChatWatcher::ChatWatcher(QObject* parent)
    : QObject(parent), indexedDbDir_(Paths::claudeAppDir() + QStringLiteral("/IndexedDB")),
      thread_(QStringLiteral("wispdeck.chats"), new ChatWatcherWorker(indexedDbDir_, this)) {}

ChatWatcher::~ChatWatcher() = default;

void ChatWatcher::start() {
    thread_.start(firstPollMs, pollIntervalMs);
}

void ChatWatcher::pollNow() {
    thread_.pollNow();
}
