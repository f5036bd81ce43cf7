#pragma once

// The playback cache of the signed-in account: copies of played tracks
// fetched in the background while they play, kept within a limit by
// evicting the least recently played, and the two switches that decide what
// the player does when a remote track starts (cache it, or download it for
// good; the download wins when both are on).

#include "core/async/serial_queue.h"
#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "core/state/state_provider.h"
#include "features/offline/application/offline_quota_preference.h"
#include "features/offline/application/offline_run_table.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace velorune {

class OfflineCacheRepository;
class SharedPreferences;

struct PlaybackCacheState {
    static constexpr qint64 kDefaultQuotaBytes = 1024LL * 1024 * 1024;

    qint64 quotaBytes = kDefaultQuotaBytes;
    qint64 usedBytes = 0;
    // A signed-in account has a playback-cache store.
    bool isReady = false;

    bool operator==(const PlaybackCacheState&) const = default;
};

// The cache's limit: "playback_cache_quota_bytes.v1", 1 GiB when absent or negative.
class PlaybackCacheQuotaStore : public OfflineQuotaPreference {
public:
    static inline const QString kKey = QStringLiteral("playback_cache_quota_bytes.v1");

    explicit PlaybackCacheQuotaStore(std::shared_ptr<SharedPreferences> preferences)
        : OfflineQuotaPreference(std::move(preferences), kKey, PlaybackCacheState::kDefaultQuotaBytes)
    {
    }
};

// Where a played track is cached from: its stream URL when that is an
// absolute http(s) URL, else the stream path under the store's server.
QUrl playbackCacheSourceUri(const Track& track, const QString& serverBaseUrl);

class PlaybackCacheController : public AsyncNotifier<PlaybackCacheState> {
public:
    static inline const QString kSignedOutMessage = QStringLiteral("Sign in before managing playback cache.");

    PlaybackCacheController();
    ~PlaybackCacheController() override;

    QCoro::Task<PlaybackCacheState> build() override;

    // Starts one background run for the track unless one is in progress or
    // another track plays by now; returns once it has started.
    virtual QCoro::Task<void> cacheTrack(Track track);
    // Of quick successive calls only the last does the work: stop the runs,
    // store the limit, evict until the cache fits.
    virtual QCoro::Task<void> setQuotaBytes(qint64 bytes);
    // Stops the runs and empties the cache.
    virtual QCoro::Task<void> clear();

    int runningCount() const { return m_runs->size(); }

private:
    QCoro::Task<std::shared_ptr<OfflineCacheRepository>> requireStore();
    QCoro::Task<void> applyQuota(int sequence, qint64 bytes);
    QCoro::Task<void> refreshUsage();

    std::shared_ptr<OfflineRunTable> m_runs;
    int m_quotaChangeSequence = 0;
    AsyncSerialQueue m_quotaChangeChain;
};

// An on/off preference of the player (false when absent): whether played
// tracks are cached, or downloaded.
class PlaybackSwitchController : public AsyncNotifier<bool> {
public:
    QCoro::Task<bool> build() override;
    // Stores the value, then publishes it; a failed write changes nothing.
    QCoro::Task<void> setEnabled(bool enabled);

protected:
    virtual QString key() const = 0;
};

class AutoCachePlaybackController : public PlaybackSwitchController {
public:
    static inline const QString kKey = QStringLiteral("offline.auto_cache_playback.v1");

protected:
    QString key() const override { return kKey; }
};

class AutoDownloadPlaybackController : public PlaybackSwitchController {
public:
    static inline const QString kKey = QStringLiteral("offline.auto_download_playback.v1");

protected:
    QString key() const override { return kKey; }
};

extern const AsyncNotifierProvider<PlaybackCacheController> playbackCacheProvider;
// The track the music player plays: none while it is stopped or has no
// track. The player sets it; a cache run of any other track stops, and no
// run starts for one.
extern const StateProvider<std::optional<QString>> playbackCachePlayingTrackProvider;
extern const Provider<std::shared_ptr<PlaybackCacheQuotaStore>> playbackCacheQuotaStoreProvider;
extern const AsyncNotifierProvider<AutoCachePlaybackController> autoCachePlaybackProvider;
extern const AsyncNotifierProvider<AutoDownloadPlaybackController> autoDownloadPlaybackProvider;

} // namespace velorune
