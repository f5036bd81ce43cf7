// The offline subsystem as the container wires it: the download directory,
// the per-account stores and their rebuilds, the lookups of stored lyrics
// and artwork, the playback source resolver, and the real player playing a
// downloaded track with the server gone.

#include "offline_fixture.h"

#include "core/config/server_config_controller.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/auth/application/auth_controller.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/playback/application/player_controller.h"
#include "features/player/presentation/player_artwork_source.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds, as the QTRY macros take them. A wait ends as soon as its condition holds, so the
// twenty seconds are spent only when something fails.
constexpr int kOfflineWiringWait = 20000;

// Reads the provider anew on each call, so after a rebuild it returns the new store and not the
// one seen earlier. The result is null while nobody is signed in.
std::shared_ptr<OfflineCacheRepository> wiringStore(ProviderContainer& container,
                                                    const FutureProvider<std::shared_ptr<OfflineCacheRepository>>& provider)
{
    return awaitTask(container.read(provider.future()));
}

// A download of `id` from `source` through a manager of the container.
OfflineDownloadTask wiringDownload(ProviderContainer& container,
                                   const FutureProvider<std::shared_ptr<OfflineDownloadManager>>& provider,
                                   const QString& id, const QUrl& source)
{
    // Without an account the provider yields a null manager. Throwing here ends the test with a
    // clear message instead of a null dereference below.
    const auto manager = awaitTask(container.read(provider.future()));
    if (!manager)
        throw StateError(QStringLiteral("no download manager"));
    // The scope comes from the manager's own repository, so the task belongs to the account and
    // server that the container uses at this moment.
    const OfflineDownloadTask task(QStringLiteral("offline-download:") + id, manager->repository()->scope(), id, source,
                                   OfflineDownloadStatus::queued, 0, std::nullopt, {},
                                   snapshotNamed(QStringLiteral("First.wav"), QStringLiteral("First")));
    return awaitTask(manager->download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 32),
                     std::chrono::seconds(30));
}

// The route picks the endpoint: "offline" for kept downloads, "stream" for a playback cache
// source. For t1 the default path is /api/v1/tracks/t1/offline with the embed=tags query.
QUrl wiringMediaUrl(const standin::StandinServer& server, const QString& id, const QString& route = QStringLiteral("offline"))
{
    return QUrl(server.baseUrl() + QStringLiteral("/api/v1/tracks/%1/%2?embed=tags").arg(id, route));
}

} // namespace

