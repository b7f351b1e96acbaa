/*
 * Lets a short-lived program reach the app over loopback: it finds the support folder, reads the
 * token and port there, and makes one HTTP POST. A caller gets the folder from supportDir(),
 * passes it to token() and port(), and gives the results to post(), with standardHeaders() adding
 * details of the session. No state is kept between calls, and each post() opens and closes its own
 * connection. Failed file reads and exchanges come back as an empty optional, with nothing
 * printed.
 */
#include "common/Client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace client {

namespace {

// An unset variable and an empty one look the same to callers. The view points into the
// environment, so it holds until that variable is changed.
std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as "wait forever". Part of a millisecond is cut
// off, so 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The time left is worked out again after each interrupting signal, so signals can't stretch the
// wait. Past the deadline, poll still looks once without waiting.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        // Also true when poll reports an error or a hang-up; the caller's next socket call then
        // finds out which.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

std::optional<Reply> parseReply(const std::string& raw) {
    // "HTTP/1.1 200 OK\r\n..."
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        return std::nullopt;
    const std::size_t sp = raw.find(' ');
    // The space must lie in the head, as one found later would belong to the body.
    if (sp == std::string::npos || sp > headEnd)
        return std::nullopt;
    Reply reply;
    std::size_t i = sp + 1;
    int digits = 0;
    // For "HTTP/1.1 200 OK" the space is at 8, and the digits at 9 to 11 build 2, 20, 200. Fewer
    // than three digits make the reply malformed.
    for (; i < headEnd && raw[i] >= '0' && raw[i] <= '9' && digits < 3; ++i, ++digits)
        reply.status = reply.status * 10 + (raw[i] - '0');
    if (digits != 3)
        return std::nullopt;
    reply.body = raw.substr(headEnd + 4);

    // A body shorter than its Content-Length is a broken answer.
    std::string_view head(raw.data(), headEnd);
    std::size_t pos = 0;
    // The search starts at the first line break, which skips the status line.
    while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
        pos += 2;
        // The last header line has no line break after it within the head; find then gives npos,
        // and substr cuts the oversized count to what is left.
        std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
        static constexpr std::string_view key = "content-length:";
        if (line.size() < key.size())
            continue;
        bool match = true;
        // Setting bit 0x20 turns ASCII capitals into small letters, while '-' and ':' already have
        // it set, so "Content-Length:" matches in either case.
        for (std::size_t k = 0; k < key.size() && match; ++k)
            match = (line[k] | 0x20) == key[k];
        if (!match)
            continue;
        const std::string_view value = trimmed(line.substr(key.size()));
        std::size_t length = 0;
        for (char c : value) {
            // The size is tested before each multiplication, which keeps the product well within a
            // 64-bit size_t however many digits follow.
            if (c < '0' || c > '9' || length > (1u << 30))
                return std::nullopt;
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (reply.body.size() < length)
            return std::nullopt;
        // Bytes past the stated length are dropped: 12 received with a length of 10 leaves 10.
        // Without the header, the body is everything up to the close.
        reply.body.resize(length);
    }
    return reply;
}

// Appends everything `fd` gives until its end; false on a read error or more than `limit` bytes.
bool readAll(int fd, std::string& data, std::size_t limit) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        data.append(buf, static_cast<std::size_t>(n));
        // Tested after appending, so `data` may pass the limit by up to one buffer before the read
        // fails. Exactly `limit` bytes are accepted.
        if (data.size() > limit)
            return false;
    }
}

} // namespace

namespace {

// For "/d/Wispdeck/bin/x" the last slash is at 15, leaving "/d/Wispdeck/bin"; its last slash at 11
// leaves "/d/Wispdeck", whose final part must match the folder name exactly. Anything else sends
// supportDir() on to the environment.
std::optional<std::string> installedSupportDir(const std::string& exe) {
    // <support>/bin/<program>: the folder above bin/, when it is the app's support folder.
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    const std::string binDir = exe.substr(0, slash);
    const std::size_t up = binDir.rfind('/');
    if (up == std::string::npos || binDir.compare(up + 1, std::string::npos, "bin") != 0 || up == 0)
        return std::nullopt;
    const std::string support = binDir.substr(0, up);
    const std::size_t name = support.rfind('/');
    if (support.compare(name + 1, std::string::npos, "Wispdeck") != 0)
        return std::nullopt;
    return support;
}

} // namespace

std::string supportDir() {
    // The installed programs live in the support folder's bin/: their own location names the folder even
    // when Claude Code runs them with another XDG_DATA_HOME or HOME than the app's.
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        if (auto dir = installedSupportDir(std::string(exe, static_cast<std::size_t>(n))))
            return *dir;
    }
    std::string base(env("XDG_DATA_HOME"));
    // The XDG rules ignore relative values.
    if (base.empty() || base.front() != '/') {
        std::string home(env("HOME"));
        if (home.empty()) {
            // The user database stands in when HOME is unset or empty.
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
                home = pw->pw_dir;
        }
        base = home + "/.local/share";
    }
    return base + "/Wispdeck";
}

std::optional<std::string> readFile(const std::string& path, std::size_t limit) {
    // A regular file alone, opened without blocking: a pipe in its place would wait for a writer, and
    // Claude Code with it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // The path may have come to name something else since the first check, so the type is checked
    // again on the descriptor that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    const bool ok = readAll(fd, data, limit);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return data;
}

