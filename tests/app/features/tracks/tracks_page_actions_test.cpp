// The tracks page's view-model beyond the paged list, against the stand-in
// server on 127.0.0.1: the favourites, downloaded, album, artist and
// playlist sections, the library picker, row taps, the batch actions with
// their messages, and the chrome that drags hide.

#include "features/preferences/application/player_preferences_providers.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "features/offline/presentation/offline_download_button_model.h"
#include "features/tracks/presentation/track_view_parts.h"
#include "features/tracks/presentation/tracks_page_model.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/test_registry.h"
#include "track_actions_fixture.h"

#include <QSignalSpy>

using namespace velorune;
using testing::awaitTask;

namespace {

// Fills only the four fields the tests look at; the rest keep the defaults of Track. Pass
// std::nullopt for a track with no artist or album.
Track track(const QString& id, const QString& title, std::optional<QString> artist, std::optional<QString> album)
{
    Track t;
    t.id = id;
    t.title = title;
    t.artist = std::move(artist);
    t.album = std::move(album);
    return t;
}

// Keeps the order of the rows, so comparing two results checks the order as well as the members.
QStringList actionIdsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& t : tracks)
        ids.append(t.id);
    return ids;
}

} // namespace

// Drives a TracksPageModel the way the page would and checks rows, messages and player calls. One
// fixture serves the whole class, while open() gives a test its own player, overrides and model.
// Whatever the model reads at its start (stored preferences, scripted downloads, m_autoHide) has
// to be set before open().
class TracksPageActionsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    // Shared with the player override in open(), so the tests read the calls and queue of the same
    // player the page drives.
    std::shared_ptr<testing::RecordingPlayer> m_player;
    // Declared after the fixture and so destroyed before it: the model is attached to the
    // container the fixture owns.
    std::unique_ptr<TracksPageModel> m_model;
    // Read only by open(), so a test sets it before that call; init() puts it back to false.
    bool m_autoHide = false;

    ProviderContainer& container() { return *m_library->container; }

    // Starts the page afresh and waits for its first 100 rows. The old model goes first, so that
    // none is attached while the fixture is reset. A reference returned by an earlier call ends
    // here: a test that opens twice goes on with m_model or the new return value.
    TracksPageModel& open()
    {
        m_model.reset();
        m_player = std::make_shared<testing::RecordingPlayer>();
        // The player is cast to its interface because the provider holds a TrackQueuePlayer. The
        // downloads come from a factory, so a reset starts with a new controller, which takes its
        // tasks from the static ScriptedDownloads::initial.
        m_library->reset({trackQueuePlayerProvider.overrideWithValue(std::shared_ptr<TrackQueuePlayer>(m_player)),
                          offlineDownloadsProvider.overrideWith(
                              [] { return std::make_shared<testing::ScriptedDownloads>(); }),
                          autoHideLibraryChromeProvider.overrideWithValue(m_autoHide)});
        m_model = std::make_unique<TracksPageModel>();
        m_model->attachTo(container());
        // The callers check the rows.
        (void)QTest::qWaitFor([this] { return m_model->trackList().size() == 100; }, 10000);
        return *m_model;
    }

    // Returns a copy of the list, so rows kept by a test stay valid when the model reloads or is
    // replaced.
    QList<Track> loaded() { return m_model->trackList().rows(); }

    // Reads from the present container, so call it after open(); a controller kept from before
    // belongs to the earlier setup.
    std::shared_ptr<CollectionsController> collections()
    {
        return container().read(collectionsControllerProvider.notifier());
    }

    // The next message of the page (waits for it).
    QString nextMessage(QSignalSpy& messages)
    {
        // The spy is checked before waiting because wait() only notices signals emitted after it
        // starts. The placeholder text makes the caller's comparison fail readably where
        // takeFirst() on an empty list would crash.
        if (messages.isEmpty() && !messages.wait(10000))
            return QStringLiteral("<no message>");
        // Takes the message out of the spy, so a second call returns the one after it.
        return messages.takeFirst().at(0).toString();
    }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(); }
    // The language and the scripted downloads are static and the preferences belong to the shared
    // fixture, so they would otherwise carry over: the library id stored by one test would become
    // the start state of the next.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        testing::ScriptedDownloads::initial.clear();
        testing::ScriptedDownloads::failing.clear();
        m_autoHide = false;
        awaitTask(m_library->preferences->clear());
    }
    // Runs after failed tests too, so the model is gone before the fixture is reset by the next
    // open() or by cleanupTestCase().
    void cleanup() { m_model.reset(); }
    void cleanupTestCase() { m_library.reset(); }

    // The favourites list filters on the device by title, artist, album and
    // genres, sorted by the page's sort; a track unfavourited elsewhere goes.
    void favouritesFilterOnTheDevice()
    {
        TracksPageModel& model = open();
        // Picked out of page order, so a section that merely kept the order of adding would not
        // pass the sort comparison below.
        const QList<Track> picked{loaded().at(30), loaded().at(3), loaded().at(12)};
        for (const Track& t : picked)
            awaitTask(collections()->addFavoriteTrack(t.id));
        model.selectSection(QStringLiteral("favorites"));
        QTRY_COMPARE_WITH_TIMEOUT(model.sectionTrackList().size(), 3, 10000);
        // The expected order comes from sortTracks with title ascending, the sort the page starts
        // with.
        QCOMPARE(actionIdsOf(model.sectionTrackList().rows()),
                 actionIdsOf(sortTracks(picked, TrackSortField::title, TrackSortDirection::ascending)));
        QCOMPARE(model.summary(), QStringLiteral("3 tracks"));

        // A genre and a text across two fields both match.
        const Track& first = picked.first();
        // Guards the first() below, which must not be called on an empty list.
        QVERIFY(!first.genres.isEmpty());
        // The leading space and the upper case check that the search text is trimmed and compared
        // without regard to case.
        model.setSearchText(QStringLiteral(" ") + first.genres.first().toUpper());
        QVERIFY(actionIdsOf(model.sectionTrackList().rows()).contains(first.id));
        // Joins the last two characters of the title and the first two of the artist. A title
        // ending in 31 by an artist starting with Ar would give "31 Ar", which no single field
        // need contain, so the words have to be matched separately.
        model.setSearchText(first.title.right(2) + QLatin1Char(' ') + first.artist->left(2));
        QVERIFY(actionIdsOf(model.sectionTrackList().rows()).contains(first.id));

        // The filter is cleared first, so the row can only vanish because it was unfavourited.
        model.setSearchText(QString());
        awaitTask(collections()->removeFavoriteTrack(picked.at(1).id));
        QTRY_VERIFY(!actionIdsOf(model.sectionTrackList().rows()).contains(picked.at(1).id));

        // A tap plays the favourites from the row.
        model.activate(1);
        // Two favourites remain, rows 0 and 1. The number in the recorded call is the tapped row,
        // while the queue holds the whole section. Comparing the complete call list also shows
        // that nothing else was asked of the player.
        QTRY_COMPARE(m_player->calls, QStringList{QStringLiteral("setQueue 1")});
        QCOMPARE(m_player->queue, actionIdsOf(model.sectionTrackList().rows()));
    }

    // A track the test made up is listed from the record kept with its download, beside one the
    // server knows. The page is opened twice: first to get a server track, then with both
    // downloads in place.
    void downloadedListsEveryCompletedDownload()
    {
        const Track gone = track(QStringLiteral("gone-1"), QStringLiteral("Zebra song"), QStringLiteral("Nobody"),
                                 std::nullopt);
        testing::ScriptedDownloads::initial = {testing::completedDownload(gone)};
        TracksPageModel& model = open();
        const Track known = loaded().at(4);
        // Appended after the made-up track, yet expected before it below, so the section has to
        // sort by title and not keep the order of the tasks.
        testing::ScriptedDownloads::initial.append(testing::completedDownload(known));
        // The scripted list is read when the downloads start, so the track just added only counts
        // after another open(). That replaces the model, hence m_model from here on.
        open();
        m_model->selectSection(QStringLiteral("downloaded"));
        QTRY_COMPARE_WITH_TIMEOUT(m_model->sectionTrackList().size(), 2, 10000);
        QCOMPARE(actionIdsOf(m_model->sectionTrackList().rows()), (QStringList{known.id, gone.id}));
        QCOMPARE(m_model->sectionTrackList().rows().at(1).title, QStringLiteral("Zebra song"));
        QVERIFY(m_model->selectionPossible());
        Q_UNUSED(model);
    }

    // Both group sections share groupRows(), so each check has to wait until the rows belong to
    // the section just selected.
    void groupsOfTheLibrary()
    {
        TracksPageModel& model = open();
        model.selectSection(QStringLiteral("albums"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.groupRows().isEmpty(), 10000);
        const QList<TrackGroupRow> albums = model.groupRows();
        // Compares neighbours in lower case and strictly, so two albums whose names differ only in
        // case would fail as well.
        for (int i = 1; i < albums.size(); ++i)
            QVERIFY(albums.at(i - 1).name.toLower() < albums.at(i).name.toLower());
        model.selectSection(QStringLiteral("artists"));
        // Non-empty rows alone could still be those of the albums section; the subtitle naming
        // albums tells that the artist rows have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!model.groupRows().isEmpty() && model.groupRows() .first().subtitle.contains(QStringLiteral("album")), 10000);
    }

    // A stored library that is not among the music libraries becomes every
    // library, and the list reloads.
    void libraryPickerDropsAGoneLibrary()
    {
        // Stored before open(), so the page starts with an id that none of the offered libraries
        // has.
        awaitTask(m_library->preferences->setString(CurrentLibraryController::storageKey, QStringLiteral("9")));
        TracksPageModel& model = open();
        QTRY_COMPARE_WITH_TIMEOUT(model.libraryPickerState(), QStringLiteral("ready"), 10000);
        // Index 0 is the entry for every library; the 3 options are that entry and two music
        // libraries.
        QCOMPARE(model.libraryIndex(), 0);
        QCOMPARE(model.libraryOptions()->count(), 3);
        QVERIFY(model.libraryOptions()->get(1).value(QStringLiteral("label")).toString().startsWith(QStringLiteral("Music (")));
        // The picker may already show index 0 while the id behind it is still being replaced, so
        // the provider is waited for on its own.
        QTRY_COMPARE_WITH_TIMEOUT(container().read(currentLibraryIdProvider), QStringLiteral("all"), 10000);

        model.chooseLibrary(QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(model.libraryIndex(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model.tracksState()->hasValue() && !model.trackList().isEmpty(), 10000);
    }

    // A tap in the all-tracks list queues the query the list shows.
    void rowTapQueuesTheListsQuery()
    {
        TracksPageModel& model = open();
        const QString word = loaded().at(0).title.split(QLatin1Char(' ')).first();
        // The added spaces must not reach the query: the expected ids below are fetched with the
        // bare word.
        model.setSearchText(QStringLiteral("  ") + word + QStringLiteral(" "));
        // Fewer than 100 rows tells the filtered list from the first page still showing, and more
        // than 0 rules out a list that is empty while it reloads.
        QTRY_VERIFY_WITH_TIMEOUT(model.offset() == 0 && model.trackList().size() < 100
                                     && model.trackList().size() > 0, 10000);
        const auto api = container().read(tracksApiProvider);
        // Asks the server directly, with the page's library, word and sort, so the expected queue
        // does not come from the model under test.
        const QStringList query =
            awaitTask(api->fetchTrackIds(QStringLiteral("all"), word, QStringLiteral("title"), QStringLiteral("asc")));
        model.activate(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_player->queue, query, 10000);
    }

    // Selecting all is a one-time choice of the rows present, not a standing rule for rows that
    // load later.
    void selectAllTakesTheLoadedTracksOnly()
    {
        TracksPageModel& model = open();
        model.enterSelection(loaded().at(0).id);
        model.selectAll();
        // Row 0 was selected already and counts once, so the total is 100 and not 101.
        QCOMPARE(model.selectedCount(), 100);
        model.loadMore();
        QTRY_COMPARE_WITH_TIMEOUT(model.trackList().size(), 200, 10000);
        QCOMPARE(model.selectedCount(), 100);
        // Row 150 came with the second page. Adding it by hand gives 100 + 1 = 101, which also
        // shows that the selected tracks are gathered from both pages.
        model.toggleSelection(loaded().at(150).id);
        QCOMPARE(model.sortedSelectedTracks().size(), 101);
    }

    void batchFavouritesCountSkipped()
    {
        TracksPageModel& model = open();
        // The spy is connected before the action, or a message sent early would be lost.
        QSignalSpy messages(model.workflowUi(), &TrackWorkflowUi::messageRequested);
        const QList<Track> rows = loaded();
        awaitTask(collections()->addFavoriteTrack(rows.at(1).id));
        awaitTask(collections()->addFavoriteTrack(rows.at(2).id));
        // Three tracks are selected and two of them are favourites already, so one is added: "1/3,
        // skipped 2". The favourites then number 3, so the skipped ones were not added twice.
        model.enterSelection(rows.at(0).id);
        model.toggleSelection(rows.at(1).id);
        model.toggleSelection(rows.at(2).id);
        model.batchAddToFavorites();
        QCOMPARE(nextMessage(messages), QStringLiteral("Completed: 1/3, skipped 2"));
        QVERIFY(!model.selectionMode());
        QCOMPARE(container().read(favoriteTrackIdsProvider).size(), 3);
    }

    void batchDownloadCountsFailures_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("message");
        // Four tracks are selected and one is set to fail, hence 3/4 and failed 1 in both
        // languages.
        QTest::newRow("English") << false << "Added to download queue: 3/4, failed 1";
        QTest::newRow("Chinese") << true << "已加入下载队列：3/4，失败 1 首";
    }
    void batchDownloadCountsFailures()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, message);
        TracksPageModel& model = open();
        // Switched after the page is open, so the message has to use the language current when it
        // is made.
        AppLocalizations::setCurrent(chinese ? AppLanguage::chinese : AppLanguage::english);
        QSignalSpy messages(model.workflowUi(), &TrackWorkflowUi::messageRequested);
        const QList<Track> rows = loaded();
        // Set after open(), which works because the scripted controller consults this list when a
        // download is asked for, unlike initial.
        testing::ScriptedDownloads::failing = {rows.at(2).id};
        model.enterSelection(rows.at(0).id);
        for (int i = 1; i < 4; ++i)
            model.toggleSelection(rows.at(i).id);
        model.batchDownload();
        QCOMPARE(nextMessage(messages), message);
        // The failing track must leave no task behind, so only 3 of the 4 have one.
        QCOMPARE(container().read(offlineDownloadsProvider).value()->tasks.size(), 3);
        // A failed comparison returns before this line; init() then restores English for the next
        // run.
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    // The batch adds to the queue in the page's sort, skipping queued tracks.
    void batchQueueFollowsTheSort()
    {
        TracksPageModel& model = open();
        QSignalSpy messages(model.workflowUi(), &TrackWorkflowUi::messageRequested);
        const QList<Track> rows = loaded();
        // Set after open(), since open() makes a new player with its own queue.
        m_player->queue = {rows.at(5).id};
        // Selected in the order 7, 5, 6. Row 5 is queued already and is skipped; 6 and 7 are
        // appended in page order, so the queue ends as 5, 6, 7 and not 5, 7, 6.
        model.enterSelection(rows.at(7).id);
        model.toggleSelection(rows.at(5).id);
        model.toggleSelection(rows.at(6).id);
        model.batchAddToQueue();
        QCOMPARE(nextMessage(messages), QStringLiteral("Completed: 2/3, skipped 1"));
        QCOMPARE(m_player->queue, (QStringList{rows.at(5).id, rows.at(6).id, rows.at(7).id}));
        // Adding to the queue must not start playback or choose a current track.
        QVERIFY(m_player->current == std::nullopt);
    }

    // The batch pauses at the sheet until answerPlaylistSheet() is called: -1 dismisses it, 0 or
    // more is the index of the chosen playlist.
    void batchPlaylistKeepsSelectionWhenDismissed()
    {
        TracksPageModel& model = open();
        awaitTask(collections()->createPlaylist(QStringLiteral("Mix")));
        QSignalSpy sheets(model.workflowUi(), &TrackWorkflowUi::playlistSheetRequested);
        QSignalSpy messages(model.workflowUi(), &TrackWorkflowUi::messageRequested);
        model.enterSelection(loaded().at(0).id);
        model.batchAddToPlaylist();
        QTRY_COMPARE(sheets.size(), 1);
        model.workflowUi()->answerPlaylistSheet(-1);
        // The selection outlives the dismissal, so the second attempt below needs no new
        // selection. Only after a completed batch does selection mode end.
        QTRY_VERIFY(model.selectionMode());
        model.batchAddToPlaylist();
        // The spy keeps counting, so 2 means the second attempt asked again.
        QTRY_COMPARE(sheets.size(), 2);
        model.workflowUi()->answerPlaylistSheet(0);
        QCOMPARE(nextMessage(messages), QStringLiteral("Completed: 1/1"));
        QVERIFY(!model.selectionMode());
    }

    void deletingDownloadsAsksFirst()
    {
        TracksPageModel& model = open();
        // A copy of the rows, so it outlasts the second open() below, which needs these server
        // tracks as its downloads.
        const QList<Track> rows = loaded();
        testing::ScriptedDownloads::initial = {testing::completedDownload(rows.at(0)),
                                               testing::completedDownload(rows.at(1))};
        open();
        TracksPageModel& page = *m_model;
        page.selectSection(QStringLiteral("downloaded"));
        QTRY_COMPARE_WITH_TIMEOUT(page.sectionTrackList().size(), 2, 10000);
        QSignalSpy questions(page.workflowUi(), &TrackWorkflowUi::confirmRequested);
        QSignalSpy messages(page.workflowUi(), &TrackWorkflowUi::messageRequested);
        // The long press enters selection with row 0 chosen; toggling row 1 makes the two tracks
        // the question counts.
        page.longPress(0);
        page.toggleSelection(page.sectionTrackList().rows().at(1).id);
        page.batchDeleteDownloads();
        QTRY_COMPARE(questions.size(), 1);
        QCOMPARE(questions.at(0).at(1).toString(), QStringLiteral("确定删除选中的 2 首歌曲吗？"));
        // Refusing deletes nothing and keeps the selection, so the same batch can be asked for
        // again.
        page.workflowUi()->answerConfirm(false);
        QTRY_VERIFY(page.selectionMode());
        QCOMPARE(page.sectionTrackList().size(), 2);

        page.batchDeleteDownloads();
        QTRY_COMPARE(questions.size(), 2);
        page.workflowUi()->answerConfirm(true);
        QCOMPARE(nextMessage(messages), QStringLiteral("Completed: 2/2"));
        // The section follows the downloads, so its rows go once the tasks are removed.
        QTRY_COMPARE(page.sectionTrackList().size(), 0);
        Q_UNUSED(model);
    }

    // Drags of +10 px hide the chrome at the third; within 220 ms nothing
    // changes; a drag back of 40 px shows it; the top shows it at once;
    // small steps and wheel scrolling never count.
    void dragsHideTheChrome()
    {
        // Has to come before open(), which hands it to the page as an override.
        m_autoHide = true;
        TracksPageModel& model = open();
        // The last argument tells a finger drag from other scrolling. These three steps of 10 px
        // would be enough as drags, and the 2 px drag after them is too small to count, so the
        // chrome stays.
        model.handleScroll(100, 10, false);
        model.handleScroll(100, 10, false);
        model.handleScroll(100, 10, false);
        model.handleScroll(100, 2, true);
        QVERIFY(!model.chromeHidden());
        model.handleScroll(100, 10, true);
        model.handleScroll(100, 10, true);
        QVERIFY(!model.chromeHidden());
        model.handleScroll(100, 10, true);
        QVERIFY(model.chromeHidden());
        // Comes right after the change that hid the chrome, inside the quiet period, so even a
        // drag of 40 px back is ignored.
        model.handleScroll(100, -40, true);
        QVERIFY(model.chromeHidden());
        // QTRY_VERIFY evaluates its expression again at each poll, so the comma sends another drag
        // each time until the quiet period has passed and one of them takes effect.
        QTRY_VERIFY((model.handleScroll(100, -40, true), !model.chromeHidden()));
        QTRY_VERIFY((model.handleScroll(100, 30, true), model.chromeHidden()));
        // Sent right after the chrome was hidden again and not as a drag, so reaching offset 0
        // overrides both the quiet period and the drag rule.
        model.handleScroll(0, -1, false);
        QVERIFY(!model.chromeHidden());
    }
};

