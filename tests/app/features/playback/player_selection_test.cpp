// Selecting and opening tracks, and editing the queue, over the scripted
// backend: what is opened with which URL, what the state shows, and what
// the stale or failed steps leave behind.

#include "core/async/shared_outcome.h"
#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "player_fakes.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the order and any repeats of the list, so the result can be compared directly with
// queueTrackIds or handed to setQueueTrackIds.
QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

// A resolver whose answers the test writes itself. An id listed in `paths` resolves to its file
// path; any other id gives nullopt, and the controller then turns to the remote stream. The body
// has no suspension point, so the answer is there without a turn of the event loop.
class LocalCopies final : public OfflinePlaybackSourceResolver {
public:
    QCoro::Task<std::optional<QString>> resolve(QString trackId) override
    {
        co_return paths.contains(trackId) ? std::optional<QString>(paths.value(trackId)) : std::nullopt;
    }
    // Track id to file path. The test keeps its own shared pointer to the resolver, so it can fill
    // this map directly.
    QHash<QString, QString> paths;
};

// No local copy, told a turn of the event loop later, as the stores tell it.
class NoCopyAfterATurn final : public OfflinePlaybackSourceResolver {
public:
    QCoro::Task<std::optional<QString>> resolve(QString) override
    {
        SharedOutcome<void> turned;
        // The queued call is posted behind the events already waiting for the application object,
        // so the await below resumes on a later turn of the loop. The lambda holds a copy of the
        // outcome, which works because copies share one result. A direct call would set the value
        // before the wait and lose the delay.
        QMetaObject::invokeMethod(qApp, [turned]() mutable { turned.setValue(); }, Qt::QueuedConnection);
        co_await turned.wait();
        co_return std::nullopt;
    }
};

} // namespace

