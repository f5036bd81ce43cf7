// The offline subsystem as the container wires it: the download directory,
// the per-account stores and their rebuilds, the lookups of stored lyrics
// and artwork, the playback source resolver, and the real player playing a
// downloaded track with the server gone.

#include "offline_fixture.h"

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/auth/application/auth_controller.h"
#include "features/playback/application/player_controller.h"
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

constexpr int kOfflineWiringWait = 20000;

std::shared_ptr<OfflineCacheRepository> wiringStore(ProviderContainer& container,
                                                    const FutureProvider<std::shared_ptr<OfflineCacheRepository>>& provider)
{
    return awaitTask(container.read(provider.future()));
}

} // namespace

class OfflineDirectoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void theDirectoryInUse_data()
    {
        QTest::addColumn<QString>("stored");     // "DIR": a writable folder
        QTest::addColumn<bool>("chosen");
        QTest::newRow("none") << QString() << false;
        QTest::newRow("blank") << QStringLiteral("   ") << false;
        QTest::newRow("padded writable folder") << QStringLiteral("  DIR  ") << true;
        QTest::newRow("read-only folder") << QStringLiteral("READONLY") << false;
        QTest::newRow("probe already there") << QStringLiteral("PROBED") << true;
        QTest::newRow("a storage-access tree") << QStringLiteral("saf://content%3A%2F%2Ftree") << false;
    }

    void theDirectoryInUse()
    {
        QFETCH(QString, stored);
        QFETCH(bool, chosen);
        const QString applicationData = path(QStringLiteral("app-data-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QString folder = path(QStringLiteral("chosen"));
        if (stored.contains(QLatin1String("READONLY"))) {
            folder = path(QStringLiteral("readonly"));
            QDir().mkpath(folder);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
            if (QFileInfo(folder + QStringLiteral("/x")).isWritable() || ::geteuid() == 0)
                QSKIP("the superuser writes into read-only folders");
        }
        if (stored.contains(QLatin1String("PROBED"))) {
            folder = path(QStringLiteral("probed"));
            writeTestFile(folder + QStringLiteral("/.velorune-write-probe"), "left over");
        }
        stored.replace(QLatin1String("DIR"), folder).replace(QLatin1String("READONLY"), folder).replace(QLatin1String("PROBED"), folder);
        const OfflineDownloadDirectory directory = awaitTask(resolveOfflineDownloadDirectory(
            stored.isNull() ? std::nullopt : std::optional(stored), applicationData));
        QCOMPARE(directory.isDefault, !chosen);
        QCOMPARE(directory.path, chosen ? folder : applicationData + QStringLiteral("/velorune-offline"));
        QVERIFY(QFileInfo(directory.path).isDir());
        QVERIFY(!QFile::exists(directory.path + QStringLiteral("/.velorune-write-probe")));
        QVERIFY(!QFile::exists(applicationData + QStringLiteral("/.velorune-write-probe")));
        QCOMPARE(playbackCacheRootDirectory(directory.path), directory.path + QStringLiteral("/playback-cache"));
    }

    void theStoredChoice()
    {
        auto preferences = InMemorySharedPreferences::create();
        OfflineDownloadDirectoryStore store(preferences);
        QCOMPARE(store.read(), std::nullopt);
        awaitTask(store.write(QStringLiteral("  /music/offline ")));
        QCOMPARE(store.read(), QStringLiteral("/music/offline"));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(store.write(QStringLiteral("  "))));
        QCOMPARE(store.read(), QStringLiteral("/music/offline"));
        awaitTask(store.writeMigrationSource(QStringLiteral("/old")));
        QCOMPARE(store.readMigrationSource(), QStringLiteral("/old"));
        awaitTask(store.clearMigrationSource());
        QCOMPARE(store.readMigrationSource(), std::nullopt);
    }
};

class OfflineResolverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineStoreFolder> m_folder;
    std::shared_ptr<OfflineCacheRepository> m_downloads;
    std::shared_ptr<OfflineCacheRepository> m_cache;
    bool m_signedIn = true;

    std::shared_ptr<OfflinePlaybackSourceResolver> resolver()
    {
        const auto lookup = [this](bool cache) {
            return [this, cache]() -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> {
                co_return m_signedIn ? (cache ? m_cache : m_downloads) : nullptr;
            };
        };
        return std::make_shared<CompositeOfflinePlaybackSourceResolver>(QList<std::shared_ptr<OfflinePlaybackSourceResolver>>{
            std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(false)),
            std::make_shared<CachedOfflinePlaybackSourceResolver>(lookup(true))});
    }

    Instant accessedAt(OfflineCacheRepository& store, const QString& id)
    {
        return awaitTask(store.readEntry(id))->lastAccessedAt();
    }

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<OfflineStoreFolder>();
        m_downloads = std::shared_ptr<OfflineCacheRepository>(m_folder->store());
        m_cache = std::shared_ptr<OfflineCacheRepository>(m_folder->store(nullptr, QStringLiteral("root/playback-cache")));
        m_signedIn = true;
    }

    void signedOutAnswersNothing()
    {
        completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        m_signedIn = false;
        QCOMPARE(awaitTask(resolver()->resolve(QStringLiteral("t1"))), std::nullopt);
    }

    void theDownloadsAnswerFirst()
    {
        completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        const Instant cached = accessedAt(*m_cache, QStringLiteral("t1"));
        m_folder->clock.advanceSeconds(60);
        const std::optional<QString> uri = awaitTask(resolver()->resolve(QStringLiteral("t1")));
        QVERIFY(uri);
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

    void aDamagedDownloadFallsToTheCache()
    {
        QFETCH(bool, deleted);
        const OfflineCacheEntry entry = completeTrack(*m_downloads, QStringLiteral("t1"), 10);
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        const QString file = m_downloads->scopeDirectory() + QLatin1Char('/') + entry.fileName();
        if (deleted)
            QFile::remove(file);
        else
            writeTestFile(file, "short");
        const std::optional<QString> uri = awaitTask(resolver()->resolve(QStringLiteral("t1")));
        QVERIFY(uri);
        QVERIFY(QUrl(*uri).toLocalFile().startsWith(m_cache->scopeDirectory()));
    }

    void aCachedTrackBecomesTheMostRecentlyUsed()
    {
        completeTrack(*m_cache, QStringLiteral("t1"), 10);
        m_folder->clock.advanceSeconds(10);
        completeTrack(*m_cache, QStringLiteral("t2"), 10);
        m_folder->clock.advanceSeconds(10);
        QVERIFY(awaitTask(resolver()->resolve(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(m_cache->listEntries()).first().trackId(), QStringLiteral("t1"));
        QCOMPARE(awaitTask(resolver()->resolve(QStringLiteral("t3"))), std::nullopt);
    }
};

class OfflineWiringTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    std::shared_ptr<InMemorySharedPreferences> m_preferences;
    std::shared_ptr<InMemorySecureStorage> m_secureStorage;

    std::unique_ptr<AppHarness> startApplication()
    {
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(m_preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(m_secureStorage)),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
            offlineApplicationDataDirectoryProvider.overrideWithValue(m_appData.path()),
            offlinePlaybackSourceResolverProvider.overrideWith(makeOfflinePlaybackSourceResolver),
        };
        auto harness = std::make_unique<AppHarness>(std::move(options));
        if (!harness->loadRoot()) {
            qWarning().noquote() << harness->error;
            return nullptr;
        }
        return harness;
    }

    static void signIn(AppHarness& app, const standin::StandinServer& server)
    {
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/auth/login"), kOfflineWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("auth-submit-button")), kOfflineWiringWait);
        app.typeInto(app.find(QStringLiteral("auth-server-field")), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        app.typeInto(app.find(QStringLiteral("auth-username-field")), QStringLiteral("alice"));
        app.typeInto(app.find(QStringLiteral("auth-password-field")), QStringLiteral("pw"));
        app.click(app.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/discover"), kOfflineWiringWait);
    }

private Q_SLOTS:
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
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/auth/login"), kOfflineWiringWait);
        QCOMPARE(wiringStore(app->container, offlineCacheRepositoryProvider), nullptr);
        QCOMPARE(wiringStore(app->container, playbackCacheRepositoryProvider), nullptr);
        QCOMPARE(awaitTask(app->container.read(offlineDownloadManagerProvider.future())), nullptr);
        QCOMPARE(awaitTask(app->container.read(offlineCachedLyricsProvider(QStringLiteral("t1")).future())), std::nullopt);
        QCOMPARE(awaitTask(app->container.read(offlinePlaybackSourceResolverProvider)->resolve(QStringLiteral("t1"))), std::nullopt);
    }

    // Signed in, a track downloaded with its lyrics and artwork plays from
    // its file once the server is gone; a sign-out leaves no store.
    void aDownloadedTrackPlaysWithoutTheServer()
    {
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
        QCOMPARE(downloads->rootPath(), m_appData.path() + QStringLiteral("/velorune-offline"));
        QCOMPARE(cache->rootPath(), m_appData.path() + QStringLiteral("/velorune-offline/playback-cache"));
        QCOMPARE(downloads->scope().userId(), QStringLiteral("alice"));

        const auto manager = awaitTask(container.read(offlineDownloadManagerProvider.future()));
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

        server->stop();
        awaitTask(container.read(playerControllerProvider.notifier())->setQueueTrackIds({id}, id, {done.trackSnapshot().toTrack(id)}));
        const auto state = [&container] { return container.read(playerControllerProvider); };
        QTRY_VERIFY_WITH_TIMEOUT(state().status == PlaybackStatus::playing, kOfflineWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(state().position > std::chrono::microseconds(0), kOfflineWiringWait);

        // Signing out rebuilds the stores: none now, and the old one is not the one read.
        awaitTask(container.read(authControllerProvider.notifier())->logout());
        QTRY_COMPARE_WITH_TIMEOUT(wiringStore(container, offlineCacheRepositoryProvider), nullptr, kOfflineWiringWait);
        QCOMPARE(awaitTask(container.read(offlinePlaybackSourceResolverProvider)->resolve(id)), std::nullopt);
    }
};

VELORUNE_TEST_CLASS(OfflineDirectoryTest)
VELORUNE_TEST_CLASS(OfflineResolverTest)
VELORUNE_TEST_CLASS(OfflineWiringTest)

#include "offline_wiring_test.moc"
