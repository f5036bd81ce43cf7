/*
 * Builds the provider overrides that AppRuntime appends to the screen tour's own before it creates
 * the container.
 */
#include "app/app_overrides.h"

#include "core/network/dio_provider.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/lyrics_not_found_fallback_api.h"
#include "features/windows/data/app_messenger_provider.h"

namespace velorune {

std::vector<Override> appEntryOverrides(engine::BinaryMessenger* messenger)
{
    return {
        overrideWithValue(appMessengerProvider, messenger),
        overrideWith(authRuntimeDetachProvider,
                     [](Ref& ref) {
                         // The hook may run after this factory has returned, so it keeps its own
                         // copy of the Ref.
                         const Ref reader = ref;
                         return boundedAuthRuntimeDetach([reader]() -> QCoro::Task<void> {
                             // Looked up when the hook runs, not when it is built; the shared
                             // pointer keeps the controller alive across the await below.
                             const std::shared_ptr<PlayerController> player =
                                 reader.read(playerControllerProvider.notifier());
                             auto detaching = player->detachSessionRuntime();
                             co_await detaching;
                         });
                     }),
        overrideWith(lyricsApiProvider,
                     [](Ref& ref) -> std::shared_ptr<LyricsApi> {
                         // Watched rather than read, so that a replaced HTTP client also replaces
                         // this API.
                         return std::make_shared<LyricsNotFoundFallbackApi>(ref.watch(dioProvider));
                     }),
    };
}

} // namespace velorune
