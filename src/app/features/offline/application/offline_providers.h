#pragma once

// The offline subsystem wired into the state container: the download
// directory, the two stores of the signed-in account (downloads, and the
// playback cache in its "playback-cache" folder), their download managers,
// the lookups of a track's stored lyrics and artwork, and the playback
// source resolver.
//
// The stores follow the signed-in account, the server (its active address
// and identity) and the directory: a change of one of them builds new
// stores, and everything that watches the old ones (the managers, the
// controllers over them) is disposed or rebuilt before the new ones are
// published. Other changes (new tokens) keep the stores and their runs.

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_playback_source_resolver.h"
#include "features/tracks/domain/track.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class OfflineCacheRepository;
class OfflineDownloadConcurrencyLimiter;
class OfflineDownloadManager;
class OfflineFileSystem;

// The application data folder (QStandardPaths::AppDataLocation); tests
// override it.
extern const Provider<QString> offlineApplicationDataDirectoryProvider;
extern const Provider<std::shared_ptr<OfflineFileSystem>> offlineFileSystemProvider;

extern const Provider<std::shared_ptr<OfflineDownloadDirectoryStore>> offlineDownloadDirectoryStoreProvider;
extern const Provider<std::shared_ptr<OfflineDownloadDirectoryPicker>> offlineDownloadDirectoryPickerProvider;
extern const FutureProvider<OfflineDownloadDirectory> offlineDownloadDirectoryProvider;
extern const FutureProvider<QString> offlineCacheRootDirectoryProvider;

// How long a download body may send nothing before its run fails as
// stalled, and the waits before a failed permanent download is tried again
// (one retry per wait) when its failure was a passing one of the network.
struct OfflineDownloadTimings {
    std::chrono::milliseconds stallLimit{30'000};
    QList<std::chrono::milliseconds> retryDelays{std::chrono::seconds(2), std::chrono::seconds(8),
                                                 std::chrono::seconds(30)};
    bool operator==(const OfflineDownloadTimings&) const = default;
};
extern const Provider<OfflineDownloadTimings> offlineDownloadTimingsProvider;

// None while signed out.
extern const FutureProvider<std::shared_ptr<OfflineCacheRepository>> offlineCacheRepositoryProvider;
extern const FutureProvider<std::shared_ptr<OfflineCacheRepository>> playbackCacheRepositoryProvider;
// How many media transfers run at once: the downloads two, the playback
// cache one; the others wait as queued. Every store of the container shares
// them, so a store built anew starts nothing beside the old one's runs.
inline constexpr int kConcurrentDownloads = 2;
inline constexpr int kConcurrentPlaybackCacheRuns = 1;
extern const Provider<std::shared_ptr<OfflineDownloadConcurrencyLimiter>> offlineDownloadTransfersProvider;
extern const Provider<std::shared_ptr<OfflineDownloadConcurrencyLimiter>> playbackCacheTransfersProvider;
// Refuses what does not fit the quota.
extern const FutureProvider<std::shared_ptr<OfflineDownloadManager>> offlineDownloadManagerProvider;
// Evicts the least recently played to make room.
extern const FutureProvider<std::shared_ptr<OfflineDownloadManager>> playbackCacheDownloadManagerProvider;

// The track's stored lyrics and artwork file: the downloads first, then the
// playback cache. Read once; the downloads controller invalidates them.
extern const ProviderFamily<FutureProvider<std::optional<OfflineCachedLyrics>>, QString> offlineCachedLyricsProvider;
extern const ProviderFamily<FutureProvider<std::optional<QUrl>>, QString> offlineCachedArtworkUriProvider;

// The tracks behind those ids as the downloads and then the playback cache
// keep them (the snapshots taken when they were stored); ids neither holds
// are left out. Both stores are read once; none while signed out.
QCoro::Task<QHash<QString, Track>> readStoredOfflineTracks(Ref ref, QStringList ids);

// The player's resolver: the downloads, then the playback cache, each store
// read anew at every call.
extern const Provider<std::shared_ptr<OfflinePlaybackSourceResolver>> offlinePlaybackSourceResolverProvider;
// What that provider builds: the composite over the two stores of `ref`'s container.
std::shared_ptr<OfflinePlaybackSourceResolver> makeOfflinePlaybackSourceResolver(Ref& ref);

// The playback cache's folder: the download directory joined with "playback-cache".
QString playbackCacheRootDirectory(const QString& downloadDirectory);

// The local copy of a track in one store, fetched anew at every call.
class CachedOfflinePlaybackSourceResolver final : public OfflinePlaybackSourceResolver {
public:
    using StoreLookup = std::function<QCoro::Task<std::shared_ptr<OfflineCacheRepository>>()>;
    explicit CachedOfflinePlaybackSourceResolver(StoreLookup store);
    // A sound copy's file URI, marking the track as used; none otherwise.
    QCoro::Task<std::optional<QString>> resolve(QString trackId) override;

private:
    StoreLookup m_store;
};

// The first answer of its resolvers, asked in order.
class CompositeOfflinePlaybackSourceResolver final : public OfflinePlaybackSourceResolver {
public:
    explicit CompositeOfflinePlaybackSourceResolver(QList<std::shared_ptr<OfflinePlaybackSourceResolver>> resolvers);
    QCoro::Task<std::optional<QString>> resolve(QString trackId) override;

private:
    QList<std::shared_ptr<OfflinePlaybackSourceResolver>> m_resolvers;
};

} // namespace velorune
