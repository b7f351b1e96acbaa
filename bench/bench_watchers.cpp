// The Claude app's watchers: a chat poll over a 50 MB store log next to a plain read of the same bytes, and
// the Cowork poll over 200 followed tasks (their first read, and a quiet poll) next to a plain read of their
// logs. The files are generated into a temporary folder at start-up and removed at exit.

#include "platform/Clock.h"
#include "support/ChatLog.h"
#include "watchers/ChatWatcher.h"
#include "watchers/CoworkWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr qsizetype readChunk = 256 << 10;
constexpr int coworkTasks = 200;

struct Fixture {
    QTemporaryDir dir;
    QString chatLog;
    qint64 chatLogSize = 0;
    QString coworkRoot;
    QStringList coworkLogs;
    qint64 coworkBytes = 0;
};

Fixture* fixture = nullptr;

qint64 plainRead(const QString& path, char* buffer) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, readChunk, off_t(total));
        if (n <= 0)
            break;
        benchmark::DoNotOptimize(buffer);
        total += n;
    }
    ::close(fd);
    return total;
}

// Chats written over and over, as a busy store's log holds them, with unrelated records in between.
QByteArray chatLog(qint64 size) {
    std::mt19937_64 rng(11);
    QByteArray log;
    log.reserve(size + (1 << 20));
    int round = 0;
    while (log.size() < size) {
        for (int i = 0; i < 300 && log.size() < size; ++i, ++round) {
            const QByteArray id = "4f1c2a9e-77b0-4c1d-9e3a-" + QByteArray::number(i).rightJustified(12, '0');
            ChatLog::Conversation c{id,
                                    QByteArray(int(rng() % 120) + 10, 't'),
                                    1.7e12 + round,
                                    1.7e12 + round,
                                    qint64(rng() % 400),
                                    qint64(rng() % 900000)};
            ChatLog::Batch batch;
            batch.put(ChatLog::key(id), ChatLog::value(c));
            // Message bodies and other stores' entries: the bulk of a real log.
            batch.put(QByteArray("\x00\x01\x02\x01", 4) + id,
                      QByteArray(int(rng() % 6000) + 200, char('a' + rng() % 26)));
            ChatLog::append(log, batch.bytes);
        }
    }
    return log;
}

QByteArray coworkLog(std::mt19937_64& rng) {
    QByteArray log;
    const auto line = [&](const QJsonObject& o) { log += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; };
    line({{"type", "user"}, {"message", QJsonObject{{"content", "Summarise the quarterly numbers"}}}});
    for (int i = 0; i < 60; ++i) {
        line({{"type", "assistant"},
              {"message",
               QJsonObject{
                   {"id", QStringLiteral("msg_%1").arg(i)},
                   {"model", "claude-model"},
                   {"usage", QJsonObject{{"input_tokens", 12}, {"output_tokens", 300}}},
                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString(int(rng() % 800) + 50, 'w')}},
                                          QJsonObject{{"type", "tool_use"},
                                                      {"name", "Read"},
                                                      {"input", QJsonObject{{"file_path", "/d/f.csv"}}}}}}}}});
        line({{"type", "user"},
              {"message",
               QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "tool_result"},
                                                              {"content", QString(int(rng() % 1500) + 20, 'r')}}}}}}});
    }
    line({{"type", "result"}, {"subtype", "success"}});
    return log;
}

void BM_PlainReadChatLog(benchmark::State& state) {
    std::unique_ptr<char[]> buffer(new char[readChunk]);
    for (auto _ : state)
        benchmark::DoNotOptimize(plainRead(fixture->chatLog, buffer.get()));
    state.SetBytesProcessed(state.iterations() * fixture->chatLogSize);
}
BENCHMARK(BM_PlainReadChatLog)->Unit(benchmark::kMillisecond)->MinTime(2);

