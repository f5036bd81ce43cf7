// Transport, play modes and shuffle; what the engine's events do (end of a
// track, pauses near the end, failed successors, stream recovery); seeks
// that reopen the stream.

#include "core/util/errors.h"
#include "player_fakes.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// A queue of `count` tracks with entry `index` playing in `mode`.
void startAt(PlayerFixture& f, int count, int index, PlaybackMode mode = PlaybackMode::repeatAll,
             const QString& extension = QStringLiteral("flac"))
{
    // The mode is set before the queue, so the first track already starts under it.
    f.controller()->setPlaybackMode(mode);
    auto task = f.controller()->setQueue(f.catalogue(count, extension), index);
    awaitTask(task);
}

// Returns the keys in the order of the URL, so a comparison checks their order as well as which
// ones are present.
QStringList queryKeys(const QString& url)
{
    QStringList keys;
    for (const auto& item : QUrlQuery(QUrl(url)).queryItems())
        keys.append(item.first);
    return keys;
}

// The three external outputs, each on auto-push unless switched off here,
// recording what the player hands them in one list per kind.
struct ExternalOutputs {
    // The flags are read through the callbacks at the time of each question, so a test can switch
    // an output off after the player is built.
    bool xiaoAi = true;
    bool local = true;
    bool airPlay = true;
    QStringList pushed;     // "<output> <track id>"
    QStringList controls;   // "<output> <action>", "<output> seek <ms>"

    // The callbacks keep a pointer to this object. It has to stay in place and outlive the player,
    // so the tests declare it before the fixture.
    void bind(PlayerControllerDependencies& deps)
    {
        deps.isXiaoAiAutoPushEnabled = [this] { return xiaoAi; };
        deps.isLocalOutputAutoPushEnabled = [this] { return local; };
        deps.isAirPlayAutoPushEnabled = [this] { return airPlay; };
        deps.onXiaoAiTrackStarted = [this](Track track) { return record(pushed, "xiaoai " + track.id); };
        deps.onLocalOutputTrackStarted = [this](Track track) { return record(pushed, "local " + track.id); };
        deps.onAirPlayTrackStarted = [this](Track track) { return record(pushed, "airplay " + track.id); };
        // Turns the action into the words that the other two outputs receive as text, so a test
        // can expect the same word from all three. An action without a case of its own is recorded
        // as "other" and shows up in the list.
        deps.onXiaoAiControl = [this](XiaoAiControlAction action) {
            QString name = QStringLiteral("?");
            switch (action) {
            case XiaoAiControlAction::play:
                name = QStringLiteral("play");
                break;
            case XiaoAiControlAction::pause:
                name = QStringLiteral("pause");
                break;
            case XiaoAiControlAction::stop:
                name = QStringLiteral("stop");
                break;
            default:
                name = QStringLiteral("other");
                break;
            }
            return record(controls, "xiaoai " + name);
        };
        deps.onLocalOutputControl = [this](QString action) { return record(controls, "local " + action); };
        deps.onAirPlayControl = [this](QString action) { return record(controls, "airplay " + action); };
        // This output is told seconds as a fraction, the AirPlay one whole milliseconds. Rounding
        // to milliseconds lets both be compared as text: 5.0 becomes 5000.
        deps.onLocalOutputSeek = [this](double seconds) {
            return record(controls, "local seek " + QString::number(qRound64(seconds * 1000)));
        };
        deps.onAirPlaySeek = [this](qint64 ms) { return record(controls, "airplay seek " + QString::number(ms)); };
    }

    // The entry is taken by value and so lives in the coroutine itself. QCoro tasks start running
    // when called, so the entry is in the list at once and the list shows the order of the calls.
    static QCoro::Task<void> record(QStringList& list, QString entry)
    {
        list.append(entry);
        co_return;
    }
};

} // namespace

// Lets the optional be stored in a QVariant, which test data columns need; the probe test further
// down has such a column. The macro belongs outside any namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

class PlayerTransportTest : public QObject {
    Q_OBJECT

private slots:
    void nextAndPreviousFollowTheMode_data()
    {
        QTest::addColumn<PlaybackMode>("mode");
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<bool>("restarted");
        // At the last entry in sequential mode there is nowhere to go, so next leaves the index at
        // 4 and opens nothing.
        QTest::newRow("sequential next at the end") << PlaybackMode::sequential << 4 << 0ll << true << 4 << false;
        QTest::newRow("repeatAll next wraps") << PlaybackMode::repeatAll << 4 << 0ll << true << 0 << false;
        QTest::newRow("repeatOne next moves on") << PlaybackMode::repeatOne << 1 << 0ll << true << 2 << false;
        QTest::newRow("repeatAll previous wraps") << PlaybackMode::repeatAll << 0 << 0ll << false << 4 << false;
        // The first entry has nothing before it, so previous goes back to its start with a seek.
        // At position 0, in the next row, not even the seek is made.
        QTest::newRow("sequential previous restarts") << PlaybackMode::sequential << 0 << 10000ll << false << 0 << true;
        QTest::newRow("sequential previous at zero") << PlaybackMode::sequential << 0 << 0ll << false << 0 << false;
        // Ten seconds into a track previous still goes to the entry before, from 2 to 1. It
        // restarts the track only where there is no earlier entry.
        QTest::newRow("previous at 0:10 still moves back") << PlaybackMode::sequential << 2 << 10000ll << false << 1
                                                            << false;
    }
    void nextAndPreviousFollowTheMode()
    {
        QFETCH(PlaybackMode, mode);
        QFETCH(int, index);
        QFETCH(qint64, positionMs);
        QFETCH(bool, forward);
        QFETCH(int, expectedIndex);
        QFETCH(bool, restarted);
        PlayerFixture f;
        startAt(f, 5, index, mode);
        // A new start is at 0 already, so the rows without a position need no report.
        if (positionMs > 0)
            Q_EMIT f.backend->positionChanged(milliseconds(positionMs));
        const int opens = f.backend->count(QStringLiteral("open"));
        f.backend->calls.clear();
        auto moving = forward ? f.controller()->next() : f.controller()->previous();
        awaitTask(moving);
        QCOMPARE(f.state().currentIndex, expectedIndex);
        const bool reopened = f.backend->count(QStringLiteral("open")) > 0;
        // An open is expected exactly when the index changes, so a move that stays on its entry
        // must not reload the stream.
        QCOMPARE(reopened, expectedIndex != index);
        QCOMPARE(f.backend->calls.contains(QStringLiteral("seek 0")), restarted);
        if (restarted)
            QCOMPARE(f.state().position, microseconds(0));
        Q_UNUSED(opens);
    }

