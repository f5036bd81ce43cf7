// The tracks page's view-model against the stand-in server on 127.0.0.1:
// the paged window as row changes, the item count, the search pause, the
// initials rail and its jump, and the stored view preferences.

#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/presentation/track_view_parts.h"
#include "features/tracks/presentation/tracks_page_model.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace velorune;
using testing::awaitTask;

namespace {

const QString kTracks = QStringLiteral("/api/v1/tracks");

} // namespace

// Runs TracksPageModel against a library fixture that brings its own container, server and
// preferences. A test opens a model, waits for the first page of 100 rows, then acts on the model
// and polls or spies until the result shows. Expected values come from the server's own id list or
// its recorded requests where a fixed number would depend on the test data. Both members are
// dropped after each test, so no rows, faults or preferences carry over to the next.
class TracksPageModelTest : public QObject {
    Q_OBJECT

private:
    // Declared before the model so that it is destroyed after it: the model is attached to this
    // fixture's container.
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<TracksPageModel> m_model;

    // Needs a fixture, so a test calls open() before anything that reads the container.
    ProviderContainer& container() { return *m_library->container; }

    // The options count only when the fixture is built, on the first call in a test; a later call
    // keeps the server it already has.
    TracksPageModel& open(testing::LibraryServerOptions options = {})
    {
        // The old model goes before the fixture is reset beneath it.
        m_model.reset();
        if (!m_library)
            m_library = std::make_unique<testing::LibraryFixture>(options);
        // The fixture's own reset(), not the pointer's: the object stays and is used again.
        m_library->reset();
        m_model = std::make_unique<TracksPageModel>();
        m_model->attachTo(container());
        return *m_model;
    }

    // Makes a second model on the same fixture without resetting it, so the new one reads what the
    // old one stored. References to the earlier model are dead after this call.
    TracksPageModel& reopen()
    {
        m_model.reset();
        m_model = std::make_unique<TracksPageModel>();
        m_model->attachTo(container());
        return *m_model;
    }

    // Waits for exactly this many loaded rows. A timeout marks the test as failed but returns only
    // from this helper.
    void waitForRows(TracksPageModel& model, int rows)
    {
        QTRY_COMPARE_WITH_TIMEOUT(model.trackList().size(), rows, 10000);
    }

    // The whole list in title order, ascending, as the page first shows it. An index in the result
    // is therefore also an offset in the model's full list, whichever part of it is loaded.
    QStringList serverIds(const QString& query = {})
    {
        const auto api = container().read(tracksApiProvider);
        return awaitTask(api->fetchTrackIds(QStringLiteral("all"), query, QStringLiteral("title"),
                                            QStringLiteral("asc")));
    }

