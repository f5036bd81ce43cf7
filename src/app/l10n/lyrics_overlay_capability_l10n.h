#pragma once

#include "l10n/app_localizations.h"

#include <QString>
#include <QStringView>

namespace velorune {

// The note shown under the desktop lyrics overlay's capability.
struct LyricsOverlayCapabilityL10n final {
    LyricsOverlayCapabilityL10n() = delete;

    // By the capability's platform name: "windows", "android", anything else
    // being a platform without an overlay.
    static QString localizedNotes(QStringView platformName,
                                  const AppLocalizations& l10n = AppLocalizations::of());
    // The same, but a Linux host's own notes win: only the host knows what
    // its session allows (Wayland, X11 with or without compositing).
    static QString localizedNotes(QStringView platformName, const QString& hostNotes,
                                  const AppLocalizations& l10n = AppLocalizations::of());
};

} // namespace velorune
