/*
 * Installs itself as the process's animation driver; run() moves the clock before advance(),
 * because the animations then read the new time through elapsed().
 */
#include "support/held_animations.h"

#include <QTest>

namespace velorune::testing {

HeldAnimations::HeldAnimations()
{
    install();
}

HeldAnimations::~HeldAnimations()
{
    uninstall();
}

void HeldAnimations::run(qint64 ms)
{
    m_clock += ms;
    QAnimationDriver::advance();
}

bool HeldAnimations::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            run(100);
            return done();
        },
        timeoutMs);
}

} // namespace velorune::testing