    void shuffleVisitsEveryEntryOnceThenWalksBack()
    {
        PlayerFixture f;
        startAt(f, 5, 0, PlaybackMode::shuffle);
        // Begins with the entry that is playing. Four moves add the other four, and five different
        // values in the set mean that none came twice.
        QList<int> order{0};
        for (int i = 0; i < 4; ++i) {
            auto moving = f.controller()->next();
            awaitTask(moving);
            order.append(f.state().currentIndex);
        }
        QCOMPARE(QSet<int>(order.begin(), order.end()).size(), 5);
        // All five entries have been played, so this move begins a new round. Its pick is free
        // except that it must not repeat the entry just played.
        auto fifth = f.controller()->next();
        awaitTask(fifth);
        QVERIFY(f.state().currentIndex != order.last());

        // Back through the same order, then forward again through the history.
        auto back = f.controller()->previous();
        awaitTask(back);
        QCOMPARE(f.state().currentIndex, order.last());
        // The first step back undid the extra move and reached order[4]; these steps go on through
        // order[3] to order[0].
        for (int i = 3; i >= 0; --i) {
            auto again = f.controller()->previous();
            awaitTask(again);
            QCOMPARE(f.state().currentIndex, order.at(i));
        }
        auto forward = f.controller()->next();
        awaitTask(forward);
        // Forward from order[0] gives order[1] again: the history is replayed before anything new
        // is picked.
        QCOMPARE(f.state().currentIndex, order.at(1));
    }

    void shuffleHistoryIsBounded()
    {
        PlayerFixture f;
        startAt(f, 3, 0, PlaybackMode::shuffle);
        // 120 moves visit 121 entries, which is more than the history keeps.
        for (int i = 0; i < 120; ++i) {
            auto moving = f.controller()->next();
            awaitTask(moving);
        }
        // Walking back stops after at most 99 steps.
        int steps = 0;
        // The limit of 150 ends the loop in any case. A history without a bound would allow 120
        // steps back and so fail the check for 99.
        for (; steps < 150; ++steps) {
            const int before = f.state().currentIndex;
            const int opens = f.backend->count(QStringLiteral("open"));
            auto back = f.controller()->previous();
            awaitTask(back);
            // A step that opens nothing and stays on its index means that the history has no
            // earlier entry.
            if (f.backend->count(QStringLiteral("open")) == opens && f.state().currentIndex == before)
                break;
        }
        QVERIFY2(steps <= 99, qPrintable(QString::number(steps)));
    }

    void seekClampsToTheDuration_data()
    {
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<qint64>("expectedMs");
        // The track is 200 s long, so 500 s is cut to 200 s, and a negative target is raised to 0.
        // A target inside the track is passed on unchanged.
        QTest::newRow("beyond the end") << 500000ll << 200000ll;
        QTest::newRow("negative") << -5ll << 0ll;
        QTest::newRow("inside") << 65500ll << 65500ll;
    }
    void seekClampsToTheDuration()
    {
        QFETCH(qint64, targetMs);
        QFETCH(qint64, expectedMs);
        PlayerFixture f;
        startAt(f, 1, 0);
        auto seeking = f.controller()->seek(milliseconds(targetMs));
        awaitTask(seeking);
        // The engine and the state both have to get the clamped value; if they differed, the
        // display would jump at the next position report.
        QCOMPARE(f.backend->calls.last(), QStringLiteral("seek %1").arg(expectedMs));
        QCOMPARE(f.state().position, microseconds(milliseconds(expectedMs)));
    }

    void seekTellsTheExternalOutputs()
    {
        // Both lists are declared before the fixture, since the callbacks refer to them.
        QList<double> localSeconds;
        QList<qint64> airPlayMs;
        PlayerFixture f([&](PlayerControllerDependencies& deps) {
            deps.isLocalOutputAutoPushEnabled = [] { return true; };
            deps.isAirPlayAutoPushEnabled = [] { return true; };
            deps.onLocalOutputSeek = [&](double s) -> QCoro::Task<void> {
                localSeconds.append(s);
                co_return;
            };
            deps.onAirPlaySeek = [&](qint64 ms) -> QCoro::Task<void> {
                airPlayMs.append(ms);
                co_return;
            };
        });
        startAt(f, 1, 0);
        auto seeking = f.controller()->seek(65500ms);
        awaitTask(seeking);
        // One seek to 65500 ms reaches the local output as 65.5 s and the AirPlay one as 65500 ms,
        // and the engine is moved too.
        QCOMPARE(localSeconds, QList<double>{65.5});
        QCOMPARE(airPlayMs, QList<qint64>{65500});
        QCOMPARE(f.backend->calls.last(), QStringLiteral("seek 65500"));
    }

