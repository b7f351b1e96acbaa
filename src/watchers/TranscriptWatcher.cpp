#include "watchers/TranscriptWatcher.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "watchers/FileReading.h"
#include "watchers/TranscriptParser.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileReading::Fd;
using FileReading::openRegular;
using FileReading::readAt;
using FileReading::seconds;

// A file as last read: its parse state and which file it was, so a file replaced under the same name
// is read from its start.
struct Tracked {
    explicit Tracked(QByteArray path) : native(std::move(path)) {}
    // The path as the file system takes it, made once rather than on every poll.
    QByteArray native;
    FileState state;
    dev_t device = 0;
    ino_t inode = 0;
    // Size and modification time at the last poll: a file found the same again is not opened.
    off_t size = -1;
    struct timespec mtime = {};

    // Notes what the poll found; true when the file is not the one seen last time.
    bool changed(const struct stat& st) {
        const bool same = st.st_dev == device && st.st_ino == inode && st.st_size == size &&
                          st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
        size = st.st_size;
        mtime = st.st_mtim;
        return !same;
    }
};

// A followed transcript and the transcripts of its session's subagents, whose tokens count as the
// session's own.
struct Followed {
    explicit Followed(const QString& path) : main(QFile::encodeName(path)) {}
    Tracked main;
    QHash<QString, Tracked> subagents;
    bool subagentsListed = false;
    // The update sent last; while nothing is written only its lastHour can change.
    std::optional<TranscriptUpdate> last;
};

// Starts the state over when the file shrank or another file took its name.
void startOverIfReplaced(Tracked& file, const struct stat& st) {
    const bool replaced = (file.device || file.inode) && (st.st_dev != file.device || st.st_ino != file.inode);
    if (quint64(st.st_size) < file.state.offset || replaced)
        file.state = FileState{};
    file.device = st.st_dev;
    file.inode = st.st_ino;
}

// A byte-order mark before the first record is no part of it.
void skipByteOrderMark(int fd, FileState& state) {
    if (state.offset != 0)
        return;
    char head[3];
    if (readAt(fd, head, 3, 0) == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0)
        state.offset = 3;
}

// <folder>/<session>.jsonl → <folder>/<session>/subagents
QByteArray subagentFolder(const QString& path) {
    QByteArray native = QFile::encodeName(path);
    if (native.endsWith(".jsonl"))
        native.chop(6);
    return native + "/subagents";
}

// A visible "*.jsonl" file name.
bool isTranscriptName(const char* name) {
    const std::size_t length = std::strlen(name);
    return name[0] != '.' && length > 6 && std::strcmp(name + length - 6, ".jsonl") == 0;
}

QString sessionIdOf(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

class TranscriptWatcherWorker : public QObject {
public:
    TranscriptWatcherWorker(QString root, const std::function<void(const TranscriptUpdate&)>* onUpdate)
        : root_(std::move(root)), onUpdate_(onUpdate) {}

    void startTimer() {
        timer_ = new QTimer(this);
        timer_->setInterval(TranscriptWatcher::pollIntervalMs);
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            poll();
            pace();
        });
        timer_->start();
        poll();
        pace();
    }

    void track(const QString& path) {
        pinned_.insert(path);
        if (!files_.contains(path))
            files_.insert(path, Followed(path));
        // Read at the usual pace from now on, not after the discovery the timer slept towards.
        if (timer_ && timer_->interval() != TranscriptWatcher::pollIntervalMs)
            timer_->start(TranscriptWatcher::pollIntervalMs);
    }

    // Without a transcript to follow only discovery has work: the polls before the next one are slept through.
    void pace() {
        int wait = TranscriptWatcher::pollIntervalMs;
        if (files_.isEmpty()) {
            const int skipped = int((discoverEvery - tick_ % discoverEvery) % discoverEvery);
            tick_ += skipped;
            wait *= skipped + 1;
        }
        if (wait != timer_->interval())
            timer_->setInterval(wait);
    }

    void poll() {
        const bool discovering = tick_ % discoverEvery == 0;
        if (discovering)
            discover();
        ++tick_;
        const QList<QString> paths = files_.keys();
        for (const QString& path : paths)
            read(path, discovering);
        // Sent together after the reads, so the receiving thread is woken about once a poll, not once a file.
        if (*onUpdate_) {
            for (const TranscriptUpdate* u : sending_)
                (*onUpdate_)(*u);
        }
        sending_.clear();
    }

