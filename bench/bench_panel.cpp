// The real panel's running cost: the panel window with its real view tree (RootView on a FloatingPanel)
// fed through the store's own intake, as the hook server feeds it. Run it under a real display
// (Xvfb, QT_QPA_PLATFORM=xcb) for the figures that count; offscreen works but skips the X server's
// share of the painting.
//
//   Xvfb :7 -screen 0 1920x1080x24 -noreset &  DISPLAY=:7 QT_QPA_PLATFORM=xcb build/bench_panel [scenario…]
//
// Scenarios (all when none is named; BENCH_EXIT=before|gone ends the cards and events scenarios there,
// so a heap profiler sees what is held at that point):
//   working    open panel, 20 working agents and two permission cards
//   idle       open panel, 50 idle (resting) agents
//   collapsed  the 20 working agents with the panel collapsed
//   hidden     the 20 working agents with the panel hidden
//   cards      200 permission cards arriving together: the longest GUI stall, then all decided: RSS back?
//   events     20,000 hook events over 70 agents: RSS before and after
//   churn      the panel hidden, 20,000 prompts and stops in random order over 12 agents (the header's first
//              four change all the time): RSS as they go, then the first show's frames against an earlier one
//   longtext   one hook field of 1 MB, then of 7 MB (a Bash command on a card, a notification on a row):
//              repaint time
//
// CPU is read from the scheduler's per-thread account (/proc/self/task/*/schedstat, nanoseconds), so
// it holds every thread of the process (Qt's pooled painters too) and the X client's flushes; wake-ups
// are the threads' voluntary context switches. BENCH_SECONDS sets each CPU sample's length (default 10).

#include "app/FloatingPanel.h"
#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "views/HeaderView.h"
#include "views/RootView.h"
#include "views/kit/AnimationClock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <malloc.h>

namespace {
struct Sample {
    double cpuNs = 0;
    double wakeups = 0;
    // Of which Qt's pooled threads (the raster engine's fills fanned out): none while nothing is big.
    double pooledWakeups = 0;
};

double readFirstNumber(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(0).trimmed().toDouble();
}

Sample sample() {
    Sample s;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        s.cpuNs += readFirstNumber(tasks.filePath(tid + QStringLiteral("/schedstat")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        const bool pooled = comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)");
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")) {
                const double n = line.mid(24).trimmed().toDouble();
                s.wakeups += n;
                if (pooled)
                    s.pooledWakeups += n;
            }
    }
    return s;
}

