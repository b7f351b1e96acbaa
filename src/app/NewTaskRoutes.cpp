/*
 * Starts a new task in the Claude app on request, waits, and reports what the app then shows. A
 * request changes threads in a fixed order: the main thread starts it, the accessibility thread
 * reads the current page, the main thread starts the task, and after the delay the accessibility
 * thread builds the report. Both routes take this path through withCurrentPage() and later(); they
 * differ in the delay, the report and whether returning to the earlier page can be turned off.
 */
#include "app/DebugRoutes.h"

#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ModelPicker.h"
#include "claudeapp/ReplierTools.h"
#include "hooks/HookServer.h"
#include "model/AgentStore.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

using DesktopSessions::NewMode;

namespace {
// Mode, prompt and folder as both routes read them.
struct NewTaskQuery {
    NewMode mode = NewMode::code;
    // None when absent or empty; newTask() then uses "test" and modelMenu() an empty prompt.
    std::optional<QString> q;
    std::optional<QString> folder;
};

NewTaskQuery readQuery(const QString& rawPath) {
    const auto value = [&](const char* key) { return DebugRoutes::queryValue(rawPath, QString::fromLatin1(key)); };
    NewTaskQuery query;
    // A missing mode and one that newModeFromRaw() does not recognise both fall back to code.
    query.mode = DesktopSessions::newModeFromRaw(value("mode").value_or(QString())).value_or(NewMode::code);
    query.q = value("q");
    query.folder = value("folder");
    return query;
}

// The page the app shows now, to return to after the route's work; none without the app.
std::optional<QUrl> currentPage() {
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    return app ? Replier::currentPageLink(*app) : std::nullopt;
}

// Reads the page the app shows now on the accessibility thread (when `wanted`), then runs `then` with it on the
// main thread.
void withCurrentPage(bool wanted, std::function<void(std::optional<QUrl>)> then) {
    // Posts even when no page is wanted, so `then` runs on the main thread after the same two hops
    // in both cases.
    AccessibilityThread::post([wanted, then = std::move(then)] {
        const std::optional<QUrl> back = wanted ? currentPage() : std::nullopt;
        postToMain([then, back] { then(back); });
    });
}

// Runs `work` on the accessibility thread `seconds` from now, then reopens `back` on the main thread and answers.
void later(double seconds, std::optional<QUrl> back, std::function<QString()> work,
           std::function<void(const QString&)> reply) {
    Scheduler::current().after(seconds, [back, work = std::move(work), reply = std::move(reply)] {
        // The wait is over here, but the work reads the app's interface and so needs the
        // accessibility thread.
        AccessibilityThread::post([back, work, reply] {
            const QString text = work();
            // Posted only after work() has finished reading, so going back cannot change what is
            // reported. The reply does not wait for the page to open.
            if (back)
                postToMain([link = *back] { Applications::current().openUrl(link); });
            reply(text);
        });
    });
}

// The last four lines of the store's event log joined by " | ", read on the main thread.
QString lastLogLines() {
    QString joined;
    // The capture by reference relies on onMainSync() returning only after the block has run.
    Replier::onMainSync([&joined] {
        // With 10 lines the slice starts at 6 and takes the last four; with 3 the start is held at
        // 0 and all three are taken. Without a store the text stays empty.
        if (AgentStore* store = AgentStore::current())
            joined =
                store->eventLog().mid(std::max<qsizetype>(0, store->eventLog().size() - 4)).join(QStringLiteral(" | "));
    });
    return joined;
}
} // namespace

