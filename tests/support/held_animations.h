#pragma once

// Holds every animation of the process (Qt Quick transitions included) on a
// clock the test moves, for as long as it lives: a popup then stays in its
// enter or exit transition until the test lets the clock run.

#include <QAbstractAnimation>

namespace velorune::testing {

class HeldAnimations final : public QAnimationDriver {
public:
    HeldAnimations();
    ~HeldAnimations() override;

    // Moves the clock by `ms` and runs the animations to that moment.
    void run(qint64 ms);
    qint64 elapsed() const override { return m_clock; }

private:
    qint64 m_clock = 0;
};

} // namespace velorune::testing
