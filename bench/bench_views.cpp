// The panel's animation budget: 20 working avatars and two animated borders on screen, driven by
// the one AnimationClock in a real event loop, measured as process CPU per second of animation
// (split into the GUI thread, Qt's other threads and kernel time, since a loaded machine makes wall
// clock figures noisy); the same frames driven by hand on a test clock, as CPU per frame, which
// under `valgrind --tool=callgrind --instr-atstart=no` counts instructions for exactly two
// seconds of animation; and the clock's timer ticks while nothing moves (all avatars still, or the
// panel hidden), which must be zero. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise (QT_QPA_PLATFORM=xcb under Xvfb adds the real backing store's flushes).

#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "views/kit/AnimatedBorder.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/GlassBackground.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <memory>

#include <sys/resource.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {
double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The process's CPU time so far: all of it, the calling (GUI) thread's, and the kernel's share.
struct Cpu {
    double total = 0, gui = 0, kernel = 0;
    static Cpu now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
        return {seconds(CLOCK_PROCESS_CPUTIME_ID), seconds(CLOCK_THREAD_CPUTIME_ID), secs(usage.ru_stime)};
    }
    Cpu operator-(const Cpu& o) const { return {total - o.total, gui - o.gui, kernel - o.kernel}; }
    Cpu& operator+=(const Cpu& o) {
        total += o.total, gui += o.gui, kernel += o.kernel;
        return *this;
    }
};

const QStringList keys = {"crab",  "robot", "ghost", "octopus", "cat",    "rocket", "owl",  "frog",  "slime", "bee",
                          "jelly", "spark", "star",  "orb",     "planet", "atom",   "crab", "robot", "spark", "orb"};

// A panel-like window: two cards with borders and 20 rows with avatars.
std::unique_ptr<QWidget> makePanel(AgentStatus status) {
    auto panel = std::make_unique<QWidget>();
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->resize(380, 20 * 44 + 2 * 120 + 40);
    for (int c = 0; c < 2; ++c) {
        auto* card = new QWidget(panel.get());
        card->setGeometry(16, 16 + c * 120, 348, 100);
        new GlassBackground(card, 18);
        if (status != AgentStatus::ended)
            new AnimatedBorder(card, Palette::attention(), 18);
    }
    for (int i = 0; i < 20; ++i) {
        auto* avatar = new SparkView(panel.get());
        avatar->move(30, 260 + i * 44);
        SparkView::Look look;
        look.color = Palette::color(i);
        look.status = status;
        look.size = 30;
        look.seed = SparkView::seedFor(QString::number(i));
        look.iconKey = keys[i];
        avatar->set(look);
        avatar->resize(30, 30);
    }
    return panel;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paint events of a window and its children, and the pixels they were asked to paint.
struct PaintSpy : QObject {
    explicit PaintSpy(QWidget* window) {
        window->installEventFilter(this);
        for (QWidget* w : window->findChildren<QWidget*>())
            w->installEventFilter(this);
    }
    qint64 events = 0, pixels = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++events;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

void BM_Animating(benchmark::State& state) {
    auto panel = makePanel(AgentStatus::working);
    panel->show();
    runFor(200);
    const quint64 ticks0 = AnimationClock::shared().ticks();
    Cpu cpu;
    double wall = 0;
    PaintSpy spy(panel.get());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const Cpu c0 = Cpu::now();
        runFor(2000);
        cpu += Cpu::now() - c0;
        wall += timer.nsecsElapsed() / 1e9;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu.total / wall;
    state.counters["gui_thread_percent"] = 100.0 * cpu.gui / wall;
    state.counters["other_threads_percent"] = 100.0 * (cpu.total - cpu.gui) / wall;
    state.counters["paints_per_s"] = spy.events / wall;
    state.counters["kernel_percent"] = 100.0 * cpu.kernel / wall;
    state.counters["clock_ticks_per_s"] = double(AnimationClock::shared().ticks() - ticks0) / wall;
    panel->hide();
}
BENCHMARK(BM_Animating)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frames(benchmark::State& state) {
    // Two seconds of animation at the clock's 24 frames a second, each frame ticked and painted.
    ScopedTestClock clock;
    auto panel = makePanel(AgentStatus::working);
    panel->show();
    runFor(300);
    constexpr int frames = 48;
    Cpu cpu;
    PaintSpy spy(panel.get());
    for (auto _ : state) {
        const Cpu c0 = Cpu::now();
        CALLGRIND_START_INSTRUMENTATION;
        for (int i = 0; i < frames; ++i) {
            clock.clock.advance(1.0 / 24);
            AnimationClock::shared().tick();
            QCoreApplication::processEvents();
            // Paint now: platforms differ in how long they hold an update request back.
            QEvent paint(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(panel.get(), &paint);
        }
        CALLGRIND_STOP_INSTRUMENTATION;
        cpu += Cpu::now() - c0;
    }
    const double n = double(state.iterations()) * frames;
    state.counters["paints_per_frame"] = spy.events / n;
    state.counters["pixels_per_frame"] = spy.pixels / n;
    state.counters["cpu_us_per_frame"] = 1e6 * cpu.total / n;
    state.counters["gui_us_per_frame"] = 1e6 * cpu.gui / n;
    // At 24 frames a second: CPU % of one core spent on frames alone.
    state.counters["percent_at_24fps"] = 100.0 * 24 * cpu.total / n;
    panel->hide();
}
BENCHMARK(BM_Frames)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_Still(benchmark::State& state) {
    // range 0: ended avatars on show; 1: working ones on a hidden panel.
    auto panel = makePanel(state.range(0) == 0 ? AgentStatus::ended : AgentStatus::working);
    if (state.range(0) == 0)
        panel->show();
    runFor(300);
    const quint64 ticks0 = AnimationClock::shared().ticks();
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        runFor(1000);
        wall += timer.nsecsElapsed() / 1e9;
    }
    state.counters["clock_ticks"] = double(AnimationClock::shared().ticks() - ticks0);
    state.counters["ticking"] = AnimationClock::shared().isTicking() ? 1 : 0;
}
BENCHMARK(BM_Still)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    IconSettings::setPersist(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
