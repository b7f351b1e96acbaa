#pragma once

#include <QDeadlineTimer>
#include <QTest>

// Runs events until `test` holds or `ms` have passed on the clock, testing every 50 ms. QTRY_* counts its steps
// rather than the time, so a test that itself takes a while (a read over the bus) stretches its wait many times
// over and a failure runs into the test's own timeout instead of being reported.
template <typename Test> bool eventually(int ms, Test test) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (test())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
}
