// The track action hub against the stand-in server on 127.0.0.1 (tracks,
// ids, metadata) with a recording music player, a scripted screen and the
// session's collections and downloads.

#include "app/core/routing/routing_fixtures.h"
#include "core/routing/app_router.h"
#include "core/routing/app_routes.h"
#include "core/routing/router_provider.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/test_registry.h"
#include "track_actions_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace velorune;
using testing::awaitTask;

class TrackWorkflowTest : public QObject {
    Q_OBJECT

private:
    // Built in initTestCase() and shared by the tests of this class; reset() hands its container
    // the fakes of the current test.
    std::unique_ptr<testing::LibraryFixture> m_library;
    // Shared with the container, whose override holds it as a TrackQueuePlayer. The test keeps the
    // concrete type to read calls, queue and current, and to set them by hand.
    std::shared_ptr<testing::RecordingPlayer> m_player;
    std::shared_ptr<testing::FakeXiaoAi> m_xiaoAi;
    std::unique_ptr<testing::ScriptedHost> m_host;
    // Workflows take their token from this guard. Destroying it plays the part of the screen
    // closing, so it has to be alive whenever workflow() is called.
    std::unique_ptr<LivenessGuard> m_screen;

    // Looked up at each use, so the helpers follow whatever container the fixture holds after a
    // reset().
    ProviderContainer& container() { return *m_library->container; }
    // Gives a new hub for each action. Whatever one action leaves for the next therefore has to
    // live in the container, the player or the host.
    TrackWorkflow workflow() { return TrackWorkflow(container(), *m_host, m_screen->token()); }

    // Goes through the real API, so it sends a request of its own to the server. With no sort or
    // library set, it returns the first count tracks in the server's default order.
    QList<Track> serverTracks(int count)
    {
        const auto api = container().read(tracksApiProvider);
        TrackPageRequest request;
        request.limit = count;
        return awaitTask(api->fetchTracksPage(request)).list.tracks;
    }

    // The notifier the hub's container also serves, so playlists made through it are the ones the
    // picker offers.
    std::shared_ptr<CollectionsController> collections()
    {
        return container().read(collectionsControllerProvider.notifier());
    }