double statusMb(const QByteArray& key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double rssMb() {
    return statusMb("VmRSS:");
}

// The resident pages of the process's own data (heap, stacks, anonymous maps), without the shared
// libraries' code and the fonts mapped from files, which stay once touched.
double anonMb() {
    return statusMb("RssAnon:");
}

// Bytes the allocator has handed out and not had back, in MB: what the heap holds, apart from what
// the allocator keeps for itself.
double heapMb() {
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The process's memory at one moment: resident, its anonymous part, and the heap in use.
struct Memory {
    double rss = rssMb();
    double anon = anonMb();
    double heap = heapMb();
    QByteArray text() const {
        return QStringLiteral("%1 MB (anon %2, heap %3)")
            .arg(rss, 0, 'f', 0)
            .arg(anon, 0, 'f', 0)
            .arg(heap, 0, 'f', 1)
            .toUtf8();
    }
};

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int seconds() {
    const int s = qEnvironmentVariableIntValue("BENCH_SECONDS");
    return s > 0 ? s : 10;
}

QJsonObject hook(const QString& session, const QString& event) {
    QJsonObject json{{"session_id", session},
                     {"hook_event_name", event},
                     {"cwd", QStringLiteral("/home/dev/project-") + session.right(2)},
                     {"transcript_path", QStringLiteral("/nonexistent/") + session + QStringLiteral(".jsonl")},
                     {"_wispdeck_host", QStringLiteral("com.mitchellh.ghostty")}};
    if (event == QLatin1String("UserPromptSubmit"))
        json.insert("prompt", QStringLiteral("Fix the flaky test in the parser and tidy up its fixtures"));
    return json;
}

QJsonObject toolHook(const QString& session, const QString& event, const QString& command) {
    QJsonObject json = hook(session, event);
    json.insert("tool_name", QStringLiteral("Bash"));
    json.insert("tool_input", QJsonObject{{"command", command}, {"description", QStringLiteral("Run the tests")}});
    json.insert("tool_use_id", QStringLiteral("toolu_") + session);
    return json;
}

QString sessionName(const QString& prefix, int i) {
    return prefix + QString::number(i).rightJustified(3, QLatin1Char('0'));
}

// The panel as the shell builds it: the window sized from the root's reports.
struct Panel {
    AgentStore store;
    FloatingPanel window;
    RootView* root;
    Panel() {
        PanelActions actions;
        actions.toggle = [this] { store.setCollapsed(!store.collapsed()); };
        root = new RootView(&store, actions, [this](QSizeF size) { window.resize(size.toSize()); });
        window.setContent(root);
        window.move(20, 0);
    }
    void working(int agents, const QString& prefix = QStringLiteral("work-")) {
        for (int i = 0; i < agents; ++i) {
            const QString s = sessionName(prefix, i);
            store.handleHook(hook(s, QStringLiteral("UserPromptSubmit")));
            store.handleHook(toolHook(s, QStringLiteral("PreToolUse"), QStringLiteral("ctest -R parser")));
        }
    }
    void idle(int agents) {
        for (int i = 0; i < agents; ++i) {
            const QString s = sessionName(QStringLiteral("idle-"), i);
            store.handleHook(hook(s, QStringLiteral("UserPromptSubmit")));
            store.handleHook(hook(s, QStringLiteral("Stop")));
        }
    }
    void permission(const QString& session, const QString& command) {
        store.handlePermission(toolHook(session, QStringLiteral("PermissionRequest"), command), nullptr);
    }
};

// Dismisses the agents and lets their rows go: the RSS then.
double dismissAll(Panel& panel, const QString& prefix, int count) {
    for (int i = 0; i < count; ++i)
        panel.store.dismiss(sessionName(prefix, i));
    runFor(3000);
    return rssMb();
}

// CPU per second of the process and its wake-ups over the sample.
void measureCpu(const char* name, Panel& panel) {
    // Let entering motions, celebrations and the resting fade run out first.
    runFor(7000);
    const quint64 ticks0 = AnimationClock::shared().ticks();
    const Sample a = sample();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds() * 1000);
    const Sample b = sample();
    const double secs = wall.nsecsElapsed() / 1e9;
    std::printf("%-10s cpu %6.2f %% of one core   wake-ups %7.1f /s (pooled threads %5.1f)   clock ticks %5.1f /s   "
                "window %dx%d%s\n",
                name, 100.0 * (b.cpuNs - a.cpuNs) / 1e9 / secs, (b.wakeups - a.wakeups) / secs,
                (b.pooledWakeups - a.pooledWakeups) / secs, double(AnimationClock::shared().ticks() - ticks0) / secs,
                panel.window.width(), panel.window.height(), panel.window.isVisible() ? "" : " (hidden)");
    std::fflush(stdout);
}

// The longest time the GUI thread went without serving its event loop while `work` is posted.
struct StallWatch : QObject {
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer timer;
    StallWatch() {
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [this] {
            longest = std::max(longest, since.nsecsElapsed());
            since.restart();
        });
        since.start();
        timer.start();
    }
};

void scenarioOpen(bool collapsed, bool hidden, const char* name) {
    Panel panel;
    panel.working(20);
    panel.permission(QStringLiteral("card-000"), QStringLiteral("rm -rf build && cmake -S . -B build"));
    panel.permission(QStringLiteral("card-001"), QStringLiteral("git push --force-with-lease"));
    panel.store.setCollapsed(collapsed);
    panel.window.show();
    if (hidden) {
        runFor(1000);
        panel.window.hide();
    }
    measureCpu(name, panel);
}

void scenarioIdle() {
    Panel panel;
    panel.idle(50);
    panel.window.show();
    measureCpu("idle", panel);
}

void scenarioCards() {
    Panel panel;
    panel.working(3);
    panel.window.show();
    runFor(1500);
    malloc_trim(0);
    const Memory before;
    if (qEnvironmentVariable("BENCH_EXIT") == QLatin1String("before"))
        std::_Exit(0);
    StallWatch watch;
    QElapsedTimer wall;
    wall.start();
    // The server hands each request to the GUI thread on its own.
    double inAt = 0;
    for (int i = 0; i < 200; ++i)
        QTimer::singleShot(0, &panel.store, [&panel, &inAt, &wall, i] {
            panel.permission(sessionName(QStringLiteral("perm-"), i),
                             QStringLiteral("npm run build -- --filter package-") + QString::number(i));
            if (i == 199) {
                inAt = wall.nsecsElapsed() / 1e9;
            }
        });
    watch.longest = 0;
    watch.since.restart();
    runFor(4000);
    const Memory shown;
    const qint64 stall = watch.longest;
    // Every card decided, then everything left to settle.
    while (!panel.store.requests().isEmpty())
        panel.store.decide(panel.store.requests().constFirst(), AgentStore::Decision::deny);
    dismissAll(panel, QStringLiteral("perm-"), 200);
    const Memory after;
    if (qEnvironmentVariable("BENCH_EXIT") == QLatin1String("gone"))
        std::_Exit(0);
    malloc_trim(0);
    std::printf("cards      200 arriving: longest GUI stall %.0f ms (%.1f s to take them all in)\n"
                "           RSS before %s; with the cards %s; all decided and their agents dismissed %s; after "
                "malloc_trim %s\n",
                stall / 1e6, inAt, before.text().constData(), shown.text().constData(), after.text().constData(),
                Memory().text().constData());
    std::fflush(stdout);
}