// Each test builds its own PlayerFixture, so no queue or backend state carries over between tests.
// The tasks the controller returns are kept in named variables and awaited before the state is
// compared; an error inside a task comes out of awaitTask as an exception.
class PlayerSelectionTest : public QObject {
    Q_OBJECT

private slots:
    // Asking for the track that is paused, or that has played to its end,
    // plays it; the stream is not opened again for a pause.
    void selectingTheCurrentTrackPlaysItWhenPausedOrEnded_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("paused") << false;
        QTest::newRow("ended") << true;
    }
    void selectingTheCurrentTrackPlaysItWhenPausedOrEnded()
    {
        QFETCH(bool, ended);
        PlayerFixture f;
        // Entry 1 is the last of two and the mode is sequential, so the end of the track leaves it
        // current as `completed`. A repeating mode would start something again, and the "ended"
        // row would have nothing to select.
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        const QList<Track> tracks = f.catalogue(2);
        auto starting = f.controller()->setQueue(tracks, 1);
        awaitTask(starting);
        // Gives the paused row a position worth keeping: 30 s must survive the pause and the
        // selection, while the ended row has to go back to 0.
        Q_EMIT f.backend->positionChanged(30s);
        if (ended) {
            // The track is 200 s long, so a report at 199 s makes the completion that follows its
            // real end. A completion far from the length would be treated as a broken stream and
            // recovered.
            Q_EMIT f.backend->positionChanged(199s);
            Q_EMIT f.backend->completedChanged(true);
            QCOMPARE(f.state().status, PlaybackStatus::completed);
        } else {
            auto pausing = f.controller()->pause();
            awaitTask(pausing);
            QCOMPARE(f.state().status, PlaybackStatus::paused);
        }
        // Drops the open made by setQueue, so that the zero opens expected below refer to the
        // selection alone.
        f.backend->calls.clear();

        auto selecting = f.controller()->selectQueueIndex(1);
        awaitTask(selecting);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(f.state().currentTrack->id, tracks.at(1).id);
        QCOMPARE(f.backend->count(QStringLiteral("open")), 0);
        QCOMPARE(f.backend->calls.last(), QStringLiteral("play"));
        QCOMPARE(f.state().position, ended ? microseconds(0) : microseconds(30s));
    }

    // Covers the whole result of one plain start: state, URL, tracker and stored queue. The later
    // tests rely on this path as their setup.
    void setQueueOpensTheStartEntryAndPlays()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(5);
        auto task = f.controller()->setQueue(tracks, 2);
        awaitTask(task);

        // One copy of the state is taken so that the comparisons below look at the same moment.
        const PlaybackState s = f.state();
        QCOMPARE(s.status, PlaybackStatus::playing);
        QCOMPARE(s.currentIndex, 2);
        QCOMPARE(s.currentTrack->id, QStringLiteral("t2"));
        QCOMPARE(s.queueTrackIds, idsOf(tracks));
        QCOMPARE(s.duration, std::chrono::microseconds(200s));
        QCOMPARE(s.audioFormat, std::optional<QString>(QStringLiteral("flac")));
        QVERIFY(!s.isTranscoding);
        // Comparing the whole list shows that a single open was made, that the base path /music is
        // kept in front of /api, and that a stream without transcoding has no query.
        QCOMPARE(f.backend->openedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/music/api/v1/tracks/t2/stream")});
        QVERIFY(f.backend->seekable);
        QCOMPARE(f.tracker->events.last(), QStringLiteral("started t2"));
        // The stored queue holds every entry in queue order, not just the ones from the start
        // entry on.
        QCOMPARE(f.queue->log.last(), QStringLiteral("save  t0,t1,t2,t3,t4"));
    }

    void setQueueKeepsTheFirstOfRepeatedTracks()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(3);
        // The start index counts in the list as given. Index 3 is t2 there, but once the second t0
        // is dropped t2 sits at 2, so the controller has to move the index along with the track.
        auto task = f.controller()->setQueue({tracks[0], tracks[1], tracks[0], tracks[2]}, 3);
        awaitTask(task);
        QCOMPARE(f.state().queueTrackIds, (QStringList{"t0", "t1", "t2"}));
        QCOMPARE(f.state().currentIndex, 2);
    }

    void selectPlacesAnUnqueuedTrack_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("playing");
        QTest::addColumn<int>("expectedIndex");
        // The -1 is a filler: with nothing queued the test skips setQueue, and the selected track
        // becomes entry 0 of a queue of one.
        QTest::newRow("empty queue") << 0 << -1 << 0;
        // With entry 2 of 5 playing, the new track goes in at 2 + 1 = 3 and the old entries 3 and
        // 4 move up by one. In the next row 4 + 1 = 5 is the end of the queue, so it is appended.
        QTest::newRow("after the current entry") << 5 << 2 << 3;
        QTest::newRow("after the last entry") << 5 << 4 << 5;
    }
    void selectPlacesAnUnqueuedTrack()
    {
        QFETCH(int, queued);
        QFETCH(int, playing);
        QFETCH(int, expectedIndex);
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(queued);
        // An empty list handed to setQueue clears the player, which is a different path from
        // selecting into a queue that was never set.
        if (queued > 0) {
            auto task = f.controller()->setQueue(tracks, playing);
            awaitTask(task);
        }
        // The catalogue's ids are t0, t1 and so on, so "x" cannot already be in the queue and has
        // to be inserted.
        const Track extra = makeTrack(QStringLiteral("x"));
        auto task = f.controller()->select(extra);
        awaitTask(task);
        QCOMPARE(f.state().currentIndex, expectedIndex);
        QCOMPARE(f.state().queueTrackIds.at(expectedIndex), QStringLiteral("x"));
        QCOMPARE(f.state().queueTrackIds.size(), queued + 1);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
    }

    void twoQuickSelectionsLeaveOnlyTheSecondPlaying()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(3);
        // Holding the opens keeps the first selection unfinished while the second comes in.
        // Without the hold the first could be done already, and nothing would be superseded.
        f.backend->holdOpens();
        auto first = f.controller()->setQueue(tracks, 0);
        auto second = f.controller()->selectQueueIndex(1);
        // Waits until an open has reached the backend, so that the release has something to let
        // go.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->heldOpens(), 1, 5000);
        f.backend->releaseOpens();
        // The superseded task is awaited too: it has to finish normally, without hanging or
        // throwing, although its track does not end up playing.
        awaitTask(first);
        awaitTask(second);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        // The last URL and the last tracker event both have to name t1, so a late answer for t0
        // has not overwritten the second selection.
        QVERIFY(f.backend->openedUrls.last().contains(QStringLiteral("/tracks/t1/")));
        QCOMPARE(f.tracker->events.last(), QStringLiteral("started t1"));
    }

    void aStopDuringTheOpenSupersedesTheSelection()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(2);
        f.backend->holdOpens();
        auto selecting = f.controller()->setQueue(tracks, 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->heldOpens(), 1, 5000);
        // The diagnostic log is reached through static calls and is not part of the fixture, so it
        // is emptied here. Otherwise an "open_returned" from an earlier start could be found
        // below.
        DiagLog::clear();
        // The stop is asked for while the open is still held. When the open returns, the selection
        // finds a newer step in charge and must not set the state to playing.
        auto stopping = f.controller()->stop();
        f.backend->releaseOpens();
        awaitTask(selecting);
        awaitTask(stopping);
        // The superseded step publishes nothing after the stop, and its
        // startup milestones are not logged.
        QCOMPARE(f.state().status, PlaybackStatus::stopped);
        QVERIFY(!f.tracker->events.contains(QStringLiteral("started t0")));
        QVERIFY(!DiagLog::exportText().contains(QStringLiteral("open_returned")));
    }

    void anIndexOutsideTheQueueFailsAndChangesNothing()
    {
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(5), 1);
        awaitTask(task);
        // The number of opens is noted before the bad call, so the check at the end is that no
        // more were added, whatever the setup needed.
        const int opens = f.backend->count(QStringLiteral("open"));
        // Five entries allow the indexes 0 to 4. The error comes out when the task is awaited,
        // which is why the await is inside the try block.
        auto bad = f.controller()->selectQueueIndex(7);
        try {
            awaitTask(bad);
            // Reached if nothing was thrown; it fails the test, so a missing error cannot pass
            // unnoticed.
            QFAIL("no range error");
        } catch (const RangeError& error) {
            QVERIFY(error.message().contains(QStringLiteral("index")));
        }
        QCOMPARE(f.state().currentIndex, 1);
        QCOMPARE(f.backend->count(QStringLiteral("open")), opens);
    }

    void aTrackTheServerDoesNotReturnEndsInError()
    {
        PlayerFixture f;
        auto playing = f.controller()->setQueue(f.catalogue(1), 0);
        awaitTask(playing);
        // The record filed under "missing" carries the id "other". The id of the record counts and
        // not the key it was asked by, so the track must be treated as not found.
        f.server.insert(QStringLiteral("missing"), makeTrack(QStringLiteral("other")));
        // With the calls emptied here, the empty list at the end shows that the engine was sent no
        // open, stop or pause while the lookup failed.
        f.backend->calls.clear();
        auto task = f.controller()->setQueueTrackIds({QStringLiteral("missing")}, QStringLiteral("missing"));
        awaitTask(task);
        QCOMPARE(f.state().status, PlaybackStatus::error);
        QVERIFY(f.state().errorMessage->contains(QStringLiteral("Unable to resolve queue track: missing")));
        // The stream of the track before is not touched.
        QVERIFY(f.backend->calls.isEmpty());
    }

    // The pause arrives while the open is pending and changes how the start ends: the open
    // completes, the player settles on paused, and the tracker is not told of a start because
    // nothing was played.
    void aPauseWhileLoadingOpensPaused()
    {
        PlayerFixture f;
        f.backend->holdOpens();
        auto selecting = f.controller()->setQueue(f.catalogue(2), 0);
        // Pausing before the open is pending would test a pause ahead of the load and not one
        // during it.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->heldOpens(), 1, 5000);
        auto pausing = f.controller()->pause();
        f.backend->releaseOpens();
        awaitTask(selecting);
        awaitTask(pausing);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        QVERIFY(f.backend->calls.contains(QStringLiteral("pause")));
        QVERIFY(!f.tracker->events.contains(QStringLiteral("started t0")));
    }

    void aFailedOpenFailsOverOnce_data()
    {
        // `moved` is the answer the failover gives. True lets the controller try a second open;
        // false ends in an error after the first.
        QTest::addColumn<bool>("moved");
        QTest::addColumn<PlaybackStatus>("status");
        QTest::newRow("endpoint moved") << true << PlaybackStatus::playing;
        QTest::newRow("no other endpoint") << false << PlaybackStatus::error;
    }
    void aFailedOpenFailsOverOnce()
    {
        QFETCH(bool, moved);
        QFETCH(PlaybackStatus, status);
        PlayerFixture f;
        f.failovers = {moved};
        // Fails any URL at the first address and switches the base URL in the same step. The
        // switch happens in both rows, so in the "no other endpoint" row it is the failover's
        // answer that prevents a second open, not the lack of a new address.
        f.backend->openFailure = [&f](const QString& url) -> std::optional<QString> {
            if (url.startsWith(QStringLiteral("http://127.0.0.1:9/"))) {
                f.baseUrl = QStringLiteral("http://127.0.0.2:9");
                return QStringLiteral("Failed to open the stream");
            }
            return std::nullopt;
        };
        auto task = f.controller()->setQueue(f.catalogue(1), 0);
        awaitTask(task);
        QCOMPARE(f.state().status, status);
        // The failover is asked once in both rows; a failed open does not set off a series of
        // recoveries.
        QCOMPARE(f.endpointRecoveries, 1);
        QCOMPARE(f.backend->count(QStringLiteral("open")), moved ? 2 : 1);
        // The new base has no /music, and the expected URL has none either. The retry therefore
        // builds its URL again from the current base and does not just swap the host in the old
        // one.
        if (moved)
            QVERIFY(f.backend->openedUrls.last().startsWith(QStringLiteral("http://127.0.0.2:9/api/v1/tracks/t0/")));
    }

    // The local copy is asked for before the loading state goes out: its
    // answer does not wait behind the work that state sets off in the views,
    // so the engine gets the track first.
    void theEngineGetsTheTrackBeforeTheWorkTheLoadingStateSetsOff()
    {
        PlayerFixture f([](PlayerControllerDependencies& deps) {
            deps.offlineSourceResolver = std::make_shared<NoCopyAfterATurn>();
        });
        const QList<Track> tracks = f.catalogue(3);
        auto starting = f.controller()->setQueue(tracks, 0);
        awaitTask(starting);
        // The posted lambda runs later, so the listener and the lambda hold their own copy of this
        // handle and do not refer to the fixture.
        const auto backend = f.backend;
        // The listener is added after the first start, so the loading state it reacts to is that
        // of next().
        const auto listening = f.container->listen(playerControllerProvider,
                                                   [backend](const PlaybackState*, const PlaybackState& state) {
                                                       if (state.status != PlaybackStatus::loading)
                                                           return;
                                                       // Stands for the work of the views. Posted events
                                                       // run in order: if the resolver was asked first, its
                                                       // turn comes before this one and the open is made
                                                       // ahead of "views". If the loading state went out
                                                       // first, "views" would be recorded before the open.
                                                       QMetaObject::invokeMethod(
                                                           qApp, [backend] { backend->calls.append(QStringLiteral("views")); },
                                                           Qt::QueuedConnection);
                                                   });
        backend->calls.clear();
        auto next = f.controller()->next();
        awaitTask(next);
        // The task of next() may finish before the posted call has run, so the record is waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(backend->calls.contains(QStringLiteral("views")), 5000);
        // A QStringList searched with a regular expression needs the whole entry to match, hence
        // the ".*" for the rest of the open call.
        const qsizetype opened = backend->calls.indexOf(QRegularExpression(QStringLiteral("open .*")));
        // The first half matters: a missing open gives -1, which is smaller than the index of
        // "views" and would pass the comparison.
        QVERIFY2(opened >= 0 && opened < backend->calls.indexOf(QStringLiteral("views")),
                 qPrintable(backend->calls.join(QStringLiteral(" | "))));
        QCOMPARE(f.state().currentIndex, 1);
    }

    void aLocalCopyPlaysAsAFile()
    {
        // The resolver and the counter are declared before the fixture, so they outlive the
        // controller whose callbacks refer to them.
        const auto copies = std::make_shared<LocalCopies>();
        copies->paths.insert(QStringLiteral("t0"), QStringLiteral("/music/t0.flac"));
        int caches = 0;
        PlayerFixture f([&](PlayerControllerDependencies& deps) {
            deps.offlineSourceResolver = copies;
            deps.autoCacheEnabled = [] { return true; };
            // Counts the requests to cache a track. The test expects none for t0, which plays from
            // its file, and one after the remote t1 has started.
            deps.cacheTrack = [&caches](Track) -> QCoro::Task<void> {
                ++caches;
                co_return;
            };
        });
        // Transcoding is on for the whole test, yet t0 must not be marked as transcoded: the
        // setting applies to streams from the server and not to a file.
        f.transcode = true;
        auto task = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(task);
        QCOMPARE(f.backend->openedUrls, QStringList{QStringLiteral("file:///music/t0.flac")});
        QVERIFY(!f.state().isTranscoding);
        QCOMPARE(caches, 0);
        // A remote track is cached once it starts.
        auto next = f.controller()->next();
        awaitTask(next);
        // t1 has no entry in `paths`, so it comes from the server and the transcoding setting
        // applies to it.
        QVERIFY(f.state().isTranscoding);
        QCOMPARE(caches, 1);
    }

    // The playing track is told as it changes (for the playback cache, whose
    // run of a track stops once it no longer plays): each new track once,
    // none on a stop.
    void thePlayingTrackIsToldAsItChanges()
    {
        // Declared before the fixture because the callback keeps a reference to it.
        QList<std::optional<QString>> told;
        PlayerFixture f([&told](PlayerControllerDependencies& deps) {
            deps.playingTrackChanged = [&told](std::optional<QString> id) { told.append(id); };
        });
        auto task = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(task);
        auto next = f.controller()->next();
        awaitTask(next);
        auto stop = f.controller()->stop();
        awaitTask(stop);
        // Comparing the whole list also rules out a second report of t0 while its status goes from
        // loading to playing. The stop is told as an empty id.
        QCOMPARE(told, (QList<std::optional<QString>>{QStringLiteral("t0"), QStringLiteral("t1"), std::nullopt}));
    }

    void signedInOfflineWithoutALocalCopyIsAnError()
    {
        PlayerFixture f;
        // No resolver for local copies is set here, so offline mode leaves the track without a
        // source.
        f.offline = true;
        auto task = f.controller()->setQueue(f.catalogue(1), 0);
        awaitTask(task);
        QCOMPARE(f.state().status, PlaybackStatus::error);
        // The message quotes the title of the track and not its id, and the failure is known
        // before the engine is asked to open anything.
        QCOMPARE(*f.state().errorMessage,
                 QStringLiteral("当前处于离线状态，且“Title t0”没有可用的本地下载。请先联网下载后再播放。"));
        QCOMPARE(f.backend->count(QStringLiteral("open")), 0);
    }

    void selectingThePlayingTrackWithAResumePositionSeeks_data()
    {
        QTest::addColumn<bool>("transcoded");
        QTest::newRow("plain stream seeks") << false;
        QTest::newRow("transcoded stream ignores it") << true;
    }
    void selectingThePlayingTrackWithAResumePositionSeeks()
    {
        QFETCH(bool, transcoded);
        PlayerFixture f;
        f.transcode = transcoded;
        const QList<Track> tracks = f.catalogue(2);
        auto task = f.controller()->setQueue(tracks, 0);
        awaitTask(task);
        // The track is already playing, so asking for it with a resume position must reuse the
        // open stream. The single open counted below is the one from setQueue.
        auto again = f.controller()->select(tracks[0], std::chrono::microseconds(30s));
        awaitTask(again);
        QCOMPARE(f.backend->count(QStringLiteral("open")), 1);
        // The engine is given milliseconds: 30 s appears as "seek 30000". A transcoded stream gets
        // no seek, and its position stays at 0.
        QCOMPARE(f.backend->calls.contains(QStringLiteral("seek 30000")), !transcoded);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(f.state().position, transcoded ? std::chrono::microseconds(0) : std::chrono::microseconds(30s));
    }

    void aFailedResumeSeekLeavesResumeSavingOn()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(1);
        auto task = f.controller()->setQueue(tracks, 0);
        awaitTask(task);
        // Makes the engine refuse the seek, so that select throws while the track is still open
        // and current.
        f.backend->seekFailure = QStringLiteral("seek refused");
        auto again = f.controller()->select(tracks[0], std::chrono::microseconds(30s));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(again));
        // Empties what the start wrote, so the one save expected below has to come from the
        // position report after the failed seek. If the failure left saving switched off, no entry
        // would arrive.
        f.resume->log.clear();
        Q_EMIT f.backend->positionChanged(std::chrono::microseconds(12s));
        QTRY_COMPARE_WITH_TIMEOUT(f.resume->log, QStringList{QStringLiteral("save  t0 12000")}, 5000);
    }

    void idsAreTrimmedAndDistinct()
    {
        PlayerFixture f;
        f.catalogue(0);
        f.server.insert(QStringLiteral("a"), makeTrack(QStringLiteral("a")));
        f.server.insert(QStringLiteral("b"), makeTrack(QStringLiteral("b")));
        // " a " becomes "a", the second "a" is a repeat and the empty id is dropped, which leaves
        // a, b. The initial id "b" was entry 3 of the input and is entry 1 of the queue.
        auto task = f.controller()->setQueueTrackIds({QStringLiteral(" a "), QStringLiteral("a"), QString(),
                                                      QStringLiteral("b")},
                                                     QStringLiteral("b"));
        awaitTask(task);
        QCOMPARE(f.state().queueTrackIds, (QStringList{"a", "b"}));
        QCOMPARE(f.state().currentIndex, 1);
    }

    void anInitialIdMustMatchExactly()
    {
        PlayerFixture f;
        f.catalogue(2);
        // The ids of the queue are trimmed, but the initial id is compared as it stands, so " t1 "
        // matches nothing and is refused. No track has become current by then.
        auto task = f.controller()->setQueueTrackIds({QStringLiteral("t0"), QStringLiteral("t1")}, QStringLiteral(" t1 "));
        try {
            awaitTask(task);
            QFAIL("no argument error");
        } catch (const ArgumentError& error) {
            QVERIFY(error.message().contains(QStringLiteral("initialTrackId")));
        }
        QVERIFY(!f.state().currentTrack);
    }

    void setQueueTrackIdsWithoutAutoplayOpensPaused()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(3);
        // The empty third argument means that no records are supplied, and the false turns
        // autoplay off.
        auto task = f.controller()->setQueueTrackIds(idsOf(tracks), QStringLiteral("t1"), {}, false);
        awaitTask(task);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        // The fake writes an open as URL, play flag and start position. play=false shows that the
        // engine is opened paused, not started and then paused.
        QVERIFY(f.backend->calls.contains(
            QStringLiteral("open http://127.0.0.1:9/music/api/v1/tracks/t1/stream play=false start=none")));
    }

    void theTrackCacheKeepsTheNewest3000()
    {
        PlayerFixture f;
        QStringList ids;
        QList<Track> tracks;
        // Makes c0 to c3000, one record more than the cache may hold. All of them are passed in
        // with the ids, so the cache can be filled without the server.
        for (int i = 0; i < 3001; ++i) {
            tracks.append(makeTrack(QStringLiteral("c%1").arg(i)));
            ids.append(tracks.last().id);
        }
        auto task = f.controller()->setQueueTrackIds(ids, QStringLiteral("c3000"), tracks);
        awaitTask(task);
        const auto cache = f.state().queueTrackCache;
        QCOMPARE(cache.size(), 3000);
        // The oldest record goes first: c0 is dropped and c1 is the oldest one left, which makes
        // 3000.
        QVERIFY(!cache.contains(QStringLiteral("c0")));
        QVERIFY(cache.contains(QStringLiteral("c1")));
        // Dropping c0 from the cache must not lead to a fetch, and c3000 starts from the record
        // passed in.
        QVERIFY(f.fetches.isEmpty());
    }
};

