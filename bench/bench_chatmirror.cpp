// The chat mirror's cost. In memory: one read of a tree of about 2,000 elements. Over a real accessibility bus, the
// mirror running on its own thread as the app runs it, against Chromium showing chats of about 800, 5,000 and 7,000
// elements with an approval at the end: the bridge thread's CPU per second on a quiet page, the CPU to take in one
// change, the browser's CPU from our reads on a quiet page, and memory while the page keeps changing. Printed as a
// table after the benchmarks (skipped where no bus can start). The machine may be shared: figures are noisy.
#include "claudeapp/ChatMirror.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/MemoryAccessibility.h"
#include "platform/WindowServer.h"
#include "support/AtspiDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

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

// A chat of ?n= messages of ten elements each, its approval prompt the last item of the conversation, then the
// composer. Buttons drive it: "Grow" adds a message, "Churn" replaces 20 messages (200 elements) a second, the links
// reload it at another length. Shared with the bridge's bus test.
QByteArray chatPage() {
    QFile file(QStringLiteral(WISPDECK_FIXTURES "/claude-app/long-chat.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The accessibility thread's own CPU time, in seconds.
double bridgeCpu() {
    double cpu = 0;
    AccessibilityThread::run([&] { cpu = threadCpu(); });
    return cpu;
}

// CPU seconds of a process and its descendants (the browser's helpers), from /proc.
double treeCpu(qint64 root) {
    const double tick = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    QHash<qint64, qint64> parent;
    QHash<qint64, double> cpu;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 13)
            continue;
        parent.insert(pid, f[1].toLongLong());
        cpu.insert(pid, (f[11].toDouble() + f[12].toDouble()) / tick);
    }
    for (auto it = cpu.cbegin(); it != cpu.cend(); ++it) {
        for (qint64 at = it.key(); at > 1; at = parent.value(at)) {
            if (at == root) {
                total += it.value();
                break;
            }
        }
    }
    return total;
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

void spin(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

// Presses the page's control with that label, from the accessibility thread.
bool pressOnPage(const QString& label) {
    bool pressed = false;
    AccessibilityThread::run([&] {
        const auto app = ChatMirror::claudeElement();
        const auto area = app ? ChatMirror::chatWebArea(*app) : std::nullopt;
        if (!area)
            return;
        ChatMirror::walk({*area}, 100, [&](const AXElement& e) {
            if (ChatMirror::label(e) == label) {
                pressed = AX::perform(e, QStringLiteral("AXPress"));
                return ChatMirror::Visit::stop;
            }
            return ChatMirror::Visit::descend;
        });
    });
    return pressed;
}

struct Figures {
    int elements = 0;
    double quietPct = 0;
    double changeMs = 0;
    double changeLatency = 0;
    double browserPct = 0;
};

void busFigures() {
    AtspiDesktop desktop;
    MemoryApplications apps;
    QString why;
    if (!desktop.startBus(&why) || !desktop.openPage(chatPage(), QStringLiteral("/chat/") + kChat + "?n=80", &why)) {
        qWarning("no accessibility bus: %s", qPrintable(why));
        return;
    }
    apps.runningApps = {{desktop.browserPid(), ClaudeApp::bundleId, desktop.browserProgram()}};
    Applications::install(&apps);

    ChatMirror mirror;
    std::optional<ChatScreen> screen;
    QElapsedTimer sinceChange;
    double latency = -1;
    mirror.onUpdate = [&](const std::optional<ChatScreen>& s) {
        screen = s;
        if (latency < 0 && sinceChange.isValid())
            latency = sinceChange.elapsed() / 1000.0;
    };
    mirror.start();
    QList<Figures> table;
    const QList<std::pair<int, QString>> sizes = {{80, QString()}, {500, "?n=500"}, {700, "?n=700"}};
    for (const auto& [messages, link] : sizes) {
        if (!link.isEmpty()) {
            // A fresh browser per page, which the mirror finds as a new app.
            if (!desktop.restartBrowser(QStringLiteral("/chat/") + kChat + link)) {
                qWarning("could not open the page of %d messages", messages);
                break;
            }
            apps.runningApps = {{desktop.browserPid(), ClaudeApp::bundleId, desktop.browserProgram()}};
        }
        // Until the mirror shows this page with its approval.
        const QString wanted = QStringLiteral("Claude wants to use Bash %1").arg(messages);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 90000 && !(screen && screen->approval && screen->approval->prompt == wanted))
            spin(0.2);
        if (!(screen && screen->approval && screen->approval->prompt == wanted)) {
            qWarning("the mirror did not read the page of %d messages", messages);
            break;
        }
        spin(3);
        Figures f;
        f.elements = messages * 10 + 12;
        // A quiet page: nothing changes for 20 s.
        const double quiet = 20;
        const double b0 = bridgeCpu(), c0 = treeCpu(desktop.browserPid());
        spin(quiet);
        const double b1 = bridgeCpu(), c1 = treeCpu(desktop.browserPid());
        f.quietPct = (b1 - b0) / quiet * 100;
        // The browser's CPU without our reads, for as long.
        mirror.onUpdate = nullptr;
        const double d0 = treeCpu(desktop.browserPid());
        AccessibilityThread::run([] { QThread::sleep(10); });
        const double d1 = treeCpu(desktop.browserPid());
        f.browserPct = ((c1 - c0) / quiet - (d1 - d0) / 10) * 100;
        mirror.onUpdate = [&](const std::optional<ChatScreen>& s) {
            screen = s;
            if (latency < 0 && sinceChange.isValid())
                latency = sinceChange.elapsed() / 1000.0;
        };
        spin(2);
        // One change: a new message and the approval after it.
        const double g0 = bridgeCpu();
        latency = -1;
        sinceChange.start();
        pressOnPage(QStringLiteral("Grow"));
        const double pressCost = bridgeCpu() - g0;
        spin(3);
        const double g1 = bridgeCpu();
        f.changeMs = ((g1 - g0 - pressCost) - (b1 - b0) / quiet * 3) * 1000;
        f.changeLatency = latency;
        table << f;
    }
    // Memory while 200 elements are replaced a second.
    double rss0 = 0, rss1 = 0;
    const double churnSeconds = qEnvironmentVariableIntValue("WISPDECK_BENCH_CHURN_SECONDS") > 0
                                    ? qEnvironmentVariableIntValue("WISPDECK_BENCH_CHURN_SECONDS")
                                    : 120;
    if (!table.isEmpty() && pressOnPage(QStringLiteral("Churn"))) {
        spin(15);
        rss0 = rssMb();
        spin(churnSeconds - 15);
        rss1 = rssMb();
    }
    Applications::install(nullptr);

    std::printf("\nOver the bus (Chromium, one window; bridge thread CPU; shared machine, noisy):\n");
    std::printf("| elements | quiet page: Wispdeck CPU | one change: CPU | change seen after | Chromium CPU from "
                "our reads, quiet |\n|---|---|---|---|---|\n");
    for (const Figures& f : table)
        std::printf("| ~%d | %.3f %% of a core | %.1f ms | %.2f s | %.2f %% |\n", f.elements, f.quietPct, f.changeMs,
                    f.changeLatency, f.browserPct);
    std::printf("Memory while 200 elements change a second (page of 700 messages): %.1f MB after 15 s, %.1f MB after "
                "%.0f s\n",
                rss0, rss1, churnSeconds);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    busFigures();
    return 0;
}
