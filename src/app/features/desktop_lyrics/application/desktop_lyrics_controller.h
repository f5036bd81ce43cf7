#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <memory>

namespace velorune {

struct DesktopLyricsState {
    bool enabled = false;

    bool operator==(const DesktopLyricsState&) const = default;
};

// Turns the desktop lyrics overlay on and off. Until the overlay is built
// only the flag changes.
class DesktopLyricsController : public Notifier<DesktopLyricsState> {
public:
    DesktopLyricsState build() override { return {}; }

    virtual QCoro::Task<void> enable();
    virtual QCoro::Task<void> disable();
};

extern const NotifierProvider<DesktopLyricsController> desktopLyricsControllerProvider;

// The overlay window's client. Until the overlay is built it answers every
// call with an empty status.
class DesktopLyricsOverlay {
public:
    virtual ~DesktopLyricsOverlay() = default;

    // Locked: clicks pass through; unlocked: it can be dragged.
    virtual QCoro::Task<QVariantMap> setLocked(bool locked);
};

extern const Provider<std::shared_ptr<DesktopLyricsOverlay>> desktopLyricsOverlayProvider;

} // namespace velorune
