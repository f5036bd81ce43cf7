/*
 * Opens the key-value store that the player's queue, resume point and listening outbox share,
 * layered over the application's preferences and given the three key prefixes under which that
 * data is kept.
 */
#include "features/playback/data/playback_data_store.h"

#include "core/platform/storage/file_per_key_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"

namespace velorune {

const Provider<std::shared_ptr<SharedPreferences>> playbackDataStoreProvider(
    QStringLiteral("playbackDataStoreProvider"), [](Ref& ref) {
        return openPlaybackDataStore(ref.read(sharedPreferencesProvider),
                                     {QStringLiteral("player.queue."), QStringLiteral("player.resume."),
                                      QStringLiteral("listening_event_outbox.")});
    });

} // namespace velorune