    void theExternalOutputsFollowTheTransport_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("control");
        QTest::newRow("pause") << QStringLiteral("pause") << QStringLiteral("pause");
        QTest::newRow("play after a pause") << QStringLiteral("play") << QStringLiteral("play");
        QTest::newRow("stop") << QStringLiteral("stop") << QStringLiteral("stop");
    }
    void theExternalOutputsFollowTheTransport()
    {
        QFETCH(QString, action);
        QFETCH(QString, control);
        ExternalOutputs outputs;
        PlayerFixture f([&](PlayerControllerDependencies& deps) { outputs.bind(deps); });
        startAt(f, 1, 0);
        // The started track goes to every output and the engine stays silent.
        QCOMPARE(outputs.pushed, (QStringList{"xiaoai t0", "local t0", "airplay t0"}));
        // With an external output in use the engine runs at volume 0, so the track is not heard
        // twice.
        QCOMPARE(f.backend->volumes.last(), 0.0);
        QVERIFY(outputs.controls.isEmpty());

        // Play is meant to follow a pause here. The controls recorded for that pause are dropped,
        // so that just those of the play are compared.
        if (action == QStringLiteral("play")) {
            auto pausing = f.controller()->pause();
            awaitTask(pausing);
            outputs.controls.clear();
        }
        auto acting = action == QStringLiteral("pause") ? f.controller()->pause()
                      : action == QStringLiteral("play") ? f.controller()->play()
                                                         : f.controller()->stop();
        awaitTask(acting);
        // Each output is told once, in the order XiaoAi, local, AirPlay. The comparison includes
        // that order, so telling them in another one fails the test.
        QCOMPARE(outputs.controls,
                 (QStringList{"xiaoai " + control, "local " + control, "airplay " + control}));
        QCOMPARE(f.backend->volumes.last(), 0.0);
    }

    void onlyOutputsOnAutoPushAreTold()
    {
        ExternalOutputs outputs;
        outputs.xiaoAi = false;
        outputs.local = false;
        PlayerFixture f([&](PlayerControllerDependencies& deps) { outputs.bind(deps); });
        startAt(f, 1, 0);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        // The seek is made while paused; the output on auto-push is told of it all the same.
        auto seeking = f.controller()->seek(5s);
        awaitTask(seeking);
        QCOMPARE(outputs.pushed, QStringList{"airplay t0"});
        QCOMPARE(outputs.controls, (QStringList{"airplay pause", "airplay seek 5000"}));

        // With none on auto-push nobody is told.
        outputs.airPlay = false;
        // From here on all three flags are off, so neither this play nor the start of the new
        // queue may add to the two lists.
        auto playing = f.controller()->play();
        awaitTask(playing);
        auto next = f.controller()->setQueue(f.catalogue(2), 1);
        awaitTask(next);
        QCOMPARE(outputs.pushed, QStringList{"airplay t0"});
        QCOMPARE(outputs.controls, (QStringList{"airplay pause", "airplay seek 5000"}));
    }

    void volumeIsClampedAndSilentBehindAnExternalOutput()
    {
        bool external = false;
        PlayerFixture f([&](PlayerControllerDependencies& deps) {
            deps.isXiaoAiAutoPushEnabled = [&external] { return external; };
        });
        // 150 is above the range and is set as 100.
        f.controller()->setVolume(150);
        QCOMPARE(f.backend->volumes.last(), 100.0);
        external = true;
        // Applies the volume again under the flag as it is now. The engine gets 0, but the user's
        // 100 is kept and comes back with the next call, once the external output is off.
        f.controller()->syncVolume();
        QCOMPARE(f.backend->volumes.last(), 0.0);
        external = false;
        f.controller()->syncVolume();
        QCOMPARE(f.backend->volumes.last(), 100.0);
    }

    void playAfterAnEndStartsAgain_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("after completed") << false;
        QTest::newRow("after stop") << true;
    }
    void playAfterAnEndStartsAgain()
    {
        QFETCH(bool, stopFirst);
        PlayerFixture f;
        startAt(f, 1, 0, PlaybackMode::sequential);
        if (stopFirst) {
            auto stopping = f.controller()->stop();
            awaitTask(stopping);
            QCOMPARE(f.state().status, PlaybackStatus::stopped);
            QCOMPARE(f.state().position, microseconds(0));
        } else {
            // Near the 200 s of the track, so the completion is taken as its end and not as a
            // broken stream.
            Q_EMIT f.backend->positionChanged(199s);
            Q_EMIT f.backend->completedChanged(true);
            QCOMPARE(f.state().status, PlaybackStatus::completed);
        }
        f.backend->calls.clear();
        auto playing = f.controller()->play();
        awaitTask(playing);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(f.state().position, microseconds(0));
        // After a stop the stream has to be opened again. After completion it is still open, so a
        // seek to 0 and a play are enough, and the full list shows that nothing else was sent.
        if (stopFirst)
            QCOMPARE(f.backend->count(QStringLiteral("open")), 1);
        else
            QCOMPARE(f.backend->calls, (QStringList{"seek 0", "play"}));
    }

    void playAfterAnErrorResumesWhereItFailed()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->positionChanged(83s);
        // A lost audio device is not a network failure, so no recovery is tried and the error
        // shows at once.
        Q_EMIT f.backend->errorOccurred(QStringLiteral("audio device lost"));
        QCOMPARE(f.state().status, PlaybackStatus::error);
        f.backend->calls.clear();
        auto playing = f.controller()->play();
        awaitTask(playing);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        // The new open starts at the 83 s where the error struck. Taking value(0) gives an empty
        // string when there was no open, so the check fails with a message and does not read past
        // the list.
        QVERIFY2(f.backend->calls.filter(QStringLiteral("open")).value(0).endsWith(QStringLiteral("start=83000")),
                 qPrintable(f.backend->calls.join(QLatin1Char('|'))));
    }

    void pauseWritesTheResumePointAndStopWritesItAgain()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->positionChanged(61s);
        // Drops what the start and the first position report wrote, so the list holds the writes
        // from the pause on.
        f.resume->log.clear();
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        QCOMPARE(f.tracker->events.last(), QStringLiteral("paused"));
        // A report that comes in while paused writes nothing by itself, but the stop then saves 62
        // s and not the 61 s of the pause.
        Q_EMIT f.backend->positionChanged(62s);
        auto stopping = f.controller()->stop();
        awaitTask(stopping);
        QCOMPARE(f.resume->log, (QStringList{"save  t0 61000", "save  t0 62000"}));
    }

    void cyclingTheModeGoesRoundInTheUsersOrder()
    {
        PlayerFixture f;
        // Fixes the starting point, so the order seen below does not depend on the default mode.
        // Four steps lead back to it.
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        QList<PlaybackMode> seen;
        for (int i = 0; i < 4; ++i)
            seen.append(f.controller()->cyclePlaybackMode());
        QCOMPARE(seen, (QList<PlaybackMode>{PlaybackMode::repeatAll, PlaybackMode::repeatOne, PlaybackMode::shuffle,
                                            PlaybackMode::sequential}));
    }

    void afterDisposeNothingChanges()
    {
        PlayerFixture f;
        startAt(f, 2, 0);
        const auto controller = f.controller();
        controller->dispose();
        QVERIFY(f.backend->disposed);
        // Counted after dispose, so calls made to the backend while shutting down are not held
        // against the checks below.
        const int calls = int(f.backend->calls.size());
        Q_EMIT f.backend->positionChanged(50s);
        controller->setPlaybackMode(PlaybackMode::shuffle);
        // Calls on a disposed controller still return tasks that finish. They must not hang, throw
        // or reach the backend.
        auto playing = controller->play();
        awaitTask(playing);
        auto restoring = controller->restorePlaybackProgress();
        awaitTask(restoring);
        QCOMPARE(f.state().position, microseconds(0));
        // repeatAll is the mode that startAt set by default; the change to shuffle after dispose
        // has no effect.
        QCOMPARE(f.state().playbackMode, PlaybackMode::repeatAll);
        QCOMPARE(int(f.backend->calls.size()), calls);
    }
};

