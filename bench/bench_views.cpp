// The panel's animation budget: 20 working avatars and two animated borders on screen, driven by
// the one AnimationClock in a real event loop, measured as process CPU per second of animation;
// and the clock's timer ticks while nothing moves (all avatars still, or the panel hidden), which
// must be zero. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "model/Palette.h"
#include "views/AnimatedBorder.h"
#include "views/AnimationClock.h"
#include "views/GlassBackground.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <memory>

namespace {
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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
        SparkView::Spec spec;
        spec.color = Palette::color(i);
        spec.status = status;
        spec.size = 30;
        spec.seed = SparkView::seedFor(QString::number(i));
        spec.iconKey = keys[i];
        avatar->set(spec);
        avatar->resize(30, 30);
    }
    return panel;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_Animating(benchmark::State& state) {
    auto panel = makePanel(AgentStatus::working);
    panel->show();
    runFor(200);
    const quint64 ticks0 = AnimationClock::shared().ticks();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double c0 = cpuSeconds();
        runFor(2000);
        cpu += cpuSeconds() - c0;
        wall += timer.nsecsElapsed() / 1e9;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["clock_ticks_per_s"] = double(AnimationClock::shared().ticks() - ticks0) / wall;
    panel->hide();
}
BENCHMARK(BM_Animating)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