void DebugRoutes::newTask(const QString& rawPath, std::function<void(const QString&)> reply) {
    const NewTaskQuery query = readQuery(rawPath);
    // With stay=1 no page is read, so `back` is none and the app is left on the new task.
    const bool stay = queryValue(rawPath, QStringLiteral("stay")) == QStringLiteral("1");
    const bool clear = queryValue(rawPath, QStringLiteral("clear")) == QStringLiteral("1");
    // The page to return to is read on the accessibility thread; the task starts on the main thread.
    withCurrentPage(!stay, [=](std::optional<QUrl> back) {
        // This runs after newTask() has returned. The lambda holds its own copy of rawPath, so
        // model and effort can still be read from it.
        const bool started = DesktopSessions::startNew(query.mode, query.q.value_or(QStringLiteral("test")),
                                                       query.folder, queryValue(rawPath, QStringLiteral("model")),
                                                       queryValue(rawPath, QStringLiteral("effort")));
        const QString page = DesktopSessions::newTaskPage(query.mode);
        later(
            9.0, back,
            [started, back, page, clear] {
                // Looked up afresh after the 9 s, since the app may have started or quit
                // meanwhile. Without the app, the button or its label, the model reads "none".
                const std::optional<AXElement> app = ChatMirror::claudeElement();
                const std::optional<AXElement> button = app ? ModelPicker::modelButton(*app) : std::nullopt;
                const QString model =
                    button ? PageNodes::label(*button).value_or(QStringLiteral("none")) : QStringLiteral("none");
                // Searches the whole dump, so these words count as the banner wherever they appear
                // in it.
                const bool banner = ChatMirror::debugDump().contains(QLatin1String("Use caution"));
                const QString box = Replier::debugNewTaskBox(page, clear);
                // A dash after "back=" means either that stay=1 was given or that no page could be
                // read.
                return QStringLiteral("started=") + QLatin1String(started ? "true" : "false") +
                       QStringLiteral(" back=") + (back ? back->toString(QUrl::FullyEncoded) : QStringLiteral("-")) +
                       QStringLiteral("\nmodel button: ") + model + QLatin1Char('\n') +
                       QLatin1String(banner ? "BANNER SHOWN" : "no banner") + QStringLiteral("\nnew-task box: ") + box +
                       QStringLiteral("\nlog: ") + lastLogLines() + QLatin1Char('\n');
            },
            reply);
    });
}

void DebugRoutes::modelMenu(const QString& rawPath, std::function<void(const QString&)> reply) {
    const NewTaskQuery query = readQuery(rawPath);
    const std::optional<QString> open = queryValue(rawPath, QStringLiteral("open"));
    // The page is wanted in every case here; this route has no "stay" key.
    withCurrentPage(true, [=](std::optional<QUrl> back) {
        // The task starts with no model or effort given. The page line, read 5 s later, shows
        // where the app ended up.
        DesktopSessions::startNew(query.mode, query.q.value_or(QString()), query.folder, std::nullopt, std::nullopt);
        later(
            5.0, back,
            [open] {
                const std::optional<AXElement> app = ChatMirror::claudeElement();
                const std::optional<QUrl> shown = app ? Replier::pageURL(*app) : std::nullopt;
                QString text = QStringLiteral("page: ") +
                               (shown ? shown->toString(QUrl::FullyEncoded) : QStringLiteral("-")) + QLatin1Char('\n');
                // Just the value "none" leaves the menu out. A missing key compares unequal to it,
                // so debugMenu() is still called, with an empty optional.
                if (open != QStringLiteral("none"))
                    text += ModelPicker::debugMenu(open);
                return text;
            },
            reply);
    });
}

void DebugRoutes::installNewTask(HookServer& server) {
    for (const auto& [path, route] : {std::pair{QStringLiteral("/debug/newtask?"), &newTask},
                                      std::pair{QStringLiteral("/debug/modelmenu?"), &modelMenu}}) {
        // The handler keeps its own copy of the function pointer, as it is called long after this
        // loop and its list are gone.
        server.addDebugRoute({path, false, [route](const HTTPRequest& request, PendingReplyPtr reply) {
                                  // The routes must start on the main thread, and the path is
                                  // copied because the request may be gone by then. The callback
                                  // holds the reply through the whole delay until the report is
                                  // ready.
                                  postToMain([route, path = request.path, reply] {
                                      route(path, [reply](const QString& text) { reply->send(text.toUtf8()); });
                                  });
                              }});
    }
}