// Edits made around the playing track: the order of the queue, the index that follows the current
// track, and the boolean answer. In these tests the answer is true when the order or length of the
// queue changed and false when it stayed as it was.
class PlayerQueueEditingTest : public QObject {
    Q_OBJECT

private slots:
    void addToQueueAppendsOrRefreshesTheCurrentRecord()
    {
        PlayerFixture f;
        const QList<Track> tracks = f.catalogue(3);
        auto task = f.controller()->setQueue(tracks, 1);
        awaitTask(task);

        auto added = f.controller()->addToQueue(makeTrack(QStringLiteral("new")));
        QVERIFY(awaitTask(added));
        QCOMPARE(f.state().queueTrackIds.last(), QStringLiteral("new"));
        QCOMPARE(f.queue->log.last(), QStringLiteral("save  t0,t1,t2,new"));

        // The same id with a new title. The track is queued already, so the answer is false and
        // the order stays, but the record shown for the current track is replaced while it plays
        // on.
        Track fresher = tracks[1];
        fresher.title = QStringLiteral("Renamed");
        auto again = f.controller()->addToQueue(fresher);
        QVERIFY(!awaitTask(again));
        QCOMPARE(f.state().currentTrack->title, QStringLiteral("Renamed"));
        QCOMPARE(f.state().queueTrackIds, (QStringList{"t0", "t1", "t2", "new"}));
        QCOMPARE(f.state().status, PlaybackStatus::playing);
    }

