// One full run of `wispdeck-hook PostToolUse`, process start to exit, against a stub server on
// loopback that answers at once; `/bin/true` run the same way is the floor.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Times a child process from spawn to exit, with a recorded payload on its standard input and a
// loopback server in this process answering it. The first benchmark to run builds the shared
// fixture: the server starts first, then a temporary folder gets its port and a token, and the
// environment is pointed at that folder. Each iteration then spawns one program with that
// environment and waits for it. The server's count of connections, read before and after the loop,
// gives the answers per run.
extern char** environ;

namespace {

// Answers every request with "{}" as soon as its head has arrived.
class StubServer {
public:
    StubServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one, which getsockname then reads back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started once the socket listens and the port is known; an earlier connection would just
        // wait in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~StubServer() {
        // Set before the shutdown wakes the blocked accept, so the loop sees it and ends, and the
        // join can return.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    long answered() const { return answered_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Raised on the server's thread and read from the benchmark's, hence atomic.
    std::atomic<long> answered_{0};
    std::thread thread_;

    void serve() {
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                    "Connection: close\r\n\r\n{}";
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string buf;
            char chunk[65536];
            // Stays at the largest value until the head is complete, so the size check below
            // cannot pass early.
            std::size_t need = std::string::npos;
            for (;;) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                // A peer that closes or fails early ends the reading, but is still sent the reply
                // and counted.
                if (n <= 0)
                    break;
                buf.append(chunk, static_cast<std::size_t>(n));
                const std::size_t head = buf.find("\r\n\r\n");
                if (head != std::string::npos && need == std::string::npos) {
                    const std::size_t cl = buf.find("Content-Length: ");
                    // Head, blank line and body together: a head ending at 150 with a length of
                    // 420 gives 150 + 4 + 420 = 574 bytes. With no such header the find returns
                    // npos, which is not below head, so the body counts as empty.
                    need = head + 4 + (cl < head ? std::strtoul(buf.c_str() + cl + 16, nullptr, 10) : 0);
                }
                if (buf.size() >= need)
                    break;
            }
            ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
            ++answered_;
        }
    }
};

struct Setup {
    char dir[64] = "/tmp/wispdeck-bench-XXXXXX";
    std::string payloadPath;
    // As a member it is running before the constructor's body, which writes its port to disk.
    StubServer server;

    Setup() {
        if (!::mkdtemp(dir))
            std::abort();
        const std::string support = std::string(dir) + "/Wispdeck";
        ::mkdir(support.c_str(), 0700);
        std::ofstream(support + "/token") << "0123456789abcdef0123456789abcdef0123456789abcdef";
        std::ofstream(support + "/port") << server.port();
        payloadPath = std::string(dir) + "/payload.json";
        // A real PostToolUse payload from the repo's recorded fixtures.
        const std::string source = __FILE__;
        std::ifstream in(source.substr(0, source.rfind('/')) + "/../tests/fixtures/claude-code/PostToolUse.json");
        if (!in)
            std::abort();
        std::ofstream out(payloadPath);
        out << std::string(std::istreambuf_iterator<char>(in), {});
        // The program reads its support folder from here; the real home is never touched.
        ::setenv("XDG_DATA_HOME", dir, 1);
    }
    ~Setup() {
        const std::string cmd = std::string("rm -rf '") + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::perror("cleanup");
    }
};

// Built on first use and kept until the process exits, so both benchmarks share one folder and one
// server.
Setup& setup() {
    static Setup s;
    return s;
}

// Spawns `program` with the payload on standard input and output to /dev/null; waits for its exit.
void runOnce(benchmark::State& state, const char* program, const char* arg) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened anew for each child, so each reads the payload from its start.
    posix_spawn_file_actions_addopen(&actions, 0, setup().payloadPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A null arg simply ends the list early, as for /bin/true.
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
        state.SkipWithError("spawn failed");
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("non-zero exit");
}

void BM_HookPostToolUse(benchmark::State& state) {
    const long before = setup().server.answered();
    for (auto _ : state)
        runOnce(state, WISPDECK_BINARY_DIR "/wispdeck-hook", "PostToolUse");
    // Every run must have reached the stub, or the figure measures nothing.
    state.counters["answered_per_run"] =
        static_cast<double>(setup().server.answered() - before) / static_cast<double>(state.iterations());
}

void BM_BinTrueFloor(benchmark::State& state) {
    // Builds the fixture outside the timed loop, in case this benchmark runs alone.
    setup();
    for (auto _ : state)
        runOnce(state, "/bin/true", nullptr);
}

} // namespace

// Wall time, because the work happens in a child whose CPU time is not the benchmark thread's own.
BENCHMARK(BM_HookPostToolUse)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_BinTrueFloor)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

BENCHMARK_MAIN();