void scenarioEvents() {
    Panel panel;
    panel.window.show();
    runFor(500);
    const Memory before;
    if (qEnvironmentVariable("BENCH_EXIT") == QLatin1String("before"))
        std::_Exit(0);
    const QStringList events = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PreToolUse", "PostToolUse",
                                "Notification",     "PreToolUse", "PostToolUse", "Stop"};
    constexpr int total = 20000, agents = 70;
    StallWatch watch;
    QElapsedTimer wall;
    wall.start();
    int sent = 0;
    // In bursts of 50 between turns of the event loop, as a busy server hands them over.
    while (sent < total) {
        for (int k = 0; k < 50 && sent < total; ++k, ++sent) {
            const QString s = sessionName(QStringLiteral("ev-"), sent % agents);
            const QString event = events[(sent / agents) % events.size()];
            if (event.endsWith(QLatin1String("ToolUse")))
                panel.store.handleHook(toolHook(s, event, QStringLiteral("pytest -k case_") + QString::number(sent)));
            else if (event == QLatin1String("Notification")) {
                QJsonObject json = hook(s, event);
                json.insert("message", QStringLiteral("Claude needs your permission to use Bash"));
                panel.store.handleHook(json);
            } else {
                panel.store.handleHook(hook(s, event));
            }
        }
        QCoreApplication::processEvents();
    }
    const double took = wall.nsecsElapsed() / 1e9;
    runFor(3000);
    const Memory after;
    if (qEnvironmentVariable("BENCH_EXIT") == QLatin1String("after"))
        std::_Exit(0);
    dismissAll(panel, QStringLiteral("ev-"), agents);
    const Memory gone;
    malloc_trim(0);
    if (qEnvironmentVariable("BENCH_EXIT") == QLatin1String("gone"))
        std::_Exit(0);
    std::printf("events     20,000 over 70 agents in %.1f s (longest stall %.0f ms)\n"
                "           RSS before %s; after %s; agents dismissed %s; after malloc_trim %s\n",
                took, watch.longest / 1e6, before.text().constData(), after.text().constData(), gone.text().constData(),
                Memory().text().constData());
    std::fflush(stdout);
}

// What showing the panel costs: from show() to the first paint of its content, and the longest the GUI
// thread then went without serving its event loop (show() itself, the first paint, the first frames).
struct ShowCost {
    double firstPaintMs = -1;
    double longestMs = 0;
    QByteArray text() const {
        return QStringLiteral("first paint after %1 ms, longest frame or stall in its first 2 s %2 ms")
            .arg(firstPaintMs, 0, 'f', 1)
            .arg(longestMs, 0, 'f', 1)
            .toUtf8();
    }
};

struct FirstPaint : QObject {
    QElapsedTimer since;
    double ms = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && ms < 0)
            ms = since.nsecsElapsed() / 1e6;
        return false;
    }
};

ShowCost showPanel(Panel& panel) {
    FirstPaint paint;
    panel.root->installEventFilter(&paint);
    StallWatch watch;
    paint.since.start();
    panel.window.show();
    runFor(2000);
    panel.root->removeEventFilter(&paint);
    return {paint.ms, watch.longest / 1e6};
}

// The header's avatars alive, the leaving ones included.
int headerAvatars(Panel& panel) {
    return int(panel.root->header()->sparkStack()->findChildren<SparkView*>(Qt::FindDirectChildrenOnly).size());
}

