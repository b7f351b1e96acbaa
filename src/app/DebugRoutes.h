#pragma once

#include "model/BridgeTypes.h"

#include <QString>

#include <functional>
#include <optional>

class AgentStore;
class HookServer;

// The token-guarded diagnostic routes that look into the store and the Claude app: "/debug/state", "/debug/pause?",
// "/debug/pin?", "/debug/claude-ui", "/debug/probe-typing?session=", "/debug/question", "/debug/windows" and
// "/debug/refresh-usage". Each answers plain text.
namespace DebugRoutes {
// Main thread, before the server listens.
void install(HookServer& server);

// The value of the first query item named `key` of a raw path and query, percent-decoded; none when
// absent, valueless or when the path does not read as a URL.
std::optional<QString> queryValue(const QString& rawPath, const QString& key);

// The route's work and reply text for a raw path; `store` may be null (no live store). Main thread.
QString pause(AgentStore* store, const QString& rawPath);
QString pin(AgentStore* store, const QString& rawPath);
// The typing probe's target: the raw rest of the path after its prefix, not decoded and not split at "&"; a
// Code session when it begins "local_", else a chat.
Replier::Target probeTarget(const QString& rawPath);
// The new-task and model-menu routes: start a new task in the Claude app, then report on it 9 s (new task)
// or 5 s (model menu) later from a pool thread, reopening the page the app showed before. Main thread;
// `reply` is called once, on the pool thread.
void installNewTask(HookServer& server);
void newTask(const QString& rawPath, std::function<void(const QString&)> reply);
void modelMenu(const QString& rawPath, std::function<void(const QString&)> reply);

// The windows route's report of the Claude app's windows; any thread.
QString windows();
} // namespace DebugRoutes
