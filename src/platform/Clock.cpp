/*
 * Reads the time through an atomically swapped pointer, or from the system clock while that is
 * null.
 */
#include "platform/Clock.h"

#include <chrono>

namespace {
SystemClock systemClock;
std::atomic<Clock*> installed{nullptr};
} // namespace

double SystemClock::nowSeconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock& Clock::current() {
    // Loaded once, so a concurrent reset cannot null the pointer between test and use.
    Clock* c = installed.load();
    return c ? *c : systemClock;
}

double Clock::now() {
    return current().nowSeconds();
}

void Clock::install(Clock* clock) {
    installed.store(clock);
}
