#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QTest>

// First thing in a child test meant for a desktop with an accessibility bus:
// skips elsewhere, else waits until Qt's bridge has found the bus and turned
// accessibility on (controls are read for a screen reader only from then).
#define VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE()                                                                        \
    do {                                                                                                               \
        if (QGuiApplication::platformName() != QLatin1String("xcb"))                                                   \
            QSKIP("needs a desktop with an accessibility bus");                                                        \
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);                                                      \
    } while (false)
