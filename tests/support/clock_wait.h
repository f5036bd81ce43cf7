#pragma once

// Waits bounded by the clock. Qt 6.4's QTRY_* counts its 50 ms pauses, not
// the time: when each try is slow (a process run, a bus call, a busy
// machine rendering a page), a 30 s time-out runs for many minutes and a
// failure shows as CTest's time-out without its message. These give up by
// the clock and then report as QVERIFY2 and QCOMPARE do.

#include <QTest>

#define VELORUNE_WAIT_VERIFY2(expr, message, timeout)                                  \
    do {                                                                                \
        const bool velorune_reached = QTest::qWaitFor([&] { return bool(expr); }, timeout); \
        QVERIFY2(velorune_reached, message);                                           \
    } while (false)

#define VELORUNE_WAIT_VERIFY(expr, timeout) VELORUNE_WAIT_VERIFY2(expr, #expr, timeout)

#define VELORUNE_WAIT_COMPARE(actual, expected, timeout)                               \
    do {                                                                                \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, timeout);         \
        QCOMPARE(actual, expected);                                                     \
    } while (false)
