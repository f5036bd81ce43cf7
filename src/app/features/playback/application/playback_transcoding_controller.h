#pragma once

#include "core/state/async_notifier.h"
#include "features/playback/domain/playback_transcoding_settings.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

class SharedPreferences;

// The transcoding and strategy settings: loaded once from the preferences
// store (unusable stored values fall back to their defaults), then changed
// only by save.
class PlaybackTranscodingController final : public AsyncNotifier<PlaybackTranscodingSettings> {
public:
    QCoro::Task<PlaybackTranscodingSettings> build() override;

    // Refuses a bitrate outside 32k-512k with ArgumentError("bitrate") and
    // writes nothing; otherwise writes all six keys, then publishes. A failed
    // write passes on and leaves the keys written before it.
    QCoro::Task<void> save(PlaybackTranscodingSettings settings);

    static PlaybackTranscodingSettings read(const SharedPreferences& preferences);

private:
    std::shared_ptr<SharedPreferences> m_preferences;
};

extern const AsyncNotifierProvider<PlaybackTranscodingController> playbackTranscodingProvider;

} // namespace velorune