// Drives the player from the engine's side by emitting the signals of the fake backend. Changes
// made directly in the handlers are compared right after the signal; those that need a task to run
// are waited for.
class PlayerEventsTest : public QObject {
    Q_OBJECT

private slots:
    void theEndOfTheLastEntryCompletesOrRestarts_data()
    {
        QTest::addColumn<PlaybackMode>("mode");
        QTest::addColumn<PlaybackStatus>("status");
        QTest::newRow("sequential") << PlaybackMode::sequential << PlaybackStatus::completed;
        // With one entry the track that follows is the same one, so repeatAll behaves here as
        // repeatOne does.
        QTest::newRow("repeatAll with one entry") << PlaybackMode::repeatAll << PlaybackStatus::playing;
        QTest::newRow("repeatOne") << PlaybackMode::repeatOne << PlaybackStatus::playing;
    }
    void theEndOfTheLastEntryCompletesOrRestarts()
    {
        QFETCH(PlaybackMode, mode);
        QFETCH(PlaybackStatus, status);
        PlayerFixture f;
        startAt(f, 1, 0, mode);
        Q_EMIT f.backend->positionChanged(199s);
        f.backend->calls.clear();
        Q_EMIT f.backend->completedChanged(true);
        QVERIFY(f.waitForStatus(status));
        // The listen counts as completed even when the same track starts over.
        QCOMPARE(f.tracker->events.contains(QStringLiteral("completed")), true);
        if (status == PlaybackStatus::completed) {
            // The last report was 199 s; completion moves the position to the full 200 s, so the
            // display does not stop short.
            QCOMPARE(f.state().position, f.state().duration);
        } else {
            QCOMPARE(f.state().position, microseconds(0));
            // The open stream is used again, with a seek to 0 and a play and no new open.
            QCOMPARE(f.backend->calls, (QStringList{"seek 0", "play"}));
        }
    }

    // The track that follows goes to the engine once the current one plays,
    // and is replaced when what follows changes; the engine's advance into
    // it is told as the end of one track and the start of the next, without
    // anything opened.
    void theEngineIsHandedTheTrackThatFollows()
    {
        PlayerFixture f;
        startAt(f, 3, 0, PlaybackMode::sequential);
        // Gives a hand-over made too early the chance to show itself. None is expected until a
        // position report says that the track really plays.
        QCoreApplication::processEvents();
        QVERIFY(f.backend->prepared.isEmpty());
        Q_EMIT f.backend->positionChanged(1s);
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->prepared.size(), 1, 5000);
        QVERIFY(f.backend->prepared.last().contains(QStringLiteral("/tracks/t1/stream")));