private:
    void discover();
    void read(const QString& path, bool discovering);
    void summarise(int fd, quint64 size, FileState& state);
    void readNew(int fd, FileState& state, quint64 budget);
    bool listSubagents(const QString& path, Followed& followed);
    bool readSubagents(Followed& followed);
    TranscriptUpdate update(const QString& path, Followed& followed, double mtime) const;
    static qint64 lastHour(Followed& followed, double now);

    // New transcripts are looked for on every this many polls.
    static constexpr int discoverEvery = 4;
    QString root_;
    const std::function<void(const TranscriptUpdate&)>* onUpdate_;
    QHash<QString, Followed> files_;
    QSet<QString> pinned_;
    QTimer* timer_ = nullptr;
    qint64 tick_ = 0;
    // The one read buffer, reused for every file and poll.
    std::vector<char> buffer_;
    // This poll's updates, held in files_ until the poll sends them.
    std::vector<const TranscriptUpdate*> sending_;
};

void TranscriptWatcherWorker::discover() {
    const double now = Clock::now();
    const QByteArray root = QFile::encodeName(root_);
    DIR* top = ::opendir(root.constData());
    if (!top)
        return;
    while (const dirent* entry = ::readdir(top)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray folder = root + '/' + entry->d_name;
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        while (const dirent* child = ::readdir(dir)) {
            if (!isTranscriptName(child->d_name))
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), child->d_name, &st, 0) != 0)
                continue;
            const double age = now - seconds(st.st_mtim);
            if (age < 600) {
                const QString path = QFile::decodeName(folder + '/' + child->d_name);
                if (!files_.contains(path))
                    files_.insert(path, Followed(path));
            } else if (age > 1200) {
                const QString path = QFile::decodeName(folder + '/' + child->d_name);
                if (!pinned_.contains(path))
                    files_.remove(path);
            }
        }
        ::closedir(dir);
    }
    ::closedir(top);
}

void TranscriptWatcherWorker::read(const QString& path, bool discovering) {
    auto it = files_.find(path);
    if (it == files_.end())
        return;
    Followed& followed = *it;
    FileState& state = followed.main.state;

    const QByteArray& native = followed.main.native;
    struct stat st;
    // Only regular files are read; anything else counts as unreadable and keeps its state.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const quint64 size = quint64(st.st_size);
    const double mtime = seconds(st.st_mtim);

    // Only a file that changed, or one not read to its end yet, can give a different update.
    bool changed = followed.main.changed(st);
    startOverIfReplaced(followed.main, st);
    if (state.offset < size) {
        changed = true;
        Fd file;
        if (openRegular(native, file)) {
            if (state.offset == 0 && !state.tail && size >= TranscriptWatcher::largeFileThreshold)
                summarise(file.fd, size, state);
            readNew(file.fd, state, state.tail ? TranscriptWatcher::catchUpChunk : ~quint64(0));
        }
    }

    if (state.tail && state.offset >= state.catchUpTo)
        state.tail.reset();

    // New subagents are looked for as often as new transcripts.
    if (discovering || !followed.subagentsListed)
        changed = listSubagents(path, followed) || changed;
    changed = readSubagents(followed) || changed;

    // Only an update that differs from the last one sent goes out: the store keeps the time rules itself.
    if (changed || !followed.last) {
        TranscriptUpdate next = update(path, followed, mtime);
        if (followed.last && next == *followed.last)
            return;
        followed.last = std::move(next);
    } else {
        const qint64 hour = lastHour(followed, Clock::now());
        if (hour == followed.last->lastHour)
            return;
        followed.last->lastHour = hour;
    }
    sending_.push_back(&*followed.last);
}