// A poll that finds the log changed: list the folders, read the log, join its blocks and scan it.
void BM_ChatPoll(benchmark::State& state) {
    ChatWatcher watcher;
    const QByteArray log = QFile::encodeName(fixture->chatLog);
    double stamp = 1.7e9;
    for (auto _ : state) {
        state.PauseTiming();
        stamp += 1;
        const struct timespec times[2] = {{time_t(stamp), 0}, {time_t(stamp), 0}};
        ::utimensat(AT_FDCWD, log.constData(), times, 0);
        state.ResumeTiming();
        watcher.pollNow();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fixture->chatLogSize);
}
BENCHMARK(BM_ChatPoll)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PlainReadCoworkLogs(benchmark::State& state) {
    std::unique_ptr<char[]> buffer(new char[readChunk]);
    for (auto _ : state) {
        for (const QString& path : std::as_const(fixture->coworkLogs))
            benchmark::DoNotOptimize(plainRead(path, buffer.get()));
    }
    state.SetBytesProcessed(state.iterations() * fixture->coworkBytes);
}
BENCHMARK(BM_PlainReadCoworkLogs)->Unit(benchmark::kMillisecond)->MinTime(2);

// A fresh watcher's first poll: discovery and every log read from its start.
void BM_CoworkFirstPoll(benchmark::State& state) {
    qputenv("WISPDECK_COWORK_ROOT", QFile::encodeName(fixture->coworkRoot));
    for (auto _ : state) {
        state.PauseTiming();
        auto watcher = std::make_unique<CoworkWatcher>();
        state.ResumeTiming();
        watcher->pollNow();
        state.PauseTiming();
        watcher.reset();
        QCoreApplication::removePostedEvents(nullptr);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fixture->coworkBytes);
}
BENCHMARK(BM_CoworkFirstPoll)->Unit(benchmark::kMillisecond)->MinTime(2);

// The steady state: 200 followed tasks, nothing new in any log.
void BM_CoworkQuietPoll(benchmark::State& state) {
    qputenv("WISPDECK_COWORK_ROOT", QFile::encodeName(fixture->coworkRoot));
    CoworkWatcher watcher;
    int updates = 0;
    watcher.onUpdate = [&](const CoworkUpdate&) { ++updates; };
    watcher.pollNow();
    QCoreApplication::processEvents();
    updates = 0;
    for (auto _ : state)
        watcher.pollNow();
    QCoreApplication::processEvents();
    state.counters["updates/poll"] = double(updates) / double(state.iterations());
}
BENCHMARK(BM_CoworkQuietPoll)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Fixture f;
    // The chat watcher finds the log below the Claude app's folder; the chats were last active long ago, so
    // the poll's list is empty and only the reading and scanning count.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(f.dir.path()));
    const QString store = f.dir.filePath(QStringLiteral("Claude/IndexedDB/https_claude.ai_0.indexeddb.leveldb"));
    QDir().mkpath(store);
    f.chatLog = store + QStringLiteral("/000042.log");
    {
        const QByteArray log = chatLog(50 << 20);
        QFile out(f.chatLog);
        if (!out.open(QIODevice::WriteOnly) || out.write(log) != log.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.chatLog));
            return 1;
        }
        f.chatLogSize = log.size();
    }
    f.coworkRoot = f.dir.filePath(QStringLiteral("cowork"));
    std::mt19937_64 rng(5);
    for (int i = 0; i < coworkTasks; ++i) {
        const QString folder = f.coworkRoot + QStringLiteral("/g%1/f%1").arg(i);
        const QString id = QStringLiteral("local_task%1").arg(i);
        QDir().mkpath(folder + QLatin1Char('/') + id);
        QFile record(folder + QLatin1Char('/') + id + QStringLiteral(".json"));
        record.open(QIODevice::WriteOnly);
        record.write(QJsonDocument(QJsonObject{{"title", QStringLiteral("Task %1").arg(i)}}).toJson());
        const QString logPath = folder + QLatin1Char('/') + id + QStringLiteral("/audit.jsonl");
        QFile log(logPath);
        log.open(QIODevice::WriteOnly);
        const QByteArray bytes = coworkLog(rng);
        log.write(bytes);
        f.coworkLogs.append(logPath);
        f.coworkBytes += bytes.size();
    }
    fixture = &f;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