    // The ids of the loaded window only, in the order shown.
    QStringList rowIds(const TracksPageModel& model)
    {
        QStringList ids;
        for (const Track& t : model.trackList().rows())
            ids.append(t.id);
        return ids;
    }

private Q_SLOTS:
    // The labels compared below, such as "Sort: Song title", are the English ones.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        // Model first, for the same reason as in open(). This also runs after a failed test.
        m_model.reset();
        m_library.reset();
    }

    // Header, the rows and, while more can come, one progress item.
    void itemCountFollowsTheWindow()
    {
        TracksPageModel& model = open({.tracks = 1000});
        waitForRows(model, 100);
        const QStringList ids = serverIds();   // hidden tracks left out
        // The total covers the whole list, not just the 100 rows loaded so far.
        QCOMPARE(model.total(), ids.size());
        QVERIFY(model.hasMore());
        // 1 header + 100 rows + 1 progress item.
        QCOMPARE(model.itemCount(), 102);

        // Spied on only from here, so the first page's own arrival is not counted.
        QSignalSpy resets(model.tracks(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model.tracks(), &QAbstractItemModel::rowsInserted);
        model.loadMore();
        // Each page is awaited before the next is asked for, so that each gives its own insertion.
        waitForRows(model, 200);
        model.loadMore();
        waitForRows(model, 300);
        QCOMPARE(model.itemCount(), 302);
        // Each page arrived as rows appended, never as a new list.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 2);
        // Equal to the start of the server's list: no track is skipped or doubled where two pages
        // meet.
        QCOMPARE(rowIds(model), ids.mid(0, 300));
    }

    // With 150 tracks the second page is the last and a short one, which shows the count once
    // nothing more can come.
    void itemCountOfWholeAndEmptyLists()
    {
        TracksPageModel& model = open({.tracks = 150});
        waitForRows(model, 100);
        // Asked of the server because hidden tracks are left out; it must exceed 100 or there
        // would be no second page to load.
        const int all = int(serverIds().size());
        QVERIFY(all > 100);
        model.loadMore();
        waitForRows(model, all);
        // The rows can be in place before the loading flag clears, so the flag is awaited too.
        QTRY_VERIFY(!model.isLoadingMore());
        QVERIFY(!model.hasMore());
        // The header and the rows; the progress item is gone.
        QCOMPARE(model.itemCount(), all + 1);

        // A search that matches nothing: the header and the empty state.
        model.setSearchText(QStringLiteral("zzzz-no-such-track"));
        QTRY_COMPARE_WITH_TIMEOUT(model.total(), 0, 10000);
        QTRY_COMPARE(model.trackList().size(), 0);
        QCOMPARE(model.itemCount(), 2);
    }

    // Typing restarts a 300 ms pause; only the last text is sent.
    void searchWaitsForAPauseInTyping()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        // Drops the first page's requests, so that those found below belong to the search.
        m_library->server->clearRequests();

        // Kept as a copy, because the search replaces the model's rows before the last check reads
        // this list.
        const QList<Track> shown = model.trackList().rows();
        const QString title = shown.at(5).title;
        QElapsedTimer clock;
        clock.start();
        model.setSearchText(title.left(1));
        model.setSearchText(title.left(2));
        // The spaces around the title must not reach the server: the query is compared with the
        // bare title below.
        model.setSearchText(QStringLiteral("  ") + title + QStringLiteral(" "));
        QTRY_VERIFY_WITH_TIMEOUT(!m_library->requestsTo(kTracks).isEmpty(), 10000);
        // The clock started before the first text, so at least one full pause must have passed
        // when a request is seen.
        QVERIFY(clock.elapsed() >= TracksPageModel::searchDebounceMs);
        // Between 1 and 99 rows means the first page's 100 have given way to the search's result.
        QTRY_VERIFY_WITH_TIMEOUT(model.trackList().size() >= 1 && model.trackList().size() < 100, 10000);
        const auto requests = m_library->requestsTo(kTracks);
        // A request sent for one of the two shorter texts would fail here.
        for (const auto& request : requests)
            QCOMPARE(request.queryValue(QStringLiteral("query")), title);
        QVERIFY(rowIds(model).contains(shown.at(5).id));
    }

    // Outside the all-tracks section the text filters on the device only.
    void searchOutsideAllTracksSendsNothing()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        model.selectSection(QStringLiteral("favorites"));
        QCOMPARE(model.section(), QStringLiteral("favorites"));
        // Cleared after the section change, so only what the text causes is counted.
        m_library->server->clearRequests();
        model.setSearchText(QStringLiteral("abc"));
        QSignalSpy never(model.tracks(), &QAbstractItemModel::modelReset);
        // Waits 200 ms beyond the pause, long enough for a delayed search to have started.
        QVERIFY(!never.wait(TracksPageModel::searchDebounceMs + 200));
        QVERIFY(m_library->requestsTo(kTracks).isEmpty());
    }

    // After the pause the text also searches the lyrics; a line found only
    // in lyrics gives hits while the track list is empty.
    void lyricsSearchFindsALine()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        m_library->server->clearRequests();
        model.setSearchText(QStringLiteral("paper boats on the tide"));
        // Either state will do: a quick answer may end the search between two polls.
        QTRY_VERIFY_WITH_TIMEOUT(model.isSearchingLyrics() || !model.lyricHits().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.lyricHits().isEmpty() && !model.isSearchingLyrics(), 10000);
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/lyrics/search")).size(), 1);
        // Read through the role's name, the way a QML delegate gets it.
        const QString snippet =
            model.lyricResults()->data(model.lyricResults()->index(0), model.lyricResults()->role("snippet")).toString();
        QVERIFY(!snippet.isEmpty());

        // Shorter than three characters: no search, the hits go.
        model.setSearchText(QStringLiteral("\u6674 "));
        // One character and a space: under three with or without trimming.
        QTRY_VERIFY_WITH_TIMEOUT(model.lyricHits().isEmpty(), 10000);
        // Still the one request from before, so the short text sent none.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/lyrics/search")).size(), 1);
    }

    // A search overtaken by newer text leaves the hits to the newer one.
    void staleLyricsSearchIsDropped()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        // Only the first search is held back, for 800 ms; the second is answered without delay and
        // so overtakes it.
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/lyrics/search"),
                                    standin::Fault{.delay = std::chrono::milliseconds(800), .times = 1});
        model.setSearchText(QStringLiteral("paper boats"));
        // The first search has to be under way before the text changes, or the pause would merge
        // both texts into one request.
        QTRY_VERIFY_WITH_TIMEOUT(model.isSearchingLyrics(), 10000);
        model.setSearchText(QStringLiteral("zzzz-no-line"));
        QTRY_VERIFY_WITH_TIMEOUT(m_library->requestsTo(QStringLiteral("/api/v1/lyrics/search")).size() == 2, 10000);
        // The flag follows the newer search; the older one is still waiting for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSearchingLyrics(), 10000);
        // The first answer comes later and changes nothing.
        QSignalSpy changes(&model, &TracksPageModel::lyricsChanged);
        // 1200 ms outlasts the 800 ms delay, so the late answer falls within this wait.
        QVERIFY(!changes.wait(1200));
        // The newer text matches no line, so any hit here would come from the older search.
        QVERIFY(model.lyricHits().isEmpty());
    }

    void sortIsHandedToTheList()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        QCOMPARE(model.sortLabel(), QStringLiteral("Sort: Song title"));
        model.setSort(QStringLiteral("created"), QStringLiteral("descending"));
        // The label changes at once, while the list's own state is polled for below.
        QCOMPARE(model.sortLabel(), QStringLiteral("Sort: Date added"));
        QTRY_COMPARE_WITH_TIMEOUT(container().read(paginatedTracksProvider).value()->sort, QStringLiteral("created"),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.tracksState()->loading(), 10000);
        // The model is given "descending" and the list holds "desc": the name is translated on the
        // way.
        QCOMPARE(container().read(paginatedTracksProvider).value()->order, QStringLiteral("desc"));
        // No rail for a list sorted by date.
        QTRY_VERIFY(!model.railVisible());
    }

    // The rail shows the server's letters; a letter jumps the window to its
    // first track, and scrolling back prepends rows without a reset.
    void railJumpsToALetter()
    {
        TracksPageModel& model = open({.tracks = 600});
        waitForRows(model, 100);
        QTRY_VERIFY_WITH_TIMEOUT(model.railVisible(), 10000);
        // 26 letters and "#".
        QCOMPARE(model.railItems().size(), 27);
        QCOMPARE(model.railItems().constFirst().letter, QStringLiteral("A"));
        QCOMPARE(model.railItems().constLast().letter, QStringLiteral("#"));

        // The last letter with tracks lies beyond the first page.
        int row = -1;
        // Walks back from "#" to the last letter that starts at offset 200 or later. That is
        // outside the loaded rows 0 to 99, so the jump has to fetch a new window.
        for (int i = model.railItems().size() - 1; i >= 0 && row < 0; --i) {
            const auto& anchor = model.railItems().at(i).anchor;
            // A letter without tracks has no anchor, and an anchor may come without an offset;
            // both are passed over.
            if (anchor && anchor->offset && *anchor->offset >= 200)
                row = i;
        }
        QVERIFY(row >= 0);
        const qint64 target = *model.railItems().at(row).anchor->offset;
        QSignalSpy jumped(&model, &TracksPageModel::jumped);
        model.jumpToInitial(row);
        QVERIFY(jumped.wait(10000));
        QCOMPARE(model.offset(), target);
        // Checks the offset against the server's order: row 0 of the window is track number target
        // of the whole list.
        QCOMPARE(model.trackList().at(0).id, serverIds().at(target));

        // Made after the jump, so that only the page loaded backwards is counted.
        QSignalSpy resets(model.tracks(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model.tracks(), &QAbstractItemModel::rowsInserted);
        QSignalSpy previous(&model, &TracksPageModel::previousLoaded);
        const QString firstShown = model.trackList().at(0).id;
        model.loadPrevious();
        QVERIFY(previous.wait(10000));
        // The signal carries the number of rows added. A target of 450 gives min(100, 450) = 100;
        // only a target below 100 would give fewer.
        QCOMPARE(previous.at(0).at(0).toInt(), int(std::min<qint64>(100, target)));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        // The second argument of rowsInserted is the first new row: 0 means they went in at the
        // top.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        // The row that stood first has moved down by exactly the rows added, from 0 to 100.
        QCOMPARE(model.trackList().at(previous.at(0).at(0).toInt()).id, firstShown);

        // A letter without tracks does nothing.
        for (int i = 0; i < model.railItems().size(); ++i) {
            // The first letter without tracks is enough; if every letter has some, nothing is
            // tried.
            if (!model.railItems().at(i).anchor) {
                model.jumpToInitial(i);
                QVERIFY(!jumped.wait(200));
                break;
            }
        }
    }

    // A long press starts selection mode with that track; tapping it again
    // ends it; select all takes the loaded tracks only; a section change
    // ends it.
    void selectionMode()
    {
        TracksPageModel& model = open({.tracks = 300});
        waitForRows(model, 100);
        const QStringList ids = rowIds(model);
        model.enterSelection(ids.at(3));
        QVERIFY(model.selectionMode());
        const qint64 total = model.total();
        QCOMPARE(model.summary(), QStringLiteral("%1 tracks \u00B7 1 selected").arg(total));
        // Taking away the only selected track leaves none, and that ends the mode.
        model.toggleSelection(ids.at(3));
        QVERIFY(!model.selectionMode());
        QCOMPARE(model.summary(), QStringLiteral("%1 tracks").arg(total));

        model.enterSelection(ids.at(5));
        model.toggleSelection(ids.at(1));
        // In the order they were chosen, not the order of the rows.
        QCOMPARE(model.selectedIds(), (QStringList{ids.at(5), ids.at(1)}));
        model.selectAll();
        // Select all puts the ids in row order, whatever was chosen before.
        QCOMPARE(model.selectedIds(), ids);
        // Pages loaded later are not selected.
        model.loadMore();
        waitForRows(model, 200);
        // 200 rows are loaded now, and the selection still holds the first 100.
        QCOMPARE(model.selectedIds().size(), 100);

        model.selectSection(QStringLiteral("downloaded"));
        QVERIFY(!model.selectionMode());
        // An unknown section name is ignored and the current one stays.
        model.selectSection(QStringLiteral("nowhere"));
        QCOMPARE(model.section(), QStringLiteral("downloaded"));
    }

    // The menu's hide entry hides the track on the server and renews the
    // lists; a failure leaves them and reports the error's text.
    void hideActionRenewsTheLists()
    {
        TracksPageModel& model = open();
        waitForRows(model, 100);
        const QString id = model.trackList().at(0).id;
        TrackMenuEntries menu;
        // Menu and model share nothing but the container, so the renewal has to reach the model
        // through it.
        menu.attachTo(container());

        QSignalSpy failed(&menu, &TrackMenuEntries::hideFailed);
        // Fails one request only, so the second hideTrack() below goes through.
        m_library->server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/tracks/") + id + QStringLiteral("/hidden"),
                                    standin::Fault{.status = 500, .body = R"({"message": "disk full"})", .times = 1});
        menu.hideTrack(id);
        QVERIFY(failed.wait(10000));
        // The server's "message" field is part of the text reported.
        QVERIFY(failed.at(0).at(0).toString().startsWith(QStringLiteral("隐藏歌曲失败：disk full")));
        QCOMPARE(model.trackList().rowOf(id), 0);

        QSignalSpy hidden(&menu, &TrackMenuEntries::hidden);
        menu.hideTrack(id);
        QVERIFY(hidden.wait(10000));
        QVERIFY(!serverIds().contains(id));
        // Waits for a loaded list with rows in it: during a reload an empty list would also lack
        // the id.
        QTRY_VERIFY_WITH_TIMEOUT(model.tracksState()->hasValue() && model.trackList().size() > 0
                                     && model.trackList().rowOf(id) < 0,
                                 10000);
    }

    void viewPreferencesPersist()
    {
        TracksPageModel& model = open();
        QCOMPARE(model.viewStyle(), QStringLiteral("detailed"));
        QCOMPARE(model.gridSize(), 160.0);
        model.setViewStyle(QStringLiteral("grid"));
        model.setGridSize(190);
        model.setViewStyle(QStringLiteral("mosaic"));   // names no style: ignored
        QCOMPARE(model.viewStyle(), QStringLiteral("grid"));
        // Polled, as the write may end after the setter has returned.
        QTRY_COMPARE(m_library->preferences->getString(TracksPageModel::viewStyleKey), std::optional<QString>("grid"));
        QTRY_COMPARE(m_library->preferences->getDouble(TracksPageModel::gridSizeKey), std::optional<double>(190));

        // Replaces the model that the first reference named; only this one may be used from here
        // on.
        TracksPageModel& again = reopen();
        QCOMPARE(again.viewStyle(), QStringLiteral("grid"));
        QCOMPARE(again.gridSize(), 190.0);
    }

    // Sizes are brought into range, 250 to 190 and 20 to 100, while 140 stays. An unknown style
    // falls back to "detailed" without touching the size stored beside it.
    void storedValuesOutOfRange_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("shownStyle");
        QTest::addColumn<double>("shownSize");
        QTest::newRow("too large") << "list" << 250.0 << "list" << 190.0;
        QTest::newRow("too small") << "grid" << 20.0 << "grid" << 100.0;
        QTest::newRow("unknown style") << "cards" << 140.0 << "detailed" << 140.0;
    }
    void storedValuesOutOfRange()
    {
        QFETCH(QString, style);
        QFETCH(double, size);
        QFETCH(QString, shownStyle);
        QFETCH(double, shownSize);
        // Called for its fixture only: the values go straight into the preferences, past the
        // model's setters.
        open();
        awaitTask(m_library->preferences->setString(TracksPageModel::viewStyleKey, style));
        awaitTask(m_library->preferences->setDouble(TracksPageModel::gridSizeKey, size));
        // A new model is needed to read the stored values; both writes were awaited, so they are
        // in place.
        TracksPageModel& model = reopen();
        QCOMPARE(model.viewStyle(), shownStyle);
        QCOMPARE(model.gridSize(), shownSize);
    }
};

VELORUNE_TEST_CLASS(TracksPageModelTest)
#include "tracks_page_model_test.moc"
