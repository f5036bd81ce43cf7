// The music player as the application's container builds it: the stored
// music volume reaches the engine, and in the running root view a track
// played from the all-tracks list comes back, queue and position, after the
// application quits and starts again over the same stores.

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/application/auth_controller.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/listening_outbox_store.h"
#include "features/playback/data/playback_data_store.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr int kWiringWait = 30000;

double engineVolume(ProviderContainer& container)
{
    const auto backend = std::dynamic_pointer_cast<MediaKitAudioPlayerBackend>(container.read(playerAudioBackendProvider));
    return backend->player()->mpvPropertyText(QStringLiteral("volume")).value_or(QStringLiteral("-1")).toDouble();
}

} // namespace

class PlayerVolumeWiringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theMusicVolumeReachesTheEngine_data()
    {
        // A negative stored volume: nothing stored.
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("heard");
        QTest::newRow("stored") << 35.0 << 35.0;
        QTest::newRow("silent") << 0.0 << 0.0;
        QTest::newRow("nothing stored") << -1.0 << 100.0;
    }
    void theMusicVolumeReachesTheEngine()
    {
        QFETCH(double, stored);
        QFETCH(double, heard);
        AppHarnessOptions options;
        if (stored >= 0)
            options.preferences.insert(PlayerPreferencesKeys::musicVolume, stored);
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        AppHarness harness(options);
        ProviderContainer& container = harness.container;

        container.read(playerControllerProvider);
        QTRY_COMPARE_WITH_TIMEOUT(engineVolume(container), heard, kWiringWait);

        // A later change of the preference follows.
        awaitTask(container.read(playerPreferencesProvider.notifier())->setMusicVolume(62.0));
        QTRY_COMPARE_WITH_TIMEOUT(engineVolume(container), 62.0, kWiringWait);
    }
};

class PlayerRunningAppTest : public QObject {
    Q_OBJECT

    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;

    // The root view over the same stores each time, as the installed
    // application finds them at each start.
    std::unique_ptr<AppHarness> startApplication()
    {
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        auto harness = std::make_unique<AppHarness>(std::move(options));
        if (!harness->loadRoot()) {
            qWarning().noquote() << harness->error;
            return nullptr;
        }
        return harness;
    }

    static PlaybackState playerState(AppHarness& harness) { return harness.container.read(playerControllerProvider); }