        // Moving t2 from 2 to 1 makes the order t0, t2, t1, so the track that follows is now t2.
        auto moving = f.controller()->moveQueueItem(2, 1);
        awaitTask(moving);
        // The engine is told "none" first, which takes t1 back at once. The lookup of t2 takes
        // longer, and without this step the engine could advance into the wrong track meanwhile.
        QCOMPARE(f.backend->prepared.at(1), QStringLiteral("none"));
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->prepared.size(), 3, 5000);
        QVERIFY(f.backend->prepared.last().contains(QStringLiteral("/tracks/t2/stream")));

        // At 199 of 200 s the advance counts as the natural end of t0.
        Q_EMIT f.backend->positionChanged(199s);
        f.backend->calls.clear();
        f.tracker->events.clear();
        Q_EMIT f.backend->advancedToNext();
        QCOMPARE(f.state().currentIndex, 1);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t2"));
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(f.state().position, microseconds(0));
        QCOMPARE(f.backend->count(QStringLiteral("open")), 0);
        // The order matters to the tracker: t0 is completed, then stopped, and then t2 is started.
        QCOMPARE(f.tracker->events,
                 (QStringList{QStringLiteral("completed"), QStringLiteral("stopped"), QStringLiteral("started t2")}));
        QTRY_VERIFY_WITH_TIMEOUT(!f.resume->log.isEmpty() && f.resume->log.last().contains(QStringLiteral(" t2 ")), 5000);
    }

    // In shuffle the track handed over is the pick next would make, and
    // previous walks back through the picks.
    void inShuffleTheTrackHandedOverIsThePickOfNext()
    {
        PlayerFixture f;
        startAt(f, 6, 0, PlaybackMode::shuffle);
        QStringList visited{f.state().currentTrack->id};
        for (int round = 0; round < 4; ++round) {
            // Emptied for each round, so that the URL read below is the one handed over for the
            // current track.
            f.backend->prepared.clear();
            Q_EMIT f.backend->positionChanged(1s);
            QTRY_VERIFY_WITH_TIMEOUT(!f.backend->prepared.isEmpty(), 5000);
            // Read before the advance, so it can be compared with the track that the player then
            // says is current. If the two picked on their own, the display would name a different
            // track from the one heard.
            const QString handed = f.backend->prepared.last();
            Q_EMIT f.backend->positionChanged(199s);
            Q_EMIT f.backend->advancedToNext();
            const QString id = f.state().currentTrack->id;
            QVERIFY2(handed.contains(QStringLiteral("/tracks/%1/stream").arg(id)), qPrintable(handed + QLatin1Char(' ') + id));
            // Four advances among six entries stay within one round of the shuffle, so no track
            // may come twice.
            QVERIFY(!visited.contains(id));
            visited.append(id);
        }
        // Five tracks have been visited and the last is playing. The steps go to the entries 3 and
        // 2 of the list, enough to show that advances made by the engine are in the history too.
        for (int back = visited.size() - 2; back >= visited.size() - 3; --back) {
            auto stepping = f.controller()->previous();
            awaitTask(stepping);
            QCOMPARE(f.state().currentTrack->id, visited.at(back));
        }
    }

    // A stream that broke off well before its length is not taken for the
    // end: the engine's advance is undone and the track opened again there.
    void aStreamThatBrokeOffIsNotAnAdvance()
    {
        PlayerFixture f;
        startAt(f, 3, 0, PlaybackMode::sequential);
        Q_EMIT f.backend->positionChanged(1s);
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->prepared.size(), 1, 5000);
        // 50 of 200 s is far from the end, so the advance that follows cannot be the natural one.
        Q_EMIT f.backend->positionChanged(50s);
        f.backend->calls.clear();
        Q_EMIT f.backend->advancedToNext();
        // The one open is that of t0 again, although the engine has already moved on. The index
        // stays 0 and no completion is told.
        QTRY_VERIFY_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")) == 1, 5000);
        QVERIFY(f.backend->openedUrls.last().contains(QStringLiteral("/tracks/t0/stream")));
        QCOMPARE(f.state().currentIndex, 0);
        QVERIFY(!f.tracker->events.contains(QStringLiteral("completed")));
    }

    void repeatOneOnATranscodedStreamReopensFromZero()
    {
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 1, 0, PlaybackMode::repeatOne);
        Q_EMIT f.backend->positionChanged(199s);
        Q_EMIT f.backend->completedChanged(true);
        // One open for the start and one for the repeat. A plain stream would be moved back with a
        // seek; a transcoded one is opened again from its beginning.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend->count(QStringLiteral("open")), 2, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        QVERIFY(f.backend->calls.last().endsWith(QStringLiteral("play=true start=none")));
        QCOMPARE(f.state().position, microseconds(0));
    }

    void playingFalseNearTheEndWaitsForTheEndOfFile()
    {
        PlayerFixture f;
        startAt(f, 2, 0, PlaybackMode::sequential);
        // Half a second before the end. Here the engine may say that it stopped playing just
        // before it reports the end of the file.
        Q_EMIT f.backend->positionChanged(199500ms);
        QList<PlaybackStatus> statuses;
        // Collects every status that is published, so a pause shown for just a moment is caught as
        // well.
        const auto listening = f.container->listen(
            playerControllerProvider, [&](const PlaybackState*, const PlaybackState& s) { statuses.append(s.status); });
        Q_EMIT f.backend->playingChanged(false);
        // The status is left alone for now; showing a pause here would make the controls flicker
        // between two tracks.
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        Q_EMIT f.backend->completedChanged(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, 5000);
        QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        QVERIFY(!statuses.contains(PlaybackStatus::paused));
    }

    void playingFalseWithoutAnEndOfFileBecomesAPause()
    {
        PlayerFixture f;
        startAt(f, 2, 0, PlaybackMode::sequential);
        Q_EMIT f.backend->positionChanged(199500ms);
        QElapsedTimer clock;
        clock.start();
        Q_EMIT f.backend->playingChanged(false);
        QVERIFY(f.waitForStatus(PlaybackStatus::paused));
        // The player holds the stop back for at least 200 ms, waiting for an end of file, before
        // it shows the pause.
        QVERIFY(clock.elapsed() >= 200);
        // Away from the end the pause is immediate.
        Q_EMIT f.backend->playingChanged(true);
        Q_EMIT f.backend->positionChanged(10s);
        Q_EMIT f.backend->playingChanged(false);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
    }

    void failedSuccessorsAreSkipped_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<PlaybackStatus>("status");
        // t1 and t2 cannot be opened, so the player goes on to t3.
        QTest::newRow("two fail, the third plays") << 2 << 3 << PlaybackStatus::playing;
        // After four failures in a row the player stops at t4 with an error, although t5 and t6
        // are still queued. This keeps a dead server from running through a long queue.
        QTest::newRow("four fail, the advance gives up") << 4 << 4 << PlaybackStatus::error;
    }
    void failedSuccessorsAreSkipped()
    {
        QFETCH(int, failing);
        QFETCH(int, expectedIndex);
        QFETCH(PlaybackStatus, status);
        PlayerFixture f;
        startAt(f, 7, 0, PlaybackMode::sequential);
        f.backend->openFailure = [failing](const QString& url) -> std::optional<QString> {
            for (int i = 1; i <= failing; ++i) {
                // The slash behind the number closes the id, so the text for t1 would not match a
                // longer id such as t10.
                if (url.contains(QStringLiteral("/tracks/t%1/").arg(i)))
                    return QStringLiteral("unsupported format");
            }
            return std::nullopt;
        };
        Q_EMIT f.backend->positionChanged(199s);
        Q_EMIT f.backend->completedChanged(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, expectedIndex, 5000);
        QVERIFY(f.waitForStatus(status));
        // Lets the event loop run once more, so that a further skip would be seen by the
        // comparison after it.
        QTest::qWait(0);
        QCOMPARE(f.state().currentIndex, expectedIndex);
    }

    void positionTicksWithinASecondReachOnlyThePositionSource()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        int published = 0;
        const auto whole = f.container->listen(playerControllerProvider,
                                               [&](const PlaybackState*, const PlaybackState&) { ++published; });
        QList<microseconds> positions;
        const auto fine = f.container->listen(playbackPositionProvider,
                                              [&](const microseconds*, const microseconds& p) { positions.append(p); });
        // Reports 1000, 1250, 1500 and 1750 ms. The first moves the state from second 0 to second
        // 1 and is published; the other three stay in second 1 and reach the position source
        // alone.
        for (int ms = 1000; ms < 2000; ms += 250)
            Q_EMIT f.backend->positionChanged(milliseconds(ms));
        QCOMPARE(published, 1);
        QCOMPARE(positions.size(), 4);
        QCOMPARE(positions.last(), microseconds(1750ms));
        // Any other change publishes the exact position with it.
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        QCOMPARE(f.state().position, microseconds(1750ms));
    }

    // A buffer reaching another second while the track plays on is published
    // with the next position report, so a view draws both in one frame; a
    // paused or stalled player has no such report coming and publishes it.
    void aBufferReportWaitsForThePositionWhilePlaying_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("publishedAtOnce");
        QTest::newRow("playing") << QStringLiteral("playing") << false;
        QTest::newRow("paused") << QStringLiteral("paused") << true;
        QTest::newRow("stalled") << QStringLiteral("stalled") << true;
    }
    void aBufferReportWaitsForThePositionWhilePlaying()
    {
        QFETCH(QString, situation);
        QFETCH(bool, publishedAtOnce);
        PlayerFixture f;
        startAt(f, 1, 0);
        // Puts the position at the start of second 1, so the later report at 1250 ms brings no new
        // second of its own.
        Q_EMIT f.backend->positionChanged(1000ms);
        if (situation == QLatin1String("paused")) {
            auto pausing = f.controller()->pause();
            awaitTask(pausing);
        } else if (situation == QLatin1String("stalled")) {
            Q_EMIT f.backend->bufferingChanged(true);
        }
        // The counter starts after the pause or stall, so it counts what the buffer report causes.
        int published = 0;
        const auto whole = f.container->listen(playerControllerProvider,
                                               [&](const PlaybackState*, const PlaybackState&) { ++published; });
        Q_EMIT f.backend->bufferChanged(30s);
        QCOMPARE(published, publishedAtOnce ? 1 : 0);
        // While the track plays the state keeps the old buffer of 0, and the 30 s are held until
        // the position comes.
        QCOMPARE(f.state().buffer, publishedAtOnce ? microseconds(30s) : microseconds(0));
        if (situation != QLatin1String("playing"))
            return;
        // The next report, still within the position's second, carries it.
        Q_EMIT f.backend->positionChanged(1250ms);
        // One publication carries both values. The position in it is the exact 1250 ms, though by
        // itself that report would not have been published.
        QCOMPARE(published, 1);
        QCOMPARE(f.state().buffer, microseconds(30s));
        QCOMPARE(f.state().position, microseconds(1250ms));
    }

    void positionsFollowTheStreamOriginAndIgnoreAPausedZero()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        Q_EMIT f.backend->positionChanged(60s);
        // A paused engine may report 0 without having moved. Taking it would throw away the place
        // where the user paused, so the 60 s stay.
        Q_EMIT f.backend->positionChanged(0s);
        QCOMPARE(f.state().position, microseconds(60s));
    }

    void durationRules_data()
    {
        QTest::addColumn<bool>("transcoded");
        QTest::addColumn<qint64>("reportedSeconds");
        QTest::addColumn<qint64>("expectedSeconds");
        // The record says 240 s. A transcoded stream's own length of 180 s is not believed.
        QTest::newRow("transcoded keeps the record") << true << 180ll << 240ll;
        // For a plain stream the longer value wins: 245 s replaces 240 s, while 230 s in the next
        // row does not.
        QTest::newRow("plain takes a longer engine value") << false << 245ll << 245ll;
        QTest::newRow("plain keeps the record over a shorter one") << false << 230ll << 240ll;
    }
    void durationRules()
    {
        QFETCH(bool, transcoded);
        QFETCH(qint64, reportedSeconds);
        QFETCH(qint64, expectedSeconds);
        PlayerFixture f;
        f.transcode = transcoded;
        // The last argument is the length in the record, in seconds, which the engine's report is
        // measured against.
        f.server.insert(QStringLiteral("d"), makeTrack(QStringLiteral("d"), QStringLiteral("flac"), 240));
        auto task = f.controller()->setQueueTrackIds({QStringLiteral("d")}, QStringLiteral("d"));
        awaitTask(task);
        Q_EMIT f.backend->durationChanged(seconds(reportedSeconds));
        QCOMPARE(f.state().duration, microseconds(seconds(expectedSeconds)));
    }

    void aPlayingTrackWritesItsResumePointEveryFiveSeconds()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        f.resume->log.clear();
        for (int s = 1; s <= 11; ++s)
            Q_EMIT f.backend->positionChanged(seconds(s));
        QTRY_COMPARE_WITH_TIMEOUT(f.resume->log.size(), 3, 5000);
        // The first report is saved, then the first one in each new stretch of five seconds: 1, 5
        // and 10 s. Counting five seconds from the last save would have given 1, 6 and 11 s.
        QCOMPARE(f.resume->log, (QStringList{"save  t0 1000", "save  t0 5000", "save  t0 10000"}));
    }
};