std::string readStdin() {
    // Whatever arrived before a read error still counts.
    std::string data;
    // With npos as the limit the size test can't fail, so input of any length is taken.
    readAll(STDIN_FILENO, data, std::string::npos);
    return data;
}

// A write may take part of the data, so the loop goes on with the rest. It expects a blocking
// descriptor: EAGAIN counts as a failure here.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool headerSafe(std::string_view value) {
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass; as signed values they
    // would fall below 0x20. Tabs are refused along with line breaks.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::optional<std::string> token(const std::string& dir) {
    const auto raw = readFile(dir + "/token", 4096);
    if (!raw)
        return std::nullopt;
    const std::string_view t = trimmed(*raw);
    // Trimming removes the line break at the end of the file; one inside the token would end the
    // header line early, so such a token is refused.
    if (t.empty() || !headerSafe(t))
        return std::nullopt;
    return std::string(t);
}

std::optional<int> port(const std::string& dir) {
    const auto raw = readFile(dir + "/port", 64);
    if (!raw)
        return std::nullopt;
    const std::string_view digits = trimmed(*raw);
    // Five digits reach 99999 at most, so the sum below can't overflow an int. The range check
    // then refuses values such as 0 and 70000.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

std::optional<std::string> hostBundleId() {
    const std::string_view program = env("TERM_PROGRAM");
    if (program == "vscode") {
        // Forks of that editor announce themselves the same way; their own variables tell them apart.
        if (!env("CURSOR_TRACE_ID").empty())
            return "com.todesktop.230313mzl4w4u92";
        return "com.microsoft.VSCode";
    }
    static constexpr std::pair<std::string_view, std::string_view> programs[] = {
        {"Apple_Terminal", "com.apple.Terminal"}, {"iTerm.app", "com.googlecode.iterm2"},
        {"ghostty", "com.mitchellh.ghostty"},     {"WarpTerminal", "dev.warp.Warp-Stable"},
        {"WezTerm", "com.github.wez.wezterm"},    {"zed", "dev.zed.Zed"},
        {"kitty", "net.kovidgoyal.kitty"},        {"alacritty", "org.alacritty"},
    };
    // Names must match exactly, case included. An unknown or missing TERM_PROGRAM falls through to
    // the variables tested below, where the first match wins.
    for (const auto& [name, id] : programs) {
        if (program == name)
            return std::string(id);
    }
    // Terminals that leave TERM_PROGRAM alone but set variables of their own.
    if (!env("KITTY_WINDOW_ID").empty() || env("TERM") == "xterm-kitty")
        return "net.kovidgoyal.kitty";
    if (!env("ALACRITTY_WINDOW_ID").empty() || !env("ALACRITTY_SOCKET").empty())
        return "org.alacritty";
    if (!env("WEZTERM_PANE").empty())
        return "com.github.wez.wezterm";
    if (!env("GHOSTTY_RESOURCES_DIR").empty())
        return "com.mitchellh.ghostty";
    return std::nullopt;
}

Headers standardHeaders(const std::string& token) {
    Headers headers{{"x-wispdeck-token", token}};
    const std::string_view entry = env("CLAUDE_CODE_ENTRYPOINT");
    // An unusable value costs its own header, not the request. The token isn't tested here, so it
    // should come from token(), which has done so.
    if (!entry.empty() && headerSafe(entry))
        headers.emplace_back("x-wispdeck-entry", std::string(entry));
    if (auto host = hostBundleId())
        headers.emplace_back("x-wispdeck-host", *host);
    return headers;
}

std::optional<Reply> post(int port, std::string_view path, const Headers& headers, std::string_view body,
                          int timeoutMs) {
    // One deadline covers connecting, sending and receiving, so a slow step leaves less time for
    // the next.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket doesn't block, so EINPROGRESS is the normal sign of a connection still being
    // made.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline))
            return std::nullopt;
        int err = 0;
        socklen_t len = sizeof err;
        // Becoming writable means the attempt has ended, not that it succeeded; a refused
        // connection shows up in SO_ERROR.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return std::nullopt;
    }

    std::string request;
    request.reserve(256 + body.size());
    request.append("POST ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port));
    request.append("\r\nContent-Type: application/json\r\nContent-Length: ").append(std::to_string(body.size()));
    // Names and values are copied as they are, so a line break in one would start another header;
    // callers must pass values that satisfy headerSafe().
    for (const auto& [name, value] : headers)
        request.append("\r\n").append(name).append(": ").append(value);
    request.append("\r\nConnection: close\r\n\r\n").append(body);

    std::string_view out = request;
    while (!out.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of
        // a SIGPIPE that could end the program.
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }

    // The server closes the connection after its one reply.
    std::string raw;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            raw.append(buf, static_cast<std::size_t>(n));
            // Bounds memory at 8 MiB plus one buffer if the other side keeps sending.
            if (raw.size() > (8u << 20))
                return std::nullopt;
        } else if (n == 0) {
            // A connection closed without a full head also ends here; parseReply() finds no blank
            // line and returns nothing.
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(fd, POLLIN, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return parseReply(raw);
}

} // namespace client
