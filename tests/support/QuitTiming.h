#pragma once

// For a test that quits in a process of its own (quit ends the accessibility thread for good).

#include "platform/AccessibilityThread.h"

#include <QElapsedTimer>

#include <cstdio>

// Stops the accessibility thread as the app's quit does, and prints for the test that started this process whether
// it ended within the quit's wait and, waiting on up to 30 s for the record, how long it took to end:
// "stopped=1 ms=12 ended=1 after=12".
inline void stopAndTell() {
    QElapsedTimer t;
    t.start();
    const bool stopped = AccessibilityThread::stop(AccessibilityThread::quitWaitMs);
    const qint64 within = t.elapsed();
    const bool ended = stopped || AccessibilityThread::stop(30000);
    std::printf("stopped=%d ms=%lld ended=%d after=%lld\n", stopped ? 1 : 0, static_cast<long long>(within),
                ended ? 1 : 0, static_cast<long long>(t.elapsed()));
    std::fflush(stdout);
}
