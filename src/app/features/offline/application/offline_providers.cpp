/*
 * Builds the downloads store and the playback cache store for the signed-in user, the active
 * server and the chosen folder, and wires the download managers, cached lyrics and artwork lookups
 * and playback source resolvers on top of them. A selected folder resolves to a root path, the
 * root path and the session give a store, and a store gives a manager. When signed out, both
 * stores and both managers are null, and lookups treat that as nothing found. Lookups ask the
 * downloads store first and the playback cache second. Stores and managers watch what they depend
 * on and are rebuilt when it changes, while lookups fetch the store current at the moment of the
 * call.
 */
#include "features/offline/application/offline_providers.h"

#include "core/config/server_config_controller.h"
#include "core/network/dio_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/util/errors.h"
#include "features/auth/application/auth_controller.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_store_results.h"
#include "features/windows/data/app_messenger_provider.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>

namespace velorune {

namespace {

// Decides just the root folder of a store: account, server and file system are the same for both
// kinds.
enum class StoreKind { downloads, playbackCache };

// Whose store: none while the session is unknown, "" signed out, else the
// user name. A token refresh or the server confirming a stored session
// changes nothing here, so the stores and the downloads list stay.
std::optional<QString> storeAccountOf(const AsyncValue<AuthState>& state)
{
    const AuthState* auth = state.value();
    if (!auth)
        return std::nullopt;
    return auth->session ? auth->session->username : QString();
}

// Which server the store belongs to: its active address and identity, none
// while the configuration loads. A renewed NAS token (every half hour in
// relay mode) or another candidate list changes nothing here: a new store
// would pause every download of the old one.
std::optional<std::pair<QString, QString>> storeServerOf(const AsyncValue<ServerConfig>& state)
{
    const ServerConfig* config = state.value();
    if (!config)
        return std::nullopt;
    // A change in either half counts as another server, so the same address with a new scope id
    // also leads to a new store.
    return std::pair(config->baseUrl, config->cacheScopeId());
}

// Gives null when signed out, and otherwise a store bound to one user, one server and one root
// folder for its whole life. A change of any of these produces a new object instead of altering
// the old one, so a holder of the earlier pointer keeps working on the earlier scope.
QCoro::Task<std::shared_ptr<OfflineCacheRepository>> buildStore(Ref& ref, StoreKind kind)
{
    // What is watched before a wait rebuilds the store when it changes
    // during the wait.
    ref.watch(authControllerProvider.select(&storeAccountOf));
    ref.watch(serverConfigControllerProvider.select(&storeServerOf));
    // These two are read, not watched: watching the full values would rebuild the store on every
    // token renewal, which the two selects above filter out. Keep any new dependency on the
    // session or the configuration in those selects.
    auto authLoading = ref.read(authControllerProvider.future());
    auto configLoading = ref.read(serverConfigControllerProvider.future());
    const std::shared_ptr<OfflineFileSystem> fileSystem = ref.watch(offlineFileSystemProvider);
    const AuthState auth = co_await authLoading;
    const ServerConfig config = co_await configLoading;
    if (!auth.session)
        co_return std::shared_ptr<OfflineCacheRepository>();
    // Signed out, no folder is made.
    auto rootLoading = ref.watch(offlineCacheRootDirectoryProvider.future());
    const QString root = co_await rootLoading;
    // The user name, not the user id: the store of a name stays with it.
    OfflineCacheScope scope(QStringLiteral("primary"), auth.session->username, config.baseUrl, config.cacheScopeId());
    // The playback cache sits in a subfolder of the download root, so choosing another download
    // folder moves the root of both stores.
    const QString rootPath = kind == StoreKind::downloads ? root : playbackCacheRootDirectory(root);
    co_return std::make_shared<OfflineCacheRepository>(rootPath, std::move(scope), fileSystem);
}

// Everything is watched before the first wait, so a change during the wait is noticed. A new HTTP
// client or stall limit replaces the manager but leaves its store in place. The result is null
// when there is no store, so callers must check it.
QCoro::Task<std::shared_ptr<OfflineDownloadManager>> buildManager(Ref& ref, bool playbackCache)
{
    auto storeLoading = ref.watch((playbackCache ? playbackCacheRepositoryProvider : offlineCacheRepositoryProvider).future());
    const std::shared_ptr<HttpClient> client = ref.watch(dioProvider);
    const std::chrono::milliseconds stallLimit = ref.watch(offlineDownloadTimingsProvider).stallLimit;
    // The limiter comes from its own provider instead of being created here, so a rebuilt manager
    // shares the count with runs still ending in the previous one. A limiter made per manager
    // would allow the maximum once for each of them.
    const std::shared_ptr<OfflineDownloadConcurrencyLimiter> transfers =
        ref.watch(playbackCache ? playbackCacheTransfersProvider : offlineDownloadTransfersProvider);
    const std::shared_ptr<OfflineCacheRepository> store = co_await storeLoading;
    if (!store)
        co_return std::shared_ptr<OfflineDownloadManager>();
    auto manager = std::make_shared<OfflineDownloadManager>(
        store, std::make_shared<DioOfflineSupplementalResourceFetcher>(client),
        std::make_shared<DioOfflineDownloadTransport>(client), playbackCache);
    // The limits are set before the manager is handed out, so no run can start without them.
    manager->setStallLimit(stallLimit);
    manager->setTransferLimiter(transfers);
    co_return manager;
}

// The downloads store's answer first, then the playback cache's.
template<class T, class Read>
QCoro::Task<std::optional<T>> readFromStores(Ref reader, QString trackId, Read read)
{
    // The stores are tried one after the other: when the downloads store has an answer, the
    // playback cache is not loaded for this call. A null store is skipped, so a signed-out lookup
    // ends with no value and without an error.
    for (const auto* provider : {&offlineCacheRepositoryProvider, &playbackCacheRepositoryProvider}) {
        auto loading = reader.read(provider->future());
        const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
        if (!store)
            continue;
        // The read function takes the store by reference, so the local shared pointer has to live
        // until the wait below is over, even if the provider drops the store meanwhile.
        auto reading = read(*store, trackId);
        std::optional<T> found = co_await reading;
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

} // namespace

QString playbackCacheRootDirectory(const QString& downloadDirectory)
{
    // A storage access path on Android is not a file system path, so the name is appended as text
    // and QDir is left out of it. An ordinary folder such as /data/music gives
    // /data/music/playback-cache.
    if (isAndroidSafPath(downloadDirectory))
        return downloadDirectory + QStringLiteral("/playback-cache");
    return QDir(downloadDirectory).filePath(QStringLiteral("playback-cache"));
}

const Provider<QString> offlineApplicationDataDirectoryProvider(
    QStringLiteral("offlineApplicationDataDirectoryProvider"),
    [](Ref&) { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); });

const Provider<std::shared_ptr<OfflineFileSystem>> offlineFileSystemProvider(
    QStringLiteral("offlineFileSystemProvider"), [](Ref& ref) -> std::shared_ptr<OfflineFileSystem> {
        engine::BinaryMessenger* messenger = nullptr;
        try {
            messenger = ref.watch(appMessengerProvider);
        } catch (const StateError&) {
            // Without the engine (tests, tools) there is no storage channel either.
        }
        // Reached with null both when the provider threw and when it returned no messenger; either
        // way the local file system is used.
        if (!messenger)
            return std::make_shared<LocalOfflineFileSystem>();
        return std::make_shared<PlatformOfflineFileSystem>(messenger);
    });

const Provider<std::shared_ptr<OfflineDownloadDirectoryStore>> offlineDownloadDirectoryStoreProvider(
    QStringLiteral("offlineDownloadDirectoryStoreProvider"), [](Ref& ref) {
        return std::make_shared<OfflineDownloadDirectoryStore>(ref.watch(sharedPreferencesProvider));
    });

const Provider<std::shared_ptr<OfflineDownloadDirectoryPicker>> offlineDownloadDirectoryPickerProvider(
    QStringLiteral("offlineDownloadDirectoryPickerProvider"),
    [](Ref&) -> std::shared_ptr<OfflineDownloadDirectoryPicker> { return std::make_shared<QtOfflineDownloadDirectoryPicker>(); });

const FutureProvider<OfflineDownloadDirectory> offlineDownloadDirectoryProvider(
    QStringLiteral("offlineDownloadDirectoryProvider"), [](Ref& ref) -> QCoro::Task<OfflineDownloadDirectory> {
        // The watch covers the store object, while the saved folder is read once per build. A
        // newly saved folder takes effect when this provider is built again, and from there the
        // change passes through the root path to both stores and their managers.
        const std::optional<QString> selected = ref.watch(offlineDownloadDirectoryStoreProvider)->read();
        const QString applicationData = ref.watch(offlineApplicationDataDirectoryProvider);
        auto resolving = resolveOfflineDownloadDirectory(selected, applicationData);
        co_return co_await resolving;
    });

const FutureProvider<QString> offlineCacheRootDirectoryProvider(
    QStringLiteral("offlineCacheRootDirectoryProvider"), [](Ref& ref) -> QCoro::Task<QString> {
        auto loading = ref.watch(offlineDownloadDirectoryProvider.future());
        const OfflineDownloadDirectory directory = co_await loading;
        co_return directory.path;
    });

const Provider<OfflineDownloadTimings> offlineDownloadTimingsProvider(QStringLiteral("offlineDownloadTimingsProvider"),
                                                                     [](Ref&) { return OfflineDownloadTimings{}; });

const FutureProvider<std::shared_ptr<OfflineCacheRepository>> offlineCacheRepositoryProvider(
    QStringLiteral("offlineCacheRepositoryProvider"), [](Ref& ref) { return buildStore(ref, StoreKind::downloads); });

const FutureProvider<std::shared_ptr<OfflineCacheRepository>> playbackCacheRepositoryProvider(
    QStringLiteral("playbackCacheRepositoryProvider"), [](Ref& ref) { return buildStore(ref, StoreKind::playbackCache); });

// Watches nothing, so the same limiter outlives changes of account, server and folder. The
// playback cache has its own limiter below, so filling the cache takes no slots from the
// downloads.
const Provider<std::shared_ptr<OfflineDownloadConcurrencyLimiter>> offlineDownloadTransfersProvider(
    QStringLiteral("offlineDownloadTransfersProvider"),
    [](Ref&) { return std::make_shared<OfflineDownloadConcurrencyLimiter>(kConcurrentDownloads); });

const Provider<std::shared_ptr<OfflineDownloadConcurrencyLimiter>> playbackCacheTransfersProvider(
    QStringLiteral("playbackCacheTransfersProvider"),
    [](Ref&) { return std::make_shared<OfflineDownloadConcurrencyLimiter>(kConcurrentPlaybackCacheRuns); });

const FutureProvider<std::shared_ptr<OfflineDownloadManager>> offlineDownloadManagerProvider(
    QStringLiteral("offlineDownloadManagerProvider"), [](Ref& ref) { return buildManager(ref, false); });

const FutureProvider<std::shared_ptr<OfflineDownloadManager>> playbackCacheDownloadManagerProvider(
    QStringLiteral("playbackCacheDownloadManagerProvider"), [](Ref& ref) { return buildManager(ref, true); });

const ProviderFamily<FutureProvider<std::optional<OfflineCachedLyrics>>, QString> offlineCachedLyricsProvider =
    FutureProvider<std::optional<OfflineCachedLyrics>>::autoDisposeFamily<QString>(
        QStringLiteral("offlineCachedLyricsProvider"), [](Ref& ref, const QString& trackId) {
            return readFromStores<OfflineCachedLyrics>(ref, trackId, [](OfflineCacheRepository& store, const QString& id) {
                return store.readLyrics(id);
            });
        });

const ProviderFamily<FutureProvider<std::optional<QUrl>>, QString> offlineCachedArtworkUriProvider =
    FutureProvider<std::optional<QUrl>>::autoDisposeFamily<QString>(
        QStringLiteral("offlineCachedArtworkUriProvider"), [](Ref& ref, const QString& trackId) {
            return readFromStores<QUrl>(ref, trackId, [](OfflineCacheRepository& store, const QString& id) {
                return store.readArtworkUri(id);
            });
        });

// Gives the stored track data for the ids found in either store; ids found in neither are missing
// from the result. With ids a, b, a, where the downloads hold a and the playback cache holds a and
// b, the set starts as {a, b}, a comes from the downloads and b from the playback cache.
QCoro::Task<QHash<QString, Track>> readStoredOfflineTracks(Ref ref, QStringList ids)
{
    QHash<QString, Track> found;
    QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (const auto* provider : {&offlineCacheRepositoryProvider, &playbackCacheRepositoryProvider}) {
        // Checked before loading, so an empty list loads no store and a list fully covered by the
        // downloads never loads the playback cache.
        if (wanted.isEmpty())
            break;
        auto loading = ref.read(provider->future());
        const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
        if (!store)
            continue;
        auto listing = store->listEntries();
        const QList<OfflineCacheEntry> entries = co_await listing;
        for (const OfflineCacheEntry& entry : entries) {
            // Removal succeeds once per id, which is the filter for wanted tracks and also keeps a
            // later entry from replacing the one already found.
            if (wanted.remove(entry.trackId()))
                found.insert(entry.trackId(), entry.trackSnapshot().toTrack(entry.trackId()));
        }
    }
    co_return found;
}

std::shared_ptr<OfflinePlaybackSourceResolver> makeOfflinePlaybackSourceResolver(Ref& ref)
{
    const Ref reader = ref;
    // Each resolver gets a function that looks up the store anew on every call, so the resolver
    // itself need not be rebuilt when the account or folder changes. The captured provider
    // pointers refer to namespace-level constants and stay valid.
    const auto lookup = [reader](const FutureProvider<std::shared_ptr<OfflineCacheRepository>>* provider) {
        return [reader, provider]() -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> {
            // Captures belong to the lambda object, not to the coroutine, so the Ref is copied
            // into a local that lasts across the wait.
            Ref current = reader;
            auto loading = current.read(provider->future());
            co_return co_await loading;
        };
    };
    // The order of this list is the priority: a downloaded file is chosen over a cached copy of
    // the same track.
    return std::make_shared<CompositeOfflinePlaybackSourceResolver>(QList<std::shared_ptr<OfflinePlaybackSourceResolver>>{
        std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(&offlineCacheRepositoryProvider)),
        std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(&playbackCacheRepositoryProvider))});
}