// Recovery of a remote stream: the player refreshes the session, looks for an endpoint and opens
// the track again where it was. The tests use the counters of the fixture to tell how often that
// was tried, and the engine's messages to choose between a network failure and a final error.
class PlayerRecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void anUnauthorizedStreamRecoversTwiceThenFails()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->positionChanged(30s);
        // Set after the start, so the first open worked and it is the opens of the recovery that
        // fail.
        f.backend->openFailure = [](const QString&) { return std::optional<QString>(QStringLiteral("still refused")); };
        f.backend->calls.clear();
        Q_EMIT f.backend->errorOccurred(QStringLiteral("http: HTTP ERROR 401 Unauthorized"));
        // The handler shows the recovery at once as loading and buffering, before any attempt has
        // been made.
        QCOMPARE(f.state().status, PlaybackStatus::loading);
        QVERIFY(f.state().isBuffering);
        // A second network error during the recovery is ignored.
        Q_EMIT f.backend->errorOccurred(QStringLiteral("tcp: connection reset"));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::error, 8000);
        // The user is shown the error that began it all and not the "still refused" of the
        // attempts.
        QCOMPARE(*f.state().errorMessage, QStringLiteral("http: HTTP ERROR 401 Unauthorized"));
        // Two attempts are made, each with its own session refresh, endpoint check and open. The
        // second error sent above adds no attempt.
        QCOMPARE(f.backend->count(QStringLiteral("open")), 2);
        QCOMPARE(f.sessionRefreshes, 2);
        QCOMPARE(f.endpointRecoveries, 2);
    }

    void aSuccessfulRecoveryKeepsThePositionAndResetsTheCount()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->positionChanged(30s);
        f.backend->calls.clear();
        Q_EMIT f.backend->errorOccurred(QStringLiteral("Failed to open http://x/stream?access_token=secret"));
        QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        QCOMPARE(f.backend->calls.filter(QStringLiteral("open")).size(), 1);
        // The position is given to the engine with the open and sent again as a seek, so playback
        // goes on at 30 s.
        QVERIFY(f.backend->calls.filter(QStringLiteral("open")).first().endsWith(QStringLiteral("start=30000")));
        QVERIFY(f.backend->calls.contains(QStringLiteral("seek 30000")));
        // Once the reopened stream plays, the count starts again: two more
        // recoveries before an error.
        Q_EMIT f.backend->positionChanged(31s);
        // These two errors come without a position report between them, so they use up both
        // attempts. With the first recovery that makes three refreshes in all.
        for (int round = 0; round < 2; ++round) {
            Q_EMIT f.backend->errorOccurred(QStringLiteral("connection refused"));
            QVERIFY(f.waitForStatus(PlaybackStatus::playing));
        }
        QCOMPARE(f.sessionRefreshes, 3);
        // Without a position from the reopened stream the next error is final.
        Q_EMIT f.backend->errorOccurred(QStringLiteral("connection refused"));
        QCOMPARE(f.state().status, PlaybackStatus::error);
    }

    void engineMessagesNeverShowOrLogTheToken()
    {
        // The message handler is a plain function pointer, so its lambda can capture nothing and
        // needs a static list. The list is emptied first because it lives on after the test.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QByteArray(context.category) == "VeloruneDiag")
                    logged.append(text);
            });
        // Info messages of this category may be off by default; without them the log would be
        // empty and the test would prove nothing about it.
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.info=true"));
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->errorOccurred(QStringLiteral("Decoder gave up on http://h/s?access_token=s3cret&x=1"));
        // The old handler is put back before the first comparison. A failing comparison leaves the
        // function at once, and the handler would otherwise stay in place for the tests after it.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(f.state().status, PlaybackStatus::error);
        QVERIFY(!f.state().errorMessage->contains(QStringLiteral("s3cret")));
        // Just the value of the token is replaced; the parameter after it stays readable.
        QVERIFY(f.state().errorMessage->contains(QStringLiteral("access_token=<redacted>&x=1")));
        // An empty log would pass the next check without showing anything, so there has to be an
        // entry.
        QVERIFY(!logged.isEmpty());
        QVERIFY(!logged.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
    }

    // A remote stream that ended before its length (reset, closed or
    // stalled) is a network failure: recovered at its position, not
    // reported as an error or as the end of the track.
    void aStreamThatEndedEarlyIsRecoveredAtItsPosition()
    {
        PlayerFixture f;
        startAt(f, 1, 0);
        Q_EMIT f.backend->positionChanged(70s);
        f.backend->calls.clear();
        // The message is one of a connection that closed too soon. At 70 of 200 s it leads to one
        // session refresh and a new open at 70000 ms.
        Q_EMIT f.backend->errorOccurred(
            QStringLiteral("playback ended early: http: Stream ends prematurely at 235214, should be 705644"));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::playing, 5000);
        QCOMPARE(f.sessionRefreshes, 1);
        QVERIFY(!f.tracker->events.contains(QStringLiteral("completed")));
        const QString open = f.backend->calls.filter(QStringLiteral("open")).value(0);
        QVERIFY2(open.endsWith(QStringLiteral("start=70000")), qPrintable(open));
        QVERIFY(!f.state().errorMessage);
    }

    // A remote stream whose end comes well before its track's length (sent
    // without a length and ended cleanly) has stopped early: recovered at
    // its position and not counted as completed. Ending again where it
    // stopped is its real end; near the length is the end too.
    void anEndWellShortOfTheLengthIsRecovered_data()
    {
        QTest::addColumn<int>("endedAtSeconds");
        QTest::addColumn<bool>("recovered");
        // 130 s are missing here, far more than a tenth of the length, so the stream is taken as
        // broken off.
        QTest::newRow("at 70 of 200 s") << 70 << true;
        // A tenth of 200 s is 20 s. At 181 s just 19 s are missing, so this is accepted as the
        // end.
        QTest::newRow("within a tenth of the length") << 181 << false;
        QTest::newRow("at the end") << 200 << false;
    }

    void anEndWellShortOfTheLengthIsRecovered()
    {
        QFETCH(int, endedAtSeconds);
        QFETCH(bool, recovered);
        PlayerFixture f;
        startAt(f, 1, 0, PlaybackMode::sequential);
        Q_EMIT f.backend->positionChanged(seconds(endedAtSeconds));
        f.backend->calls.clear();
        Q_EMIT f.backend->completedChanged(true);
        // In these rows the end is handled directly, so the state can be compared without waiting,
        // and the listen is counted once.
        if (!recovered) {
            QCOMPARE(f.state().status, PlaybackStatus::completed);
            QCOMPARE(f.tracker->events.count(QStringLiteral("completed")), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::playing, 5000);
        QVERIFY(!f.tracker->events.contains(QStringLiteral("completed")));
        const QString open = f.backend->calls.filter(QStringLiteral("open")).value(0);
        QVERIFY2(open.endsWith(QStringLiteral("start=%1").arg(endedAtSeconds * 1000)), qPrintable(open));

        // The reopened stream ends at the same place: that is where it ends.
        Q_EMIT f.backend->positionChanged(seconds(endedAtSeconds));
        // Were the player to recover here again, a track whose record is too long would reopen
        // without end. The second stop at one place is therefore its completion, with no further
        // refresh.
        Q_EMIT f.backend->completedChanged(true);
        QCOMPARE(f.state().status, PlaybackStatus::completed);
        QCOMPARE(f.tracker->events.count(QStringLiteral("completed")), 1);
        QCOMPARE(f.sessionRefreshes, 1);
    }

    void aNetworkErrorOfALocalFileIsAnErrorAtOnce()
    {
        // Every track resolves to a file on disk, so the queue plays without a stream from the
        // server.
        struct Local final : OfflinePlaybackSourceResolver {
            QCoro::Task<std::optional<QString>> resolve(QString) override
            {
                co_return QStringLiteral("/music/a.flac");
            }
        };
        PlayerFixture f([](PlayerControllerDependencies& deps) { deps.offlineSourceResolver = std::make_shared<Local>(); });
        startAt(f, 1, 0);
        // It played (one that fails before it plays gives way to the stream).
        Q_EMIT f.backend->positionChanged(1s);
        Q_EMIT f.backend->errorOccurred(QStringLiteral("Failed to open /music/a.flac"));
        QCOMPARE(f.state().status, PlaybackStatus::error);
        // A fresh session or another endpoint cannot help a file, so neither is tried, even though
        // the message begins like that of a failed stream.
        QCOMPARE(f.sessionRefreshes, 0);
    }

    void reloadKeepsThePositionOfAPlainStream_data()
    {
        QTest::addColumn<bool>("transcoded");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<bool>("recordHasLength");
        QTest::newRow("plain") << false << "start=90000" << true;
        QTest::newRow("transcoded") << true << "start=none" << true;
        QTest::newRow("plain, record without a length") << false << "start=90000" << false;
    }
    void reloadKeepsThePositionOfAPlainStream()
    {
        QFETCH(bool, transcoded);
        QFETCH(QString, expectedStart);
        QFETCH(bool, recordHasLength);
        PlayerFixture f;
        f.transcode = transcoded;
        QList<Track> tracks = f.catalogue(1);
        if (!recordHasLength) {
            // The length is taken out of the queued record and of the server's copy, so fetching
            // the record again cannot bring it back. The engine's report below is then the one
            // source for it.
            tracks[0].durationSeconds.reset();
            f.server.insert(tracks[0].id, tracks[0]);
        }
        auto starting = f.controller()->setQueue(tracks, 0);
        awaitTask(starting);
        Q_EMIT f.backend->durationChanged(200s);
        Q_EMIT f.backend->positionChanged(90s);
        // Paused before the reload, so that the new open can be checked for play=false: a reload
        // must not start a paused player.
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        f.backend->calls.clear();
        auto reloading = f.controller()->reloadCurrentRemoteSource();
        awaitTask(reloading);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        const QString open = f.backend->calls.filter(QStringLiteral("open")).value(0);
        QVERIFY2(open.endsWith(QStringLiteral("play=false ") + expectedStart), qPrintable(open));
        // A plain stream is opened again at 90 s and keeps that position. A transcoded one is
        // opened from the beginning, so the position has to go to 0 with it.
        QCOMPARE(f.state().position, transcoded ? microseconds(0) : microseconds(90s));
    }
};

