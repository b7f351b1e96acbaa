// The chat mirror's cost. In memory: one read of a tree of about 2,000 elements. Over a real accessibility bus, the
// mirror running on its own thread as the app runs it, against Chromium showing chats of about 800, 5,000 and 10,000
// elements with an approval at the end, their messages in <article>s and, at 5,000 and 10,000, in plain containers
// (WISPDECK_BENCH_PAGES: "500" for 500 messages in articles, "plain:440" for 440 in plain containers): the bridge
// thread's CPU per second on a quiet page, the CPU to take in one change, the browser's CPU from our reads on a
// quiet page, and memory while the page keeps changing. Printed as a table after the benchmarks (skipped where no
// bus can start). The machine may be shared: figures are noisy.
#include "claudeapp/ChatMirror.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/MemoryAccessibility.h"
#include "platform/WindowServer.h"
#include "support/AtspiDesktop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace {
const QString kChat = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void measure(benchmark::State& state, ChatMirror& mirror) {
    const double cpu0 = cpuSeconds();
    for (auto _ : state)
        mirror.poll();
    state.counters["cpu_ms_per_poll"] = (cpuSeconds() - cpu0) * 1000.0 / double(state.iterations());
}

// A chat page of `messages` message groups, ten elements each, plus the page's buttons: ~2,000 elements at 195.
std::shared_ptr<MemoryAXNode> memoryWindow(int messages) {
    auto window = MemoryAXNode::make(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
    auto area = window->add(QStringLiteral("AXWebArea"), QStringLiteral("Chat - Claude"));
    area->set(QStringLiteral("AXURL"), QUrl("https://claude.ai/chat/" + kChat));
    for (int i = 0; i < messages; ++i) {
        auto group = area->add(QStringLiteral("AXGroup"));
        for (int j = 0; j < 4; ++j)
            group->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), QStringLiteral("Some text"));
        auto row = group->add(QStringLiteral("AXGroup"));
        row->add(QStringLiteral("AXButton"), QStringLiteral("Copy"));
        row->add(QStringLiteral("AXButton"), QStringLiteral("Ran tests"));
        row->add(QStringLiteral("AXButton"), QStringLiteral("Show message actions for You said: hello"));
        group->add(QStringLiteral("AXImage"), QString());
    }
    area->add(QStringLiteral("AXButton"), QStringLiteral("Model: Opus 4.1 High"));
    area->add(QStringLiteral("AXPopUpButton"), QStringLiteral("Usage: 30% of 5-hour limit · Resets 3:15 PM"));
    return window;
}

void BM_PollInMemory(benchmark::State& state) {
    MemoryAccessibility ax;
    MemoryApplications apps;
    MemoryWindowServer windows;
    Accessibility::install(&ax);
    Applications::install(&apps);
    WindowServer::install(&windows);
    auto app = ax.addApplication(4242);
    app->add(memoryWindow(195));
    apps.runningApps = {{4242, ClaudeApp::bundleId, {}}};
    ChatMirror mirror;
    measure(state, mirror);
    Accessibility::install(nullptr);
    Applications::install(nullptr);
    WindowServer::install(nullptr);
}
BENCHMARK(BM_PollInMemory)->Unit(benchmark::kMillisecond);

void BM_PollWithoutTheApp(benchmark::State& state) {
    MemoryApplications apps;
    Applications::install(&apps);
    ChatMirror mirror;
    measure(state, mirror);
    Applications::install(nullptr);
}
BENCHMARK(BM_PollWithoutTheApp)->Unit(benchmark::kMicrosecond);

// ---- Over the bus ----