// A track's download button over the downloads controller: each state of the
// track's task offers one action with its tooltip, a press runs it, and a
// failed action reports itself.
class OfflineDownloadButtonTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<OfflineDownloadButtonModel> m_button;

    ProviderContainer& container() { return *m_library->container; }

    // Gives the button a fresh container and so fresh downloads; set the scripted state first.
    // Unlike open() it waits for nothing, which lets a test see the button while the downloads
    // still load. A reference from an earlier call is no longer valid.
    OfflineDownloadButtonModel& button(const QString& trackId)
    {
        m_button.reset();
        m_library->reset({offlineDownloadsProvider.overrideWith([] { return std::make_shared<testing::ScriptedDownloads>(); })});
        m_button = std::make_unique<OfflineDownloadButtonModel>();
        m_button->setTrackId(trackId);
        m_button->attachTo(container());
        return *m_button;
    }

    // Reads the task from the provider and not from the button, so a test can compare the two; no
    // value means the track has no task.
    std::optional<OfflineDownloadTask> taskOf(const QString& trackId)
    {
        return container().read(offlineDownloadTaskProvider(trackId));
    }

    // Takes the track at this place in title order from the server. The result is a value, so it
    // can be fetched before button() resets the fixture. The index must be within the server's
    // list.
    Track serverTrack(int index)
    {
        const auto api = container().read(tracksApiProvider);
        const QStringList ids = awaitTask(api->fetchTrackIds(QStringLiteral("all"), {}, QStringLiteral("title"),
                                                             QStringLiteral("asc")));
        return awaitTask(container().read(trackByIdProvider(ids.at(index)).future()));
    }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(); }
    // A gate left in loading would keep the downloads of the next test from ever being ready.
    void init()
    {
        testing::ScriptedDownloads::initial.clear();
        testing::ScriptedDownloads::failing.clear();
        testing::ScriptedDownloads::loading.reset();
    }
    void cleanup() { m_button.reset(); }
    void cleanupTestCase() { m_library.reset(); }

    void eachStateOffersOneAction_data()
    {
        QTest::addColumn<int>("status"); // -1: no task
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // The Download entry of a menu without the button.
        QTest::addColumn<QString>("entry");
        QTest::newRow("never downloaded") << -1 << "download" << "Download to this device" << "下载到本地" << "Download";
        QTest::newRow("queued") << int(OfflineDownloadStatus::queued) << "cancel"
                                << "Waiting to download, press to cancel" << "等待下载，点击取消" << "Downloading";
        QTest::newRow("downloading") << int(OfflineDownloadStatus::downloading) << "pause"
                                     << "Downloading, press to pause" << "下载中，点击暂停" << "Downloading";
        QTest::newRow("paused") << int(OfflineDownloadStatus::paused) << "resume" << "Paused, press to resume"
                                << "已暂停，点击继续" << "Download";
        // Paused and failed offer the same action and menu entry and differ only in the tooltip.
        QTest::newRow("failed") << int(OfflineDownloadStatus::failed) << "resume" << "Download failed, press to retry"
                                << "下载失败，点击重试" << "Download";
        QTest::newRow("completed") << int(OfflineDownloadStatus::completed) << "stored" << "Downloaded" << "已下载到本地"
                                   << "Downloaded";
    }
    void eachStateOffersOneAction()
    {
        QFETCH(int, status);
        QFETCH(QString, action);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        Track track;
        track.id = QStringLiteral("t7");
        track.title = QStringLiteral("Seven");
        // A status of -1 leaves the track without a task; otherwise a completed download is copied
        // with only its status changed.
        if (status >= 0) {
            testing::ScriptedDownloads::initial = {
                testing::completedDownload(track).copyWith({.status = OfflineDownloadStatus(status)})};
        }
        // Another track's task changes nothing.
        Track other = track;
        other.id = QStringLiteral("t8");
        // In the "never downloaded" row this is the only task, so a button that did not look for
        // its own id would show "stored".
        testing::ScriptedDownloads::initial.append(testing::completedDownload(other));
        const OfflineDownloadButtonModel& shown = button(track.id);
        QCOMPARE(shown.action(), action);
        // Every state can be pressed, a stored track too (the press tells it).
        QVERIFY(shown.available());
        // A change of language must emit stateChanged, or a view bound to the button would keep
        // the old tooltip.
        QSignalSpy changed(&shown, &OfflineDownloadButtonModel::stateChanged);
        AppLocalizations::setCurrent(AppLanguage::chinese);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(shown.toolTip(), chinese);
        AppLocalizations::setCurrent(AppLanguage::english);
        QCOMPARE(shown.toolTip(), english);

        QFETCH(QString, entry);
        // The menu entry depends on the downloads, so they must have a value before the menu is
        // built.
        QTRY_VERIFY(container().read(offlineDownloadsProvider).value());
        TrackMenuEntries menu;
        menu.setProperty("trackId", track.id);
        menu.attachTo(container());
        menu.refresh();
        // Found by its action and not by position, so other entries can come or go without
        // breaking the check.
        const auto download = std::find_if(menu.rows().cbegin(), menu.rows().cend(), [](const TrackMenuEntry& row) {
            return row.action == TrackMenuAction::download;
        });
        QVERIFY(download != menu.rows().cend());
        QCOMPARE(download->label, entry);
    }

    // A press on a stored track changes nothing and says that it is stored.
    void aStoredTrackSaysSoOnPress()
    {
        Track track;
        track.id = QStringLiteral("t7");
        track.title = QStringLiteral("Seven");
        testing::ScriptedDownloads::initial = {testing::completedDownload(track)};
        OfflineDownloadButtonModel& shown = button(track.id);
        QSignalSpy told(&shown, &OfflineDownloadButtonModel::told);
        QSignalSpy changed(&shown, &OfflineDownloadButtonModel::stateChanged);
        // The answer is checked without waiting: for a stored track the press reports within the
        // call, as there is no work to start.
        shown.press();
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.at(0).at(0).toString(), QStringLiteral("“Seven” is already downloaded"));
        QCOMPARE(shown.action(), QStringLiteral("stored"));
        QVERIFY(changed.isEmpty());
    }

    // While the downloads load, a track without a task cannot be pressed.
    void loadingDisablesATrackWithoutTask()
    {
        testing::ScriptedDownloads::loading.emplace();
        // Copies share one outcome, so setting a value through a copy releases the downloads that
        // wait on the gate. It has to be in place before button() starts them.
        const SharedOutcome<void> gate = *testing::ScriptedDownloads::loading;
        OfflineDownloadButtonModel& shown = button(QStringLiteral("t9"));
        QCOMPARE(shown.action(), QStringLiteral("download"));
        QVERIFY(!shown.available());
        SharedOutcome<void>(gate).setValue();
        QTRY_VERIFY(shown.available());
    }

    // Downloading shows its share once the size is known.
    void progressFollowsTheBytes_data()
    {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total"); // -1: unknown
        QTest::addColumn<double>("progress");
        // A progress of -1 means that no share can be shown. That covers an unknown size and a
        // size of 0, which would otherwise be divided by.
        QTest::newRow("size unknown") << qint64(500) << qint64(-1) << -1.0;
        QTest::newRow("size zero") << qint64(0) << qint64(0) << -1.0;
        QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 0.25;
        // 1500 of 1000 bytes would be 1.5; the share is capped at 1.0.
        QTest::newRow("more than the size") << qint64(1500) << qint64(1000) << 1.0;
    }
    void progressFollowsTheBytes()
    {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(double, progress);
        Track track;
        track.id = QStringLiteral("t7");
        testing::ScriptedDownloads::initial = {testing::completedDownload(track).copyWith({
            .status = OfflineDownloadStatus::downloading,
            .downloadedBytes = downloaded,
            .totalBytes = total < 0 ? std::nullopt : std::optional(total),
        })};
        const OfflineDownloadButtonModel& shown = button(track.id);
        QVERIFY(shown.downloading());
        QCOMPARE(shown.progress(), progress);
    }

    // Download, cancel, and pause and resume, each through the controller;
    // the button follows the task as it changes.
    void pressRunsTheShownAction()
    {
        // Fetched before button(), so the record comes from the server and not from the button's
        // own lookup, and can be compared with the stored snapshot.
        const Track track = serverTrack(3);
        OfflineDownloadButtonModel& shown = button(track.id);
        QSignalSpy changed(&shown, &OfflineDownloadButtonModel::stateChanged);
        shown.press();
        QTRY_VERIFY_WITH_TIMEOUT(taskOf(track.id).has_value(), 10000);
        // The whole record from the server, not just the id.
        QCOMPARE(taskOf(track.id)->trackSnapshot(), OfflineTrackSnapshot::fromTrack(track));
        QCOMPARE(shown.action(), QStringLiteral("cancel"));
        QVERIFY(!changed.isEmpty());
        shown.press();
        // Cancelling removes the task altogether, so the button is back to "download" and not to a
        // cancelled state.
        QTRY_VERIFY(!taskOf(track.id).has_value());
        QCOMPARE(shown.action(), QStringLiteral("download"));

        // A new press cycle needs a task that is already downloading, so the button is built
        // again; the earlier reference and its spy are done with from here.
        testing::ScriptedDownloads::initial = {
            testing::completedDownload(track).copyWith({.status = OfflineDownloadStatus::downloading})};
        OfflineDownloadButtonModel& again = button(track.id);
        again.press();
        QTRY_COMPARE(taskOf(track.id)->status(), OfflineDownloadStatus::paused);
        QCOMPARE(again.action(), QStringLiteral("resume"));
        again.press();
        // Resuming puts the task back in the queue; it does not go straight to downloading.
        QTRY_COMPARE(taskOf(track.id)->status(), OfflineDownloadStatus::queued);
    }

    void failedActionReportsItself_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("message");
        QTest::newRow("store fails") << true << "离线下载操作失败：offline store unavailable";
        // The id is set to fail in both rows, yet the unknown track reports that it is gone, so
        // the track is looked up before the download is handed to the store.
        QTest::newRow("track gone") << false << "离线下载操作失败：Track is no longer available.";
    }
    void failedActionReportsItself()
    {
        QFETCH(bool, known);
        QFETCH(QString, message);
        const QString id = known ? serverTrack(0).id : QStringLiteral("no-such-track");
        testing::ScriptedDownloads::failing = {id};
        OfflineDownloadButtonModel& shown = button(id);
        QSignalSpy failed(&shown, &OfflineDownloadButtonModel::failed);
        shown.press();
        // wait() only sees signals emitted after it starts, so this relies on the failure arriving
        // through the event loop and not within press().
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(0).toString(), message);
        // A failure leaves no half-made task, so the button offers the download again and the user
        // can retry.
        QVERIFY(!taskOf(id).has_value());
        QCOMPARE(shown.action(), QStringLiteral("download"));
    }
};

// Both classes declare Q_OBJECT in a .cpp file, so the generated .moc has to be included at the
// end, after their definitions.
VELORUNE_TEST_CLASS(TracksPageActionsTest)
VELORUNE_TEST_CLASS(OfflineDownloadButtonTest)
#include "tracks_page_actions_test.moc"
