// The controller wired to the players: the music presentation with its
// artwork, lyric line and desktop lyrics flag, the 750 ms position buckets,
// the buttons routed to the player of the mode in force, and a mode switch.

#include "core/state/provider_container.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/test_registry.h"
#include "system_media_fixture.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

class SystemMediaWiringTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingSystemMediaPlatform> platform;
    FakeWallClock clock;
    std::unique_ptr<SystemMediaWorld> world;
    std::optional<ProviderSubscription> host;

    void start()
    {
        host = world->container->listen(systemMediaControllerProvider,
                                        [](const std::shared_ptr<SystemMediaController>*,
                                           const std::shared_ptr<SystemMediaController>&) {});
    }

    // The last presentation published, or an empty one.
    SystemMediaState shown() const
    {
        const QList<SystemMediaState> updates = platform->updates();
        return updates.isEmpty() ? SystemMediaState{} : updates.last();
    }

    QString lastCall() const { return platform->calls.isEmpty() ? QString() : platform->calls.last().method; }

    std::shared_ptr<SystemMediaController> controller()
    {
        return world->container->read(systemMediaControllerProvider);
    }

private Q_SLOTS:
    void init()
    {
        platform = std::make_shared<RecordingSystemMediaPlatform>();
        clock = FakeWallClock{};
        world = std::make_unique<SystemMediaWorld>(platform, &clock);
    }

    void cleanup()
    {
        host.reset();
        world.reset();
    }

    void musicPresentationFollowsThePlayer()
    {
        start();
        // Nothing selected: nothing to show, and the preference goes out.
        QCOMPARE(platform->methods(), QStringList{"concurrent"});

        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, 1s));
        QTRY_COMPARE(platform->updates().size(), 1);
        const SystemMediaState first = shown();
        QCOMPARE(first.title, QStringLiteral("Song a"));
        QCOMPARE(first.status, QStringLiteral("playing"));
        QCOMPARE(first.positionMs, 1000);
        QVERIFY(first.artworkUri && first.artworkUri->contains(QStringLiteral("/api/v1/tracks/a/artwork")));
        QCOMPARE(first.mediaId, QStringLiteral("a"));

        PlaybackState none = queueState(tracks, -1, PlaybackStatus::idle);
        world->player->publish(none);
        QTRY_COMPARE(lastCall(), QStringLiteral("clear"));
    }

    void positionBuckets_data()
    {
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("toMs");
        QTest::addColumn<bool>("published");
        QTest::newRow("1499 to 1501 crosses a bucket") << qint64(1499) << qint64(1501) << true;
        QTest::newRow("1500 to 2249 stays in one") << qint64(1500) << qint64(2249) << false;
        // The first report past the start is when the track is heard.
        QTest::newRow("0 to 40 leaves the start") << qint64(0) << qint64(40) << true;
    }

    void positionBuckets()
    {
        QFETCH(qint64, fromMs);
        QFETCH(qint64, toMs);
        QFETCH(bool, published);
        start();
        const QList<Track> tracks{demoTrack(QStringLiteral("a"))};
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, std::chrono::milliseconds(fromMs)));
        QTRY_COMPARE(platform->updates().size(), 1);
        // Long enough for the controller to take any new position.
        clock.advance(2s);
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, std::chrono::milliseconds(toMs)));
        // A change of status after it shows what was taken in between.
        clock.advance(2s);
        world->player->publish(queueState(tracks, 0, PlaybackStatus::paused, std::chrono::milliseconds(toMs)));
        QTRY_COMPARE(shown().status, QStringLiteral("paused"));
        QCOMPARE(platform->updates().size(), published ? 3 : 2);
    }

    // A track the engine goes on to from the end of one (the next without a
    // gap, the same again) is heard only once the output has played out the
    // end of what played before: the desktop keeps that until the engine
    // reports the track moving (an engine that never does, or waits for the
    // track's data, is not waited for long: the track then shows as loading).
    // One opened anew shows at once.
    void aTrackPlayedOnToIsShownOnceItIsHeard_data()
    {
        QTest::addColumn<QString>("to");      // the track that follows "a"
        QTest::addColumn<bool>("playedOn");   // from the end of "a", else opened anew
        QTest::addColumn<bool>("heard");      // the engine reports it moving
        QTest::addColumn<bool>("waiting");    // the engine waits for its data meanwhile
        QTest::newRow("the next, played on") << "b" << true << true << false;
        QTest::newRow("the same again, played on") << "a" << true << true << false;
        QTest::newRow("played on, never reported moving") << "b" << true << false << false;
        QTest::newRow("played on, waiting for its data") << "b" << true << false << true;
        QTest::newRow("the next, opened") << "b" << false << true << false;
    }
    void aTrackPlayedOnToIsShownOnceItIsHeard()
    {
        QFETCH(QString, to);
        QFETCH(bool, playedOn);
        QFETCH(bool, heard);
        QFETCH(bool, waiting);
        start();
        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        const int next = to == QStringLiteral("a") ? 0 : 1;
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, 5s));
        QTRY_COMPARE(shown().title, QStringLiteral("Song a"));
        QVERIFY(!shown().isLoading);
        clock.advance(1s);
        if (playedOn) {
            // The end of "a" as the player tells it, then what follows at its start.
            world->player->publish(queueState(tracks, 0, PlaybackStatus::loading, 5s));
            QTRY_COMPARE(shown().status, QStringLiteral("loading"));
            const qsizetype before = platform->updates().size();
            PlaybackState following = queueState(tracks, next, PlaybackStatus::playing);
            following.isBuffering = waiting;
            world->player->publish(following);
            if (!heard) {
                VELORUNE_WAIT_COMPARE(shown().title, QStringLiteral("Song ") + to, 10000);
                QVERIFY(shown().isLoading);
                QCOMPARE(shown().positionMs, 0);
                return;
            }
            // However long it takes: nothing of it is shown yet.
            clock.advance(1s);
            world->player->publish(queueState(tracks, next, PlaybackStatus::playing));
            QCOMPARE(platform->updates().size(), before);
        } else {
            world->player->publish(queueState(tracks, 1, PlaybackStatus::loading));
            QTRY_COMPARE(shown().title, QStringLiteral("Song b"));
            PlaybackState opening = queueState(tracks, 1, PlaybackStatus::playing);
            opening.isBuffering = true;
            world->player->publish(opening);
            world->player->publish(queueState(tracks, 1, PlaybackStatus::playing));
            QTRY_VERIFY(!shown().isLoading);
            QCOMPARE(shown().status, QStringLiteral("playing"));
        }
        // Its first report past the start (steady progress goes out at its pace).
        clock.advance(1s);
        world->player->publish(queueState(tracks, next, PlaybackStatus::playing, 40ms));
        QTRY_COMPARE(shown().positionMs, 40);
        QCOMPARE(shown().title, QStringLiteral("Song ") + to);
        QCOMPARE(shown().status, QStringLiteral("playing"));
        QVERIFY(!shown().isLoading);
    }

    void lyricLineFollowsThePosition()
    {
        world->lyricsByTrack->insert(QStringLiteral("a"), QStringLiteral("[00:01.00]  first   line \n[00:03.00]second"));
        start();
        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, 1500ms));
        QTRY_COMPARE(shown().currentLyric, QStringLiteral("first line"));
        clock.advance(1s);
        world->player->publish(queueState(tracks, 0, PlaybackStatus::playing, 3200ms));
        QTRY_COMPARE(shown().currentLyric, QStringLiteral("second"));
        // A track without lyrics shows no line.
        clock.advance(1s);
        world->player->publish(queueState(tracks, 1, PlaybackStatus::playing, 3200ms));
        QTRY_COMPARE(shown().title, QStringLiteral("Song b"));
        QTRY_COMPARE(shown().currentLyric, QString());
    }

    void musicButtonsReachTheMusicPlayer()
    {
        start();
        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        world->player->publish(queueState(tracks, 0, PlaybackStatus::paused));
        QTRY_COMPARE(platform->updates().size(), 1);
        platform->press(SystemMediaAction::play);
        platform->press(SystemMediaAction::pause);
        platform->press(SystemMediaAction::next);
        platform->press(SystemMediaAction::previous);
        QTRY_COMPARE(world->player->calls, (QStringList{"play", "pause", "next", "previous"}));
        QTRY_COMPARE(shown().title, QStringLiteral("Song b"));
        QVERIFY(world->audiobookPlayer->calls.isEmpty());
    }

    void secondaryButtonTogglesTheDesktopLyrics()
    {
        start();
        world->player->publish(queueState({demoTrack(QStringLiteral("a"))}, 0, PlaybackStatus::playing));
        QTRY_COMPARE(platform->updates().size(), 1);
        QVERIFY(!shown().desktopLyricsEnabled);
        platform->press(SystemMediaAction::secondaryCustom);
        QTRY_VERIFY(world->container->read(desktopLyricsControllerProvider).enabled);
        QTRY_VERIFY(shown().desktopLyricsEnabled);
        platform->press(SystemMediaAction::secondaryCustom);
        QTRY_VERIFY(!world->container->read(desktopLyricsControllerProvider).enabled);
        QTRY_VERIFY(!shown().desktopLyricsEnabled);
    }

    // The music player itself, over an engine that plays nothing.
    void modeCycleAndSeeksReachTheMusicPlayer()
    {
        const auto backend = std::make_shared<SilentAudioBackend>();
        PlayerControllerDependencies dependencies;
        dependencies.backend = backend;
        dependencies.serverBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9"); };
        const auto music = std::make_shared<PlayerController>(dependencies);
        world = std::make_unique<SystemMediaWorld>(
            platform, &clock,
            std::vector<Override>{playerControllerProvider.overrideWith([music] { return music; })});
        start();
        awaitTask(music->setQueue({demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))}, 0));
        QTRY_COMPARE(shown().title, QStringLiteral("Song a"));
        QCOMPARE(shown().playbackMode, QStringLiteral("repeatAll"));

        // The user's cycle, from the mode in force.
        for (const QString& mode : {QStringLiteral("repeatOne"), QStringLiteral("shuffle"),
                                    QStringLiteral("sequential"), QStringLiteral("repeatAll")}) {
            platform->press(SystemMediaAction::primaryCustom);
            QTRY_COMPARE(playbackModeName(music->state().playbackMode), mode);
            QTRY_COMPARE(shown().playbackMode, mode);
        }

        platform->requestSeek(42s);
        QTRY_VERIFY(backend->calls.contains(QStringLiteral("seek 42000")));
    }

    void modeSwitchReplacesTheControllerAndItsRoutes()
    {
        start();
        world->player->publish(queueState({demoTrack(QStringLiteral("a"))}, 0, PlaybackStatus::playing));
        QTRY_COMPARE(platform->updates().size(), 1);
        const std::shared_ptr<SystemMediaController> musicController = controller();

        world->setMode(PlayerMode::audiobook);
        QTRY_VERIFY(controller() != musicController);
        QVERIFY(musicController->isDisposed());
        // The music track is not left on the desktop in audiobook mode.
        const QStringList methods = platform->methods();
        QVERIFY(methods.lastIndexOf(QStringLiteral("clear")) > methods.lastIndexOf(QStringLiteral("update")));

        platform->press(SystemMediaAction::play);
        platform->press(SystemMediaAction::next);
        QTRY_COMPARE(world->audiobookPlayer->calls, (QStringList{"play", "next"}));
        QCOMPARE(world->player->calls, QStringList());

        world->setMode(PlayerMode::music);
        QTRY_COMPARE(platform->updates().size(), 2);
        QCOMPARE(shown().title, QStringLiteral("Song a"));
    }
};

#include "system_media_wiring_test.moc"
VELORUNE_TEST_CLASS(SystemMediaWiringTest)
