#include "features/lyrics/presentation/timed_lyrics_list_model.h"
#include "lyrics_views_fixture.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QQmlProperty>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using std::chrono::milliseconds;
using std::chrono::microseconds;

namespace {

// A list model over `text` for track "t1", attached to the world's container.
std::unique_ptr<TimedLyricsListModel> listOver(LyricsWorld& world, const QString& text)
{
    auto model = std::make_unique<TimedLyricsListModel>();
    model->setTrackId(QStringLiteral("t1"));
    model->setParsedLyrics(ParsedLyrics::parse(text));
    model->attachTo(world.harness->container);
    return model;
}

// How far the centre of the row of cue `index` is from the list's centre.
qreal offCentre(QQuickItem* list, QQuickItem* row)
{
    const QPointF rowCentre = row->mapToItem(list, QPointF(row->width() / 2, row->height() / 2));
    return qAbs(rowCentre.y() - list->height() / 2);
}

} // namespace

class TimedLyricsListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The cue at the player's position with the track's offset; before the
    // first cue the first timed one.
    void activeCue_data()
    {
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<int>("expected");

        QTest::newRow("before the first cue") << 500 << 0 << 0;
        QTest::newRow("exactly at a cue") << 2000 << 0 << 1;
        QTest::newRow("inside the last cue") << 9000 << 0 << 3;
        QTest::newRow("an offset shows lyrics earlier") << 1600 << 500 << 1;
        QTest::newRow("a negative offset shows them later") << 2200 << -500 << 0;
        QTest::newRow("an offset below zero clamps to the start") << 300 << -5000 << 0;
    }

    void activeCue()
    {
        QFETCH(int, positionMs);
        QFETCH(int, offsetMs);
        QFETCH(int, expected);

        LyricsWorld world;
        world.setOffset(QStringLiteral("t1"), milliseconds(offsetMs));
        world.play(QStringLiteral("t1"), milliseconds(positionMs));
        const QString text = lrc({{1000, QStringLiteral("one")}, {2000, QStringLiteral("two")},
                                  {4000, QStringLiteral("three")}, {8000, QStringLiteral("four")}})
            + QStringLiteral("untimed words\n");
        const auto model = listOver(world, text);
        QTRY_COMPARE(model->activeIndex(), expected);
    }

    // Only a change of the active cue asks for centring; the offset moves
    // the highlight as soon as it changes.
    void activeCueFollowsPositionAndOffset()
    {
        LyricsWorld world;
        world.play(QStringLiteral("t1"), milliseconds(1500));
        const auto model = listOver(world, lrc({{1000, QStringLiteral("one")}, {2000, QStringLiteral("two")},
                                               {3000, QStringLiteral("three")}}));
        QSignalSpy centring(model.get(), &TimedLyricsListModel::centreRequested);
        QCOMPARE(model->activeIndex(), 0);

        world.play(QStringLiteral("t1"), milliseconds(1700));
        QCOMPARE(model->activeIndex(), 0);
        QCOMPARE(centring.size(), 0);

        world.play(QStringLiteral("t1"), milliseconds(2100));
        QCOMPARE(model->activeIndex(), 1);
        QCOMPARE(centring.size(), 1);
        QCOMPARE(centring.at(0).at(1).toBool(), true);

        world.setOffset(QStringLiteral("t1"), milliseconds(1000));
        QCOMPARE(model->offset(), microseconds(milliseconds(1000)).count());
        QCOMPARE(model->activeIndex(), 2);
        QCOMPARE(model->position(), microseconds(milliseconds(3100)).count());
    }

    // Where a tap on a cue seeks: its start less the offset, never below
    // zero; an untimed cue goes nowhere.
    void seekTarget_data()
    {
        QTest::addColumn<int>("cue");
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<qint64>("expectedMs");

        QTest::newRow("timed cue, no offset") << 1 << 0 << qint64(5000);
        QTest::newRow("timed cue, lyrics 1 s earlier") << 1 << 1000 << qint64(4000);
        QTest::newRow("not below zero") << 0 << 1000 << qint64(0);
        QTest::newRow("lyrics delayed") << 0 << -1500 << qint64(2000);
        QTest::newRow("untimed cue") << 2 << 0 << qint64(-1);
    }

    void seekTarget()
    {
        QFETCH(int, cue);
        QFETCH(int, offsetMs);
        QFETCH(qint64, expectedMs);

        LyricsWorld world;
        world.setOffset(QStringLiteral("t1"), milliseconds(offsetMs));
        const auto model = listOver(world, lrc({{500, QStringLiteral("a")}, {5000, QStringLiteral("b")}})
                                               + QStringLiteral("plain words\n"));
        const auto target = model->seekPositionOf(cue);
        QCOMPARE(target ? std::chrono::duration_cast<milliseconds>(*target).count() : qint64(-1), expectedMs);
    }

    // A cue's fill ends at the next cue's start (its own when the next is
    // untimed); the last cue's runs 4 s.
    void cueEndTimes()
    {
        const QList<LyricsCueRow> rows = lyricsCueRows(ParsedLyrics::parse(
            lrc({{1000, QStringLiteral("a")}, {2500, QStringLiteral("b")}}) + QStringLiteral("plain\n")));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].endTime, microseconds(milliseconds(2500)).count());
        QCOMPARE(rows[1].endTime, microseconds(milliseconds(2500)).count());
        QCOMPARE(rows[2].endTime, microseconds(milliseconds(4000)).count());

        const QList<LyricsCueRow> last = lyricsCueRows(ParsedLyrics::parse(lrc({{7000, QStringLiteral("end")}})));
        QCOMPARE(last[0].endTime, microseconds(milliseconds(11000)).count());
    }

    // Opening far into a 300-line song centres the active row at once, though
    // the list builds only the rows near the top; a later cue is centred again.
    void activeRowIsCentred()
    {
        LyricsWorld world;
        world.setLyrics(QStringLiteral("t1"), manyLines(300, 2000));
        world.play(QStringLiteral("t1"), milliseconds(200 * 2000 + 500));
        QVERIFY2(world.openPage(QStringLiteral("t1"), true), qPrintable(world.harness->error));

        QQuickItem* list = nullptr;
        QTRY_VERIFY((list = world.harness->find(QStringLiteral("timed-lyrics-list"))));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = world.harness->find(QStringLiteral("timed-lyric-200"))));
        QTRY_VERIFY2(offCentre(list, row) < 2, qPrintable(QString::number(offCentre(list, row))));
        QCOMPARE(world.harness->accessibleName(row), QStringLiteral("Line 200"));

        world.play(QStringLiteral("t1"), milliseconds(240 * 2000 + 100));
        QTRY_VERIFY((row = world.harness->find(QStringLiteral("timed-lyric-240"))));
        QTRY_VERIFY2(offCentre(list, row) < 2, qPrintable(QString::number(offCentre(list, row))));

        // Back to the first cue: the list scrolls as far up as it goes, the
        // first row inside the upper margin's room.
        world.play(QStringLiteral("t1"), milliseconds(100));
        QTRY_VERIFY((row = world.harness->find(QStringLiteral("timed-lyric-0"))));
        QTRY_VERIFY(list->property("atYBeginning").toBool());
        QVERIFY(row->property("active").toBool());
        QVERIFY(row->mapToItem(list, QPointF(0, 0)).y() > list->height() * 0.3);
    }
};

VELORUNE_TEST_CLASS(TimedLyricsListTest)
#include "timed_lyrics_list_test.moc"