    // Captures the fakes as they are at the moment of the call, so it is called after init() has
    // made them. The downloads come from a factory instead: a new ScriptedDownloads is made when
    // the provider is built, and tests steer it through its static members rather than through an
    // instance.
    std::vector<Override> playerOverrides()
    {
        return {trackQueuePlayerProvider.overrideWithValue(std::shared_ptr<TrackQueuePlayer>(m_player)),
                xiaoAiActionsProvider.overrideWithValue(std::shared_ptr<XiaoAiActions>(m_xiaoAi)),
                offlineDownloadsProvider.overrideWith([] { return std::make_shared<testing::ScriptedDownloads>(); })};
    }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 60}); }
    // The order counts: fakes first, then the reset that captures them, then clearing faults and
    // requests, so that nothing left from an earlier test or from the reset shows up in a request
    // count. English is set because most expected messages are English texts.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_player = std::make_shared<testing::RecordingPlayer>();
        m_xiaoAi = std::make_shared<testing::FakeXiaoAi>();
        testing::ScriptedDownloads::initial.clear();
        testing::ScriptedDownloads::failing.clear();
        m_library->reset(playerOverrides());
        m_host = std::make_unique<testing::ScriptedHost>();
        m_screen = std::make_unique<LivenessGuard>();
        m_library->server->clearFaults();
        m_library->server->clearRequests();
    }
    // Takes the fixture down while the test application is still running, instead of leaving it to
    // the destructor of the test object.
    void cleanupTestCase() { m_library.reset(); }

    // Queue and play-next start playback while nothing plays, else report
    // whether the queue changed.
    void queueActionsDependOnWhatPlays_data()
    {
        QTest::addColumn<QString>("action");
        // Tells what the player holds at the second press: true keeps the state left by the first
        // press, false puts another track in its place.
        QTest::addColumn<bool>("sameTrackPlaying");
        QTest::addColumn<QString>("message");
        QTest::newRow("queue, new") << "addToQueue" << false << "Added to the queue.";
        QTest::newRow("queue, already queued") << "addToQueue" << true << "This track is already in the queue.";
        QTest::newRow("next, other track") << "playNext" << false << "Will play next.";
        QTest::newRow("next, the playing track") << "playNext" << true << "This track is already playing.";
    }
    void queueActionsDependOnWhatPlays()
    {
        QFETCH(QString, action);
        QFETCH(bool, sameTrackPlaying);
        QFETCH(QString, message);
        const QList<Track> tracks = serverTracks(2);
        const Track& target = tracks.at(1);
        // Pressed twice per row, first with an idle player and then with one that plays.
        const auto run = [&] {
            awaitTask(action == QLatin1String("addToQueue") ? workflow().addToQueue(target)
                                                           : workflow().playNext(target));
        };

        // Nothing plays: the track starts and the player opens, silently.
        run();
        // Both actions end in the same single call here. An idle player gets a select of the
        // target, not a queue change.
        QCOMPARE(m_player->calls, QStringList{QStringLiteral("select ") + target.id});
        QCOMPARE(m_host->opened, QStringList{QStringLiteral("/player")});
        QVERIFY(m_host->messages.isEmpty());

        // After the first press the target itself is current and queued, which is what the rows
        // with true need. For the other rows a different track is made to play with a queue of its
        // own, so adding the target is a real change.
        if (!sameTrackPlaying) {
            m_player->current = tracks.at(0);
            m_player->queue = {tracks.at(0).id};
        }
        run();
        QCOMPARE(m_host->messageTexts(), QStringList{message});
        // Still the one opening from the first press: changing the queue during playback reports
        // by message and leaves the page alone.
        QCOMPARE(m_host->opened.size(), 1);
    }

    // A play opens the player once it has started, unless the person
    // navigated meanwhile: to another page, or to the player and back
    // again (Escape after the first tap of a double-click opened it).
    void aPlayOpensThePlayerUnlessThePersonNavigatedMeanwhile_data()
    {
        // Steps are written as "go <path>", "push <path>" or "pop" and are run in this order while
        // the play is held back.
        QTest::addColumn<QStringList>("meanwhile");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("stayed") << QStringList{} << QStringList{QStringLiteral("/player")};
        QTest::newRow("another page") << QStringList{QStringLiteral("go /discover")} << QStringList{};
        // This row ends on /tracks, just like "stayed", yet must not open the player. Comparing
        // the location before and after the play would not tell the two apart.
        QTest::newRow("the player and back")
            << QStringList{QStringLiteral("push /player"), QStringLiteral("pop")} << QStringList{};
    }
    void aPlayOpensThePlayerUnlessThePersonNavigatedMeanwhile()
    {
        QFETCH(QStringList, meanwhile);
        QFETCH(QStringList, opened);
        const auto router = std::make_shared<AppRouter>(appRouteTable(), [] { return testing::everythingOn(); });
        std::vector<Override> overrides = playerOverrides();
        // The fakes are captured anew together with the real router, because this reset replaces
        // the overrides that init() installed.
        overrides.push_back(routerProvider.overrideWithValue(router));
        m_library->reset(std::move(overrides));
        router->go(QStringLiteral("/tracks"));
        QCOMPARE(router->location(), QStringLiteral("/tracks"));

        // Makes the player's select wait for an outcome that the test supplies, which leaves room
        // for navigation between the tap and the start of playback.
        m_player->holdSelect = SharedOutcome<bool>();
        // QCoro tasks start running when they are called, so the play is already under way before
        // the first step. The track is fetched first, as an argument.
        QCoro::Task<void> play = workflow().playNow(serverTracks(1).constFirst());
        for (const QString& step : meanwhile) {
            // The prefixes are cut by length: "push /player" loses five characters and "go
            // /discover" three, leaving the bare path.
            if (step == QLatin1String("pop"))
                QVERIFY(router->pop());
            else if (step.startsWith(QLatin1String("push ")))
                router->push(step.mid(5));
            else
                router->go(step.mid(3));
        }
        // Confirms that the steps really moved the router, since otherwise an unopened player
        // could have the wrong cause.
        QCOMPARE(router->location(), meanwhile.isEmpty() || meanwhile.constLast() == QLatin1String("pop")
                                         ? QStringLiteral("/tracks")
                                         : QStringLiteral("/discover"));
        // Has to come before the await below, which could not finish while select is held.
        m_player->holdSelect->setValue(true);
        awaitTask(std::move(play));
        // The hub opens pages through the scripted host, so the router pushes made by the test
        // itself do not appear in this list.
        QCOMPARE(m_host->opened, opened);
    }

    // Lists are cleaned before they are played: ids are trimmed and blank ones dropped, and
    // without a track to start from nothing happens at all.
    void playingListsAndIds()
    {
        const QList<Track> tracks = serverTracks(3);
        awaitTask(workflow().playTracks({}, 0));
        // The ids are usable once trimmed, but no known tracks are passed, so there is no Track
        // for the starting id and nothing is played.
        awaitTask(workflow().playTrackIds({QStringLiteral(" a "), QStringLiteral("b")}, QStringLiteral(" a"), {}));
        awaitTask(workflow().playTrackIds({QStringLiteral(" "), QString()}, QString(), {}));
        // Nothing was played and the player did not open.
        QVERIFY(m_player->calls.isEmpty());
        QVERIFY(m_host->opened.isEmpty());

        // Three ids become two, as the empty one is dropped. "a" stays queued although it is not
        // among the known tracks; the starting id is, and that is enough.
        awaitTask(workflow().playTrackIds({QStringLiteral(" a "), QString(), tracks.at(1).id}, tracks.at(1).id, tracks));
        QCOMPARE(m_player->queue, (QStringList{QStringLiteral("a"), tracks.at(1).id}));
        awaitTask(workflow().playTracks(tracks, 2));
        QCOMPARE(m_player->current->id, tracks.at(2).id);
        // One opening for each of the two plays that started; the three calls before them added
        // none.
        QCOMPARE(m_host->opened, (QStringList{QStringLiteral("/player"), QStringLiteral("/player")}));
    }

    // A tap in the paged list queues every id of the query, tapped first
    // when the server's answer lacks it; without the server, what is stored
    // offline.
    void fullLibraryPlayQueuesTheWholeQuery()
    {
        // Five of the server's sixty tracks, so a queue built from the visible rows could not pass
        // for the whole query.
        const QList<Track> visible = serverTracks(5);
        const auto api = container().read(tracksApiProvider);
        // The expected queue comes from the server with the same filters. Mind the argument order:
        // this call takes library, query, sort, order, while playFullLibrary takes library, order,
        // query, sort after the tracks.
        const QStringList all =
            awaitTask(api->fetchTrackIds(QStringLiteral("all"), {}, QStringLiteral("title"), QStringLiteral("asc")));
        awaitTask(workflow().playFullLibrary(visible.at(2), visible, QStringLiteral("all"), QStringLiteral("asc"), {},
                                             QStringLiteral("title")));
        QCOMPARE(m_player->queue, all);
        QCOMPARE(m_player->current->id, visible.at(2).id);
        // The tapped track leads the known tracks, so the player has its full data even though the
        // queue is made of bare ids.
        QCOMPARE(m_player->knownTracks.first().id, visible.at(2).id);

        // An answer without the tapped track.
        awaitTask(workflow().playFullLibrary(visible.at(2), visible, QStringLiteral("all"), QStringLiteral("asc"),
                                             QStringLiteral("zzzz-nothing"), QStringLiteral("title")));
        // The query matches nothing, so the server's list is empty and the tapped track becomes
        // the whole queue.
        QCOMPARE(m_player->queue, QStringList{visible.at(2).id});
    }

    // The window closing while the whole query's ids are fetched disposes
    // the container: the action ends without reading it again.
    void fullLibraryPlayEndsQuietlyWhenTheContainerGoes()
    {
        const QList<Track> visible = serverTracks(5);
        // The delay keeps the id request open long enough for the container to be disposed before
        // the answer arrives.
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/ids"),
                                    standin::Fault{.delay = std::chrono::milliseconds(300)});
        auto play = workflow().playFullLibrary(visible.at(2), visible, QStringLiteral("all"), QStringLiteral("asc"),
                                               {}, QStringLiteral("title"));
        // Comes after the action has started and before its answer, which is the moment under
        // test.
        container().dispose();
        // Waiting to the end lets the late answer come in, so a play or an opened page caused by
        // it would be seen by the checks below.
        awaitTask(std::move(play));
        QVERIFY(m_player->calls.isEmpty());
        QVERIFY(m_host->opened.isEmpty());
    }

    void fullLibraryPlayWithoutTheServer()
    {
        const QList<Track> visible = serverTracks(5);
        // Set before the reset, so that the downloads built for the new container start with these
        // two tracks.
        testing::ScriptedDownloads::initial = {testing::completedDownload(visible.at(1)),
                                               testing::completedDownload(visible.at(4))};
        m_library->reset({trackQueuePlayerProvider.overrideWithValue(std::shared_ptr<TrackQueuePlayer>(m_player)),
                          offlineDownloadsProvider.overrideWith(
                              [] { return std::make_shared<testing::ScriptedDownloads>(); })});
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/ids"),
                                    standin::Fault{.status = 503});
        // init() does not clear the log, so the test compares the count before and after instead
        // of expecting an absolute number.
        const qsizetype warningsBefore =
            testing::logLines(QStringLiteral("tracks"), QStringLiteral("fallback_after_error")).size();
        // Of the visible rows 0 to 4, rows 1 and 4 are downloaded and row 2 is tapped, so 1, 2, 4
        // are queued while 0 and 3 are left out.
        awaitTask(workflow().playFullLibrary(visible.at(2), visible, QStringLiteral("all"), QStringLiteral("asc"), {},
                                             QStringLiteral("title")));
        // The tapped track and the downloaded ones, in the list's order.
        QCOMPARE(m_player->queue, (QStringList{visible.at(1).id, visible.at(2).id, visible.at(4).id}));
        // Playback starts at the tapped track although it stands second in the queue.
        QCOMPARE(m_player->current->id, visible.at(2).id);
        QCOMPARE(testing::logLines(QStringLiteral("tracks"), QStringLiteral("fallback_after_error")).size(),
                 warningsBefore + 1);
    }

    void playlistSheetForOneTrack()
    {
        const Track track = serverTracks(1).first();
        // Created first, so it is the playlist at index 0 that the sheet choices below refer to.
        const Playlist mix = awaitTask(collections()->createPlaylist(QStringLiteral("Mix")));

        // The existing playlist: added, then already there.
        m_host->sheetAnswers = {PlaylistSheetChoice{false, 0}, PlaylistSheetChoice{false, 0}};
        awaitTask(workflow().showPlaylistPicker(track));
        QVERIFY(m_host->lastSheetOffersNew);
        // The row was built before the add, so it still shows no tracks; the next sheet counts
        // one, in the singular.
        QCOMPARE(m_host->lastSheet.first().subtitle, QStringLiteral("0 tracks"));
        awaitTask(workflow().showPlaylistPicker(track));
        QVERIFY(m_host->lastSheet.first().holdsTrack);
        QCOMPARE(m_host->lastSheet.first().subtitle, QStringLiteral("1 track"));
        QCOMPARE(m_host->messageTexts(),
                 (QStringList{QStringLiteral("Added to playlist."), QStringLiteral("This track is already in that playlist.")}));

        // A new playlist: a blank name creates nothing; a name creates it,
        // adds the track and opens it.
        m_host->sheetAnswers = {PlaylistSheetChoice{true, -1}, PlaylistSheetChoice{true, -1}};
        // Names are used up in order, one for each time a new playlist is chosen. The first trims
        // to nothing, the second to "Road trip".
        m_host->nameAnswers = {QStringLiteral("   "), QStringLiteral("  Road trip ")};
        awaitTask(workflow().showPlaylistPicker(track));
        // Still just Mix: a blank name leaves the list as it was.
        QCOMPARE(container().read(playlistsProvider).size(), 1);
        awaitTask(workflow().showPlaylistPicker(track));
        const QList<Playlist> playlists = container().read(playlistsProvider);
        QCOMPARE(playlists.size(), 2);
        QCOMPARE(playlists.at(1).name, QStringLiteral("Road trip"));
        // The track goes in as part of creating the playlist, without a second choice in the
        // sheet.
        QCOMPARE(playlists.at(1).trackIds, QStringList{track.id});
        QCOMPARE(m_host->opened.last(), QStringLiteral("/collections/") + playlists.at(1).id);
        Q_UNUSED(mix);
    }

    void playlistSheetForSeveralTracks()
    {
        const QList<Track> tracks = serverTracks(3);
        // No tracks: nothing asked.
        const auto none = awaitTask(workflow().showPlaylistPickerForTracks({}));
        // An empty selection yields a result full of zeros, not an empty optional. The empty
        // optional is kept for a sheet that was dismissed, as checked further down.
        QCOMPARE(*none, TrackBatchResult{});
        QCOMPARE(m_host->sheetsShown, 0);

        const Playlist mix = awaitTask(collections()->createPlaylist(QStringLiteral("Mix")));
        // Puts one of the three tracks in beforehand, so that the batch meets a duplicate.
        awaitTask(collections()->addTrackToPlaylist(mix.id, tracks.at(1).id));
        // The first sheet is dismissed, the second picks the playlist at index 0.
        m_host->sheetAnswers = {std::nullopt, PlaylistSheetChoice{false, 0}};
        QVERIFY(!awaitTask(workflow().showPlaylistPickerForTracks(tracks)).has_value());
        const auto result = awaitTask(workflow().showPlaylistPickerForTracks(tracks));
        QVERIFY(!m_host->lastSheetOffersNew);
        // Three tracks were chosen: two are new to the playlist and one was already in it.
        QCOMPARE(*result, (TrackBatchResult{2, 1, 0}));
    }

    void favouriteToggles()
    {
        const Track track = serverTracks(1).first();
        awaitTask(workflow().toggleFavorite(track));
        QVERIFY(container().read(isFavoriteTrackProvider(track.id)));
        awaitTask(workflow().toggleFavorite(track));
        QVERIFY(!container().read(isFavoriteTrackProvider(track.id)));
        // Toggling either way is silent, unlike adding to a playlist.
        QVERIFY(m_host->messages.isEmpty());
    }

    // The editor sends the four trimmed fields; an untitled track's title
    // starts empty and an empty title is not sent.
    void metadataEditor_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("prefilledTitle");
        QTest::addColumn<QString>("editedTitle");
        QTest::addColumn<bool>("titleSent");
        QTest::newRow("titled") << "Tides" << "Tides" << " Tides 2 " << true;
        QTest::newRow("untitled") << "Untitled track" << "" << "" << false;
    }
    void metadataEditor()
    {
        QFETCH(QString, title);
        QFETCH(QString, prefilledTitle);
        QFETCH(QString, editedTitle);
        QFETCH(bool, titleSent);
        // Just the local copy is changed; the server knows the track by its id and keeps its own
        // title, artist and genres.
        Track track = serverTracks(1).first();
        track.title = title;
        track.artist.reset();
        track.genres = {QStringLiteral("Rock"), QStringLiteral("Pop")};
        const QString path = QStringLiteral("/api/v1/tracks/") + track.id + QStringLiteral("/metadata");

        // Cancelled: nothing sent.
        awaitTask(workflow().editMetadata(track));
        // No metadata answer is scripted yet, which the host treats as a cancelled editor. The
        // prefilled fields are recorded all the same.
        QVERIFY(m_library->requestsTo(path).isEmpty());
        // In the untitled row the track carries the placeholder text as its title, and the editor
        // must not offer that as a real title.
        QCOMPARE(m_host->lastPrefill->title, prefilledTitle);
        QCOMPARE(m_host->lastPrefill->artist, QString());
        QCOMPARE(m_host->lastPrefill->genre, QStringLiteral("Rock, Pop"));

        m_host->metadataAnswers = {TrackMetadataFields{editedTitle, QString(), QStringLiteral(" Blue "),
                                                       QStringLiteral(" Rock, Jazz ")}};
        awaitTask(workflow().editMetadata(track));
        const auto requests = m_library->requestsTo(path);
        QCOMPARE(requests.size(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(requests.first().body).object();
        // The default "absent" separates a missing key from an empty value. The empty artist has
        // to be sent, so the result must be an empty string.
        QCOMPARE(sent.value(QStringLiteral("artist")).toString(QStringLiteral("absent")), QString());
        QCOMPARE(sent.value(QStringLiteral("album")).toString(), QStringLiteral("Blue"));
        QCOMPARE(sent.value(QStringLiteral("genre")).toString(), QStringLiteral("Rock, Jazz"));
        // An empty title is the exception among the four fields: its key is left out altogether.
        QCOMPARE(sent.contains(QStringLiteral("title")), titleSent);
        if (titleSent)
            QCOMPARE(sent.value(QStringLiteral("title")).toString(), editedTitle.trimmed());
        QCOMPARE(m_host->messageTexts(), QStringList{QStringLiteral("歌曲信息已保存")});
    }

    // Four pages are asked for and three open: the blank artist has no page. The album is trimmed
    // and its slash and blank are percent-encoded, so "AC/DC live" stays one segment of the path.
    void pagesOpenWithEncodedNames()
    {
        Track track = serverTracks(1).first();
        track.artist = QStringLiteral("  ");
        track.album = QStringLiteral(" AC/DC live ");
        workflow().viewArtist(track);
        workflow().viewAlbum(track);
        workflow().showLyrics(track);
        workflow().showInformation(track);
        QCOMPARE(m_host->opened, (QStringList{QStringLiteral("/albums/AC%2FDC%20live"),
                                              QStringLiteral("/library-lyrics/") + track.id,
                                              QStringLiteral("/tracks/") + track.id + QStringLiteral("/details")}));
        // The details page gets the track itself beside the path.
        QCOMPARE(m_host->openedExtras.last().value<Track>().id, track.id);
    }

    void downloadFailureIsReported_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }
    void downloadFailureIsReported()
    {
        QFETCH(bool, chinese);
        // Both rows expect the same failure text below, so the language is varied to show that it
        // has no effect on it.
        AppLocalizations::setCurrent(chinese ? AppLanguage::chinese : AppLanguage::english);
        const QList<Track> tracks = serverTracks(2);
        testing::ScriptedDownloads::failing = {tracks.at(1).id};
        awaitTask(workflow().downloadTrack(tracks.at(0)));
        QCOMPARE(container().read(offlineDownloadsProvider).value()->tasks.size(), 1);
        // Drops the message of the download that succeeded, so just the failure is compared.
        m_host->messages.clear();
        awaitTask(workflow().downloadTrack(tracks.at(1)));
        QCOMPARE(m_host->messageTexts(), QStringList{QStringLiteral("Download failed.")});
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    // Each press says what it did: started, already on its way, already
    // stored (a stored track's press once passed without a word).
    void downloadSaysWhatItDid_data()
    {
        QTest::addColumn<int>("status"); // -1: no task
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<int>("taskStatus");
        QTest::newRow("never downloaded") << -1 << "Downloading “%1”" << "开始下载《%1》" << int(OfflineDownloadStatus::queued);
        QTest::newRow("paused") << int(OfflineDownloadStatus::paused) << "Downloading “%1”" << "开始下载《%1》"
                                << int(OfflineDownloadStatus::queued);
        QTest::newRow("downloading") << int(OfflineDownloadStatus::downloading) << "“%1” is already downloading"
                                     << "《%1》正在下载" << int(OfflineDownloadStatus::downloading);
        QTest::newRow("stored") << int(OfflineDownloadStatus::completed) << "“%1” is already downloaded"
                                << "《%1》已下载到本地" << int(OfflineDownloadStatus::completed);
    }
    void downloadSaysWhatItDid()
    {
        QFETCH(int, status);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QFETCH(int, taskStatus);
        const Track track = serverTracks(1).at(0);
        // Without a status the scripted list stays empty, as init() left it. Otherwise a finished
        // download is copied with its status replaced.
        if (status >= 0)
            testing::ScriptedDownloads::initial = {
                testing::completedDownload(track).copyWith({.status = OfflineDownloadStatus(status)})};
        // Forces the downloads to be built again, so they pick up the scripted task.
        container().invalidate(offlineDownloadsProvider);
        // The list has to be loaded before the press, or the action might not find the task whose
        // status decides the message.
        awaitTask(container().read(offlineDownloadsProvider.future()));
        // Stored and downloading tracks are unchanged by a press, so one row can press once per
        // language. The other two rows turn to queued at the first press and end after the English
        // round.
        for (const bool inChinese : {false, true}) {
            AppLocalizations::setCurrent(inChinese ? AppLanguage::chinese : AppLanguage::english);
            m_host->messages.clear();
            awaitTask(workflow().downloadTrack(track));
            QCOMPARE(m_host->messageTexts(), QStringList{(inChinese ? chinese : english).arg(track.title)});
            QCOMPARE(int(container().read(offlineDownloadTaskProvider(track.id))->status()), taskStatus);
            if (status < 0 || status == int(OfflineDownloadStatus::paused))
                break; // the first press queued it
        }
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    void speakerPushes()
    {
        const QList<Track> tracks = serverTracks(3);
        awaitTask(workflow().pushTrackToXiaoAi(tracks.at(0)));
        awaitTask(workflow().pushTracksToXiaoAi({}));
        awaitTask(workflow().pushTracksToXiaoAi(tracks));
        // Three calls but two pushes: the empty list is neither pushed nor reported, so message 1
        // below belongs to the list of three.
        QCOMPARE(m_xiaoAi->pushes.size(), 2);
        QCOMPARE(m_host->messages.at(0).text, QStringLiteral("已将《") + tracks.at(0).title + QStringLiteral("》推送到小爱音箱播放"));
        QCOMPARE(m_host->messages.at(0).actionLabel, QStringLiteral("打开控制"));
        QCOMPARE(m_host->messages.at(0).actionPath, QStringLiteral("/plugins/xiaoai"));
        QCOMPARE(m_host->messages.at(0).durationMs, 3000);
        QCOMPARE(m_host->messages.at(1).text, QStringLiteral("已将 3 首歌曲推送到小爱音箱队列"));

        // Set after the successful pushes. The same action now reports the bridge's error text and
        // offers another button.
        m_xiaoAi->fail = true;
        awaitTask(workflow().pushTrackToXiaoAi(tracks.at(0)));
        const TrackWorkflowMessage failure = m_host->messages.last();
        QCOMPARE(failure.text,
                 QStringLiteral("推送到小爱音箱失败：XiaoAiBridgeException: device offline (status: 502)"));
        QCOMPARE(failure.actionLabel, QStringLiteral("检查配置"));
        QVERIFY(failure.error);
    }

    // Once the screen is gone nothing is shown or opened; the action itself
    // still runs.
    void goneScreenSeesNothing()
    {
        const Track track = serverTracks(1).first();
        // Made while the guard still exists, since workflow() reads its token. The hub then
        // outlives the screen.
        const TrackWorkflow hub = workflow();
        m_screen.reset();
        awaitTask(hub.playNow(track));
        // With a track playing, addToQueue takes the branch that would show a message, so the
        // silence below comes from the missing screen.
        m_player->current = track;
        awaitTask(hub.addToQueue(track));
        QCOMPARE(m_player->calls.size(), 2);
        QVERIFY(m_host->opened.isEmpty());
        QVERIFY(m_host->messages.isEmpty());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc is included after it.
VELORUNE_TEST_CLASS(TrackWorkflowTest)
#include "track_workflow_test.moc"
