#include "support/held_animations.h"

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

} // namespace velorune::testing
