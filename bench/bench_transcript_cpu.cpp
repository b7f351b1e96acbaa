// CPU time of the transcript parser reading a whole file, next to `cat FILE >/dev/null` and `wc -l FILE`
// on the same bytes (from the page cache: the file is read once first). CPU time, user plus system, is
// taken from the kernel's account (the children's rusage, this thread's rusage around the parse), so a
// busy machine changes the figures less than wall time would; each is run several times and the median
// and the least are shown. With an expected-totals JSON (as gen_transcript_mix.py prints it) the parser's
// token totals must match exactly.
//
// Usage: bench_transcript_cpu FILE [RUNS] [EXPECTED_JSON]
//        bench_transcript_cpu --parse-only FILE [TIMES]    (parses only, for callgrind and perf)
//        bench_transcript_cpu --long-line DIR [MB] [SWAPS] [SWAP_MB]
//            (memory while a line without an end is followed: flat, whatever the line's length)
// Goal: the parser within 2x the CPU of cat.

#include "watchers/TranscriptParser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double cpu(const struct rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one run of a program with its output thrown away.
double childCpu(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    return cpu(usage);
}

FileState parse(const char* path) {
    FileState state;
    std::vector<char> buffer;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(1);
    }
    TranscriptParser::read(fd, ~quint64(0), state, buffer);
    ::close(fd);
    return state;
}

double parseCpu(const char* path, FileState& out) {
    struct rusage before, after;
    ::getrusage(RUSAGE_THREAD, &before);
    out = parse(path);
    ::getrusage(RUSAGE_THREAD, &after);
    return cpu(after) - cpu(before);
}

struct Figures {
    std::vector<double> runs;
    double median() const {
        std::vector<double> s = runs;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double least() const { return *std::min_element(runs.begin(), runs.end()); }
};

// A resident-memory figure of this process from /proc/self/status, in MB.
double statusMb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// A line without an end, written in pieces with a read after each, as the watcher follows a growing file;
// then `swaps` more files under the same name, each with a line of `swapMb`. Every file also holds a good
// record before and after its long line: both must count.
int longLine(const char* dir, int mb, int swaps, int swapMb) {
    const QByteArray path = QByteArray(dir) + "/long.jsonl";
    const QByteArray good = "{\"type\":\"assistant\",\"message\":{\"usage\":{\"output_tokens\":1}}}\n";
    const QByteArray piece(8 << 20, 'x');
    std::vector<char> buffer;
    qint64 counted = 0;
    for (int file = 0; file <= swaps; ++file) {
        ::unlink(path.constData());
        const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        FileState state;
        const auto write = [&](const QByteArray& bytes) {
            if (::write(out, bytes.constData(), size_t(bytes.size())) != bytes.size())
                std::exit(1);
            TranscriptParser::read(in, ~quint64(0), state, buffer);
        };
        write(good + "{\"type\":\"assistant\",\"message\":{\"usage\":{\"output_tokens\":1000}},\"pad\":\"");
        for (qint64 written = 0; written < qint64(file == 0 ? mb : swapMb) << 20; written += piece.size())
            write(piece);
        write("\"}\n" + good);
        counted += TranscriptParser::sum(state.total);
        ::close(in);
        ::close(out);
    }
    ::unlink(path.constData());
    std::printf("a %d MB line, then %d files with a %d MB line: %lld tokens counted (%d expected), peak resident "
                "%.0f MB, resident at the end %.0f MB\n",
                mb, swaps, swapMb, static_cast<long long>(counted), 2 * (swaps + 1), statusMb("VmHWM:"),
                statusMb("VmRSS:"));
    return counted == 2 * (swaps + 1) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--long-line") == 0)
        return longLine(argv[2], argc > 3 ? std::atoi(argv[3]) : 200, argc > 4 ? std::atoi(argv[4]) : 50,
                        argc > 5 ? std::atoi(argv[5]) : 20);
    if (argc >= 3 && std::strcmp(argv[1], "--parse-only") == 0) {
        const int times = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        for (int i = 0; i < times; ++i) {
            const FileState state = parse(argv[2]);
            if (i == times - 1)
                std::printf("tokens %lld\n", static_cast<long long>(TranscriptParser::sum(state.total)));
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RUNS] [EXPECTED_JSON]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    struct stat st;
    if (::stat(path, &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }

    childCpu({"cat", path}); // into the page cache
    Figures cat, wc, parser;
    FileState state;
    for (int i = 0; i < runs; ++i) {
        cat.runs.push_back(childCpu({"cat", path}));
        wc.runs.push_back(childCpu({"wc", "-l", path}));
        parser.runs.push_back(parseCpu(path, state));
    }

    const double mb = double(st.st_size) / double(1 << 20);
    std::printf("%s: %.0f MB, %d runs, CPU seconds (user + system), median / least\n", path, mb, runs);
    const auto row = [&](const char* name, const Figures& f) {
        std::printf("  %-8s %7.3f / %7.3f   %6.0f MB/s   %.2fx cat (median), %.2fx (least)\n", name, f.median(),
                    f.least(), mb / f.median(), f.median() / cat.median(), f.least() / cat.least());
    };
    row("cat", cat);
    row("wc -l", wc);
    row("parser", parser);

    const TokenUsage& t = state.total;
    std::printf("  totals: input %lld, output %lld, cache read %lld, cache write %lld\n",
                static_cast<long long>(t.input), static_cast<long long>(t.output), static_cast<long long>(t.cacheRead),
                static_cast<long long>(t.cacheWrite));
    if (argc > 3) {
        const QJsonObject expected = QJsonDocument::fromJson(QByteArray(argv[3])).object();
        const bool exact = expected.value(QStringLiteral("input")).toInteger() == t.input &&
                           expected.value(QStringLiteral("output")).toInteger() == t.output &&
                           expected.value(QStringLiteral("cacheRead")).toInteger() == t.cacheRead &&
                           expected.value(QStringLiteral("cacheWrite")).toInteger() == t.cacheWrite;
        std::printf("  totals %s the generator's\n", exact ? "match" : "DO NOT MATCH");
        if (!exact)
            return 1;
    }
    std::printf("  goal: parser <= 2x cat: %s\n", parser.median() <= 2 * cat.median() ? "met" : "NOT MET");
    return 0;
}