const Provider<std::shared_ptr<OfflinePlaybackSourceResolver>> offlinePlaybackSourceResolverProvider(
    QStringLiteral("offlinePlaybackSourceResolverProvider"), makeOfflinePlaybackSourceResolver);

CachedOfflinePlaybackSourceResolver::CachedOfflinePlaybackSourceResolver(StoreLookup store) : m_store(std::move(store)) {}

// Gives the address of a playable local file, or no value when there is no store, the track is not
// available or it has no path. The access is recorded just for a track that passed these checks,
// and before the address is returned.
QCoro::Task<std::optional<QString>> CachedOfflinePlaybackSourceResolver::resolve(QString trackId)
{
    // A local copy keeps the lookup and its captures alive through the waits, even if this
    // resolver is destroyed meanwhile.
    const StoreLookup lookup = m_store;
    auto loading = lookup();
    const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
    if (!store)
        co_return std::nullopt;
    auto evaluating = store->evaluateAvailability(trackId);
    const OfflineAvailability availability = co_await evaluating;
    // The path is tested along with the reason because it is dereferenced below.
    if (availability.reason != OfflineAvailabilityReason::available || !availability.path)
        co_return std::nullopt;
    auto marking = store->markAccessed(trackId);
    co_await marking;
    auto converting = store->fileSystem()->fileUri(*availability.path);
    const QUrl uri = co_await converting;
    // Fully encoded, so a space in a file name becomes %20 and the text can be parsed back as a
    // URL.
    co_return uri.toString(QUrl::FullyEncoded);
}

CompositeOfflinePlaybackSourceResolver::CompositeOfflinePlaybackSourceResolver(
    QList<std::shared_ptr<OfflinePlaybackSourceResolver>> resolvers)
    : m_resolvers(std::move(resolvers))
{
}

QCoro::Task<std::optional<QString>> CompositeOfflinePlaybackSourceResolver::resolve(QString trackId)
{
    // The copied list holds a reference to each resolver while one of them is being awaited, so
    // replacing this object cannot end a lookup halfway. The first resolver with an answer wins
    // and the later ones are not asked.
    const auto resolvers = m_resolvers;
    for (const auto& resolver : resolvers) {
        auto resolving = resolver->resolve(trackId);
        std::optional<QString> found = co_await resolving;
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

} // namespace velorune
