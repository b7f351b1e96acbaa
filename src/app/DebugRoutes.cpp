/*
 * Answers diagnostic HTTP requests with plain text. The handlers move their work to the thread it
 * belongs on, the main thread for the store and the accessibility thread for the Claude app, and
 * send the reply from there. Pause and pin share one path: parse the query, switch the agent, then
 * report its state as read back from the store.
 */
#include "app/DebugRoutes.h"

#include "claudeapp/AXWindows.h"
#include "claudeapp/ChatMirror.h"
#include "claudeapp/ReplySender.h"
#include "hooks/HookServer.h"
#include "model/AgentStore.h"
#include "platform/AccessibilityThread.h"
#include "platform/SerialQueue.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

namespace {
// Reads the session and on keys. An id that could not name a pause marker names no agent either:
// it is refused before it reaches the store.
struct Target {
    QString session;
    bool on = false;
    // Whether the session id passed the marker check; apply() changes nothing without it.
    bool usable = false;
};

Target target(const QString& rawPath) {
    Target t;
    t.session = DebugRoutes::queryValue(rawPath, QStringLiteral("session")).value_or(QString());
    // Just the exact value "1" switches on. A missing key or another value, such as "true",
    // switches off.
    t.on = DebugRoutes::queryValue(rawPath, QStringLiteral("on")) == QStringLiteral("1");
    t.usable = AgentStore::isValidMarkerId(t.session);
    return t;
}

// Switches the agent named by the session key and returns it as it is afterwards.
std::optional<Agent> apply(AgentStore* store, const QString& rawPath,
                           void (AgentStore::*change)(const QString&, bool)) {
    const Target t = target(rawPath);
    if (!store || !t.usable)
        return std::nullopt;
    (store->*change)(t.session, t.on);
    // Read back after the change, so the reply shows the state the store now holds and not merely
    // what was asked for.
    return store->agent(t.session);
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

// Runs `work` on the main thread and answers with its text.
void onMain(QString (*work)(AgentStore*, const QString&), const HTTPRequest& request, PendingReplyPtr reply) {
    // Copied, because the posted work can run after the request reference has gone.
    const QString path = request.path;
    // The store is looked up when the work runs, not when the request arrives. It may be null by
    // then, which apply() turns into the reply for no agent.
    postToMain([work, path, reply] { reply->send(work(AgentStore::current(), path).toUtf8()); });
}
} // namespace

std::optional<QString> DebugRoutes::queryValue(const QString& rawPath, const QString& key) {
    // Strict mode refuses a malformed path, such as one with a stray percent sign, instead of
    // repairing it.
    const QUrl url(rawPath, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QUrlQuery query(url);
    // Decoding happens after the query is split, so an encoded "&" or "=" stays part of its value.
    // A plus sign is not turned into a space.
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first != key)
            continue;
        // An empty first match ends the search: "?on=&on=1" gives none for "on", not "1".
        if (item.second.isEmpty())
            return std::nullopt;
        return item.second;
    }
    return std::nullopt;
}

QString DebugRoutes::pause(AgentStore* store, const QString& rawPath) {
    const std::optional<Agent> agent = apply(store, rawPath, &AgentStore::setPaused);
    QString activity = QStringLiteral("-");
    // A paused agent reads "Paused" only once pauseHeld is set too; until then the text says that
    // the step is still running out. Without an agent the dash stays and both flags read false.
    if (agent) {
        if (!agent->paused)
            activity = agent->activity;
        else if (agent->pauseHeld)
            activity = QStringLiteral("Paused");
        else
            activity = QStringLiteral("Pausing after this step…");
    }
    return QStringLiteral("paused=%1 held=%2 activity=%3\n")
        .arg(QLatin1String(flag(agent && agent->paused)), QLatin1String(flag(agent && agent->pauseHeld)), activity);
}

QString DebugRoutes::pin(AgentStore* store, const QString& rawPath) {
    const std::optional<Agent> agent = apply(store, rawPath, &AgentStore::setPinned);
    // Both values go in through one arg() call, so a "%2" inside an agent's name is not taken for
    // a placeholder. Without an agent the line is "not listed pinned=false".
    return QStringLiteral("%1 pinned=%2\n")
        .arg(agent ? agent->name() : QStringLiteral("not listed"), QLatin1String(flag(agent && agent->pinned())));
}

