/*
 * Loads the transcoding and strategy settings from the preferences store and writes them back key
 * by key. build keeps the store it reads and publishes what read makes of it. save waits for that
 * load first, because the store pointer it writes through is set by build. The new settings are
 * published after the last write, so listeners hear of them once they are stored.
 */
#include "features/playback/application/playback_transcoding_controller.h"

#include "core/platform/storage/shared_preferences.h"
#include "features/playback/domain/player_errors.h"
#include "core/platform/storage/shared_preferences_provider.h"

namespace velorune {

namespace Keys = PlaybackTranscodingKeys;

// Each key falls back by itself, so one unusable value leaves the other five as stored.
PlaybackTranscodingSettings PlaybackTranscodingController::read(const SharedPreferences& preferences)
{
    const PlaybackTranscodingSettings& defaults = PlaybackTranscodingSettings::defaults;
    PlaybackTranscodingSettings settings;
    settings.format = playbackTranscodingFormatFromString(preferences.getString(Keys::format), defaults.format);
    // A missing bitrate and a stored one that fails the check both end as the default.
    const QString bitrate = preferences.getString(Keys::bitrate).value_or(defaults.bitrate);
    settings.bitrate = isValidTranscodingBitrate(bitrate) ? bitrate : defaults.bitrate;
    settings.lanStrategy = playbackStrategyFromString(preferences.getString(Keys::lanStrategy), defaults.lanStrategy);
    settings.wanStrategy = playbackStrategyFromString(preferences.getString(Keys::wanStrategy), defaults.wanStrategy);
    settings.strmStrategy =
        strmPlaybackStrategyFromString(preferences.getString(Keys::strmStrategy), defaults.strmStrategy);
    settings.transcodingEnabled = preferences.getBool(Keys::enabled).value_or(defaults.transcodingEnabled);
    return settings;
}

QCoro::Task<PlaybackTranscodingSettings> PlaybackTranscodingController::build()
{
    m_preferences = ref().read(sharedPreferencesProvider);
    co_return read(*m_preferences);
}

QCoro::Task<void> PlaybackTranscodingController::save(PlaybackTranscodingSettings settings)
{
    // Checked before the first wait, so a refused bitrate leaves the store and the published state
    // as they were.
    if (!isValidTranscodingBitrate(settings.bitrate))
        throw invalidArgument(QStringLiteral("bitrate"), QStringLiteral("must be 32k\u2013512k"),
                              QStringLiteral("\"%1\"").arg(settings.bitrate));
    const auto alive = liveness();
    // m_preferences is null until build has run, so the load has to end before the writes.
    auto loading = future();
    co_await loading;
    if (!alive)
        co_return;
    // Held here: the controller may go while the writes run.
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    auto enabled = preferences->setBool(Keys::enabled, settings.transcodingEnabled);
    co_await enabled;
    auto format = preferences->setString(Keys::format, playbackTranscodingFormatName(settings.format));
    co_await format;
    auto bitrate = preferences->setString(Keys::bitrate, settings.bitrate);
    co_await bitrate;
    auto lan = preferences->setString(Keys::lanStrategy, playbackStrategyName(settings.lanStrategy));
    co_await lan;
    auto wan = preferences->setString(Keys::wanStrategy, playbackStrategyName(settings.wanStrategy));
    co_await wan;
    auto strm = preferences->setString(Keys::strmStrategy, strmPlaybackStrategyName(settings.strmStrategy));
    co_await strm;
    // The writes go on without the controller; publishing needs it alive.
    if (alive)
        setData(settings);
}

const AsyncNotifierProvider<PlaybackTranscodingController> playbackTranscodingProvider(
    QStringLiteral("playbackTranscodingProvider"));

} // namespace velorune