void scenarioChurn() {
    Panel panel;
    constexpr int agents = 12, total = 20000;
    for (int i = 0; i < agents; ++i)
        panel.store.handleHook(hook(sessionName(QStringLiteral("churn-"), i), QStringLiteral("UserPromptSubmit")));
    panel.window.show();
    runFor(1500);
    panel.window.hide();
    runFor(500);
    // A show before the events: what any show costs.
    const ShowCost earlier = showPanel(panel);
    panel.window.hide();
    runFor(1000);
    const Memory before;
    std::printf("churn      12 agents, panel hidden: RSS before %s\n", before.text().constData());
    std::fflush(stdout);
    QRandomGenerator random(33);
    StallWatch watch;
    QElapsedTimer wall;
    wall.start();
    // One at a time, as the hook server hands them over; the event loop's deferred deletions with them.
    for (int sent = 1; sent <= total; ++sent) {
        const QString s = sessionName(QStringLiteral("churn-"), int(random.bounded(agents)));
        panel.store.handleHook(
            hook(s, random.bounded(2) ? QStringLiteral("UserPromptSubmit") : QStringLiteral("Stop")));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (sent == 3000 || sent == 9000 || sent == total) {
            std::printf("           after %5d events: RSS %s, header avatars alive %d\n", sent,
                        Memory().text().constData(), headerAvatars(panel));
            std::fflush(stdout);
        }
    }
    const double took = wall.nsecsElapsed() / 1e9;
    runFor(3000);
    const Memory after;
    const ShowCost first = showPanel(panel);
    panel.window.hide();
    runFor(1000);
    const ShowCost next = showPanel(panel);
    std::printf("           %.1f s (longest stall %.0f ms); 3 s later RSS %s (%+.1f MB)\n"
                "           a show before the events: %s\n"
                "           first show after them:    %s\n"
                "           the show after that:      %s\n",
                took, watch.longest / 1e6, after.text().constData(), after.rss - before.rss, earlier.text().constData(),
                first.text().constData(), next.text().constData());
    std::fflush(stdout);
}

// Time of one full repaint of the window, best of a few.
double repaintMs(QWidget& window) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        window.repaint();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// A post as the hook server hands it to the store: parsed from its bytes, its texts bounded on the
// server's thread (timed here apart from the GUI thread's share).
HookPayload served(const QJsonObject& json, double& serverMs) {
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QElapsedTimer t;
    t.start();
    HookPayload payload = HookPayload::from(QJsonDocument::fromJson(body).object());
    serverMs += t.nsecsElapsed() / 1e6;
    return payload;
}

// A Bash command on a card and a notification on a row, each `mb` megabytes long.
void longText(int mb) {
    Panel panel;
    panel.working(2);
    panel.window.show();
    runFor(1000);
    const double plain = repaintMs(panel.window);
    const qsizetype size = qsizetype(mb) << 20;
    QString huge;
    huge.reserve(size);
    while (huge.size() < size)
        huge += QStringLiteral("echo 'a long generated line of a build script' && ");
    double serverMs = 0;
    const HookPayload request =
        served(toolHook(QStringLiteral("long-000"), QStringLiteral("PermissionRequest"), huge), serverMs);
    QJsonObject note = hook(QStringLiteral("work-001"), QStringLiteral("Notification"));
    note.insert("message", huge);
    const HookPayload notice = served(note, serverMs);
    StallWatch watch;
    QElapsedTimer arrive;
    arrive.start();
    panel.store.handlePermission(request, nullptr);
    panel.store.handleHook(notice);
    QCoreApplication::processEvents();
    const double arrival = arrive.nsecsElapsed() / 1e6;
    runFor(1500);
    const double withText = repaintMs(panel.window);
    std::printf("longtext   %d MB field: arrival %.0f ms, longest stall %.0f ms, one repaint of the panel %.1f ms "
                "(%.1f ms without it); on the server's thread %.0f ms\n",
                mb, arrival, watch.longest / 1e6, withText, plain, serverMs);
    std::fflush(stdout);
}

void scenarioLongText() {
    longText(1);
    longText(7);
}
} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    FloatingPanel::prepareDisplay();
    QApplication app(argc, argv);
    IconSettings::setPersist(false);

    const std::vector<std::pair<QString, std::function<void()>>> scenarios = {
        {"working", [] { scenarioOpen(false, false, "working"); }},
        {"idle", scenarioIdle},
        {"collapsed", [] { scenarioOpen(true, false, "collapsed"); }},
        {"hidden", [] { scenarioOpen(false, true, "hidden"); }},
        {"cards", scenarioCards},
        {"events", scenarioEvents},
        {"churn", scenarioChurn},
        {"longtext", scenarioLongText},
    };
    QStringList wanted = app.arguments().mid(1);
    std::printf("platform %s, device-pixel ratio %.1f\n", qPrintable(QGuiApplication::platformName()),
                app.devicePixelRatio());
    for (const auto& [name, run] : scenarios)
        if (wanted.isEmpty() || wanted.contains(name))
            run();
    return 0;
}
