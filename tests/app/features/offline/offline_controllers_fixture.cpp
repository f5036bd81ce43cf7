#include "offline_controllers_fixture.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"

namespace velorune::testing {

namespace {

// The base URL doubles as the server's identity, so the container's stores and those of storeAt()
// share a scope whenever the user is the same.
OfflineCacheScope scopeOf(const QString& user, const QString& baseUrl)
{
    return OfflineCacheScope(QStringLiteral("primary"), user, baseUrl, baseUrl);
}

// Takes the base URL by value because the coroutine frame must still hold it after the co_await.
// Signed out gives a null pointer, returned before the root directory is even requested.
QCoro::Task<std::shared_ptr<OfflineCacheRepository>> fixtureStore(Ref& ref, QString baseUrl, bool playbackCache)
{
    const QString user = ref.watch(offlineTestUserProvider);
    if (user.isEmpty())
        co_return std::shared_ptr<OfflineCacheRepository>();
    auto rootLoading = ref.watch(offlineCacheRootDirectoryProvider.future());
    const QString root = co_await rootLoading;
    co_return std::make_shared<OfflineCacheRepository>(playbackCache ? playbackCacheRootDirectory(root) : root,
                                                       scopeOf(user, baseUrl),
                                                       std::make_shared<LocalOfflineFileSystem>());
}

} // namespace

const StateProvider<QString> offlineTestUserProvider(QStringLiteral("offlineTestUserProvider"),
                                                     [](Ref&) { return QStringLiteral("alice"); });

QCoro::Task<std::optional<QString>> ScriptedDirectoryPicker::selectDirectory(std::optional<QString>)
{
    // Counts every call, also when the answer is unset; the suggested initial directory is
    // ignored.
    ++calls;
    co_return answer;
}

OfflineControllersFixture::OfflineControllersFixture(qint64 largeTrackBytes)
{
    standin::StandinOptions options;
    options.demo = true;
    options.largeTrackBytes = largeTrackBytes;
    server = std::make_unique<standin::StandinServer>(options);
    QString error;
    if (!server->start(&error))
        qFatal("stand-in: %s", qPrintable(error));
    preferences = InMemorySharedPreferences::create();
    restart();
}

// Defined here because the header only forward-declares StandinServer, which must be complete to
// be deleted. The container goes first, while server and folder still exist.
OfflineControllersFixture::~OfflineControllersFixture()
{
    m_container.reset();
}

void OfflineControllersFixture::restart(const QString& user)
{
    // The old container ends before its successor is built, so two never work on the folder at
    // once. References taken from container() dangle from here on.
    m_container.reset();
    HttpClientOptions clientOptions;
    clientOptions.baseUrl = server->baseUrl();
    // The token is issued for "demo" whichever user is signed in; `user` only selects the scope of
    // the stores.
    clientOptions.headers.set(QStringLiteral("Authorization"),
                              QStringLiteral("Bearer ") + server->issueToken(QStringLiteral("demo")));
    const QString baseUrl = server->baseUrl();
    std::vector<Override> overrides{
        dioProvider.overrideWithValue(std::make_shared<HttpClient>(clientOptions)),
        sharedPreferencesProvider.overrideWithValue(std::shared_ptr<SharedPreferences>(preferences)),
        offlineApplicationDataDirectoryProvider.overrideWithValue(m_dir.path()),
        offlineDownloadDirectoryPickerProvider.overrideWithValue(std::shared_ptr<OfflineDownloadDirectoryPicker>(picker)),
        offlineCacheRepositoryProvider.overrideWith([baseUrl](Ref& ref) { return fixtureStore(ref, baseUrl, false); }),
        playbackCacheRepositoryProvider.overrideWith([baseUrl](Ref& ref) { return fixtureStore(ref, baseUrl, true); }),
    };
    if (timings)
        overrides.push_back(offlineDownloadTimingsProvider.overrideWithValue(*timings));
    m_container = std::make_unique<ProviderContainer>(std::move(overrides));
    // A new container starts as "alice", so another user, or the empty one, has to be set before
    // the test reads a store.
    signInAs(user);
}

void OfflineControllersFixture::signInAs(const QString& user)
{
    m_container->read(offlineTestUserProvider.notifier())->setState(user);
}

QString OfflineControllersFixture::defaultDirectory() const
{
    return defaultOfflineDownloadDirectory(m_dir.path());
}

std::unique_ptr<OfflineCacheRepository> OfflineControllersFixture::storeAt(const QString& root, const QString& user) const
{
    auto store = std::make_unique<OfflineCacheRepository>(root, scopeOf(user, server->baseUrl()),
                                                          std::make_shared<LocalOfflineFileSystem>());
    awaitTask(store->initialize());
    return store;
}

Track OfflineControllersFixture::track(int index) const
{
    const standin::DemoTrack& demo = server->tracks().at(index);
    Track track;
    track.id = demo.id;
    track.title = demo.title;
    return track;
}

Track OfflineControllersFixture::largeTrack() const
{
    Track track;
    track.id = QString::fromLatin1(standin::largeTrackId);
    track.title = QStringLiteral("Large");
    return track;
}

} // namespace velorune::testing
