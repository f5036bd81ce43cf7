// The arithmetic of the queue views and the sleep timer texts: which entry is
// current, what a removal asks of the player, where the reveal scrolls, the
// add sheet's filter and order, the countdown and the end-time hint.

#include "features/player/presentation/queue/queue_rules.h"
#include "queue_fixture.h"
#include "support/test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Builds a state with the given queue ids and, unless the id is empty, a current track whose title
// equals its id. The loaded tracks in state.queue stay empty; castQueue fills them itself. Nothing
// checks that index and id agree, so rows can pair them wrongly on purpose.
PlaybackState queueState(const QStringList& ids, const QString& currentId, int currentIndex)
{
    PlaybackState state;
    state.queueTrackIds = ids;
    // An empty id leaves currentTrack unset, which is how the rows express that nothing is
    // current.
    if (!currentId.isEmpty())
        state.currentTrack = libraryTrack(currentId, currentId);
    state.currentIndex = currentIndex;
    return state;
}

// Keeps the list's order, so a comparison of the result also checks the sorting.
QStringList titlesOf(const QList<Track>& tracks)
{
    QStringList titles;
    for (const Track& track : tracks)
        titles.append(track.title);
    return titles;
}

// A wall-clock time in a zone with daylight saving, so the expected values do not depend on the
// zone of the machine running the tests.
QDateTime berlin(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone("Europe/Berlin"));
}

} // namespace

