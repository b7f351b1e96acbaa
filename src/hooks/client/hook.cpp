// Runs for every Claude Code hook event: `wispdeck-hook <Event>` with the event's JSON on standard
// input. Posts it to the app; for a permission request prints the app's decision; for a tool step of a
// paused agent waits until the agent is resumed or the app is gone. Whatever fails, it prints nothing and
// exits 0, so Claude Code goes on as if no hook were installed.

#include "common/Client.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first "session_id" string value, when it needs no unescaping. A key of that name can only be
// found as a key: inside a JSON string its quotes would be escaped.
std::optional<std::string_view> sessionId(std::string_view json) {
    static constexpr std::string_view key = "\"session_id\"";
    std::size_t i = json.find(key);
    if (i == std::string_view::npos)
        return std::nullopt;
    i += key.size();
    const auto skipSpace = [&] {
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i >= json.size() || json[i] != ':')
        return std::nullopt;
    ++i;
    skipSpace();
    if (i >= json.size() || json[i] != '"')
        return std::nullopt;
    const std::size_t start = ++i;
    const std::size_t end = json.find_first_of("\"\\", start);
    if (end == std::string_view::npos || json[end] != '"')
        return std::nullopt;
    return json.substr(start, end - start);
}

// A session id that can name a marker file in paused/ and nothing else.
bool safeMarkerName(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.find('/') != std::string_view::npos)
        return false;
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// True when something answers HTTP on the app's port. The port file is read again each time, as a
// restarted app may listen elsewhere. POST /health changes nothing: the app refuses it with 403, and any
// answer at all shows that it runs.
bool appAnswers(const std::string& dir) {
    const auto port = client::port(dir);
    return port && client::post(*port, "/health", {}, {}, 1'000).has_value();
}

using SteadyClock = std::chrono::steady_clock;

// Waits while the marker exists, but not for an app that is gone: after a crash the marker stays, and
// Claude Code would otherwise wait out the hook's whole timeout.
void waitWhilePaused(const std::string& dir, const std::string& marker) {
    constexpr auto probeEvery = std::chrono::seconds(1);
    constexpr auto giveUpAfter = std::chrono::seconds(5);
    struct stat st {};
    const timespec halfSecond{0, 500'000'000};
    auto lastAnswer = SteadyClock::now();
    auto lastProbe = lastAnswer;
    while (::stat(marker.c_str(), &st) == 0) {
        ::nanosleep(&halfSecond, nullptr);
        const auto now = SteadyClock::now();
        if (now - lastProbe < probeEvery)
            continue;
        lastProbe = now;
        if (appAnswers(dir))
            lastAnswer = SteadyClock::now();
        else if (SteadyClock::now() - lastAnswer >= giveUpAfter)
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A reader that went away must not turn into a failed hook.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string_view event = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    const std::string payload = client::readStdin();

    const std::string dir = client::supportDir();
    const auto token = client::token(dir);
    const auto port = client::port(dir);
    if (!token || !port)
        return 0;

    const bool permission = event == "PermissionRequest";
    // A permission request is held until the user decides; Claude Code gives it 600 s.
    const int timeoutMs = permission ? 600'000 : 3'000;
    const auto reply = client::post(*port, "/hook", client::standardHeaders(*token), payload, timeoutMs);
    if (!reply || reply->status != 200)
        return 0;

    if (permission) {
        client::writeAll(STDOUT_FILENO, reply->body);
        return 0;
    }

    if (event == "PreToolUse") {
        const auto id = sessionId(payload);
        if (id && safeMarkerName(*id))
            waitWhilePaused(dir, dir + "/paused/" + std::string(*id));
    }
    return 0;
}
