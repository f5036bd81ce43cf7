// A desktop that keeps the player's clock from its media controls' signals
// alone (as media panels do: Position is never signalled), over the real
// music player on libmpv (null output) against the stand-in server: its
// clock never runs ahead of what the engine plays, across the changes the
// engine plays on through without a gap and a stream that stalls.

#include "core/network/media_access_token.h"
#include "core/state/provider_container.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "features/system_media/data/mpris_system_media_platform.h"
#include "../playback/player_fakes.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/mpris_follower.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"
#include "system_media_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <map>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// What the engine plays, from its own reports: each file it opens or goes on
// to is a pass, whose place is its furthest report run on at the rate while
// it is heard (not buffering, not paused). A file the engine goes on to is heard from its first report past
// the start; until then the end of the pass before still sounds, up to its
// length.
class EngineTimeline : public QObject {
public:
    explicit EngineTimeline(AudioPlayerBackend* backend)
    {
        m_clock.start();
        m_passes[0];
        connect(backend, &AudioPlayerBackend::advancedToNext, this, [this] {
            settle();
            ++m_current;
            m_passes[m_current];
            settle();
        });
        connect(backend, &AudioPlayerBackend::positionChanged, this, [this](microseconds position) {
            settle();
            // Its reports come a few hundredths early or late against its own
            // run: one behind the run takes nothing back.
            Pass& pass = m_passes[m_current];
            pass.reported = std::max<qint64>(pass.reported, duration_cast<microseconds>(position).count());
            pass.at = m_clock.nsecsElapsed();
            pass.heard = pass.heard || pass.reported > 0;
            settle();
        });
        connect(backend, &AudioPlayerBackend::durationChanged, this, [this](microseconds length) {
            settle();
            m_passes[m_current].length = length.count();
        });
        connect(backend, &AudioPlayerBackend::playingChanged, this, [this](bool playing) {
            settle();
            m_playing = playing;
            settle();
        });
        connect(backend, &AudioPlayerBackend::bufferingChanged, this, [this](bool buffering) {
            settle();
            m_buffering = buffering;
            m_stalls += buffering && m_passes[m_current].heard ? 1 : 0;
            settle();
        });
    }

    int current() const { return m_current; }
    bool heard(int pass) const { return m_passes.at(pass).heard; }
    qint64 positionOf(int pass) const { return placeOf(m_passes.at(pass), runs(pass)); }
    // Stalls after the pass was heard.
    int stalls() const { return m_stalls; }

private:
    struct Pass {
        qint64 reported = 0;
        qint64 at = 0;   // on the timeline's clock, ns
        qint64 length = 0;
        bool heard = false;
    };

    bool runs(int pass) const
    {
        if (pass == m_current)
            return m_passes.at(pass).heard && m_playing && !m_buffering;
        // The end of the pass before, until the next is heard.
        return pass == m_current - 1 && !m_passes.at(m_current).heard;
    }

    qint64 placeOf(const Pass& pass, bool running) const
    {
        qint64 place = pass.reported + (running ? (m_clock.nsecsElapsed() - pass.at) / 1000 : 0);
        return pass.length > 0 ? std::min(place, pass.length) : place;
    }

    // Each pass keeps the place it reached as what may run changes.
    void settle()
    {
        for (auto& [index, pass] : m_passes) {
            pass.reported = placeOf(pass, runs(index));
            pass.at = m_clock.nsecsElapsed();
        }
    }

    QElapsedTimer m_clock;
    std::map<int, Pass> m_passes;
    int m_current = 0;
    bool m_playing = false;
    bool m_buffering = false;
    int m_stalls = 0;
};

} // namespace

