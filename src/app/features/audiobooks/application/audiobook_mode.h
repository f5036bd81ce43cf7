#pragma once

// The music/audiobook mode switch: whether the server offers audiobooks and
// which mode is in force.

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/domain/player_preferences.h"
#include "core/async/liveness.h"

#include <memory>
#include <type_traits>

namespace velorune {

// Whether the server offers audiobooks: GET "/api/v1/audiobook/status"
// answering both "enabled" and "available" true. Asked only while the
// audiobook preference is on and somebody is signed in; any failure is false.
QCoro::Task<bool> loadAudiobookAvailability(Ref& ref);

extern const FutureProvider<bool> audiobookAvailabilityProvider;

// True only once the availability has loaded and is true; false while it loads.
extern const Provider<bool> audiobookModeAvailableProvider;

// The mode in force: the preferred one, except music while audiobooks are
// preferred but not offered.
PlayerMode readEffectivePlayerMode(Ref& ref);

extern const Provider<PlayerMode> effectivePlayerModeProvider;

// Asks the server again whether it offers audiobooks. `reader` is a Ref or a
// view-model's ref.
template<class Reader>
void refreshAudiobookAvailability(const Reader& reader)
{
    reader.invalidate(audiobookAvailabilityProvider);
}

struct PlayerModeSwitch {
    bool available = false;
    PlayerMode current = PlayerMode::music;
    std::shared_ptr<PlayerController> musicPlayer;
    std::shared_ptr<AudiobookPlayerController> audiobookPlayer;
    std::shared_ptr<PlayerPreferencesController> preferences;
};

QCoro::Task<void> togglePlayerMode(PlayerModeSwitch modeSwitch);

// Switches between music and audiobooks when audiobooks are offered: pauses
// the player of the mode being left, then stores the other mode. Everything
// is read before the first wait, so the caller may go away meanwhile.
// `reader` is a Ref, a view-model's ref or a container.
template<class Reader>
    requires(!std::is_same_v<std::remove_cvref_t<Reader>, PlayerModeSwitch>)
QCoro::Task<void> togglePlayerMode(Reader&& reader)
{
    return togglePlayerMode(PlayerModeSwitch{
        .available = reader.read(audiobookModeAvailableProvider),
        .current = reader.read(effectivePlayerModeProvider),
        .musicPlayer = reader.read(playerControllerProvider.notifier()),
        .audiobookPlayer = reader.read(audiobookPlayerProvider.notifier()),
        .preferences = reader.read(playerPreferencesProvider.notifier()),
    });
}

class AppRouter;

// A player page's mode switch: once `toggling` (a togglePlayerMode) ends,
// the tracks while the page (`alive`) is still shown.
void showTracksAfterModeSwitch(QCoro::Task<void> toggling, LivenessToken alive, std::weak_ptr<AppRouter> router);

} // namespace velorune
