// The two conversions between the playback and the lyrics timelines under a
// per-track offset.

#include "features/lyrics/domain/lyrics_timeline.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using std::chrono::microseconds;

// Runs one table of positions and offsets through both conversions: lyricsTimelinePosition adds
// the offset, playbackPositionForLyricsTimestamp subtracts it. The rows are in milliseconds, and
// the test multiplies them by 1000 because the functions work in microseconds.
class LyricsTimelineTest : public QObject {
    Q_OBJECT

private slots:
    void timelineConversions_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<qint64>("lyricsMs");
        // The seek result treats the same positionMs as a lyrics timestamp, it does not convert
        // lyricsMs back: 5000 with offset 1500 gives 3500 here and 6500 there.
        QTest::addColumn<qint64>("seekMs");
        QTest::newRow("no offset") << qint64(5000) << qint64(0) << qint64(5000) << qint64(5000);
        QTest::newRow("positive offset shows lyrics earlier") << qint64(5000) << qint64(1500) << qint64(6500) << qint64(3500);
        QTest::newRow("negative offset shows them later") << qint64(5000) << qint64(-1500) << qint64(3500) << qint64(6500);
        // 1000 - 3000 would be -2000 and is held at 0, while the other direction gives 1000 + 3000
        // = 4000.
        QTest::newRow("never below zero") << qint64(1000) << qint64(-3000) << qint64(0) << qint64(4000);
        QTest::newRow("seek never below zero") << qint64(1000) << qint64(3000) << qint64(4000) << qint64(0);
    }

    void timelineConversions()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, offsetMs);
        QFETCH(qint64, lyricsMs);
        QFETCH(qint64, seekMs);
        const microseconds position(positionMs * 1000);
        const microseconds offset(offsetMs * 1000);
        QCOMPARE(lyricsTimelinePosition(position, offset), microseconds(lyricsMs * 1000));
        QCOMPARE(playbackPositionForLyricsTimestamp(position, offset), microseconds(seekMs * 1000));
    }
};

#include "lyrics_timeline_test.moc"
VELORUNE_TEST_CLASS(LyricsTimelineTest)
