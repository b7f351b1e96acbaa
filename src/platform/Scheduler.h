#pragma once

#include <QList>

#include <functional>

class TestClock;

// Delayed steps and blocking pauses on the calling thread. The real one uses QTimer
// and a thread sleep; the manual one lets a test run a whole chain of delayed steps at once on its test
// clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `fn` `seconds` from now on the calling thread when it runs an event loop (a worker queue), else on
    // the main thread.
    virtual void after(double seconds, std::function<void()> fn) = 0;
    // Blocks the calling thread for `seconds`.
    virtual void sleep(double seconds) = 0;

    // The scheduler in force: the installed one, else the real one.
    static Scheduler& current();
    // Installs `scheduler` (not owned) until reset with nullptr.
    static void install(Scheduler* scheduler);
};

class QtScheduler final : public Scheduler {
public:
    void after(double seconds, std::function<void()> fn) override;
    void sleep(double seconds) override;
};

// Steps wait in a list until the test runs them; running a step first moves the test clock to its time,
// and a sleep moves the clock on. Main thread only.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(TestClock& clock) : clock_(clock) {}

    void after(double seconds, std::function<void()> fn) override;
    void sleep(double seconds) override;

    // Runs the earliest waiting step; false when none waits.
    bool runNext();
    // Runs steps in time order until none waits (or `limit` steps ran, against endless chains).
    void runAll(int limit = 100000);
    // Runs the steps due up to `seconds` from now, then sets the clock there.
    void runFor(double seconds);
    int waiting() const { return int(steps_.size()); }

private:
    struct Step {
        double at;
        long long order;
        std::function<void()> fn;
    };
    TestClock& clock_;
    QList<Step> steps_;
    long long next_ = 0;
};