    // Signs in as alice on the login page and plays `track` from the
    // all-tracks list.
    static void signInAndPlay(AppHarness& app, const standin::StandinServer& server, const QString& track)
    {
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/auth/login"), kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("auth-submit-button")), kWiringWait);
        app.typeInto(app.find(QStringLiteral("auth-server-field")), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        app.typeInto(app.find(QStringLiteral("auth-username-field")), QStringLiteral("alice"));
        app.typeInto(app.find(QStringLiteral("auth-password-field")), QStringLiteral("pw"));
        app.click(app.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/discover"), kWiringWait);
        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + track), kWiringWait);
        app.click(app.find(QStringLiteral("track_row_") + track));
        QTRY_VERIFY_WITH_TIMEOUT(playerState(app).currentTrack && playerState(app).currentTrack->id == track,
                                 kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(app).status == PlaybackStatus::playing, kWiringWait);
    }

private Q_SLOTS:
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        preferences = InMemorySharedPreferences::create();
        secureStorage = std::make_shared<InMemorySecureStorage>();
    }

    void aPlayedTrackComesBackAfterARestart()
    {
        // A long track: a short one can end (and the queue move on) before
        // the quit on a busy machine.
        const auto server = startLowPortStandin(standin::StandinOptions{.longTrackSeconds = 150});
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QString first = server->tracks().last().id;

        auto app = startApplication();
        QVERIFY(app);
        signInAndPlay(*app, *server, first);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > 0us, kWiringWait);
        const microseconds early = playerState(*app).position;
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > early + 300ms, kWiringWait);
        const QStringList queue = playerState(*app).queueTrackIds;
        QVERIFY(queue.size() > 1);

        // Quitting: the window's close reaches the application, which stops
        // the player and confirms; then the application ends, and its
        // container with it.
        // The point saved lies between the position before the quit and
        // where the player stood when the quit let it go (later on a busy
        // machine, where stopping takes a while).
        const microseconds leftBefore = playerState(*app).position;
        app->windows->deliver(QStringLiteral("closeRequested"));
        QCOMPARE(app->windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
        const microseconds leftAfter = std::max(leftBefore, playerState(*app).position);
        app.reset();

        app = startApplication();
        QVERIFY(app);
        QTRY_COMPARE_WITH_TIMEOUT(playerState(*app).queueTrackIds, queue, kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).currentTrack && playerState(*app).currentTrack->id == first, kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > 0us, kWiringWait);
        QCOMPARE(playerState(*app).status, PlaybackStatus::paused);
        const microseconds restored = playerState(*app).position;
        QVERIFY2(restored >= leftBefore && restored <= leftAfter + 2s,
                 qPrintable(QStringLiteral("%1 us, left between %2 and %3 us")
                                .arg(restored.count())
                                .arg(leftBefore.count())
                                .arg(leftAfter.count())));
        QVERIFY(app->location() != QStringLiteral("/auth/login"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // Playing changes nothing in the keyring: on a desktop each write there
    // rewrites the keyring's file, and a locked or remote keyring prompts or
    // fails. (The resume point goes to the server every 5 s of playback.)
    void playingLeavesTheKeyringAlone()
    {
        const auto server = startLowPortStandin(standin::StandinOptions{.longTrackSeconds = 150});
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        auto app = startApplication();
        QVERIFY(app);
        signInAndPlay(*app, *server, server->tracks().last().id);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > 300ms, kWiringWait);
        const qsizetype before = secureStorage->changes().size();
        server->clearRequests();
        const auto resumePoints = [&] {
            const auto requests = server->requestsTo(QStringLiteral("/api/v1/me/playback-progress"));
            return std::count_if(requests.cbegin(), requests.cend(), [](const standin::RecordedRequest& request) {
                return request.method == QLatin1String("PUT");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(resumePoints() >= 2, kWiringWait);
        QCOMPARE(playerState(*app).status, PlaybackStatus::playing);
        QCOMPARE(secureStorage->changes().mid(before), QStringList());
    }

    // Events kept for an account while another is signed in go out as soon
    // as it signs in again: no timer polls the outbox (an idle player sleeps).
    void anAccountsWaitingEventsGoWhenItSignsIn()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        QVERIFY(server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
        auto app = startApplication();
        QVERIFY(app);
        QVERIFY(signInThroughLoginPage(*app, server->port(), QStringLiteral("bob"), QStringLiteral("pw"), kWiringWait));
        ProviderContainer& container = app->container;
        container.read(listeningTrackerProvider);
        const QString baseUrl = container.read(authControllerProvider).value()->session->baseUrl;

        // What alice played here earlier, still waiting for the server.
        SharedPreferencesListeningOutboxStore alices(container.read(playbackDataStoreProvider), baseUrl,
                                                     QStringLiteral("alice"));
        ListeningEvent waiting;
        waiting.eventId = QStringLiteral("listen-waiting-for-alice");
        waiting.trackId = server->tracks().first().id;
        waiting.listenedMs = 42000;
        waiting.playedAt = QDateTime::currentDateTimeUtc().addSecs(-600);
        awaitTask(alices.enqueue(waiting));

        const QString eventsPath = QStringLiteral("/api/v1/listening/events");
        const auto sentIds = [&] {
            QStringList ids;
            for (const standin::RecordedRequest& request : server->requestsTo(eventsPath)) {
                if (request.method != QLatin1String("POST"))
                    continue;
                const QJsonArray events =
                    QJsonDocument::fromJson(request.body).object().value(QStringLiteral("events")).toArray();
                for (const QJsonValue& event : events)
                    ids.append(event.toObject().value(QStringLiteral("event_id")).toString());
            }
            return ids;
        };
        QCOMPARE(sentIds(), QStringList());
        awaitTask(container.read(authControllerProvider.notifier())->login(QStringLiteral("pw"), QStringLiteral("alice")));
        QTRY_COMPARE_WITH_TIMEOUT(sentIds(), QStringList{waiting.eventId}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(awaitTask(alices.read()).isEmpty(), kWiringWait);
    }

    // Quitting while the server does not answer: the window closes within
    // about 2 s, the resume point is kept locally marked as not yet on the
    // server, nothing logs a failure, and the next start sends the point.
    void quittingWithTheServerUnreachableClosesQuickly()
    {
        // A long track: it still plays when the application quits.
        const auto server = startLowPortStandin(standin::StandinOptions{.longTrackSeconds = 150});
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QString first = server->tracks().last().id;
        const QString progressPath = QStringLiteral("/api/v1/me/playback-progress");
        // Installed before the application's own, so it stays in place while
        // the application ends.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    warnings.append(text);
            });
        auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        auto app = startApplication();
        QVERIFY(app);
        signInAndPlay(*app, *server, first);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > 300ms, kWiringWait);
        // The track has no lyrics: the server's 404 of its lyrics is logged
        // when it comes, then the fall-back to the cache, which on a busy
        // machine can be after the quit began. (Another lyrics line, of an
        // earlier request, is not that one.)
        const QString lyricsPath = QStringLiteral("/api/v1/tracks/%1/lyrics").arg(first);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto notFound = std::find_if(warnings.cbegin(), warnings.cend(), [&](const QString& line) {
                    return line.contains(lyricsPath) && line.contains(QStringLiteral("status: 404"));
                });
                return notFound != warnings.cend()
                       && std::any_of(notFound + 1, warnings.cend(), [](const QString& line) {
                              return line.contains(QStringLiteral("module=lyrics"));
                          });
            }(),
            kWiringWait);

        // The server stops answering: every call waits a minute.
        const standin::Fault silent{.delay = 60s};
        server->setFault(QStringLiteral("*"), progressPath, silent);
        server->setFault(QStringLiteral("*"), QStringLiteral("/api/v1/listening/events"), silent);
        warnings.clear();
        QElapsedTimer closing;
        closing.start();
        app->windows->deliver(QStringLiteral("closeRequested"));
        const qint64 closedAfter = closing.elapsed();
        QCOMPARE(app->windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
        const microseconds left = playerState(*app).position;
        const QString leftTrack = playerState(*app).currentTrack->id;
        app.reset();
        restoreHandler.dismiss();
        qInstallMessageHandler(previous);
        QVERIFY2(closedAfter < 2500, qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfter)));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        // Kept locally, marked for the server.
        QStringList pending;
        for (const QString& key : preferences->getKeys()) {
            if (key.contains(QStringLiteral("upload_pending")) && preferences->getBool(key).value_or(false))
                pending.append(key);
        }
        QCOMPARE(pending.size(), 1);

        // The server is back: the next start sends the point it never got.
        server->clearFaults();
        server->clearRequests();
        app = startApplication();
        QVERIFY(app);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).currentTrack && playerState(*app).currentTrack->id == leftTrack,
                                 kWiringWait);
        const auto sent = [&] {
            for (const standin::RecordedRequest& request : server->requestsTo(progressPath)) {
                if (request.method == QLatin1String("PUT"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent(), kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(!preferences->getBool(pending.first()).value_or(false), kWiringWait);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(*app).position > 0us, kWiringWait);
        const microseconds restored = playerState(*app).position;
        QVERIFY2(restored >= left - 1s && restored <= left + 2s,
                 qPrintable(QStringLiteral("%1 us, left at %2 us").arg(restored.count()).arg(left.count())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }
};

VELORUNE_TEST_CLASS(PlayerVolumeWiringTest)
VELORUNE_TEST_CLASS(PlayerRunningAppTest)
#include "player_app_wiring_test.moc"
