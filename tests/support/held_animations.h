#pragma once

// Holds every animation of the process (Qt Quick transitions included) on a
// clock the test moves, for as long as it lives: a popup then stays in its
// enter or exit transition until the test lets the clock run.

#include <QAbstractAnimation>

#include <functional>

namespace velorune::testing {

class HeldAnimations final : public QAnimationDriver {
public:
    HeldAnimations();
    ~HeldAnimations() override;

    // Moves the clock by `ms` and runs the animations to that moment.
    void run(qint64 ms);
    // Moves the clock in steps, the event loop turning between them, until
    // `done` holds or `timeoutMs` of real time pass: an animation a click
    // started joins the clock only once the event loop has started it.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    qint64 elapsed() const override { return m_clock; }

private:
    qint64 m_clock = 0;
};

} // namespace velorune::testing
