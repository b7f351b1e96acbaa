#pragma once

// Shared by the two small programs Claude Code runs. Standard library and POSIX only: they start
// and finish in about a millisecond, and any failure means "behave as if nothing were installed".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client {

// The support folder: the one this program is installed in (<support>/bin/<program>, found through
// /proc/self/exe); when run from elsewhere, $XDG_DATA_HOME/Wispdeck, default ~/.local/share/Wispdeck.
std::string supportDir();

// The whole file, or nothing when it cannot be read or holds more than `limit` bytes.
std::optional<std::string> readFile(const std::string& path, std::size_t limit = 1 << 20);
// Everything on standard input.
std::string readStdin();
// Writes all of `data` to `fd`; false on any failure.
bool writeAll(int fd, std::string_view data);

// The server's token and port from the support folder; nothing when missing or malformed.
std::optional<std::string> token(const std::string& dir);
std::optional<int> port(const std::string& dir);

// True when `value` may go into a header line: printable, no line breaks.
bool headerSafe(std::string_view value);

struct Reply {
    int status = 0;
    std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// POSTs `body` to http://127.0.0.1:<port><path>. The whole exchange must finish within `timeoutMs`.
// Nothing on any failure (refused, reset, timed out, malformed answer).
std::optional<Reply> post(int port, std::string_view path, const Headers& headers, std::string_view body,
                          int timeoutMs);

// The headers every request carries: the token, and what the environment tells of the session.
Headers standardHeaders(const std::string& token);

// The bundle identifier of the app the session runs in, as far as the environment tells it.
std::optional<std::string> hostBundleId();

} // namespace client
