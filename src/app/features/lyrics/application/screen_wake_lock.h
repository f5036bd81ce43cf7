#pragma once

#include "core/state/provider.h"

#include <memory>

namespace velorune {

// Keeps the screen on while at least one holder asks for it. Each holder
// acquires and releases its own hold, so a page that goes away never wakes
// the screen lock of another page still shown.
class ScreenWakeLock {
public:
    virtual ~ScreenWakeLock() = default;
    void acquire();
    void release();
    int holders() const { return m_holders; }

protected:
    // The platform's lock: on when the first holder comes, off when the last goes.
    virtual void setEnabled(bool enabled) = 0;

private:
    int m_holders = 0;
};

// On Linux the desktop's screen saver is inhibited over the session bus
// (org.freedesktop.ScreenSaver); where there is none, nothing happens.
extern const Provider<std::shared_ptr<ScreenWakeLock>> screenWakeLockProvider;

} // namespace velorune
