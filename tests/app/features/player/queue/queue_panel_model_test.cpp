// The queue panel's rows over the real music player (scripted backend):
// they follow the player's queue by row-range edits, position ticks touch no
// row, removals and moves keep the right entry current, and a missing record
// is fetched once however often its row is shown.

#include "features/player/presentation/queue/queue_panel_model.h"
#include "l10n/app_localizations.h"
#include "queue_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Reads the ids from the model's own rows, so comparing them with the player's queue shows whether
// the two are in step.
QStringList rowIds(const QueuePanelModel& model)
{
    QStringList ids;
    for (const QueueEntry& entry : model.rows().rows())
        ids.append(entry.trackId);
    return ids;
}

// Counts the model's change signals between calls of take(). Create it after attachTo(), or the
// first filling of the rows may be counted too.
struct RowSignals {
    explicit RowSignals(QAbstractItemModel* model)
        : moved(model, &QAbstractItemModel::rowsMoved)
        , inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , reset(model, &QAbstractItemModel::modelReset)
        , changed(model, &QAbstractItemModel::dataChanged)
    {
    }
    // "moved 1 inserted 0 ..." of what arrived since the last call.
    QString take()
    {
        // Counts signals, not rows: removing six rows as one range reads "removed 1". The spies
        // are cleared below, so each text covers just one step.
        const QString text = QStringLiteral("moved %1 inserted %2 removed %3 reset %4 changed %5")
                                 .arg(moved.size())
                                 .arg(inserted.size())
                                 .arg(removed.size())
                                 .arg(reset.size())
                                 .arg(changed.size());
        moved.clear();
        inserted.clear();
        removed.clear();
        reset.clear();
        changed.clear();
        return text;
    }
    QSignalSpy moved, inserted, removed, reset, changed;
};

} // namespace

class QueuePanelModelTest : public QObject {
    Q_OBJECT

private slots:
    // The language is shared by the whole process, and one test here switches it to Chinese. Qt
    // Test calls init() and cleanup() around each test function and each data row, even after a
    // failure, so no test inherits another's language.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup() { AppLocalizations::setCurrent(AppLanguage::english); }

    void rowsFollowTheQueueByRangeEdits()
    {
        QueueHarness h;
        const QList<Track> tracks = h.catalogue(8);
        // Queues t0 to t5 with t2 current; t7 is kept back to be added later.
        h.playQueue(tracks.mid(0, 6), 2);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        QCOMPARE(rowIds(model), h.state().queueTrackIds);
        RowSignals rows(model.entries());

        // Position ticks republish the state: no row changes.
        for (int second = 1; second <= 5; ++second)
            Q_EMIT h.backend->positionChanged(std::chrono::seconds(second));
        // Shows that the ticks did reach the player, so the zeros below mean untouched rows and
        // not lost signals.
        QCOMPARE(h.state().position, std::chrono::microseconds(5s));
        QCOMPARE(rows.take(), QStringLiteral("moved 0 inserted 0 removed 0 reset 0 changed 0"));

        // The second argument is the index the row ends up at: t0 lands at 4, giving t1 t2 t3 t4
        // t0 t5.
        model.moveItem(0, 4);
        QTRY_COMPARE(rowIds(model), h.state().queueTrackIds);
        QCOMPARE(rows.take(), QStringLiteral("moved 1 inserted 0 removed 0 reset 0 changed 0"));

        // Moves t5 up to index 1, giving t1 t5 t2 t3 t4 t0. Each move has to arrive as one
        // rowsMoved signal, not as a removal and an insertion.
        model.moveItem(5, 1);
        QTRY_COMPARE(rowIds(model), h.state().queueTrackIds);
        QCOMPARE(rows.take(), QStringLiteral("moved 1 inserted 0 removed 0 reset 0 changed 0"));

        // Index 3 now holds t3, so the rows left are t1 t5 t2 t4 t0 and the current t2 stays.
        model.removeAt(3);
        QTRY_COMPARE(model.count(), 5);
        QCOMPARE(rowIds(model), h.state().queueTrackIds);
        QCOMPARE(rows.take(), QStringLiteral("moved 0 inserted 0 removed 1 reset 0 changed 0"));

        awaitTask(h.player()->addToQueue(tracks[7]));
        QCOMPARE(rowIds(model), h.state().queueTrackIds);
        QCOMPARE(rows.take(), QStringLiteral("moved 0 inserted 1 removed 0 reset 0 changed 0"));

        // Six rows are left after the append, and they have to go as one range, without a model
        // reset.
        model.clear();
        QTRY_COMPARE(model.count(), 0);
        QCOMPARE(rows.take(), QStringLiteral("moved 0 inserted 0 removed 1 reset 0 changed 0"));
        QCOMPARE(model.currentIndex(), -1);
    }