    void playNextPlacesTheTrackAfterTheCurrentEntry_data()
    {
        QTest::addColumn<int>("playing");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<int>("expectedCurrent");
        QTest::addColumn<bool>("answer");
        // t1 leaves from before the current t3, so t3 moves from 3 to 2, and t1 goes in right
        // behind it at 3. The current index has to follow the track down.
        QTest::newRow("queued before the current entry")
            << 3 << "t1" << QStringList{"t0", "t2", "t3", "t1", "t4"} << 2 << true;
        // t4 is taken from behind the current entry, so nothing in front of t1 moves and its index
        // stays 1.
        QTest::newRow("queued after it") << 1 << "t4" << QStringList{"t0", "t1", "t4", "t2", "t3"} << 1 << true;
        QTest::newRow("not queued") << 4 << "x" << QStringList{"t0", "t1", "t2", "t3", "t4", "x"} << 4 << true;
        // A track cannot follow itself, so the queue stays as it is and the answer is false.
        QTest::newRow("the current track") << 2 << "t2" << QStringList{"t0", "t1", "t2", "t3", "t4"} << 2 << false;
    }
    void playNextPlacesTheTrackAfterTheCurrentEntry()
    {
        QFETCH(int, playing);
        QFETCH(QString, track);
        QFETCH(QStringList, expectedIds);
        QFETCH(int, expectedCurrent);
        QFETCH(bool, answer);
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(5), playing);
        awaitTask(task);
        const int opens = f.backend->count(QStringLiteral("open"));
        auto placing = f.controller()->playNext(makeTrack(track));
        QCOMPARE(awaitTask(placing), answer);
        QCOMPARE(f.state().queueTrackIds, expectedIds);
        QCOMPARE(f.state().currentIndex, expectedCurrent);
        // The index may have changed, but the track must be the one that was playing, and with no
        // further open the sound is not interrupted.
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t%1").arg(playing));
        QCOMPARE(f.backend->count(QStringLiteral("open")), opens);
    }

    void playNextWithNothingSelectedGoesFirst()
    {
        PlayerFixture f;
        // Adding to an empty queue selects nothing, so the current index is -1 with one entry
        // queued. The place after it is -1 + 1 = 0, which puts "b" in front of "a".
        auto restoring = f.controller()->addToQueue(makeTrack(QStringLiteral("a")));
        awaitTask(restoring);
        auto placing = f.controller()->playNext(makeTrack(QStringLiteral("b")));
        QVERIFY(awaitTask(placing));
        QCOMPARE(f.state().queueTrackIds, (QStringList{"b", "a"}));
        QCOMPARE(f.state().currentIndex, -1);
    }

    void moveQueueItem_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("expectedCurrent");
        // `to` is the index the entry has after the move: t0 ends up at 3. It left from in front
        // of the current t2, whose index goes from 2 to 1.
        QTest::newRow("first to 3") << 0 << 3 << QStringList{"t1", "t2", "t3", "t0", "t4"} << true << 1;
        // 5 is the length of the queue and is still accepted, meaning the last place. t4 is there
        // already, so the order stays and the answer is false.
        QTest::newRow("last past the end") << 4 << 5 << QStringList{"t0", "t1", "t2", "t3", "t4"} << false << 2;
        QTest::newRow("the current entry") << 2 << 0 << QStringList{"t2", "t0", "t1", "t3", "t4"} << true << 0;
    }
    void moveQueueItem()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expectedIds);
        QFETCH(bool, answer);
        QFETCH(int, expectedCurrent);
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(5), 2);
        awaitTask(task);
        auto moving = f.controller()->moveQueueItem(from, to);
        QCOMPARE(awaitTask(moving), answer);
        QCOMPARE(f.state().queueTrackIds, expectedIds);
        QCOMPARE(f.state().currentIndex, expectedCurrent);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t2"));
    }

    void moveQueueItemRefusesBadIndexes_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("name");
        // With five entries a new index of 5 is allowed, so 6 is the first one refused. The old
        // index has to name an entry, which makes 5 too large for it.
        QTest::newRow("new index past the length") << 0 << 6 << "newIndex";
        QTest::newRow("negative new index") << 0 << -1 << "newIndex";
        QTest::newRow("old index outside") << 5 << 0 << "index";
    }
    void moveQueueItemRefusesBadIndexes()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, name);
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(5), 0);
        awaitTask(task);
        auto moving = f.controller()->moveQueueItem(from, to);
        try {
            awaitTask(moving);
            QFAIL("no range error");
        } catch (const RangeError& error) {
            // The name is matched with its brackets, so "(index)" is not found inside "(newIndex)"
            // and each row proves which argument was refused.
            QVERIFY2(error.message().contains(QStringLiteral("(%1)").arg(name)), qPrintable(error.message()));
        }
        QCOMPARE(f.state().queueTrackIds, (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    }

    void clearQueueKeepsTheModeAndTheCache()
    {
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(3), 0);
        awaitTask(task);
        // Shuffle is set here so that the check below can tell a mode that was kept from one that
        // was reset.
        f.controller()->setPlaybackMode(PlaybackMode::shuffle);
        auto clearing = f.controller()->clearQueue();
        awaitTask(clearing);
        const PlaybackState s = f.state();
        QCOMPARE(s.status, PlaybackStatus::idle);
        QVERIFY(!s.currentTrack);
        QVERIFY(s.queueTrackIds.isEmpty());
        QCOMPARE(s.playbackMode, PlaybackMode::shuffle);
        QCOMPARE(f.backend->calls.last(), QStringLiteral("stop"));
        // The stored queue and the stored resume point are cleared as well as the state, so
        // nothing of the old queue is left to restore.
        QVERIFY(f.queue->log.contains(QStringLiteral("clear ")));
        QVERIFY(f.resume->log.contains(QStringLiteral("clear ")));
        // A cached id plays again without a fetch.
        f.fetches.clear();
        // t1 was only part of the queue and never the playing entry, yet its record is still known
        // after the clear.
        auto again = f.controller()->setQueueTrackIds({QStringLiteral("t1")}, QStringLiteral("t1"));
        awaitTask(again);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QVERIFY(f.fetches.isEmpty());
    }

    void setQueueWithNoTracksClears()
    {
        PlayerFixture f;
        auto task = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(task);
        // Index 0 lies outside an empty list, but no range error comes: an empty list is taken as
        // a clear.
        auto clearing = f.controller()->setQueue({}, 0);
        awaitTask(clearing);
        QCOMPARE(f.state().status, PlaybackStatus::idle);
        QVERIFY(f.state().queueTrackIds.isEmpty());
    }

    void hydrateQueueRangeFetchesTheMissingWindow()
    {
        PlayerFixture f;
        QStringList ids;
        for (int i = 0; i < 100; ++i) {
            ids.append(QStringLiteral("h%1").arg(i));
            f.server.insert(ids.last(), makeTrack(ids.last()));
        }
        // h15 is supplied as a record, so it is the gap expected in the window fetched below.
        auto task = f.controller()->setQueueTrackIds(ids, QStringLiteral("h0"), {makeTrack(QStringLiteral("h15"))});
        awaitTask(task);
        f.fetches.clear();
        // Index 20 asks for eight entries on either side, 12 to 28. Of these 17 ids h15 is known,
        // so 16 are fetched, in one request and in queue order.
        auto hydrating = f.controller()->hydrateQueueRange(20);
        awaitTask(hydrating);
        QCOMPARE(f.fetches.size(), 1);
        QStringList expected;
        for (int i = 12; i <= 28; ++i) {
            if (i != 15)
                expected.append(QStringLiteral("h%1").arg(i));
        }
        QCOMPARE(f.fetches.first(), expected);
        QVERIFY(f.state().queueTrackCache.contains(QStringLiteral("h28")));
    }
};

VELORUNE_TEST_CLASS(PlayerSelectionTest)
VELORUNE_TEST_CLASS(PlayerQueueEditingTest)

#include "player_selection_test.moc"
