// One chat-mirror poll over a tree of about 2,000 elements: in memory, and over a real accessibility bus against
// Chromium showing a page of that size (skipped where no bus can start). The "cpu_ms_per_poll" counter is this
// process's CPU time per poll, which at one poll a second is its CPU per second of polling.
#include "claudeapp/ChatMirror.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/MemoryAccessibility.h"
#include "platform/WindowServer.h"
#include "support/AtspiDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <ctime>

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

QByteArray page(int messages) {
    QByteArray html = "<!doctype html><html><head><meta charset='utf-8'><title>Chat - Claude</title></head><body>";
    for (int i = 0; i < messages; ++i) {
        html += "<div><p>Some text</p><p>Some text</p><p>Some text</p><p>Some text</p><div>"
                "<button>Copy</button><button>Ran tests</button>"
                "<button>Show message actions for You said: hello</button></div><span role='img' "
                "aria-label='x'></span></div>";
    }
    html += "<button>Model: Opus 4.1 High</button>"
            "<button aria-haspopup='menu'>Usage: 30% of 5-hour limit · Resets 3:15 PM</button></body></html>";
    return html;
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

void BM_PollOverTheBus(benchmark::State& state) {
    static AtspiDesktop desktop;
    static MemoryApplications apps;
    static bool ready = [] {
        QString why;
        if (!desktop.startBus(&why) || !desktop.openPage(page(195), QStringLiteral("/chat/") + kChat, &why)) {
            qWarning("no accessibility bus: %s", qPrintable(why));
            return false;
        }
        apps.runningApps = {{desktop.browserPid(), ClaudeApp::bundleId, desktop.browserProgram()}};
        Applications::install(&apps);
        // Until the page is up.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            QCoreApplication::processEvents();
            const auto app = ChatMirror::claudeElement();
            if (app && ChatMirror::read(*app))
                return true;
            QThread::msleep(200);
        }
        return false;
    }();
    if (!ready) {
        state.SkipWithError("no accessibility bus or browser");
        return;
    }
    ChatMirror mirror;
    measure(state, mirror);
}
BENCHMARK(BM_PollOverTheBus)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