// Seeks in a transcoded stream, which the player makes by opening a new URL with the target in
// start_ms and not by moving the engine. Seeks in quick succession are gathered first, so the
// position shown runs ahead of the stream until the new one is open.
class PlayerReopeningSeekTest : public QObject {
    Q_OBJECT

private slots:
    void tenQuickSeeksReopenOnceAtTheLastTarget()
    {
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 1, 0);
        f.backend->calls.clear();
        // The tasks are kept and not awaited one by one, so that all ten seeks are asked for
        // before the first could open anything.
        std::vector<QCoro::Task<void>> seeks;
        for (int i = 1; i <= 10; ++i)
            seeks.push_back(f.controller()->seek(seconds(10 * i)));
        // The last target, 10 × 10 = 100 s, is shown at once, before any stream has been opened
        // for it.
        QCOMPARE(f.state().position, microseconds(100s));
        QVERIFY(f.state().isBuffering);
        // The nine seeks that were overtaken have to finish within 50 ms; they do not wait for the
        // open made for the tenth.
        for (int i = 0; i < 9; ++i)
            awaitTask(seeks[i], 50ms);
        awaitTask(seeks[9]);
        QCOMPARE(f.backend->count(QStringLiteral("open")), 1);
        const QString url = f.backend->openedUrls.last();
        QCOMPARE(queryKeys(url), (QStringList{"transcode", "bitrate", "start_ms", "seek_nonce"}));
        // Comes from the last target: 100 s is 100000 ms, and no open was made for the nine before
        // it.
        QCOMPARE(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("start_ms")), QStringLiteral("100000"));
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QVERIFY(!f.state().isBuffering);
    }

    void theProbedOriginShiftsLaterPositions_data()
    {
        QTest::addColumn<std::optional<qint64>>("probed");
        QTest::addColumn<qint64>("originMs");
        // The server may begin a little before the target. The probe says 119.5 s, so a report of
        // 10 s from the new stream means 129.5 s in the track.
        QTest::newRow("probe answers") << std::optional<qint64>(119500) << 119500ll;
        // Without an answer the target itself is used as the origin, and the same report of 10 s
        // means 130 s.
        QTest::newRow("probe fails") << std::optional<qint64>() << 120000ll;
    }
    void theProbedOriginShiftsLaterPositions()
    {
        QFETCH(std::optional<qint64>, probed);
        QFETCH(qint64, originMs);
        PlayerFixture f;
        f.transcode = true;
        f.probedOrigin = probed;
        startAt(f, 1, 0);
        auto seeking = f.controller()->seek(120s);
        awaitTask(seeking);
        QCOMPARE(f.state().position, microseconds(milliseconds(originMs)));
        // The origin is probed once for the seek; later reports are shifted by the same value
        // without asking again.
        QCOMPARE(f.probes.size(), 1);
        Q_EMIT f.backend->positionChanged(10s);
        QCOMPARE(f.state().position, microseconds(milliseconds(originMs + 10000)));
    }

    void twoSeeksToOneTargetUseDifferentNonces()
    {
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 1, 0);
        for (int i = 0; i < 2; ++i) {
            auto seeking = f.controller()->seek(60s);
            awaitTask(seeking);
        }
        // The opens are the start at 0 and the two seeks at 1 and 2. The target is 60 s both
        // times, so the nonce is what keeps their URLs apart.
        const QString a = QUrlQuery(QUrl(f.backend->openedUrls.at(1))).queryItemValue(QStringLiteral("seek_nonce"));
        const QString b = QUrlQuery(QUrl(f.backend->openedUrls.at(2))).queryItemValue(QStringLiteral("seek_nonce"));
        QVERIFY(!a.isEmpty() && a != b);
    }

    void aSeekWhilePausedReopensPaused()
    {
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 1, 0);
        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        // The new stream takes over the paused state: it is opened with play=false, so a seek does
        // not start the sound.
        auto seeking = f.controller()->seek(60s);
        awaitTask(seeking);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        QVERIFY(f.backend->calls.last().contains(QStringLiteral("play=false")));
    }

    void aSelectionDuringTheDebounceCancelsTheSeek()
    {
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 2, 0);
        auto seeking = f.controller()->seek(60s);
        // Chosen while the seek is still waiting to open its stream. Without the cancel the seek
        // would later open a stream at 60 s over the new track.
        auto selecting = f.controller()->selectQueueIndex(1);
        awaitTask(selecting);
        // The cancelled seek still has to finish its task, so a caller waiting for it is not left
        // hanging.
        awaitTask(seeking);
        // Gives a seek that was not cancelled the time to open its stream after all. Two opens,
        // one for each track, show that none came.
        QTest::qWait(200);
        QCOMPARE(f.backend->count(QStringLiteral("open")), 2);
        QVERIFY(!f.backend->openedUrls.last().contains(QStringLiteral("start_ms")));
    }

    void positionsOfTheOldStreamAreDroppedUnlessNearTheTarget_data()
    {
        QTest::addColumn<qint64>("eventMs");
        QTest::addColumn<qint64>("expectedMs");
        // The target is 120 s. A report of 30 s belongs to the old place in the track and would
        // make the display jump back, so it is dropped.
        QTest::newRow("far before") << 30000ll << 120000ll;
        QTest::newRow("within a second") << 120800ll << 120800ll;
        // Reports ahead of the target are accepted up to a limit: 14 s ahead is still taken as
        // playback moving on, while 16 s ahead, in the row below, is dropped and the target stays.
        QTest::newRow("14 s ahead while playing") << 134000ll << 134000ll;
        QTest::newRow("16 s ahead") << 136000ll << 120000ll;
    }
    void positionsOfTheOldStreamAreDroppedUnlessNearTheTarget()
    {
        QFETCH(qint64, eventMs);
        QFETCH(qint64, expectedMs);
        PlayerFixture f;
        f.transcode = true;
        startAt(f, 1, 0);
        auto seeking = f.controller()->seek(120s);
        // Sent before the seek is awaited, so the new stream is not open yet and the report can
        // come just from the old one.
        Q_EMIT f.backend->positionChanged(milliseconds(eventMs));
        QCOMPARE(f.position(), microseconds(milliseconds(expectedMs)));
        awaitTask(seeking);
    }
};

VELORUNE_TEST_CLASS(PlayerTransportTest)
VELORUNE_TEST_CLASS(PlayerEventsTest)
VELORUNE_TEST_CLASS(PlayerRecoveryTest)
VELORUNE_TEST_CLASS(PlayerReopeningSeekTest)

#include "player_transport_test.moc"
