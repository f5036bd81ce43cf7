// The hand-over from one track to the next: what ends a track (the engine's
// own end, a stream cut short), a pause just as the engine goes on, a next
// track handed over only while its track plays, and a local copy handed
// over that is gone by the time it plays, and a pause while a broken-off
// stream is opened again.

#include "features/offline/domain/offline_playback_source_resolver.h"
#include "player_fakes.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSet>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Local copies of the ids it holds (file paths under /music); a lookup of
// one of the held ids waits for release.
class HandOverCopies final : public OfflinePlaybackSourceResolver {
public:
    QCoro::Task<std::optional<QString>> resolve(QString trackId) override
    {
        asked.append(trackId);
        if (held.contains(trackId)) {
            const SharedOutcome<void> gate = release;
            auto waiting = gate.wait();
            co_await waiting;
        }
        if (!copies.contains(trackId))
            co_return std::nullopt;
        co_return QStringLiteral("/music/%1.flac").arg(trackId);
    }

    QSet<QString> copies;
    QSet<QString> held;
    QStringList asked;
    SharedOutcome<void> release;
};

// A sequential queue of `count` tracks of 200 s, the first playing (its
// first position reported, so the second is handed to the engine). The
// task is the queue's selection, which ends once the queue is written.
QCoro::Task<void> playFirstOfQueue(PlayerFixture& f, int count)
{
    f.controller()->setPlaybackMode(PlaybackMode::sequential);
    auto task = f.controller()->setQueue(f.catalogue(count), 0);
    if (!f.queue->hangSaves)
        awaitTask(task);
    else
        (void)QTest::qWaitFor([&f] { return f.state().status == PlaybackStatus::playing; }, 5000);
    Q_EMIT f.backend->positionChanged(1s);
    return task;
}

bool engineHolds(const PlayerFixture& f, const QString& fragment)
{
    return !f.backend->prepared.isEmpty() && f.backend->prepared.last().contains(fragment);
}

} // namespace

class PlayerHandOverTest : public QObject {
    Q_OBJECT

private slots:
    // A stream sent with its length ends where its medium does: a record
    // that says the track is longer does not make that end a break-off
    // (the track opened again where it stopped, heard twice). A stream sent
    // without one that ends well short of its record is opened again.
    // However late the engine learns the length, it tells it with the end
    // (a file played on to learns it only once the one before played out).
    void anEndWhereTheStreamsOwnLengthSaysIsTheEnd_data()
    {
        QTest::addColumn<bool>("lengthTold");
        QTest::addColumn<QString>("toldFrom");   // "open", "playing" or "end"
        QTest::addColumn<bool>("gapless");
        QTest::newRow("length told, played on without a gap") << true << "open" << true;
        QTest::newRow("length told, ended") << true << "open" << false;
        QTest::newRow("length told only once it plays") << true << "playing" << true;
        QTest::newRow("length told only with the end, played on") << true << "end" << true;
        QTest::newRow("length told only with the end, ended") << true << "end" << false;
        QTest::newRow("no length, played on without a gap") << false << "open" << true;
        QTest::newRow("no length, ended") << false << "open" << false;
    }
    void anEndWhereTheStreamsOwnLengthSaysIsTheEnd()
    {
        QFETCH(bool, lengthTold);
        QFETCH(QString, toldFrom);
        QFETCH(bool, gapless);
        PlayerFixture f;
        f.backend->lengthTold = lengthTold && toldFrom == QStringLiteral("open");
        auto started = playFirstOfQueue(f, 3);
        QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/tracks/t1/stream")), 5000);
        // The medium is 3 s long; the record says 200 s.
        Q_EMIT f.backend->durationChanged(3s);
        f.backend->lengthTold = lengthTold && toldFrom != QStringLiteral("end");
        Q_EMIT f.backend->positionChanged(1200ms);
        Q_EMIT f.backend->positionChanged(2900ms);
        f.backend->lengthTold = lengthTold;
        f.backend->calls.clear();
        f.backend->openedUrls.clear();
        if (gapless)
            Q_EMIT f.backend->advancedToNext();
        else
            Q_EMIT f.backend->completedChanged(true);

        if (lengthTold) {
            QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, 5000);
            QVERIFY(f.waitForStatus(PlaybackStatus::playing));
            QCOMPARE(f.sessionRefreshes, 0);
            QVERIFY(!f.tracker->events.isEmpty() && f.tracker->events.contains(QStringLiteral("completed")));
            for (const QString& url : std::as_const(f.backend->openedUrls))
                QVERIFY2(!url.contains(QStringLiteral("/tracks/t0/")), qPrintable(url));
            QCOMPARE(f.backend->count(QStringLiteral("open")), gapless ? 0 : 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")), 1, 5000);
            QVERIFY(f.backend->openedUrls.last().contains(QStringLiteral("/tracks/t0/stream")));
            QCOMPARE(f.state().currentIndex, 0);
        }
    }