    // Each row starts from five tracks with t2 current at index 2. `to` is the index after the
    // move, and `current` is where t2 has to be found afterwards.
    void reorderKeepsTheCurrentTrack_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("order");
        // Taking t0 out from above t2 and putting it back below shifts t2 from 2 to 1.
        QTest::newRow("down across the current row") << 0 << 3 << 1 << QStringList{"t1", "t2", "t3", "t0", "t4"};
        // The opposite case: t4 lands above t2 and pushes it from 2 to 3.
        QTest::newRow("up across the current row") << 4 << 1 << 3 << QStringList{"t0", "t4", "t1", "t2", "t3"};
        QTest::newRow("the current row down") << 2 << 4 << 4 << QStringList{"t0", "t1", "t3", "t4", "t2"};
        QTest::newRow("the current row to the top") << 2 << 0 << 0 << QStringList{"t2", "t0", "t1", "t3", "t4"};
        QTest::newRow("beside it, not across") << 3 << 4 << 2 << QStringList{"t0", "t1", "t2", "t4", "t3"};
        // A drop in place changes nothing, and the test below also checks that it saves nothing.
        QTest::newRow("dropped where it was") << 1 << 1 << 2 << QStringList{"t0", "t1", "t2", "t3", "t4"};
    }

    void reorderKeepsTheCurrentTrack()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, current);
        QFETCH(QStringList, order);
        QueueHarness h;
        h.playQueue(h.catalogue(5), 2);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        // Both counts are taken after the queue was set up, so only what the move causes can
        // change them.
        const int opens = h.backend->count(QStringLiteral("open"));
        const int saves = h.queue->log.size();

        model.moveItem(from, to);
        QTRY_COMPARE(h.state().queueTrackIds, order);
        QCOMPARE(rowIds(model), order);
        QCOMPARE(model.currentIndex(), current);
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t2"));
        QCOMPARE(h.state().status, PlaybackStatus::playing);
        // A move changes the position in the queue, not the audio: t2 plays on without being
        // opened again.
        QCOMPARE(h.backend->count(QStringLiteral("open")), opens);
        // Only the drop in place is held to no new entry in the repository's log; for real moves
        // the test leaves the number of saves open.
        if (from == to)
            QCOMPARE(h.queue->log.size(), saves);
    }

    void removal_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("currentIndex");
        QTest::addColumn<bool>("reopened");
        // With t0 gone, the current t2 slides from index 2 to 1 and plays on, so no new open is
        // expected.
        QTest::newRow("before the current entry") << 2 << 0 << "t2" << 1 << false;
        QTest::newRow("after the current entry") << 2 << 4 << "t2" << 2 << false;
        // t3 moves up into index 2, so the index stays while the track changes, and the backend
        // has to open it.
        QTest::newRow("the current entry: its successor plays") << 2 << 2 << "t3" << 2 << true;
        // Nothing follows the last entry, so the player falls back to t3, now the last one at
        // index 3.
        QTest::newRow("the current last entry: the new last plays") << 4 << 4 << "t3" << 3 << true;
    }

    void removal()
    {
        QFETCH(int, start);
        QFETCH(int, removed);
        QFETCH(QString, current);
        QFETCH(int, currentIndex);
        QFETCH(bool, reopened);
        QueueHarness h;
        h.playQueue(h.catalogue(5), start);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        // Looked up before the removal, since afterwards the same index belongs to another track
        // or to none.
        const QString removedId = h.state().queueTrackIds.at(removed);
        const int opens = h.backend->count(QStringLiteral("open"));

        model.removeAt(removed);
        QTRY_COMPARE(h.state().queueTrackIds.size(), 4);
        // The successor is opened asynchronously, so the track and the playing status are waited
        // for before the plain comparisons below.
        QTRY_COMPARE(h.state().currentTrack->id, current);
        QTRY_COMPARE(h.state().status, PlaybackStatus::playing);
        QVERIFY(!h.state().queueTrackIds.contains(removedId));
        QCOMPARE(model.currentIndex(), currentIndex);
        QCOMPARE(rowIds(model), h.state().queueTrackIds);
        QCOMPARE(h.backend->count(QStringLiteral("open")), opens + (reopened ? 1 : 0));
    }

    void removingWhilePausedDoesNotStartPlayback()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(3), 1);
        // Awaited, so the player is already paused when the current entry is removed. Its
        // successor t2 should become current without starting to play.
        awaitTask(h.player()->pause());
        QueuePanelModel model;
        model.attachTo(h.app->container);

        model.removeAt(1);
        QTRY_COMPARE(h.state().currentTrack->id, QStringLiteral("t2"));
        QVERIFY(h.state().status != PlaybackStatus::playing);
    }

    void removingTheOnlyEntryClearsTheQueue()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(1), 0);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        // Connected after attachTo(), so the one signal expected below is the change from one row
        // to none.
        QSignalSpy counts(&model, &QueuePanelModel::countChanged);

        model.removeAt(0);
        QTRY_VERIFY(h.state().queueTrackIds.isEmpty());
        QVERIFY(!h.state().currentTrack);
        QCOMPARE(h.state().status, PlaybackStatus::idle);
        QCOMPARE(model.count(), 0);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(model.summary(), QStringLiteral("0 tracks · drag to reorder"));
    }

    // The last of four tracks is current. The model must give its index, the summary and the
    // playing state straight after attachTo(), which is why nothing here waits.
    void staleCurrentIndexMarksTheTracksEntry()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(4), 3);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        QCOMPARE(model.currentIndex(), 3);
        QCOMPARE(model.summary(), QStringLiteral("4 tracks · drag to reorder"));
        QVERIFY(model.isPlaying());
    }

    void textsFollowTheLanguage()
    {
        QueueHarness h;
        // Created without an artist, so the row has to show the translated text for an unknown
        // one.
        Track anonymous = libraryTrack(QStringLiteral("a1"), QStringLiteral("Nameless"));
        h.server.insert(anonymous.id, anonymous);
        h.playQueue({anonymous}, 0);
        QueuePanelModel model;
        model.attachTo(h.app->container);
        ListModelBase* rows = model.entries();
        // Roles are looked up by name, so the test doesn't depend on their numbers.
        const int artist = rows->role("artist");
        QCOMPARE(rows->data(rows->index(0), artist).toString(), QStringLiteral("Unknown artist"));
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

        AppLocalizations::setCurrent(AppLanguage::chinese);
        QTRY_COMPARE(model.summary(), QStringLiteral("1 首歌曲 · 拖动可排序"));
        // The artist text depends on the language although the track hasn't changed. Without this
        // signal a view would keep showing the old text.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rows->data(rows->index(0), artist).toString(), QStringLiteral("未知艺人"));
    }

    // Each missing record is asked for once, however often its row is built
    // and however many states (position ticks) follow; a row far away asks
    // for its own neighbourhood.
    void missingRecordsAreFetchedOnce_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("fetched") << false;
        QTest::newRow("fetch fails") << true;
    }

    void missingRecordsAreFetchedOnce()
    {
        QFETCH(bool, fails);
        QueueHarness h;
        const QList<Track> tracks = h.catalogue(60);
        QStringList ids;
        for (const Track& track : tracks)
            ids.append(track.id);
        // The queue knows all 60 ids but is given the record of t0 only, so most rows have to
        // start without a track.
        awaitTask(h.player()->setQueueTrackIds(ids, QStringLiteral("t0"), {tracks[0]}, false));
        QueuePanelModel model;
        model.attachTo(h.app->container);
        QCOMPARE(model.count(), 60);
        QVERIFY(!model.rows().at(5).track);
        if (fails)
            h.fetchFailure = QStringLiteral("offline");
        // Setting up the queue may already have fetched records, so the checks below count from
        // here.
        const int before = int(h.fetches.size());

        // Makes 27 hydrate calls over the same nine rows, with a position tick after each round,
        // and still expects a single fetch.
        for (int round = 0; round < 3; ++round) {
            for (int row = 1; row <= 9; ++row)
                model.hydrate(row);
            Q_EMIT h.backend->positionChanged(std::chrono::seconds(round + 1));
        }
        // t1 and t2 came with the queue; row 3 asks for the rest within 8 of it.
        QTRY_COMPARE(int(h.fetches.size()), before + 1);
        // Within 8 of row 3 means rows 0 to 11, cut off at the top of the queue. Without the three
        // records already there, t3 to t11 remain, so the later calls up to row 9 find their rows
        // asked for.
        QCOMPARE(h.fetches.last(), (QStringList{"t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11"}));
        // When the fetch fails the records don't arrive, but the single fetch above shows that the
        // failed rows are not asked for again straight away.
        if (!fails) {
            QTRY_VERIFY(model.rows().at(9).track != nullptr);
            QCOMPARE(model.rows().at(9).track->title, QStringLiteral("Track 9"));
            // Row 30 is outside the range that was asked for, so it still has no record.
            QVERIFY(!model.rows().at(30).track);
        }

        // Row 40 asks for its neighbourhood, rows 32 to 48. Row 41 is among them, so the second
        // call must not add a fetch of its own.
        model.hydrate(40);
        model.hydrate(41);
        QTRY_COMPARE(int(h.fetches.size()), before + 2);
        QVERIFY(h.fetches.last().contains(QStringLiteral("t40")));
        // Holds for the failing case too: t9 is still missing there, but a request far away must
        // not carry it along.
        QVERIFY(!h.fetches.last().contains(QStringLiteral("t9")));
        Q_EMIT h.backend->positionChanged(10s);
        QCOMPARE(int(h.fetches.size()), before + 2);
    }
};

// The class is declared in a source file, so the moc output has to be included below it, where the
// full definition is known.
VELORUNE_TEST_CLASS(QueuePanelModelTest)
#include "queue_panel_model_test.moc"
