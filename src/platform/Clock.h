#pragma once

#include <atomic>

// The one source of "now" for everything that ages, expires, samples or formats an age.
// Seconds since 1970. Tests install a TestClock and advance it instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double nowSeconds() const = 0;

    // The clock in force; the system clock unless a test installed another.
    static double now();
    static Clock& current();
    // Installs `clock` (not owned) until reset with nullptr.
    static void install(Clock* clock);
};

class SystemClock final : public Clock {
public:
    double nowSeconds() const override;
};

class TestClock final : public Clock {
public:
    explicit TestClock(double start = 1'800'000'000.0) : t_(start) {}
    double nowSeconds() const override { return t_.load(); }
    void set(double t) { t_.store(t); }
    void advance(double seconds) { t_.store(t_.load() + seconds); }

private:
    std::atomic<double> t_;
};

// Installs a TestClock for the lifetime of a scope.
class ScopedTestClock {
public:
    explicit ScopedTestClock(double start = 1'800'000'000.0) : clock(start) { Clock::install(&clock); }
    ~ScopedTestClock() { Clock::install(nullptr); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    TestClock clock;
};
