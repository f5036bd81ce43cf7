// The player's snapshot: copies with clear flags, the effective queue and
// the skip getters, the mode cycle and the names used in logs.

#include "features/playback/domain/playback_state.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// Checks PlaybackState as a plain value, with no player behind it. The cases fill a snapshot's
// fields by hand, ask copyWith or a getter for a result and compare that with literal
// expectations. The skip getters run from a table whose rows combine mode, queue length, index,
// track and position. Tracks come from one small helper that sets an id and a title made from it,
// so the cases tell tracks apart by id. Each case builds its own state and shares nothing with the
// others.
Track track(const QString& id)
{
    Track t;
    t.id = id;
    t.title = QStringLiteral("Title ") + id;
    return t;
}

} // namespace

class PlaybackStateTest : public QObject {
    Q_OBJECT

private slots:
    void initialStateIsIdleRepeatAll()
    {
        const PlaybackState state;
        QVERIFY(!state.currentTrack);
        QCOMPARE(state.currentIndex, -1);
        QCOMPARE(state.playbackMode, PlaybackMode::repeatAll);
        QCOMPARE(state.status, PlaybackStatus::idle);
        QCOMPARE(state.position, 0us);
    }

    void copyWithKeepsAbsentArgumentsAndHonoursFlags()
    {
        PlaybackState base;
        base.currentTrack = track(QStringLiteral("a"));
        base.errorMessage = QStringLiteral("old");
        base.audioFormat = QStringLiteral("mp3");
        base.sampleRateHz = 44100;
        base.bitrateKbps = 320;
        base.position = 5s;

        // Only the status is named, so the other arguments keep their defaults and the copy has to
        // take those fields from base: track a, the old error, 44100 Hz and 5 s.
        const PlaybackState kept = base.copyWith({.status = PlaybackStatus::playing});
        QCOMPARE(kept.currentTrack->id, QStringLiteral("a"));
        QCOMPARE(kept.errorMessage, std::optional<QString>(QStringLiteral("old")));
        QCOMPARE(kept.sampleRateHz, std::optional<qint64>(44100));
        QCOMPARE(kept.position, 5s);
        QCOMPARE(kept.status, PlaybackStatus::playing);

        // Value and flag are passed together to settle which wins: the flag does, so track b is
        // dropped along with a.
        const PlaybackState noTrack = base.copyWith({.currentTrack = track(QStringLiteral("b")), .clearTrack = true});
        QVERIFY(!noTrack.currentTrack);

        const PlaybackState noError = base.copyWith({.errorMessage = QStringLiteral("x"), .clearError = true});
        QVERIFY(!noError.errorMessage);

        // Here the flag clears what base held, not what comes in the same call: 44100 and 320 go,
        // while the format changes from mp3 to flac.
        const PlaybackState metadata = base.copyWith({.audioFormat = QStringLiteral("flac"), .clearAudioMetadata = true});
        QCOMPARE(metadata.audioFormat, std::optional<QString>(QStringLiteral("flac")));
        QVERIFY(!metadata.sampleRateHz);
        QVERIFY(!metadata.bitrateKbps);
    }

    void effectiveQueueFallsBackToResolvedTracks()
    {
        PlaybackState state;
        state.queue = {track(QStringLiteral("a")), track(QStringLiteral("b"))};
        QCOMPARE(state.effectiveQueueTrackIds(), (QStringList{"a", "b"}));
        QCOMPARE(state.effectiveQueueTrackCache().size(), 2);

        // One entry in queueTrackIds is enough to put the resolved queue aside: the result is c
        // alone, not c merged with a and b, which are still in state.queue.
        state.queueTrackIds = {QStringLiteral("c")};
        state.queueTrackCache.insert(QStringLiteral("c"), track(QStringLiteral("c")));
        QCOMPARE(state.effectiveQueueTrackIds(), QStringList{"c"});
        QCOMPARE(state.effectiveQueueTrackCache().keys(), QStringList{"c"});
    }

    void skipGetters_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("hasTrack");
        QTest::addColumn<qint64>("positionUs");
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("previous");

        // The mode travels through the table as an int, and skipGetters casts it back.
        const int sequential = int(PlaybackMode::sequential);
        const int repeatAll = int(PlaybackMode::repeatAll);
        const int shuffle = int(PlaybackMode::shuffle);
        const int repeatOne = int(PlaybackMode::repeatOne);
        QTest::newRow("no track") << repeatAll << 3 << 0 << false << qint64(1000) << false << false;
        QTest::newRow("empty queue") << repeatAll << 0 << -1 << true << qint64(1000) << false << false;
        // With one entry there is nothing to wrap to, so both are off; with two, even the last
        // index has a next.
        QTest::newRow("repeatAll, one entry") << repeatAll << 1 << 0 << true << qint64(0) << false << false;
        QTest::newRow("repeatAll, two entries, at the end") << repeatAll << 2 << 1 << true << qint64(0) << true << true;
        QTest::newRow("shuffle, two entries, at the start") << shuffle << 2 << 0 << true << qint64(0) << true << true;
        QTest::newRow("sequential, first, at zero") << sequential << 3 << 0 << true << qint64(0) << true << false;
        // Differs from the row above in position alone: 1000 us into the first track, previous
        // becomes available.
        QTest::newRow("sequential, first, 1 ms in") << sequential << 3 << 0 << true << qint64(1000) << true << true;
        QTest::newRow("sequential, last") << sequential << 3 << 2 << true << qint64(0) << false << true;
        // An index of -1 turns both off, although three entries and a track are there.
        QTest::newRow("sequential, index -1") << sequential << 3 << -1 << true << qint64(0) << false << false;
        QTest::newRow("repeatOne, middle") << repeatOne << 3 << 1 << true << qint64(0) << true << true;
    }

    void skipGetters()
    {
        QFETCH(int, mode);
        QFETCH(int, length);
        QFETCH(int, index);
        QFETCH(bool, hasTrack);
        QFETCH(qint64, positionUs);
        QFETCH(bool, next);
        QFETCH(bool, previous);

        PlaybackState state;
        state.playbackMode = PlaybackMode(mode);
        for (int i = 0; i < length; ++i)
            state.queueTrackIds.append(QString::number(i));
        state.currentIndex = index;
        // The track is "0" whatever the index, so the getters have to go by the index: at index 2
        // of 3 the expected next is false, which a lookup by track id would miss.
        if (hasTrack)
            state.currentTrack = track(QStringLiteral("0"));
        state.position = std::chrono::microseconds(positionUs);
        QCOMPARE(state.canSkipNext(), next);
        QCOMPARE(state.canSkipPrevious(), previous);
    }

    void modeCycleAndNames()
    {
        // Starting from sequential, four steps visit each mode once and end where they began.
        PlaybackMode mode = PlaybackMode::sequential;
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            mode = nextPlaybackMode(mode);
            seen.append(playbackModeName(mode));
        }
        QCOMPARE(seen, (QStringList{"repeatAll", "repeatOne", "shuffle", "sequential"}));
        QCOMPARE(playbackModeText(PlaybackMode::repeatAll), QStringLiteral("PlaybackMode.repeatAll"));
        QCOMPARE(playbackStatusText(PlaybackStatus::completed), QStringLiteral("PlaybackStatus.completed"));
        QCOMPARE(playbackStatusName(PlaybackStatus::error), QStringLiteral("error"));
    }
};

VELORUNE_TEST_CLASS(PlaybackStateTest)
#include "playback_state_test.moc"
