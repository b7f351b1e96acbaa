// Claude Code's status line: `wispdeck-statusline` with the status-line JSON on standard input.
// Prints the user's previous status line (run from the support folder) followed by the app's usage
// text, joined by " · " when both are there. Without the app, the previous status line alone.

#include "common/Client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int previousBudgetMs = 3'000;
constexpr int serverTimeoutMs = 2'000;

// Starts `/bin/sh <script>` with `input` on its standard input and returns its pid and the read end of
// its standard output, or pid -1.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Child startPrevious(const std::string& script, const std::string& input,
                    std::chrono::steady_clock::time_point deadline) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so an overrun can be ended with everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    const char* args[] = {"/bin/sh", script.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return {};
    }
    // A script that does not read its input must not hold us past the deadline.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string_view rest = input;
    while (!rest.empty()) {
        const ssize_t n = ::write(in[1], rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{in[1], POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&p, 1, msLeft(deadline)) > 0)
            continue;
        break;
    }
    ::close(in[1]);
    return {pid, out[0]};
}

// Collects the child's output until it closes its end or the deadline passes; then ends it.
std::string finishPrevious(Child child, std::chrono::steady_clock::time_point deadline) {
    std::string output;
    char buf[4096];
    bool overran = false;
    for (;;) {
        const int left = msLeft(deadline);
        if (left <= 0) {
            overran = true;
            break;
        }
        pollfd p{child.out, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            overran = r == 0;
            break;
        }
        const ssize_t n = ::read(child.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<std::size_t>(n));
        if (output.size() > (1u << 20)) {
            overran = true;
            break;
        }
    }
    ::close(child.out);
    if (overran) {
        ::kill(-child.pid, SIGKILL);
        output.clear();
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

void trimEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(previousBudgetMs);
    const std::string input = client::readStdin();
    const std::string dir = client::supportDir();

    Child child;
    const std::string script = dir + "/statusline-previous.sh";
    if (::access(script.c_str(), R_OK) == 0)
        child = startPrevious(script, input, deadline);

    std::string usage;
    const auto token = client::token(dir);
    const auto port = client::port(dir);
    if (token && port) {
        const auto reply = client::post(*port, "/statusline", {{"x-wispdeck-token", *token}}, input, serverTimeoutMs);
        if (reply && reply->status == 200)
            usage = reply->body;
    }

    std::string previous = child.pid > 0 ? finishPrevious(child, deadline) : std::string();
    trimEnd(previous);
    trimEnd(usage);

    std::string line = previous;
    if (!previous.empty() && !usage.empty())
        line += " \u00b7 ";
    line += usage;
    if (!line.empty()) {
        line += '\n';
        client::writeAll(STDOUT_FILENO, line);
    }
    return 0;
}