// Returns whether a new subagent transcript was found.
bool TranscriptWatcherWorker::listSubagents(const QString& path, Followed& followed) {
    followed.subagentsListed = true;
    const QByteArray folder = subagentFolder(path);
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* child = ::readdir(dir)) {
        if (!isTranscriptName(child->d_name))
            continue;
        const QString file = QFile::decodeName(folder + '/' + child->d_name);
        if (!followed.subagents.contains(file)) {
            followed.subagents.insert(file, Tracked(folder + '/' + child->d_name));
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

// Only their tokens matter, read a chunk per poll at most so that a large one never stalls the poll.
// Returns whether any of them changed.
bool TranscriptWatcherWorker::readSubagents(Followed& followed) {
    bool changed = false;
    for (auto it = followed.subagents.begin(); it != followed.subagents.end(); ++it) {
        const QByteArray& native = it->native;
        struct stat st;
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // One not read to its end yet goes on being read.
        if (!it->changed(st) && it->state.offset >= quint64(st.st_size))
            continue;
        changed = true;
        startOverIfReplaced(*it, st);
        Fd file;
        if (it->state.offset < quint64(st.st_size) && openRegular(native, file))
            readNew(file.fd, it->state, TranscriptWatcher::catchUpChunk);
    }
    return changed;
}

// The last part of a large file, parsed first so that task, plan, model and questions are right at
// once while the token totals are caught up from the start.
void TranscriptWatcherWorker::summarise(int fd, quint64 size, FileState& state) {
    FileState scratch;
    scratch.offset = size - TranscriptWatcher::tailWindow;
    // The window begins inside a line: the parse begins after its first line feed.
    scratch.skipping = true;
    if (TranscriptParser::read(fd, TranscriptWatcher::tailWindow, scratch, buffer_) == 0)
        return;
    state.tail = TailState{std::move(scratch.task),       scratch.taskAt,
                           std::move(scratch.plan),       std::move(scratch.model),
                           std::move(scratch.pendingAsk), std::move(scratch.pendingQuestion),
                           std::move(scratch.lastStamp)};
    state.catchUpTo = size;
}

void TranscriptWatcherWorker::readNew(int fd, FileState& state, quint64 budget) {
    skipByteOrderMark(fd, state);
    TranscriptParser::read(fd, budget, state, buffer_);
}

TranscriptUpdate TranscriptWatcherWorker::update(const QString& path, Followed& followed, double mtime) const {
    FileState& state = followed.main.state;
    TranscriptUpdate u;
    u.sessionId = sessionIdOf(path);
    u.path = path;
    u.cwd = state.cwd;
    u.tokens = state.total;
    for (const Tracked& subagent : followed.subagents)
        u.tokens = TranscriptParser::added(u.tokens, subagent.state.total);
    u.lastHour = lastHour(followed, Clock::now());

    std::optional<QString> newest = state.lastStamp;
    if (state.tail) {
        const TailState& tail = *state.tail;
        u.model = tail.model ? tail.model : state.model;
        u.task = tail.task;
        u.taskAt = tail.taskAt;
        u.plan = tail.plan;
        u.pendingAsk = tail.pendingAsk;
        u.pendingQuestion = tail.pendingQuestion;
        if (tail.lastStamp && (!newest || *newest < *tail.lastStamp))
            newest = tail.lastStamp;
    } else {
        u.model = state.model;
        u.task = state.task;
        u.taskAt = state.taskAt;
        u.plan = state.plan;
        u.pendingAsk = state.pendingAsk;
        u.pendingQuestion = state.pendingQuestion;
    }

    u.modified = mtime;
    if (newest) {
        const QByteArray text = newest->toUtf8();
        std::optional<double> stamp = TranscriptParser::iso(text);
        if (!stamp)
            stamp = TranscriptParser::isoPlain(text);
        // A file touched after its last record counts from that record.
        if (stamp)
            u.modified = std::min(mtime, *stamp);
    }
    return u;
}

qint64 TranscriptWatcherWorker::lastHour(Followed& followed, double now) {
    const double hourAgo = now - 3600;
    qint64 sum = followed.main.state.tokensSince(hourAgo);
    for (Tracked& subagent : followed.subagents)
        sum = TranscriptParser::saturatedAdd(sum, subagent.state.tokensSince(hourAgo));
    return sum;
}

TranscriptWatcher::TranscriptWatcher()
    : root_(Paths::claudeCodeDir() + QStringLiteral("/projects")), queue_(QStringLiteral("wispdeck.transcripts")),
      worker_(new TranscriptWatcherWorker(root_, &onUpdate)) {
    queue_.adopt(worker_);
}

TranscriptWatcher::~TranscriptWatcher() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
    queue_.stop();
}

void TranscriptWatcher::start() {
    if (started_)
        return;
    started_ = true;
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->startTimer(); }, Qt::QueuedConnection);
}

void TranscriptWatcher::track(const QString& path) {
    trackPosted_ = true;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, path] { w->track(path); }, Qt::QueuedConnection);
}

void TranscriptWatcher::pollNow() {
    if (QThread::currentThread() == queue_.thread()) {
        worker_->poll();
    } else if (!started_) {
        // Let the queue finish what track() posted, then poll here.
        if (trackPosted_.exchange(false))
            QMetaObject::invokeMethod(
                worker_, [] {}, Qt::BlockingQueuedConnection);
        worker_->poll();
    } else {
        QMetaObject::invokeMethod(
            worker_, [w = worker_] { w->poll(); }, Qt::BlockingQueuedConnection);
    }
}