// Each table-driven test is a pair: Qt Test runs the slot ending in _data first, then the slot of
// the same name once per row. QFETCH looks columns up by name and type, so a renamed or retyped
// column must change in both slots. The functions under test get their state, library or time as
// arguments, so no player or window is needed.
class QueueRulesTest : public QObject {
    Q_OBJECT

private slots:
    void currentEntry_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("stateIndex");
        QTest::addColumn<int>("expected");
        // Index 1 is a valid place in the four-entry queue, but without a current track the answer
        // is still -1.
        QTest::newRow("nothing current") << QString() << 1 << -1;
        QTest::newRow("index holds the track") << "c" << 2 << 2;
        // Index 3 holds d while the current track is b, so the index is not believed and the
        // search by id gives 1.
        QTest::newRow("stale index: first entry with the id") << "b" << 3 << 1;
        QTest::newRow("index out of range") << "d" << 9 << 3;
        // Index 0 is in range but holds a, and x is nowhere in the queue, so there is no entry to
        // fall back on.
        QTest::newRow("track not queued") << "x" << 0 << -1;
    }

    void currentEntry()
    {
        QFETCH(QString, current);
        QFETCH(int, stateIndex);
        QFETCH(int, expected);
        QCOMPARE(currentQueueIndex(queueState({"a", "b", "c", "d"}, current, stateIndex)), expected);
    }

    // The speaker starts on the current track: its place among the loaded
    // tracks, not among all ids.
    void castQueue_data()
    {
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("index");
        QTest::newRow("all loaded") << QStringList{"a", "b", "c", "d"} << "c" << QStringList{"a", "b", "c", "d"} << 2;
        // The track c is third among all ids but first among the loaded tracks, so the index sent
        // is 0 and not 2.
        QTest::newRow("earlier entries not loaded") << QStringList{"c", "d"} << "c" << QStringList{"c", "d"} << 0;
        QTest::newRow("a gap before it") << QStringList{"a", "c", "d"} << "d" << QStringList{"a", "c", "d"} << 2;
        // The current track is put in although it is not loaded, at the place the full id order
        // gives it: after a and before d, hence index 1.
        QTest::newRow("the track itself not loaded")
            << QStringList{"a", "d"} << "c" << QStringList{"a", "c", "d"} << 1;
        QTest::newRow("nothing loaded") << QStringList{} << "b" << QStringList{"b"} << 0;
    }

    void castQueue()
    {
        QFETCH(QStringList, loaded);
        QFETCH(QString, current);
        QFETCH(QStringList, sent);
        QFETCH(int, index);
        // The state index is looked up in the same four ids, so here it always agrees with the
        // current track; only the loaded list varies.
        PlaybackState state = queueState({"a", "b", "c", "d"}, current, int(QStringList{"a", "b", "c", "d"}.indexOf(current)));
        for (const QString& id : loaded)
            state.queue.append(libraryTrack(id, id));
        // Dereferencing currentTrack needs a row that names a current track; an empty id in this
        // table would leave nothing to dereference.
        const CastQueue cast = castQueueFor(state, *state.currentTrack);
        QStringList ids;
        for (const Track& track : cast.tracks)
            ids.append(track.id);
        QCOMPARE(ids, sent);
        QCOMPARE(cast.index, index);
    }

    void removal_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("initial");
        QTest::newRow("before the current entry") << "c" << 0 << QStringList{"b", "c", "d"} << "c";
        QTest::newRow("after the current entry") << "b" << 3 << QStringList{"a", "b", "c"} << "b";
        // Removing b at index 1 moves c into that place, and c becomes the track to start from.
        QTest::newRow("the current entry: its successor") << "b" << 1 << QStringList{"a", "c", "d"} << "c";
        // With d gone from index 3 there is no successor, so the choice steps back to c.
        QTest::newRow("the current last entry: the new last") << "d" << 3 << QStringList{"a", "b", "c"} << "c";
        QTest::newRow("nothing current: the first") << QString() << 2 << QStringList{"a", "b", "d"} << "a";
    }

    void removal()
    {
        QFETCH(QString, current);
        QFETCH(int, removed);
        QFETCH(QStringList, ids);
        QFETCH(QString, initial);
        // The state index is 0 in every row, although the current track is b, c or d in four of
        // them. The right answer therefore depends on finding the current entry by its id.
        const QueueRemoval result = queueAfterRemoving(queueState({"a", "b", "c", "d"}, current, 0), removed);
        QCOMPARE(result.ids, ids);
        QCOMPARE(result.initialTrackId, initial);
    }

    void removingTheOnlyEntryLeavesNothing()
    {
        // Only the ids are checked here; with none left there is no track to start from.
        QVERIFY(queueAfterRemoving(queueState({"a"}, "a", 0), 0).ids.isEmpty());
    }

    void revealOffset_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<double>("maxOffset");
        QTest::addColumn<double>("expected");
        // 40 * 62 + 31 - 0.42 * 500 = 2301
        QTest::newRow("middle of a long list") << 40 << 500.0 << 6000.0 << 2301.0;
        // 2 * 62 + 31 - 0.42 * 500 = -55, which lies before the start of the list.
        QTest::newRow("near the top: clamped to 0") << 2 << 500.0 << 6000.0 << 0.0;
        // 99 * 62 + 31 - 210 = 5959, past the largest offset of 5706.
        QTest::newRow("near the end: clamped to the end") << 99 << 500.0 << 5706.0 << 5706.0;
        // The formula gives 3 * 62 + 31 - 210 = 7, and the largest offset is -20. The lower bound
        // of 0 has to win over a negative maximum.
        QTest::newRow("list shorter than its view") << 3 << 500.0 << -20.0 << 0.0;
    }

    void revealOffset()
    {
        QFETCH(int, row);
        QFETCH(double, viewport);
        QFETCH(double, maxOffset);
        QFETCH(double, expected);
        QCOMPARE(queueRevealOffset(row, viewport, maxOffset), expected);
    }

    void addSheetFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        // The typed capitals match Hard Rock, the genre of Anthem, and the start of Rocky, the
        // album of Ballad.
        QTest::newRow("capitals find a genre and an album") << "ROCK" << QStringList{"Anthem", "Ballad"};
        QTest::newRow("only spaces: everything") << "   " << QStringList{"Anthem", "Ballad", "Cello", "Dusk"};
        QTest::newRow("artist") << " miles " << QStringList{"Dusk"};
        // One track has the album So and another Kind of Blue, but no field contains the whole
        // phrase, so nothing is found.
        QTest::newRow("a phrase is one substring") << "so blue" << QStringList{};
        QTest::newRow("title") << "cel" << QStringList{"Cello"};
    }

    void addSheetFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        const QList<Track> library{
            libraryTrack("1", "Anthem", "Band", {}, {"Hard Rock"}),
            libraryTrack("2", "Ballad", {}, "Rocky"),
            libraryTrack("3", "Cello", "Quartet", "So"),
            libraryTrack("4", "Dusk", "Miles Davis", "Kind of Blue", {"Jazz"}),
        };
        // The typed text is prepared once, before the loop; queueTrackMatches gets the prepared
        // query, not the raw input.
        const QString query = queueAddQuery(typed);
        QStringList found;
        for (const Track& track : library) {
            // An empty query lets every track through without asking the matcher, which is how the
            // row of spaces finds all four.
            if (query.isEmpty() || queueTrackMatches(track, query))
                found.append(track.title);
        }
        QCOMPARE(found, titles);
    }

    void addSheetCandidates()
    {
        const QList<Track> library{
            libraryTrack("1", "apple"),   libraryTrack("2", "Zebra"), libraryTrack("3", "banana"),
            libraryTrack("4", "Queued"),  libraryTrack("5", "zulu"),  libraryTrack("6", "Apple"),
        };
        // Favourites first whatever their titles; code-unit order within each
        // group (capitals first); queued tracks left out.
        const QList<Track> candidates = queueAddCandidates(library, {"4"}, {"5", "2"});
        // The favourites were passed as zulu, then Zebra, yet come out by title, so the order of
        // the favourite ids does not count. The parentheses keep the commas inside the braces from
        // splitting the macro's arguments.
        QCOMPARE(titlesOf(candidates), (QStringList{"Zebra", "zulu", "Apple", "apple", "banana"}));
        QVERIFY(queueAddCandidates(library, {"1", "2", "3", "4", "5", "6"}, {}).isEmpty());
    }

    void remainingText_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        // One microsecond short of ten seconds still reads 0:09: fractions are cut off, not
        // rounded.
        QTest::newRow("seconds") << qint64(9'999'999) << "0:09";
        QTest::newRow("minutes") << qint64(307'000'000) << "5:07";
        QTest::newRow("just under half an hour") << qint64(1'799'500'000) << "29:59";
        // 3723 seconds are 1 hour, 2 minutes and 3 seconds. Once hours appear the minutes are
        // padded to two digits, unlike in 5:07.
        QTest::newRow("an hour and more") << qint64(3'723'000'000) << "1:02:03";
        QTest::newRow("nothing") << qint64(0) << "0:00";
    }

    void remainingText()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(formatSleepTimerRemaining(std::chrono::microseconds(micros)), expected);
    }

    void endTimeHint_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QDateTime>("end");
        QTest::newRow("later today, 1h 30m")
            << berlin(2026, 6, 10, 20, 0) << 21 << 30 << "Will stop at 21:30 (in ~1h 30m)"
            << "将于 21:30 停止播放（约 1 小时 30 分钟后）" << berlin(2026, 6, 10, 21, 30);
        // From 20:00:30 to 22:00 is 1h 59m 30s, taken up to 120 minutes. With no minutes to show,
        // the space before the closing bracket remains and is part of the expected text.
        QTest::newRow("seconds taken up to whole minutes: 2h")
            << berlin(2026, 6, 10, 20, 0, 30) << 22 << 0 << "Will stop at 22:00 (in ~2h )"
            << "将于 22:00 停止播放（约 2 小时 后）" << berlin(2026, 6, 10, 22, 0);
        QTest::newRow("minutes only") << berlin(2026, 6, 10, 20, 0) << 20 << 45 << "Will stop at 20:45 (in ~45m)"
                                      << "将于 20:45 停止播放（约 45 分钟后）" << berlin(2026, 6, 10, 20, 45);
        // 20:15 began ten seconds ago, so it counts as past. The next one is 23h 59m 50s away,
        // which is taken up to 24h.
        QTest::newRow("the current minute: tomorrow")
            << berlin(2026, 6, 10, 20, 15, 10) << 20 << 15 << "Will stop at tomorrow 20:15 (in ~24h )"
            << "将于 次日 20:15 停止播放（约 24 小时 后）" << berlin(2026, 6, 11, 20, 15);
        QTest::newRow("after midnight")
            << berlin(2026, 6, 10, 23, 40) << 0 << 10 << "Will stop at tomorrow 00:10 (in ~30m)"
            << "将于 次日 00:10 停止播放（约 30 分钟后）" << berlin(2026, 6, 11, 0, 10);
        // The clocks go forward at 02:00 on 29 March: the night is an hour short.
        QTest::newRow("across the spring change")
            << berlin(2026, 3, 28, 23, 0) << 7 << 0 << "Will stop at tomorrow 07:00 (in ~7h )"
            << "将于 次日 07:00 停止播放（约 7 小时 后）" << berlin(2026, 3, 29, 7, 0);
        // Back at 03:00 on 25 October: an hour longer.
        QTest::newRow("across the autumn change")
            << berlin(2026, 10, 24, 23, 0) << 7 << 0 << "Will stop at tomorrow 07:00 (in ~9h )"
            << "将于 次日 07:00 停止播放（约 9 小时 后）" << berlin(2026, 10, 25, 7, 0);
        // At 09:00 the clocks have already changed, so no hour is lost on the way to 08:00 the
        // next day: a plain 23 hours.
        QTest::newRow("chosen earlier than now on the change day")
            << berlin(2026, 3, 29, 9, 0) << 8 << 0 << "Will stop at tomorrow 08:00 (in ~23h )"
            << "将于 次日 08:00 停止播放（约 23 小时 后）" << berlin(2026, 3, 30, 8, 0);
    }

    void endTimeHint()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QFETCH(QDateTime, end);
        // If the system has no data for the Berlin zone, the test stops here instead of failing
        // later on confusing times.
        QVERIFY(now.timeZone().isValid());
        QCOMPARE(sleepTimerEndHint(now, hour, minute, AppLocalizations::forLanguage(AppLanguage::english)), english);
        QCOMPARE(sleepTimerEndHint(now, hour, minute, AppLocalizations::forLanguage(AppLanguage::chinese)), chinese);
        const QDateTime next = sleepTimerNextEndAt(now, hour, minute);
        // Comparing milliseconds since the epoch checks the instant alone. The wall-clock check
        // after it also catches a result given in another zone, where the same instant would show
        // a different hour.
        QCOMPARE(next.toMSecsSinceEpoch(), end.toMSecsSinceEpoch());
        QCOMPARE(next.time(), QTime(hour, minute));
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc included in that same file, after the class is
// defined.
VELORUNE_TEST_CLASS(QueueRulesTest)
#include "queue_rules_test.moc"