    // The listener paused just as the engine went on to the next track (or
    // reached the end), before the player heard of it: the queue moves on,
    // and stays paused.
    void aPauseJustAsTheEngineGoesOnHolds_data()
    {
        QTest::addColumn<bool>("gapless");
        QTest::newRow("played on to the track handed over") << true;
        QTest::newRow("ended") << false;
    }
    void aPauseJustAsTheEngineGoesOnHolds()
    {
        QFETCH(bool, gapless);
        PlayerFixture f;
        auto started = playFirstOfQueue(f, 3);
        QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/tracks/t1/stream")), 5000);
        Q_EMIT f.backend->positionChanged(199500ms);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        f.backend->calls.clear();
        if (gapless)
            Q_EMIT f.backend->advancedToNext();
        else
            Q_EMIT f.backend->completedChanged(true);

        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::paused));
        QVERIFY2(!f.backend->calls.contains(QStringLiteral("play")), qPrintable(f.backend->calls.join(QLatin1Char('\n'))));
        for (const QString& call : std::as_const(f.backend->calls)) {
            if (call.startsWith(QStringLiteral("open")))
                QVERIFY2(call.contains(QStringLiteral("play=false")), qPrintable(call));
        }
        QVERIFY(!f.tracker->events.contains(QStringLiteral("started t1")));
        // Played from there, it plays.
        auto playing = f.controller()->play();
        awaitTask(playing);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
    }

    // The end came while the step before still writes the queue (a long
    // queue's copy): the next track waits its turn, and a pause asked for
    // meanwhile holds when it opens.
    void aPauseWhileTheNextTrackWaitsItsTurnHolds()
    {
        PlayerFixture f;
        f.queue->hangSaves = true;
        auto started = playFirstOfQueue(f, 3);
        Q_EMIT f.backend->positionChanged(199500ms);
        f.backend->calls.clear();
        Q_EMIT f.backend->completedChanged(true);
        QCOMPARE(f.state().status, PlaybackStatus::loading);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);

        f.queue->hangSaves = false;
        f.queue->releaseSaves.setValue();
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")), 1, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::paused));
        QCOMPARE(f.state().currentIndex, 1);
        const QStringList opens = f.backend->calls.filter(QStringLiteral("open"));
        QVERIFY2(opens.first().contains(QStringLiteral("play=false")), qPrintable(opens.first()));
    }

    // A stream that broke off short of its end is opened again where it
    // stopped, after the session is refreshed: a pause asked for meanwhile
    // holds (the queue played on after a pause that had been answered).
    void aPauseWhileTheStreamIsOpenedAgainHolds()
    {
        const auto refreshed = std::make_shared<SharedOutcome<void>>();
        PlayerFixture f([refreshed](PlayerControllerDependencies& deps) {
            deps.refreshSession = [refreshed]() -> QCoro::Task<bool> {
                const SharedOutcome<void> gate = *refreshed;
                auto waiting = gate.wait();
                co_await waiting;
                co_return true;
            };
        });
        auto started = playFirstOfQueue(f, 3);
        Q_EMIT f.backend->positionChanged(70s);
        f.backend->calls.clear();
        Q_EMIT f.backend->errorOccurred(
            QStringLiteral("playback ended early: http: Stream ends prematurely at 235214, should be 705644"));
        QCOMPARE(f.state().status, PlaybackStatus::loading);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        refreshed->setValue();

        QTRY_COMPARE_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")), 1, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::paused));
        const QString open = f.backend->calls.filter(QStringLiteral("open")).first();
        QVERIFY2(open.contains(QStringLiteral("play=false")) && open.endsWith(QStringLiteral("start=70000")),
                 qPrintable(open));
        QVERIFY2(!f.backend->calls.contains(QStringLiteral("play")), qPrintable(f.backend->calls.join(QLatin1Char('\n'))));
        QCOMPARE(f.state().currentIndex, 0);
        // Played from there, it plays.
        auto playing = f.controller()->play();
        awaitTask(playing);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
    }

    // The lookup of the next track's copy answered only after the track had
    // ended: nothing is handed over then (the engine, kept at the end, would
    // start it by itself beside the advance that opens it).
    void aTrackToFollowIsHandedOverOnlyWhileItsTrackPlays()
    {
        const auto copies = std::make_shared<HandOverCopies>();
        copies->held.insert(QStringLiteral("t1"));
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        // The first step still writes the queue when the end comes.
        f.queue->hangSaves = true;
        auto started = playFirstOfQueue(f, 3);
        QTRY_VERIFY_WITH_TIMEOUT(copies->asked.contains(QStringLiteral("t1")), 5000);
        Q_EMIT f.backend->positionChanged(199500ms);
        Q_EMIT f.backend->completedChanged(true);
        QCOMPARE(f.state().status, PlaybackStatus::loading);

        copies->held.clear();
        copies->release.setValue();
        QCoreApplication::processEvents();
        QVERIFY2(f.backend->prepared.isEmpty(), qPrintable(f.backend->prepared.join(QLatin1Char('\n'))));
        f.queue->hangSaves = false;
        f.queue->releaseSaves.setValue();
        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        QCOMPARE(f.backend->count(QStringLiteral("open")), 2);
        QVERIFY(f.backend->prepared.isEmpty() || !f.backend->prepared.first().contains(QStringLiteral("t1")));
    }

    // Next hands the engine the new track's source before the views hear of
    // the track (they redraw the window meanwhile, and the engine loads).
    void theEngineHasTheNextSourceBeforeTheTrackShows()
    {
        PlayerFixture f;
        auto started = playFirstOfQueue(f, 3);
        QStringList opensWhenShown;
        const auto listening = f.container->listen(playerControllerProvider,
                                                   [&](const PlaybackState* before, const PlaybackState& now) {
                                                       if (before && before->currentTrack && now.currentTrack
                                                           && before->currentTrack->id != now.currentTrack->id)
                                                           opensWhenShown = f.backend->openedUrls;
                                                   });
        auto moving = f.controller()->next();
        awaitTask(moving);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
        QVERIFY2(!opensWhenShown.isEmpty() && opensWhenShown.last().contains(QStringLiteral("/tracks/t1/stream")),
                 qPrintable(opensWhenShown.join(QLatin1Char(' '))));
    }

    // Next goes on to the track handed over: its source was looked up then,
    // and is not again (each lookup is turns of the event loop, each of
    // which can wait behind a frame of the window).
    void nextOpensTheTrackHandedOverWithoutALookup()
    {
        const auto copies = std::make_shared<HandOverCopies>();
        copies->copies = {QStringLiteral("t1")};
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        auto started = playFirstOfQueue(f, 3);
        QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/music/t1.flac")), 5000);
        const qsizetype lookups = copies->asked.count(QStringLiteral("t1"));
        auto moving = f.controller()->next();
        awaitTask(moving);
        QCOMPARE(copies->asked.count(QStringLiteral("t1")), lookups);
        QVERIFY(f.backend->openedUrls.last().contains(QStringLiteral("/music/t1.flac")));
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
        // A track not handed over is looked up as always.
        const qsizetype firstLookups = copies->asked.count(QStringLiteral("t0"));
        auto back = f.controller()->previous();
        awaitTask(back);
        QCOMPARE(copies->asked.count(QStringLiteral("t0")), firstLookups + 1);
    }

    // A pause while the next track's copy is looked up (before anything of
    // it shows) is a pause of that track: it opens paused.
    void aPauseWhileTheNextTrackIsLookedUpHolds()
    {
        const auto copies = std::make_shared<HandOverCopies>();
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        auto started = playFirstOfQueue(f, 3);
        copies->held.insert(QStringLiteral("t1"));
        f.backend->calls.clear();
        auto moving = f.controller()->next();
        QTRY_VERIFY_WITH_TIMEOUT(copies->asked.contains(QStringLiteral("t1")), 5000);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        copies->release.setValue();
        awaitTask(moving);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        const QStringList opens = f.backend->calls.filter(QStringLiteral("open"));
        QCOMPARE(opens.size(), 1);
        QVERIFY2(opens.first().contains(QStringLiteral("play=false")), qPrintable(opens.first()));
    }

    // A local copy that fails to load before it played (deleted, the cache
    // cleared, the folder moved after it was handed over or looked up) gives
    // way to the stream, at once and playing.
    void aLocalCopyThatFailsToLoadGivesWayToTheStream_data()
    {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("handed over ahead") << true;
        QTest::newRow("opened") << false;
    }
    void aLocalCopyThatFailsToLoadGivesWayToTheStream()
    {
        QFETCH(bool, handedOver);
        const auto copies = std::make_shared<HandOverCopies>();
        copies->copies = {QStringLiteral("t0"), QStringLiteral("t1")};
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        if (handedOver) {
            auto started = playFirstOfQueue(f, 3);
            QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/music/t1.flac")), 5000);
            Q_EMIT f.backend->positionChanged(199500ms);
            Q_EMIT f.backend->advancedToNext();
            QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
        } else {
            f.controller()->setPlaybackMode(PlaybackMode::sequential);
            auto task = f.controller()->setQueue(f.catalogue(3), 1);
            awaitTask(task);
            QVERIFY(f.backend->openedUrls.last().contains(QStringLiteral("/music/t1.flac")));
        }
        f.backend->calls.clear();
        Q_EMIT f.backend->errorOccurred(QStringLiteral("loading failed: Failed to open /music/t1.flac"));

        QTRY_COMPARE_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")), 1, 5000);
        QVERIFY2(f.backend->openedUrls.last().contains(QStringLiteral("/tracks/t1/stream")),
                 qPrintable(f.backend->openedUrls.last()));
        QVERIFY(f.backend->calls.filter(QStringLiteral("open")).first().contains(QStringLiteral("play=true")));
        QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        QCOMPARE(f.state().currentIndex, 1);
        // The stream failing in turn is an error of its own, not a loop.
        Q_EMIT f.backend->positionChanged(10s);
        Q_EMIT f.backend->errorOccurred(QStringLiteral("loading failed: Failed to open"));
        QTRY_VERIFY_WITH_TIMEOUT(f.sessionRefreshes == 1 || f.state().status == PlaybackStatus::error, 5000);
        QCOMPARE(f.backend->openedUrls.filter(QStringLiteral("file:///music/t1")).size(), handedOver ? 0 : 1);
    }

    // Offline, a copy that fails has no stream to give way to: an error.
    void offlineALocalCopyThatFailsIsAnError()
    {
        const auto copies = std::make_shared<HandOverCopies>();
        copies->copies = {QStringLiteral("t0")};
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        f.offline = true;
        auto task = f.controller()->setQueue(f.catalogue(1), 0);
        awaitTask(task);
        f.backend->calls.clear();
        Q_EMIT f.backend->errorOccurred(QStringLiteral("loading failed: Failed to open /music/t0.flac"));
        QCOMPARE(f.state().status, PlaybackStatus::error);
        QCOMPARE(f.backend->count(QStringLiteral("open")), 0);
    }

    // The stores changed after a copy was handed over: gone, the stream is
    // handed over in its place; still there, nothing is handed over again.
    void aStoreChangeHandsOverTheStreamInPlaceOfAGoneCopy_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("the copy was removed") << true;
        QTest::newRow("the copy stays") << false;
    }
    void aStoreChangeHandsOverTheStreamInPlaceOfAGoneCopy()
    {
        QFETCH(bool, gone);
        const auto copies = std::make_shared<HandOverCopies>();
        copies->copies = {QStringLiteral("t1")};
        PlayerFixture f([copies](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = copies; });
        auto started = playFirstOfQueue(f, 3);
        QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/music/t1.flac")), 5000);
        f.backend->prepared.clear();
        if (gone)
            copies->copies.clear();
        const qsizetype lookups = copies->asked.size();
        f.controller()->offlineSourcesChanged();
        if (gone) {
            QTRY_VERIFY_WITH_TIMEOUT(engineHolds(f, QStringLiteral("/tracks/t1/stream")), 5000);
            QCOMPARE(f.backend->prepared.size(), 1);
            Q_EMIT f.backend->positionChanged(199500ms);
            Q_EMIT f.backend->advancedToNext();
            QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
            // Played from the stream: its failure is a stream's.
            Q_EMIT f.backend->errorOccurred(QStringLiteral("tcp: Connection refused"));
            QTRY_COMPARE_WITH_TIMEOUT(f.sessionRefreshes, 1, 5000);
        } else {
            // Looked up again and found as it was.
            QTRY_VERIFY_WITH_TIMEOUT(copies->asked.size() > lookups, 5000);
            QCoreApplication::processEvents();
            QVERIFY(f.backend->prepared.isEmpty());
        }
    }
};

VELORUNE_TEST_CLASS(PlayerHandOverTest)
#include "player_handover_test.moc"