class DesktopClockTest : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    standin::StandinServer m_server{standin::StandinOptions{.demo = true}};

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_START_PRIVATE_SESSION_BUS(m_bus);
        m_bus.useAsSessionBus();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        MediaAccessToken::useSession(m_server.baseUrl(), m_server.issueToken(QStringLiteral("demo")));
        MediaAccessToken::useServerEndpoints({m_server.baseUrl()});
    }

    void cleanupTestCase() { MediaAccessToken::resetForTesting(); }

    void cleanup() { m_server.clearMediaBehaviours(); }

    // The follower's clock against what the engine plays, sampled as the
    // queue plays: never ahead of it by more than a loaded machine's delay
    // in passing a report on (a clock run from a change the engine had not
    // played yet ran a few tenths of a second ahead, for the whole track).
    void aDesktopsOwnClockNeverRunsAheadOfTheSound_data()
    {
        QTest::addColumn<PlaybackMode>("mode");
        QTest::addColumn<QList<int>>("tracks");   // demo tracks, in queue order
        QTest::addColumn<int>("changes");         // passes the engine goes on to
        QTest::addColumn<bool>("throttled");      // the second comes slower than it plays
        QTest::newRow("tracks played on to without a gap") << PlaybackMode::sequential << QList<int>{0, 1, 2} << 2 << false;
        QTest::newRow("repeat-one") << PlaybackMode::repeatOne << QList<int>{0, 1} << 2 << false;
        QTest::newRow("repeat-all with one track") << PlaybackMode::repeatAll << QList<int>{0} << 2 << false;
        QTest::newRow("a track that buffers as it goes") << PlaybackMode::sequential << QList<int>{0, 2} << 1 << true;
    }
    void aDesktopsOwnClockNeverRunsAheadOfTheSound()
    {
        QFETCH(PlaybackMode, mode);
        QFETCH(QList<int>, tracks);
        QFETCH(int, changes);
        QFETCH(bool, throttled);
        QList<Track> queue;
        for (const int index : tracks)
            queue.append(trackOf(m_server.tracks().at(index)));
        if (throttled) {
            // About half the rate it plays at: it stops to fill up, and goes on.
            m_server.setMediaBehaviour(queue.at(1).id, standin::MediaBehaviour{.bytesPerSecond = 90'000});
        }

        const auto backend = std::make_shared<MediaKitAudioPlayerBackend>(
            MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("null")));
        // What a sound server holds between the engine and the ear.
        backend->player()->setMpvProperty(QStringLiteral("ao-null-buffer"), QStringLiteral("0.4"));
        EngineTimeline engine(backend.get());
        const auto player = musicPlayerOver(backend, queue, m_server.baseUrl());
        SystemMediaWorld world(nullptr, nullptr, {playerControllerProvider.overrideWith([player] { return player; })});
        const HostedControls controls = hostControls(world);
        QVERIFY(controls.platform);

        MprisSignalFollower desktop(m_bus.address(), controls.platform->busName(), QStringLiteral("desktop-clock"));
        // The pass the desktop's clock counts in: the one playing when it was last told its place.
        int desktopPass = engine.current();
        connect(&desktop, &MprisSignalFollower::placeTold, &desktop, [&] { desktopPass = engine.current(); });
        qint64 lead = 0;
        QString worst;
        int samples = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &sampler, [&] {
            // From the first pass the engine went on to (the one it opened
            // runs a few hundredths ahead from its start: another matter).
            if (desktopPass < 1)
                return;
            ++samples;
            const qint64 ahead = desktop.positionMicroseconds() - engine.positionOf(desktopPass);
            if (ahead > lead) {
                lead = ahead;
                worst = QStringLiteral("%1 ms ahead at %2 ms of pass %3 (the engine in pass %4)")
                            .arg(ahead / 1000)
                            .arg(desktop.positionMicroseconds() / 1000)
                            .arg(desktopPass)
                            .arg(engine.current());
            }
        });
        sampler.start(10);

        player->setPlaybackMode(mode);
        awaitTask(player->setQueue(queue, 0));
        if (throttled) {
            // A stall after the track played on to was heard, and the play after it.
            VELORUNE_WAIT_VERIFY(engine.current() == 1 && engine.stalls() >= 1, 60000);
            VELORUNE_WAIT_VERIFY(player->state().status == PlaybackStatus::playing && !player->state().isBuffering, 30000);
            const qint64 resumedAt = engine.positionOf(1);
            VELORUNE_WAIT_VERIFY(engine.positionOf(1) >= resumedAt + 300'000 || engine.stalls() > 1, 30000);
        } else {
            // Each pass gone on to, heard and played a while.
            VELORUNE_WAIT_VERIFY(engine.current() >= changes && engine.positionOf(changes) >= 1'000'000, 60000);
        }
        QCOMPARE(desktopPass, changes);
        sampler.stop();
        QVERIFY(samples > 0);
        QVERIFY2(lead <= kLeadBoundMicroseconds, qPrintable(worst));
    }

    // A track that ran and waits for data shows as paused; the desktop's
    // Play/Pause then pauses it (it sent play: the player went on once the
    // data came, and the listener who wanted silence had to press again).
    // Played again while the data is still missing, the desktop's clock
    // stands until the sound runs and is then told where it is (it ran on
    // from the press, and was a second and more ahead with no Seeked).
    void playPauseDuringAWaitPausesAndTheClockWaitsForTheSound()
    {
        // The longest demo track, whose data stops after about two seconds of sound.
        const QList<Track> queue{trackOf(m_server.tracks().at(2))};
        m_server.setMediaBehaviour(queue.at(0).id, standin::MediaBehaviour{.stallAfterBytes = 400'000});

        const auto backend = std::make_shared<MediaKitAudioPlayerBackend>(
            MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("null")));
        EngineTimeline engine(backend.get());
        const auto player = musicPlayerOver(backend, queue, m_server.baseUrl());
        SystemMediaWorld world(nullptr, nullptr, {playerControllerProvider.overrideWith([player] { return player; })});
        const HostedControls controls = hostControls(world);
        QVERIFY(controls.platform);
        MprisSignalFollower desktop(m_bus.address(), controls.platform->busName(), QStringLiteral("desktop-keys"));

        player->setPlaybackMode(PlaybackMode::sequential);
        awaitTask(player->setQueue(queue, 0));
        VELORUNE_WAIT_VERIFY(engine.stalls() >= 1 && player->state().isBuffering, 30000);
        VELORUNE_WAIT_COMPARE(desktop.status(), QStringLiteral("Paused"), 5000);
        QCOMPARE(player->state().status, PlaybackStatus::playing);

        QVERIFY(desktop.press(QStringLiteral("PlayPause")));
        VELORUNE_WAIT_COMPARE(player->state().status, PlaybackStatus::paused, 5000);
        QCOMPARE(desktop.status(), QStringLiteral("Paused"));

        // Played again, the data still missing: the clock stands where it stopped.
        const qint64 stoodAt = desktop.positionMicroseconds();
        QVERIFY(desktop.press(QStringLiteral("PlayPause")));
        VELORUNE_WAIT_COMPARE(player->state().status, PlaybackStatus::playing, 5000);
        QElapsedTimer waiting;
        waiting.start();
        QTRY_VERIFY(waiting.elapsed() >= 1000);
        QVERIFY2(desktop.positionMicroseconds() <= stoodAt + kLeadBoundMicroseconds,
                 qPrintable(QStringLiteral("ran %1 ms on while nothing sounded")
                                .arg((desktop.positionMicroseconds() - stoodAt) / 1000)));

        // Once it sounds, at each report of the engine the clock is where the sound is.
        qint64 lead = 0;
        int reports = 0;
        connect(backend.get(), &AudioPlayerBackend::positionChanged, &desktop, [&](microseconds position) {
            if (position.count() <= stoodAt)
                return;
            ++reports;
            lead = std::max(lead, desktop.positionMicroseconds() - position.count());
        });
        m_server.releaseStalledMedia();
        VELORUNE_WAIT_VERIFY(reports >= 3 && engine.positionOf(0) >= stoodAt + 1'000'000, 30000);
        QCOMPARE(desktop.status(), QStringLiteral("Playing"));
        QVERIFY2(lead <= kReportLeadBoundMicroseconds, qPrintable(QStringLiteral("%1 ms ahead").arg(lead / 1000)));
    }

private:
    // The engine's reports are read every quarter of a second while it plays
    // steadily; one can be that old as it arrives.
    static constexpr qint64 kReportLeadBoundMicroseconds = 400'000;
    // Headroom for a loaded machine's delay in passing reports and signals
    // on, well below the few tenths of a second a sound server holds.
    static constexpr qint64 kLeadBoundMicroseconds = 120'000;
};

#include "desktop_clock_test.moc"
VELORUNE_TEST_CLASS(DesktopClockTest)