QString DebugRoutes::windows() {
    const auto app = ChatMirror::claudeElement();
    if (!app)
        return QStringLiteral("no Claude app\n");
    const auto area = ChatMirror::chatWebArea(*app);
    // A missing web area and an area without a chat uuid both end up as "none" in the report.
    const auto uuid = area ? PageNodes::chatUuid(*area) : std::nullopt;
    return AXWindows::debug(*app) + QStringLiteral("chat read: ") + uuid.value_or(QStringLiteral("none")) +
           QLatin1Char('\n');
}

namespace {
// Both the registered route and the length that probeTarget() cuts off, so the two cannot drift
// apart.
const QString probePrefix = QStringLiteral("/debug/probe-typing?session=");
}

Replier::Target DebugRoutes::probeTarget(const QString& rawPath) {
    // Cuts by length and does not check the prefix, so the path must be one that matched this
    // route. A rest of "local_7" becomes a session, "abc" a chat, and "abc&x=1" a chat with that
    // whole text as its id.
    const QString id = rawPath.mid(probePrefix.size());
    return id.startsWith(QLatin1String("local_")) ? Replier::Target::session(id) : Replier::Target::chat(id);
}

void DebugRoutes::install(HookServer& server) {
    // The state route's work runs later on the main thread. If the server has been destroyed by
    // then, this pointer reads null and the reply is empty.
    QPointer<HookServer> weak(&server);
    // Everything that reads the Claude app runs on the accessibility thread; the answer goes from there.
    server.addDebugRoute({QStringLiteral("/debug/claude-ui"), true, [](const HTTPRequest&, PendingReplyPtr reply) {
                              AccessibilityThread::post([reply] { reply->send(ChatMirror::debugDump().toUtf8()); });
                          }});
    // Types into the Claude app and waits for it (about 2.4 s).
    server.addDebugRoute({probePrefix, false, [](const HTTPRequest& r, PendingReplyPtr reply) {
                              // Worked out before the post, so that the accessibility thread needs
                              // nothing from the request.
                              const Replier::Target target = probeTarget(r.path);
                              AccessibilityThread::post([target, reply] {
                                  reply->send((Replier::probeBackgroundTyping(target) + QLatin1Char('\n')).toUtf8());
                              });
                          }});
    server.addDebugRoute({QStringLiteral("/debug/question"), true, [](const HTTPRequest&, PendingReplyPtr reply) {
                              AccessibilityThread::post([reply] { reply->send(ChatMirror::debugQuestion().toUtf8()); });
                          }});
    server.addDebugRoute({QStringLiteral("/debug/windows"), true, [](const HTTPRequest&, PendingReplyPtr reply) {
                              AccessibilityThread::post([reply] { reply->send(windows().toUtf8()); });
                          }});
    server.addDebugRoute({QStringLiteral("/debug/refresh-usage"), true, [](const HTTPRequest&, PendingReplyPtr reply) {
                              postToMain([reply] {
                                  if (AgentStore* store = AgentStore::current())
                                      store->refreshUsageNow();
                                  // Sent as soon as the refresh has been asked for, without
                                  // waiting for its result, and also when there is no store.
                                  reply->send(QByteArrayLiteral("started\n"));
                              });
                          }});
    installNewTask(server);
    // Routes whose path goes on with a query are registered with false, those with a complete path
    // with true.
    server.addDebugRoute({QStringLiteral("/debug/pause?"), false,
                          [](const HTTPRequest& r, PendingReplyPtr reply) { onMain(&pause, r, reply); }});
    server.addDebugRoute({QStringLiteral("/debug/pin?"), false,
                          [](const HTTPRequest& r, PendingReplyPtr reply) { onMain(&pin, r, reply); }});
    server.addDebugRoute({QStringLiteral("/debug/state"), true, [weak](const HTTPRequest&, PendingReplyPtr reply) {
                              postToMain([weak, reply] {
                                  // Through the server's own callback, which the composition root connects.
                                  const QString text = weak && weak->debugState ? weak->debugState() : QString();
                                  reply->send(text.toUtf8());
                              });
                          }});
}