// A chat of ?n= messages, its approval prompt the last item of the conversation, then the composer: messages in
// <article>s of ten elements, or (?shape=plain) in plain containers of eleven or twelve elements, whose changes
// Chromium does not report. The page takes its changes from the served side (AtspiDesktop::send): a message appended,
// the approval removed or shown, a number of messages replaced every second. Shared with the bridge's bus test.
QByteArray chatPage() {
    QFile file(QStringLiteral(WISPDECK_FIXTURES "/claude-app/long-chat.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU seconds of a task directory (/proc/<pid>/task/<tid>), from the scheduler's own figure (ns, per thread).
double taskCpu(const QString& task) {
    QFile file(task + QStringLiteral("/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1e9;
}

// CPU seconds of all threads of a process.
double processCpu(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double total = 0;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += taskCpu(tasks + '/' + tid);
    return total;
}

// CPU seconds of a process and its descendants (the browser's helper processes).
double treeCpu(qint64 root) {
    QHash<qint64, qint64> parent;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        parent.insert(pid, line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong());
    }
    double total = 0;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        for (qint64 at = it.key(), steps = 0; at > 1 && steps < 64; at = parent.value(at), ++steps) {
            if (at == root) {
                total += processCpu(it.key());
                break;
            }
        }
    }
    return total;
}

qint64 bridgeTid() {
    qint64 tid = 0;
    AccessibilityThread::run([&] { tid = qint64(gettid()); });
    return tid;
}

double rssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The objects libatspi holds for the app read.
int atspiObjects() {
    return AtspiAccessibility::shared().heldObjects();
}

// Runs this thread's events for `ms` without spinning.
void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        wait(20);
    }
    return true;
}

double median(QList<double> values) {
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Cpu {
    double bridge = 0, process = 0, browser = 0, wall = 0;
};

// The mirror as the app runs it, on the accessibility thread, delivering to this thread.
struct Bench {
    AtspiDesktop desktop;
    MemoryApplications apps;
    std::unique_ptr<ChatMirror> mirror;
    std::optional<ChatScreen> screen;
    QElapsedTimer sinceDelivery;
    int deliveries = 0;
    qint64 tid = 0;

    QString task() const { return QStringLiteral("/proc/self/task/%1").arg(tid); }
    // The figures now; the browser's, which cost a look through /proc, are read outside the window measured.
    Cpu now(bool ending) {
        Cpu c;
        if (!ending)
            c.browser = treeCpu(desktop.browserPid());
        c.wall = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        c.bridge = taskCpu(task());
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        c.process = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        if (ending)
            c.browser = treeCpu(desktop.browserPid());
        return c;
    }
    static Cpu since(const Cpu& a, const Cpu& b) {
        return {b.bridge - a.bridge, b.process - a.process, b.browser - a.browser, b.wall - a.wall};
    }

    void startMirror() {
        screen.reset();
        mirror = std::make_unique<ChatMirror>();
        mirror->onUpdate = [this](const std::optional<ChatScreen>& s) {
            screen = s;
            ++deliveries;
            sinceDelivery.restart();
        };
        mirror->start();
        tid = bridgeTid();
    }
    void stopMirror() {
        mirror.reset();
        // The core ends on the accessibility thread after any read in progress.
        AccessibilityThread::run([] {});
    }
    int done() const { return desktop.report().queryItemValue(QStringLiteral("done")).toInt(); }
    int elements() const { return desktop.report().queryItemValue(QStringLiteral("elements")).toInt(); }
    // Sends a page command and waits until the page has carried it out.
    bool command(const QByteArray& what) {
        const int before = done();
        desktop.send(what);
        return waitUntil([&] { return done() > before; }, 10000);
    }
    // Waits for the mirror to show a screen that `wanted` accepts, then `settle` ms more for any read that the
    // change's later events cause.
    bool seen(const std::function<bool(const ChatScreen&)>& wanted, int ms, int settle) {
        if (!waitUntil([&] { return screen && wanted(*screen); }, ms))
            return false;
        wait(settle);
        return true;
    }
    // Waits until the mirror has delivered nothing for `ms`.
    void quietFor(int ms) {
        sinceDelivery.restart();
        while (sinceDelivery.elapsed() < ms)
            wait(100);
    }
};

// One page of the run: "500" is 500 messages in <article>s, "plain:440" 440 messages in plain containers.
struct BenchPage {
    int messages = 0;
    bool plain = false;
    QString path(const QString& chat) const {
        return chat + QStringLiteral("?n=%1").arg(messages) + (plain ? QStringLiteral("&shape=plain") : QString());
    }
    static BenchPage parse(const QString& text) {
        const bool plain = text.startsWith(QLatin1String("plain:"));
        return {(plain ? text.mid(6) : text).toInt(), plain};
    }
};

struct PageFigures {
    BenchPage page;
    int messages = 0, elements = 0;
    Cpu quiet, baseline;
    double messageMs = -1, approvalMs = -1, messageSeen = -1, approvalSeen = -1;
    int changes = 0;
};

bool hasPrompt(const ChatScreen& s, int number) {
    return s.approval && s.approval->prompt == QStringLiteral("Claude wants to use Bash %1").arg(number);
}

void busFigures() {
    auto bench = std::make_unique<Bench>();
    Bench& b = *bench;
    QString why;
    const QString chat = QStringLiteral("/chat/") + kChat;
    QList<BenchPage> pages;
    for (const QString& entry :
         qEnvironmentVariable("WISPDECK_BENCH_PAGES", "80 500 1000 plain:440 plain:880").split(' ', Qt::SkipEmptyParts))
        pages << BenchPage::parse(entry);
    if (pages.isEmpty())
        return;
    if (!b.desktop.startBus(&why) || !b.desktop.openPage(chatPage(), pages.first().path(chat), &why)) {
        qWarning("no accessibility bus: %s", qPrintable(why));
        return;
    }
    Applications::install(&b.apps);
    const int window = qEnvironmentVariableIntValue("WISPDECK_BENCH_WINDOW") > 0
                           ? qEnvironmentVariableIntValue("WISPDECK_BENCH_WINDOW")
                           : 30;
    const int churnSeconds = qEnvironmentVariableIntValue("WISPDECK_BENCH_CHURN_SECONDS") > 0
                                 ? qEnvironmentVariableIntValue("WISPDECK_BENCH_CHURN_SECONDS")
                                 : 120;
    const int repeats = 5;

    QList<PageFigures> table;
    for (const BenchPage& page : pages) {
        const int messages = page.messages;
        const char* shape = page.plain ? "plain containers" : "articles";
        PageFigures f;
        f.page = page;
        f.messages = messages;
        const auto shown = [&](const ChatScreen& s) { return hasPrompt(s, messages); };
        // A browser that started on a busy machine may not have switched its accessibility on: started again.
        bool read = false;
        for (int attempt = 0; attempt < 3 && !read; ++attempt) {
            if ((&page != &pages.first() || attempt > 0) && !b.desktop.restartBrowser(page.path(chat)))
                break;
            b.apps.runningApps = {b.desktop.asClaudeApp()};
            if (!waitUntil([&] { return b.elements() > 0; }, 60000))
                continue;
            f.elements = b.elements();
            std::fprintf(stderr, "page of %d messages in %s, %d elements\n", messages, shape, f.elements);
            wait(5000);
            b.startMirror();
            read = b.seen(shown, 45000, 3000);
            if (read)
                break;
            std::optional<ChatScreen> fresh;
            bool found = false, faulted = false;
            qsizetype windows = 0;
            AccessibilityThread::run([&] {
                AX::clearFault();
                const auto app = ChatMirror::claudeElement();
                found = app.has_value();
                windows = app ? AX::elements(*app, QStringLiteral("AXWindows")).size() : 0;
                fresh = app ? ChatMirror::read(*app) : std::nullopt;
                faulted = AX::faulted();
            });
            const auto prompt = [](const std::optional<ChatScreen>& s) {
                return s ? (s->approval ? s->approval->prompt : QStringLiteral("no approval"))
                         : QStringLiteral("nothing");
            };
            qWarning("the mirror did not read the page of %d messages: it shows %s, a fresh read %s (app %s, %d "
                     "windows%s)",
                     messages, qPrintable(prompt(b.screen)), qPrintable(prompt(fresh)), found ? "found" : "not found",
                     int(windows), faulted ? ", a fault" : "");
            b.stopMirror();
        }
        if (!read)
            break;
        std::fprintf(stderr, "  read by the mirror\n");
        b.quietFor(2000);
        Cpu c0 = b.now(false);
        wait(window * 1000);
        f.quiet = Bench::since(c0, b.now(true));
        // The browser's own CPU on the same page with nothing reading it.
        b.stopMirror();
        wait(2000);
        c0 = b.now(false);
        wait(window * 1000);
        f.baseline = Bench::since(c0, b.now(true));
        b.startMirror();
        if (!b.seen(shown, 90000, 2000)) {
            qWarning("the mirror did not read the page of %d messages again", messages);
            break;
        }
        // One change at a time: all the bridge thread's CPU from the command to 2 s after the screen showed it, the
        // one-second check of the list included (an upper bound: the slow check falls in some windows).
        QList<double> messageMs, approvalMs, messageSeen, approvalSeen;
        int number = messages;
        const auto change = [&](const QByteArray& what, const std::function<bool(const ChatScreen&)>& wanted,
                                QList<double>* ms, QList<double>* seen) {
            b.quietFor(1500);
            const Cpu a = b.now(false);
            QElapsedTimer t;
            t.start();
            if (!b.command(what))
                return false;
            const bool ok = b.seen(wanted, 10000, 0);
            const double took = t.elapsed() / 1000.0;
            wait(2000);
            const Cpu d = Bench::since(a, b.now(true));
            std::fprintf(stderr, "  %s: %s after %.2f s, %.1f ms of the bridge thread (last message %s, prompt %s)\n",
                         what.constData(), ok ? "seen" : "NOT seen", took, d.bridge * 1000,
                         qPrintable(b.screen ? b.screen->lastUserMessage.value_or("-") : "no screen"),
                         qPrintable(b.screen && b.screen->approval ? b.screen->approval->prompt : "-"));
            if (!ok)
                return false;
            if (ms)
                *ms << d.bridge * 1000;
            if (seen)
                *seen << took;
            ++f.changes;
            return true;
        };
        for (int i = 0; i < repeats; ++i) {
            const QString hello = QStringLiteral("hello %1").arg(number++);
            change(
                "message", [&](const ChatScreen& s) { return s.lastUserMessage == hello; }, &messageMs, &messageSeen);
        }
        for (int i = 0; i < repeats; ++i) {
            change(
                "approval off", [](const ChatScreen& s) { return !s.approval; }, nullptr, nullptr);
            change(
                "approval on", [&](const ChatScreen& s) { return hasPrompt(s, number); }, &approvalMs, &approvalSeen);
        }
        f.messageMs = median(messageMs);
        f.approvalMs = median(approvalMs);
        f.messageSeen = median(messageSeen);
        f.approvalSeen = median(approvalSeen);
        table << f;
        if (&page != &pages.last())
            b.stopMirror();
    }

    // Memory while the last page keeps changing: 20 messages (200 elements) replaced a second.
    QList<std::tuple<double, double, int>> samples;
    Cpu churn;
    if (table.size() == pages.size() && b.command("churn 20")) {
        const Cpu c0 = b.now(false);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i <= churnSeconds / 10; ++i) {
            waitUntil([&] { return t.elapsed() >= i * 10000; }, 20000);
            samples << std::make_tuple(t.elapsed() / 1000.0, rssMb(), atspiObjects());
        }
        churn = Bench::since(c0, b.now(true));
        b.command("churn 0");
    }
    b.stopMirror();
    Applications::install(nullptr);

    std::printf("\nOver the bus: Chromium, one window; the mirror on its own thread as the app runs it. CPU from the "
                "scheduler's per-thread figures; %d s windows; medians of %d changes. Shared machine: noisy.\n",
                window, repeats);
    std::printf("| page (DOM elements) | quiet: bridge thread | quiet: whole process | new message: CPU, seen "
                "after | approval appears: CPU, seen after | Chromium CPU, quiet, with reads / without |\n"
                "|---|---|---|---|---|---|\n");
    for (const PageFigures& f : table) {
        std::printf("| %d messages in %s (%d) | %.3f %% | %.3f %% | %.1f ms, %.2f s | %.1f ms, %.2f s | %.2f %% / %.2f "
                    "%% (+%.2f) |\n",
                    f.messages, f.page.plain ? "plain containers" : "articles", f.elements,
                    f.quiet.bridge / f.quiet.wall * 100, f.quiet.process / f.quiet.wall * 100, f.messageMs,
                    f.messageSeen, f.approvalMs, f.approvalSeen, f.quiet.browser / f.quiet.wall * 100,
                    f.baseline.browser / f.baseline.wall * 100,
                    (f.quiet.browser / f.quiet.wall - f.baseline.browser / f.baseline.wall) * 100);
    }
    if (!samples.isEmpty()) {
        std::printf(
            "\nWhile 200 elements are replaced a second (page of %d messages in %s, %d s): bridge thread %.1f %%, "
            "whole process %.1f %%, Chromium %.1f %%\n| s | RSS MB | libatspi objects |\n|---|---|---|\n",
            pages.last().messages, pages.last().plain ? "plain containers" : "articles", churnSeconds,
            churn.bridge / churn.wall * 100, churn.process / churn.wall * 100, churn.browser / churn.wall * 100);
        for (const auto& [at, rss, objects] : samples)
            std::printf("| %.0f | %.1f | %d |\n", at, rss, objects);
    }
}
} // namespace

int main(int argc, char** argv) {
    AccessibilityThread::prepareProcess();
    QCoreApplication app(argc, argv);
    AccessibilityThread::restoreEnvironment();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    busFigures();
    return 0;
}