// Checks the choice of the download folder and its storage in the preferences directly, with
// neither a container nor a server.
class OfflineDirectoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void theDirectoryInUse_data()
    {
        QTest::addColumn<QString>("stored");     // "DIR": a writable folder
        QTest::addColumn<bool>("chosen");
        // A null string stands for "nothing stored" and is passed on as an empty optional, while
        // the blank row below passes a real string of spaces. Both must end at the default folder.
        QTest::newRow("none") << QString() << false;
        QTest::newRow("blank") << QStringLiteral("   ") << false;
        QTest::newRow("padded writable folder") << QStringLiteral("  DIR  ") << true;
        // READONLY and PROBED are placeholders like DIR. The test sets up a matching folder for
        // each and puts its real path in their place.
        QTest::newRow("read-only folder") << QStringLiteral("READONLY") << false;
        QTest::newRow("probe already there") << QStringLiteral("PROBED") << true;
        QTest::newRow("a storage-access tree") << QStringLiteral("saf://content%3A%2F%2Ftree") << false;
    }

    void theDirectoryInUse()
    {
        QFETCH(QString, stored);
        QFETCH(bool, chosen);
        // Each row gets application data of its own, named after its tag with dashes for spaces,
        // such as app-data-read-only-folder. A default folder made by an earlier row therefore
        // can't satisfy the check that the folder exists.
        const QString applicationData = path(QStringLiteral("app-data-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QString folder = path(QStringLiteral("chosen"));
        if (stored.contains(QLatin1String("READONLY"))) {
            folder = path(QStringLiteral("readonly"));
            QDir().mkpath(folder);
            // Mode 0500 lets the owner list and enter the folder but not create files in it, so
            // the probe write has to fail.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
            // Permission bits do not hold back the superuser, for whom this folder would be
            // writable and the expected fallback would not happen. The row is skipped then.
            if (QFileInfo(folder + QStringLiteral("/x")).isWritable() || ::geteuid() == 0)
                QSKIP("the superuser writes into read-only folders");
        }
        if (stored.contains(QLatin1String("PROBED"))) {
            folder = path(QStringLiteral("probed"));
            // Puts a probe file in place before the call. It must neither make the folder look
            // unusable nor still be there afterwards.
            writeTestFile(folder + QStringLiteral("/.velorune-write-probe"), "left over");
        }
        if (stored.contains(QLatin1String("DIR")))
            QDir().mkpath(folder);
        // Only the word is replaced, so the spaces around DIR stay. The resolver gets a padded
        // path and has to return it without the padding.
        stored.replace(QLatin1String("DIR"), folder).replace(QLatin1String("READONLY"), folder).replace(QLatin1String("PROBED"), folder);
        const OfflineDownloadDirectory directory = awaitTask(resolveOfflineDownloadDirectory(
            stored.isNull() ? std::nullopt : std::optional(stored), applicationData));
        QCOMPARE(directory.isDefault, !chosen);
        QCOMPARE(directory.path, chosen ? folder : applicationData + QStringLiteral("/velorune-offline"));
        // Nothing in the test creates the default folder, so in the rows that fall back this shows
        // that the resolver made it.
        QVERIFY(QFileInfo(directory.path).isDir());
        // The probe must be gone from the folder in use, and none may be left in the application
        // data folder either.
        QVERIFY(!QFile::exists(directory.path + QStringLiteral("/.velorune-write-probe")));
        QVERIFY(!QFile::exists(applicationData + QStringLiteral("/.velorune-write-probe")));
        QCOMPARE(playbackCacheRootDirectory(directory.path), directory.path + QStringLiteral("/playback-cache"));
    }

    // Follows one preferences object through writes and reads, so each check builds on the value
    // left by the step before it.
    void theStoredChoice()
    {
        auto preferences = InMemorySharedPreferences::create();
        OfflineDownloadDirectoryStore store(preferences);
        QCOMPARE(store.read(), std::nullopt);
        // The padding is removed on the way through the store: "  /music/offline " reads back as
        // "/music/offline".
        awaitTask(store.write(QStringLiteral("  /music/offline ")));
        QCOMPARE(store.read(), QStringLiteral("/music/offline"));
        // A choice of nothing but spaces is refused with an exception, and the next read shows
        // that the earlier choice has survived the failed write.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(store.write(QStringLiteral("  "))));
        QCOMPARE(store.read(), QStringLiteral("/music/offline"));
        awaitTask(store.writeMigrationSource(QStringLiteral("/old")));
        QCOMPARE(store.readMigrationSource(), QStringLiteral("/old"));
        awaitTask(store.clearMigrationSource());
        QCOMPARE(store.readMigrationSource(), std::nullopt);
    }
};

// Exercises the resolver chain on two stores made by hand, one for downloads and one for the
// playback cache. Both come from the same folder helper, whose clock the tests move forward
// themselves.
class OfflineResolverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineStoreFolder> m_folder;
    std::shared_ptr<OfflineCacheRepository> m_downloads;
    std::shared_ptr<OfflineCacheRepository> m_cache;
    // Looked up at each resolve and not when the resolver is built. When it is false, both lookups
    // give a null store, as for a signed-out user.
    bool m_signedIn = true;

    // The order of the list is the order of preference: the downloads are asked first, and the
    // cache only matters when they have no usable copy.
    std::shared_ptr<OfflinePlaybackSourceResolver> resolver()
    {
        const auto lookup = [this](bool cache) {
            // The coroutine reads its captures through this lambda, so the lambda must live until
            // the task ends. In the tests the temporary resolver lasts until awaitTask has
            // returned.
            return [this, cache]() -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> {
                co_return m_signedIn ? (cache ? m_cache : m_downloads) : nullptr;
            };
        };
        return std::make_shared<CompositeOfflinePlaybackSourceResolver>(QList<std::shared_ptr<OfflinePlaybackSourceResolver>>{
            std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(false)),
            std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(true))});
    }

    // The entry must exist, because the optional is dereferenced without a check.
    Instant accessedAt(OfflineCacheRepository& store, const QString& id)
    {
        return awaitTask(store.readEntry(id))->lastAccessedAt();
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so each starts with empty stores. The
    // flag is set again because one test turns it off.
    void init()
    {
        m_folder = std::make_unique<OfflineStoreFolder>();
        m_downloads = std::shared_ptr<OfflineCacheRepository>(m_folder->store());
        // The cache root lies inside the root folder of the downloads, the same nesting that
        // playbackCacheRootDirectory gives the application.
        m_cache = std::shared_ptr<OfflineCacheRepository>(m_folder->store(nullptr, QStringLiteral("root/playback-cache")));
        m_signedIn = true;
    }

    void signedOutAnswersNothing()
    {
        // A complete copy exists, so the empty answer can only come from the missing account.
        completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        m_signedIn = false;
        QCOMPARE(awaitTask(resolver()->resolve(QStringLiteral("t1"))), std::nullopt);
    }

    void theDownloadsAnswerFirst()
    {
        completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        // Taken before the resolve, to show later that the cache was not touched.
        const Instant cached = accessedAt(*m_cache, QStringLiteral("t1"));
        // Without this step the access time written by the resolve would equal the one from
        // storing the track, and the check below could not tell them apart.
        m_folder->clock.advanceSeconds(60);
        const std::optional<QString> uri = awaitTask(resolver()->resolve(QStringLiteral("t1")));
        QVERIFY(uri);
        // The resolver answers with a URI, so it is turned into a local path before it is compared
        // with the store's directory.
        QVERIFY(QUrl(*uri).toLocalFile().startsWith(m_downloads->scopeDirectory()));
        QCOMPARE(accessedAt(*m_downloads, QStringLiteral("t1")), m_folder->clock.now);
        QCOMPARE(accessedAt(*m_cache, QStringLiteral("t1")), cached);
    }

    void aDamagedDownloadFallsToTheCache_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << true;
        QTest::newRow("truncated") << false;
    }

    // Both stores hold t1, and then only the file of the download is damaged while its entry
    // stays. The resolver must notice that the entry no longer matches the disk and go on to the
    // cache.
    void aDamagedDownloadFallsToTheCache()
    {
        QFETCH(bool, deleted);
        const OfflineCacheEntry entry = completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        const QString file = m_downloads->scopeDirectory() + QLatin1Char('/') + entry.fileName();
        // The truncated case leaves a file with only the five bytes of "short", so a mere test for
        // existence would still accept it.
        if (deleted)
            QFile::remove(file);
        else
            writeTestFile(file, "short");
        const std::optional<QString> uri = awaitTask(resolver()->resolve(QStringLiteral("t1")));
        QVERIFY(uri);
        QVERIFY(QUrl(*uri).toLocalFile().startsWith(m_cache->scopeDirectory()));
    }

    // Stores t1 at second 0 and t2 at second 10, then resolves t1 at second 20. That access moves
    // t1 ahead of t2 in the list, although it was stored earlier.
    void aCachedTrackBecomesTheMostRecentlyUsed()
    {
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        m_folder->clock.advanceSeconds(10);
        completeTrack(*m_cache, QStringLiteral("t2"), 10);
        m_folder->clock.advanceSeconds(10);
        QVERIFY(awaitTask(resolver()->resolve(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(m_cache->listEntries()).first().trackId(), QStringLiteral("t1"));
        // A track in neither store runs through the whole chain and ends without an answer.
        QCOMPARE(awaitTask(resolver()->resolve(QStringLiteral("t3"))), std::nullopt);
    }
};

class OfflineWiringTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    // Preferences and secure storage belong to the test object and not to the application, so a
    // second application started within one test finds what the first one saved.
    std::shared_ptr<InMemorySharedPreferences> m_preferences;
    std::shared_ptr<InMemorySecureStorage> m_secureStorage;

    std::unique_ptr<AppHarness> startApplication()
    {
        AppHarnessOptions options;
        // Replaces the parts that would touch the real machine: preferences, secure storage, the
        // audio output and the application data folder. The playback source resolver is set to the
        // one made by makeOfflinePlaybackSourceResolver.
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(m_preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(m_secureStorage)),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
            offlineApplicationDataDirectoryProvider.overrideWithValue(m_appData.path()),
            offlinePlaybackSourceResolverProvider.overrideWith(makeOfflinePlaybackSourceResolver),
        };
        auto harness = std::make_unique<AppHarness>(std::move(options));
        // The error is logged here because the harness is destroyed on return. The caller sees
        // only a null pointer and has to check it.
        if (!harness->loadRoot()) {
            qWarning().noquote() << harness->error;
            return nullptr;
        }
        return harness;
    }

    // The QTRY macros leave only this function when they fail, not the test that called it. Every
    // caller therefore has to ask currentTestFailed() before it goes on. The server must already
    // know alice.
    static void signIn(AppHarness& app, const standin::StandinServer& server)
    {
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/auth/login"), kOfflineWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("auth-submit-button")), kOfflineWiringWait);
        // The address is typed without a scheme, as host and port only.
        app.typeInto(app.find(QStringLiteral("auth-server-field")), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        app.typeInto(app.find(QStringLiteral("auth-username-field")), QStringLiteral("alice"));
        app.typeInto(app.find(QStringLiteral("auth-password-field")), QStringLiteral("pw"));
        app.click(app.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/discover"), kOfflineWiringWait);
    }

    // Signed in as alice on a stand-in of its own: the server and the
    // application, or nothing when that failed.
    std::pair<std::unique_ptr<standin::StandinServer>, std::unique_ptr<AppHarness>> signedInApplication()
    {
        auto server = startLowPortStandin();
        // The account has to exist before the login form is sent.
        server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        auto app = startApplication();
        if (!app)
            return {};
        signIn(*app, *server);
        if (QTest::currentTestFailed())
            return {};
        // The members of a pair are destroyed in reverse order, so the application goes away
        // before the server it talks to.
        return {std::move(server), std::move(app)};
    }

private Q_SLOTS:
    // Fresh storage means that each test and each data row begins signed out and without a stored
    // directory. The folder m_appData, by contrast, is shared by all tests of this class.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_preferences = InMemorySharedPreferences::create();
        m_secureStorage = std::make_shared<InMemorySecureStorage>();
    }

    void signedOutThereAreNoStores()
    {
        auto app = startApplication();
        QVERIFY(app);
        // Waits until the start has settled on the login page, so the reads below see a decided
        // signed-out state and not one still loading.
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/auth/login"), kOfflineWiringWait);
        QCOMPARE(wiringStore(app->container, offlineCacheRepositoryProvider), nullptr);
        QCOMPARE(wiringStore(app->container, playbackCacheRepositoryProvider), nullptr);
        QCOMPARE(awaitTask(app->container.read(offlineDownloadManagerProvider.future())), nullptr);
        QCOMPARE(awaitTask(app->container.read(offlineCachedLyricsProvider(QStringLiteral("t1")).future())), std::nullopt);
        QCOMPARE(awaitTask(app->container.read(offlinePlaybackSourceResolverProvider)->resolve(QStringLiteral("t1"))), std::nullopt);
    }

    // The shared client's session goes only to the configured server: a
    // playback cache source on another origin is fetched without it.
    void aSourceOnAnotherOriginGetsNoCredentials()
    {
        auto [server, app] = signedInApplication();
        QVERIFY(app);
        auto other = startLowPortStandin();
        const QString id = server->tracks().first().id;
        // Drops the requests made by signing in and opening the first page, so the counts below
        // belong to the downloads alone.
        server->clearRequests();
        const OfflineDownloadTask done =
            wiringDownload(app->container, playbackCacheDownloadManagerProvider, id, wiringMediaUrl(*other, id, QStringLiteral("stream")));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(done.metadata().sha256, server->mediaSha256(id));
        // Needed because the loop below would also pass with no recorded requests at all.
        QVERIFY(!other->requests().isEmpty());
        for (const standin::RecordedRequest& request : other->requests())
            QVERIFY2(request.header(QStringLiteral("authorization")).isEmpty(), qPrintable(request.path));
        // The side files come from the signed-in server, with its session.
        const auto lyrics = server->requestsTo(QStringLiteral("/api/v1/tracks/%1/lyrics").arg(id));
        QCOMPARE(lyrics.size(), 1);
        QVERIFY(!lyrics.first().bearerToken().isEmpty());

        const auto downloads = wiringStore(app->container, offlineCacheRepositoryProvider);
        // The counterpart: a download from the signed-in server must carry the session. Its token
        // is compared with that of the lyrics request, which was found not to be empty.
        wiringDownload(app->container, offlineDownloadManagerProvider, id, wiringMediaUrl(*server, id));
        const auto own = server->requestsTo(QStringLiteral("/api/v1/tracks/%1/offline").arg(id));
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().bearerToken(), lyrics.first().bearerToken());
        QVERIFY(awaitTask(downloads->readEntry(id)).has_value());
    }

    void eachTriggerRebuildsTheStores_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("another account") << "account";
        QTest::newRow("another server") << "server";
        QTest::newRow("another directory") << "directory";
        QTest::newRow("sign-out") << "signOut";
    }

    // After a trigger the container holds new stores and managers over them,
    // and nothing reads the old ones any more.
    void eachTriggerRebuildsTheStores()
    {
        QFETCH(QString, trigger);
        auto [server, app] = signedInApplication();
        QVERIFY(app);
        ProviderContainer& container = app->container;
        const QString id = server->tracks().first().id;
        // Stores a copy under the old account, server and directory. Without it the empty answers
        // at the end would prove nothing.
        wiringDownload(container, offlineDownloadManagerProvider, id, wiringMediaUrl(*server, id));
        // Holding the old objects keeps them alive, so a new store can't be created at the same
        // address and the pointer comparisons below are conclusive.
        const auto oldDownloads = wiringStore(container, offlineCacheRepositoryProvider);
        const auto oldCache = wiringStore(container, playbackCacheRepositoryProvider);
        const auto oldManager = awaitTask(container.read(offlineDownloadManagerProvider.future()));
        const auto resolver = container.read(offlinePlaybackSourceResolverProvider);
        QVERIFY(awaitTask(resolver->resolve(id)).has_value());

        // Declared outside the branches so that the new server and the new folder last until the
        // final checks.
        std::unique_ptr<standin::StandinServer> second;
        QTemporaryDir chosen;
        if (trigger == QLatin1String("account")) {
            // Bob logs in while alice is still signed in, so the account changes without a
            // sign-out in between.
            QVERIFY(server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
            awaitTask(container.read(authControllerProvider.notifier())->login(QStringLiteral("pw"), QStringLiteral("bob")));
        } else if (trigger == QLatin1String("server")) {
            second = startLowPortStandin();
            awaitTask(container.read(serverConfigControllerProvider.notifier())->setBaseUrl(second->baseUrl()));
        } else if (trigger == QLatin1String("directory")) {
            // Writes the choice and then invalidates the provider of the directory, which makes it
            // read the stored value again. The stores depending on it follow from there.
            awaitTask(container.read(offlineDownloadDirectoryStoreProvider)->write(chosen.path()));
            container.invalidate(offlineDownloadDirectoryProvider);
        } else {
            awaitTask(container.read(authControllerProvider.notifier())->logout());
        }

        // The rebuild may arrive a little later than the trigger, so the new store is awaited.
        // After a sign-out the new value is null, which also differs from the old one.
        QTRY_VERIFY_WITH_TIMEOUT(wiringStore(container, offlineCacheRepositoryProvider) != oldDownloads, kOfflineWiringWait);
        const auto downloads = wiringStore(container, offlineCacheRepositoryProvider);
        const auto cache = wiringStore(container, playbackCacheRepositoryProvider);
        QVERIFY(cache != oldCache);
        const auto manager = awaitTask(container.read(offlineDownloadManagerProvider.future()));
        QVERIFY(manager != oldManager);
        // A manager must work on exactly the store that the container hands out now. When there is
        // no account, both sides are null and the comparison still holds.
        QCOMPARE(manager ? manager->repository() : nullptr, downloads);
        const auto cacheManager = awaitTask(container.read(playbackCacheDownloadManagerProvider.future()));
        QCOMPARE(cacheManager ? cacheManager->repository() : nullptr, cache);
        if (trigger == QLatin1String("account"))
            QCOMPARE(downloads->scope().userId(), QStringLiteral("bob"));
        // The scope is compared only if a store exists after the change of server; having none is
        // accepted as well.
        if (trigger == QLatin1String("server") && downloads)
            QVERIFY(!(downloads->scope() == oldDownloads->scope()));
        if (trigger == QLatin1String("directory")) {
            // A chosen folder is used as the root itself, without the velorune-offline subfolder
            // that the default gets.
            QCOMPARE(downloads->rootPath(), chosen.path());
            QCOMPARE(cache->rootPath(), chosen.path() + QStringLiteral("/playback-cache"));
        }
        if (trigger == QLatin1String("signOut"))
            QCOMPARE(downloads, nullptr);
        // The same resolver reads the new stores: the old copy is not theirs.
        QCOMPARE(awaitTask(resolver->resolve(id)), std::nullopt);
        QCOMPARE(awaitTask(container.read(offlineCachedLyricsProvider(id).future())), std::nullopt);
    }

    void theSameAccountKeepsTheStoresAndTheirRuns_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("signed in again") << "session";
        // Every half hour in relay mode.
        QTest::newRow("a renewed NAS token") << "token";
    }

    // Another session of the same user (new tokens) or a configuration
    // changed without another server keeps the stores and managers: nothing
    // over them reloads, and a running download runs on to its end.
    void theSameAccountKeepsTheStoresAndTheirRuns()
    {
        QFETCH(QString, change);
        auto [server, app] = signedInApplication();
        QVERIFY(app);
        ProviderContainer& container = app->container;
        const auto downloads = wiringStore(container, offlineCacheRepositoryProvider);
        const auto cache = wiringStore(container, playbackCacheRepositoryProvider);
        const auto manager = awaitTask(container.read(offlineDownloadManagerProvider.future()));
        // Later checks compare pointers for equality, and two null pointers would pass them too.
        QVERIFY(downloads && cache && manager);
        const standin::DemoTrack& demo = server->tracks().first();
        Track track;
        track.id = demo.id;
        track.title = demo.title;
        // Holds the response open after 1000 bytes, so the download is certain to be still running
        // when the session or the token changes.
        server->setMediaBehaviour(track.id, standin::MediaBehaviour{.stallAfterBytes = 1000});
        const auto controller = container.read(offlineDownloadsProvider.notifier());
        // Lets the list of downloads finish loading before a track is added to it.
        awaitTask(container.read(offlineDownloadsProvider.future()));
        // Returns while the media is still stalled, so awaiting it does not mean waiting for the
        // end of the download.
        awaitTask(controller->downloadTrack(track));
        // Gives an empty optional as long as no task for the track exists, which the waiting
        // comparison below simply treats as not yet reached.
        const auto status = [&container, &track] {
            const std::optional<OfflineDownloadTask> task = container.read(offlineDownloadTaskProvider(track.id));
            return task ? std::optional(task->status()) : std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(status(), OfflineDownloadStatus::downloading, kOfflineWiringWait);

        if (change == QLatin1String("session")) {
            const std::optional<AuthSession> before = container.read(authControllerProvider).value()->session;
            awaitTask(container.read(authControllerProvider.notifier())->login(QStringLiteral("pw"), QStringLiteral("alice")));
            const std::optional<AuthSession> after = container.read(authControllerProvider).value()->session;
            // Proves that the second login really produced another session. Had nothing changed,
            // the stores would trivially have stayed the same.
            QVERIFY(after && !(after == before));
        } else {
            awaitTask(container.read(serverConfigControllerProvider.notifier())->updateFnosToken(QStringLiteral("renewed")));
            QCOMPARE(container.read(serverConfigControllerProvider).value()->fnosToken, QStringLiteral("renewed"));
        }
        // Compares identity and not content: the container has to hand out the very same objects
        // as before the change.
        QCOMPARE(wiringStore(container, offlineCacheRepositoryProvider), downloads);
        QCOMPARE(wiringStore(container, playbackCacheRepositoryProvider), cache);
        QCOMPARE(awaitTask(container.read(offlineDownloadManagerProvider.future())), manager);
        QCOMPARE(status(), OfflineDownloadStatus::downloading);
        // The order matters little to the held response, which goes on now; clearing the behaviour
        // keeps later requests for this track from stalling again.
        server->releaseStalledMedia();
        server->clearMediaBehaviours();
        QTRY_COMPARE_WITH_TIMEOUT(status(), OfflineDownloadStatus::completed, kOfflineWiringWait);
        QVERIFY(awaitTask(downloads->evaluateAvailability(track.id)).isAvailable());
    }

    // Signed in again with the server down: the stored track plays with its
    // stored lyrics and artwork; a track without a copy is refused.
    void aRestartWithTheServerDownPlaysWhatIsStored()
    {
        auto [server, app] = signedInApplication();
        QVERIFY(app);
        const QList<standin::DemoTrack> tracks = server->tracks();
        const QString id = tracks.first().id;
        // Points at the server that is about to stop. The artwork source is given this address
        // later and must still end up with the stored file.
        const QUrl artworkAddress(server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/artwork").arg(id));
        const OfflineDownloadTask done = wiringDownload(app->container, offlineDownloadManagerProvider, id, wiringMediaUrl(*server, id));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        // Notes what the first run stored, as the measure for what the restarted application
        // shows.
        const std::optional<QUrl> storedArtwork =
            awaitTask(app->container.read(offlineCachedArtworkUriProvider(id).future()));
        const std::optional<OfflineCachedLyrics> storedLyrics =
            awaitTask(app->container.read(offlineCachedLyricsProvider(id).future()));
        QVERIFY(storedArtwork && storedLyrics);
        // The first application is gone before the server stops. The next one shares its
        // preferences, secure storage and data folder, which makes it a restart of the same
        // installation.
        app.reset();
        server->stop();

        app = startApplication();
        QVERIFY(app);
        ProviderContainer& container = app->container;
        // The value is missing while the session is still being restored, so it is tested before
        // it is used.
        QTRY_VERIFY_WITH_TIMEOUT(container.read(authControllerProvider).value()
                                     && container.read(authControllerProvider).value()->isOfflineAuthenticated(),
                                 kOfflineWiringWait);
        QVERIFY(wiringStore(container, offlineCacheRepositoryProvider));
        // Asks the general lyrics provider and not the one for stored copies, so this shows that
        // it falls back to the stored text by itself.
        QCOMPARE(awaitTask(container.read(lyricsProvider(id).future())).content, storedLyrics->content);

        PlayerArtworkSource artwork;
        artwork.setIdentity(id);
        artwork.setArtworkUrl(artworkAddress.toString());
        artwork.attachTo(container);
        QTRY_COMPARE_WITH_TIMEOUT(artwork.source(), *storedArtwork, kOfflineWiringWait);

        const auto player = container.read(playerControllerProvider.notifier());
        const auto state = [&container] { return container.read(playerControllerProvider); };
        // The queue gets a track rebuilt from the snapshot kept with the download, so no track
        // details have to come from the server.
        awaitTask(player->setQueueTrackIds({id}, id, {done.trackSnapshot().toTrack(id)}));
        QTRY_VERIFY_WITH_TIMEOUT(state().status == PlaybackStatus::playing, kOfflineWiringWait);
        // A status of playing alone could be set without any sound being decoded; a position above
        // zero shows that playback moves on.
        QTRY_VERIFY_WITH_TIMEOUT(state().position > std::chrono::microseconds(0), kOfflineWiringWait);

        Track missing;
        missing.id = tracks.at(1).id;
        missing.title = tracks.at(1).title;
        // The refusal may reach the caller as an exception, which is let through here. What counts
        // is the state of the player, checked right after.
        try {
            awaitTask(player->setQueueTrackIds({missing.id}, missing.id, {missing}));
        } catch (const AppException&) {
        }
        QTRY_COMPARE_WITH_TIMEOUT(state().status, PlaybackStatus::error, kOfflineWiringWait);
        QCOMPARE(state().errorMessage, OfflinePlaybackUnavailableException(missing).message());
    }

    // Signed in, a track downloaded with its lyrics and artwork plays from
    // its file once the server is gone; a sign-out leaves no store.
    void aDownloadedTrackPlaysWithoutTheServer()
    {
        // Declared before the application, so the server is destroyed after it.
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QString id = server->tracks().first().id;
        auto app = startApplication();
        QVERIFY(app);
        signIn(*app, *server);
        if (QTest::currentTestFailed())
            return;
        ProviderContainer& container = app->container;

        const auto downloads = wiringStore(container, offlineCacheRepositoryProvider);
        const auto cache = wiringStore(container, playbackCacheRepositoryProvider);
        QVERIFY(downloads && cache);
        // With no stored choice the root is the default folder in the application data, and the
        // cache lies inside it.
        QCOMPARE(downloads->rootPath(), m_appData.path() + QStringLiteral("/velorune-offline"));
        QCOMPARE(cache->rootPath(), m_appData.path() + QStringLiteral("/velorune-offline/playback-cache"));
        QCOMPARE(downloads->scope().userId(), QStringLiteral("alice"));

        const auto manager = awaitTask(container.read(offlineDownloadManagerProvider.future()));
        // The two managers differ in this setting: kept downloads are not removed to make room,
        // while tracks in the playback cache may be.
        QVERIFY(manager && !manager->evictForQuota());
        QVERIFY(awaitTask(container.read(playbackCacheDownloadManagerProvider.future()))->evictForQuota());
        QUrl source(server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/offline?embed=tags").arg(id));
        const OfflineDownloadTask task(QStringLiteral("offline-download:") + id, downloads->scope(), id, source,
                                       OfflineDownloadStatus::queued, 0, std::nullopt, {},
                                       snapshotNamed(QStringLiteral("First.wav"), QStringLiteral("First")));
        const OfflineDownloadTask done = awaitTask(manager->download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 32),
                                                   std::chrono::seconds(30));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        const auto lyrics = awaitTask(container.read(offlineCachedLyricsProvider(id).future()));
        QVERIFY(lyrics && !lyrics->content.isEmpty());
        QVERIFY(awaitTask(container.read(offlineCachedArtworkUriProvider(id).future())).has_value());

        // Stopped before the queue is set, so the audio can come only from the stored file.
        server->stop();
        awaitTask(container.read(playerControllerProvider.notifier())->setQueueTrackIds({id}, id, {done.trackSnapshot().toTrack(id)}));
        const auto state = [&container] { return container.read(playerControllerProvider); };
        QTRY_VERIFY_WITH_TIMEOUT(state().status == PlaybackStatus::playing, kOfflineWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(state().position > std::chrono::microseconds(0), kOfflineWiringWait);

        // Signing out rebuilds the stores: none now, and the old one is not the one read.
        awaitTask(container.read(authControllerProvider.notifier())->logout());
        QTRY_COMPARE_WITH_TIMEOUT(wiringStore(container, offlineCacheRepositoryProvider), nullptr, kOfflineWiringWait);
        // The file was downloaded a moment ago, but without a signed-in account no store is
        // consulted, so its path is not given out.
        QCOMPARE(awaitTask(container.read(offlinePlaybackSourceResolverProvider)->resolve(id)), std::nullopt);
    }
};

VELORUNE_TEST_CLASS(OfflineDirectoryTest)
VELORUNE_TEST_CLASS(OfflineResolverTest)
VELORUNE_TEST_CLASS(OfflineWiringTest)

#include "offline_wiring_test.moc"
