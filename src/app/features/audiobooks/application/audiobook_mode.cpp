#include "features/audiobooks/application/audiobook_mode.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/routing/app_router.h"
#include "features/audiobooks/application/audiobook_account.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/auth/application/auth_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <exception>

namespace velorune {

QCoro::Task<bool> loadAudiobookAvailability(Ref& ref)
{
    const bool enabled = ref.watch(audiobookModeEnabledProvider);
    // Asked again for another account, not for every change of the session.
    const QString account = ref.watch(audiobookAccountProvider);
    if (!enabled || account.isEmpty())
        co_return false;

    const std::shared_ptr<AudiobookApi> api = ref.read(audiobookApiProvider);
    try {
        auto asking = api->status();
        const AudiobookAvailability availability = co_await asking;
        co_return availability.enabled && availability.available;
    } catch (...) {
        DiagLog::warn(QStringLiteral("audiobooks"), QStringLiteral("availability_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
        co_return false;
    }
}

PlayerMode readEffectivePlayerMode(Ref& ref)
{
    const PlayerMode preferred = ref.watch(playerModeProvider);
    if (preferred == PlayerMode::audiobook && !ref.watch(audiobookModeAvailableProvider))
        return PlayerMode::music;
    return preferred;
}

QCoro::Task<void> togglePlayerMode(PlayerModeSwitch modeSwitch)
{
    if (!modeSwitch.available)
        co_return;
    const bool leavingAudiobooks = modeSwitch.current == PlayerMode::audiobook;
    if (leavingAudiobooks) {
        auto pausing = modeSwitch.audiobookPlayer->pause();
        co_await pausing;
    } else {
        auto pausing = modeSwitch.musicPlayer->pause();
        co_await pausing;
    }
    // Stored first: a failed store ends the switch before the book changes.
    auto saving = modeSwitch.preferences->setPlayerMode(leavingAudiobooks ? PlayerMode::music : PlayerMode::audiobook);
    co_await saving;
    if (!leavingAudiobooks) {
        // The most recent book set up paused at its saved place; not waited for.
        runDetached(modeSwitch.audiobookPlayer->restoreLastProgress(true), QStringLiteral("audiobook restore"));
    }
}

const FutureProvider<bool> audiobookAvailabilityProvider(QStringLiteral("audiobookAvailabilityProvider"), loadAudiobookAvailability);

const Provider<bool> audiobookModeAvailableProvider(QStringLiteral("audiobookModeAvailableProvider"), [](Ref& ref) {
        const auto availability = ref.watch(audiobookAvailabilityProvider);
        // Asked again for the same account (the return to the foreground):
        // the previous answer holds meanwhile, so the mode does not flip.
        // Another account or setting starts from "not available".
        if (availability.isLoading() && !availability.isRefreshing())
            return false;
        const bool* available = availability.value();
        return available && *available;
    });

const Provider<PlayerMode> effectivePlayerModeProvider(QStringLiteral("effectivePlayerModeProvider"), readEffectivePlayerMode);

void showTracksAfterModeSwitch(QCoro::Task<void> toggling, LivenessToken alive, std::weak_ptr<AppRouter> router)
{
    runDetached(
        [](QCoro::Task<void> toggle, LivenessToken alive, std::weak_ptr<AppRouter> weakRouter) -> QCoro::Task<void> {
            co_await toggle;
            if (!alive)
                co_return;
            if (const auto router = weakRouter.lock())
                router->go(QStringLiteral("/tracks"));
        }(std::move(toggling), std::move(alive), std::move(router)),
        QStringLiteral("player page mode switch"));
}

} // namespace velorune
