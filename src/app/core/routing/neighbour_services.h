#pragma once

// What the router needs of the audiobooks area, kept to the least until that
// area brings its own.

#include "core/state/future_provider.h"
#include "core/state/provider.h"

namespace velorune {

// Whether the server offers audiobooks: GET "/api/v1/audiobook/status"
// answering both "enabled" and "available" true. Asked only while the
// audiobook preference is on and somebody is signed in; any failure is false.
QCoro::Task<bool> loadAudiobookAvailability(Ref& ref);

inline const auto audiobookAvailabilityProvider =
    FutureProvider<bool>(QStringLiteral("audiobookAvailabilityProvider"), loadAudiobookAvailability);

// True only once the availability has loaded and is true; false while it loads.
inline const auto audiobookModeAvailableProvider =
    Provider<bool>(QStringLiteral("audiobookModeAvailableProvider"), [](Ref& ref) {
        const auto availability = ref.watch(audiobookAvailabilityProvider);
        return !availability.isLoading() && availability.value() && *availability.value();
    });

} // namespace velorune
