// The library pages in the running root view against the stand-in server on
// 127.0.0.1, the way a person reaches them: albums and artists grouped
// whatever the case of their names and played, the details page with every
// fact row, the discover rails and its search, and the folders walked down
// and back, with a folder of thousands of loose tracks listed to its end.

#include "app/core/routing/routing_fixtures.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/routing/folders_back_channel.h"
#include "features/folders/data/folders_api.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "library_test_tracks.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include <QJsonObject>
#include <QQuickItem>
#include <QUrl>

using namespace velorune;
using testing::AppHarness;
using testing::awaitTask;

namespace {

// Milliseconds, so 20 seconds. It is an upper bound: the waits that take it poll and return as
// soon as their condition holds.
constexpr int kRootWait = 20000;
const QString kLooseFolder = QStringLiteral("_Inbox");

// A missing item reads as an empty text, so a wait that compares texts can poll before the item
// exists.
QString rootTextOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

} // namespace

// One server serves the whole class, while each test gets a root view of its own. What
// initTestCase renames on the server therefore stays for every test, and the tests work from
// m_renamed instead of fixed ids.
class LibraryRootViewTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the root view goes before the client and the
    // server it talks to. The cleanup methods keep the same order.
    std::unique_ptr<standin::StandinServer> m_server;
    // Shared by the test's own requests and, through the dioProvider override in init, by the app,
    // so both see the server as the same user.
    std::shared_ptr<HttpClient> m_client;
    std::unique_ptr<AppHarness> m_harness;
    // The tracks renamed into one album and one artist, in library order.
    QStringList m_renamed;

    // The returned pointer is a temporary that lives to the end of the full expression. Await the
    // task in the same statement, as the callers do, so the API object outlives its request.
    std::shared_ptr<TracksApi> api() { return std::make_shared<TracksApi>(m_client); }

    // Polls for an item by name and gives null after kRootWait, so a caller checks the result
    // before using it.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_harness->find(name) != nullptr; }, kRootWait))
            return nullptr;
        return m_harness->find(name);
    }

    // The spelling of the first renamed track in the library's order, as
    // the group is named after it.
    QString firstSpelling(const QStringList& spellings)
    {
        // Asks the server afresh, because the library's order need not be the order in which the
        // tracks were renamed. If the track at index 1 of m_renamed comes first, the album
        // spellings give " 0 blue", trimmed to "0 blue".
        const QList<Track> library = awaitTask(api()->fetchAllTracks(QStringLiteral("all"))).tracks;
        for (const Track& track : library) {
            // indexOf gives -1 for a track that was not renamed. The upper bound matters for
            // artists: two spellings are passed for three renamed tracks, so the track at index 2,
            // which kept its own artist, is skipped.
            const int at = int(m_renamed.indexOf(track.id));
            if (at >= 0 && at < spellings.size())
                return spellings.at(at).trimmed();
        }
        return {};
    }

    // Whether a page stack is still moving a page in or out.
    bool transitionRunning() const
    {
        // Walks the item tree breadth first from the window's content item, so a stack view is
        // found at whatever depth it is nested.
        QList<QQuickItem*> pending{m_harness->window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            // The type is matched by its class name, which needs no private Qt Quick header. A
            // stack view's busy property is true while a transition runs.
            if (item->inherits("QQuickStackView") && item->property("busy").toBool())
                return true;
            pending.append(item->childItems());
        }
        return false;
    }

    // A click once the page holding the item has slid into place.
    void clickShown(QQuickItem* item)
    {
        // A failed check returns from this helper and not from the test that called it. The
        // failure is recorded, and the caller goes on to its next check.
        QVERIFY(item);
        // While a page slides, its items change position in the window, so the click waits until
        // no stack view is busy.
        QTRY_VERIFY_WITH_TIMEOUT(!transitionRunning(), kRootWait);
        m_harness->click(item);
    }

    // Succeeds when the router reports exactly the location passed, so a name in the path must
    // already be percent-encoded. It returns a bool so that the caller's own QVERIFY can end the
    // test.
    bool go(const QString& location)
    {
        m_harness->router()->go(location);
        return QTest::qWaitFor([&] { return m_harness->location() == location; }, kRootWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        standin::StandinOptions options;
        // Large enough for the loose folder to hold the more than 2000 tracks that the folders
        // test insists on.
        options.libraryTracks = 4000;
        options.looseTracksFolder = kLooseFolder;
        m_server = std::make_unique<standin::StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        // The user is added before a client is made for that name.
        QVERIFY(m_server->addUser(QStringLiteral("listener"), QStringLiteral("listener pass")));
        m_client = testing::standinClientFor(*m_server, QStringLiteral("listener"));

        // Three tracks of different albums join one album spelled three
        // ways; two of them one artist spelled two ways.
        TrackPageRequest request;
        request.limit = 3;
        const QList<Track> picked = awaitTask(api()->fetchTracksPage(request)).list.tracks;
        QCOMPARE(picked.size(), 3);
        // The three differ in case and in the blanks around them, yet all trim and lowercase to "0
        // blue". The position of a spelling is that of its track in m_renamed, which firstSpelling
        // relies on.
        const QStringList albums{QStringLiteral("0 Blue"), QStringLiteral(" 0 blue"), QStringLiteral("0 BLUE ")};
        // The third track is given its own artist back, or an empty text if it had none, so it
        // joins the album but stays out of the artist group.
        const QStringList artists{QStringLiteral("0 Wren"), QStringLiteral("0 WREN "), picked.at(2).artist.value_or(QString())};
        for (int i = 0; i < 3; ++i) {
            // Each update is awaited before the next, and the id is appended in the same pass, so
            // m_renamed.at(i) is the track that carries albums.at(i) and artists.at(i).
            awaitTask(api()->updateMetadata(picked.at(i).id, QJsonObject{{QStringLiteral("album"), albums.at(i)},
                                                                         {QStringLiteral("artist"), artists.at(i)}}));
            m_renamed.append(picked.at(i).id);
        }
    }

    // Runs before each test. The language is set first, because the tests compare English texts
    // such as "3 tracks". A failure here makes Qt Test skip the test function.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        testing::AppHarnessOptions options;
        // Only the edges of the app are replaced: its network client, the sign-in state, the
        // switch for folders and the audio output. The pages and the router run as they are.
        options.overrides = {
            dioProvider.overrideWithValue(m_client),
            routerAuthStateProvider.overrideWithValue(AsyncValue<AuthState>::data(testing::signedInState())),
            foldersBrowseEnabledProvider.overrideWithValue(true),
            testing::silentPlayer(std::make_shared<testing::SilentAudioBackend>()),
        };
        m_harness = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_harness->loadRoot(), qPrintable(m_harness->error));
    }
    // Qt Test calls this after each test, also after a failed one, so no root view is left when
    // cleanupTestCase takes the server down.
    void cleanup() { m_harness.reset(); }
    void cleanupTestCase() { m_server.reset(); }

    void albumsGroupWhateverTheCaseAndPlay()
    {
        // The spellings go in the order initTestCase used. With another order the name would
        // belong to a different track.
        const QString album = firstSpelling({QStringLiteral("0 Blue"), QStringLiteral(" 0 blue"),
                                             QStringLiteral("0 BLUE ")});
        QVERIFY(go(QStringLiteral("/albums")));
        QQuickItem* card = waitFor(QStringLiteral("library-group-") + album);
        QVERIFY(card);
        // These are the trimmed forms, as card names carry no outer blanks. The one that names the
        // group is passed over; a card for either of the other two would mean the album was split.
        for (const QString& other : {QStringLiteral("0 Blue"), QStringLiteral("0 blue"), QStringLiteral("0 BLUE")}) {
            if (other != album)
                QVERIFY2(!m_harness->find(QStringLiteral("library-group-") + other), qPrintable(other));
        }
        // Only the end of the subtitle is compared, so whatever stands before the count is free to
        // vary. All three renamed tracks must be counted.
        QVERIFY(rootTextOf(AppHarness::findIn(card, QStringLiteral("library-group-subtitle"), true))
                    .endsWith(QStringLiteral("3 tracks")));

        m_harness->click(card);
        // The name is percent-encoded in the path: "0 Blue" leads to "/albums/0%20Blue".
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(),
                                  QStringLiteral("/albums/") + QString::fromUtf8(QUrl::toPercentEncoding(album)), kRootWait);
        for (const QString& id : std::as_const(m_renamed))
            QVERIFY2(waitFor(QStringLiteral("track_row_") + id), qPrintable(id));

        // The group's page has just been opened, so the click waits for the transition to finish.
        clickShown(m_harness->find(QStringLiteral("track-group-play")));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/player"), kRootWait);
        // Read after the player page is reached, when the tap has been handled.
        const PlaybackState state = m_harness->container.read(playerControllerProvider);
        QCOMPARE(state.queueTrackIds.size(), 3);
        for (const QString& id : std::as_const(m_renamed))
            QVERIFY(state.queueTrackIds.contains(id));
        QVERIFY(state.currentTrack);
        // The queue's order is left open. What counts is that playing a group starts with the
        // queue's first track.
        QCOMPARE(state.currentTrack->id, state.queueTrackIds.first());
    }

    void artistsGroupWhateverTheCaseAndPlayFromARow()
    {
        // Two spellings, since only the first two renamed tracks share this artist.
        const QString artist = firstSpelling({QStringLiteral("0 Wren"), QStringLiteral("0 WREN ")});
        QVERIFY(!artist.isEmpty());
        QVERIFY(go(QStringLiteral("/artists")));
        QQuickItem* card = waitFor(QStringLiteral("library-group-") + artist);
        QVERIFY(card);
        // The other trimmed spelling must have no card of its own.
        QVERIFY(!m_harness->find(QStringLiteral("library-group-") + (artist == QLatin1String("0 Wren")
                                                                         ? QStringLiteral("0 WREN")
                                                                         : QStringLiteral("0 Wren"))));
        m_harness->click(card);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->location().startsWith(QStringLiteral("/artists/0")), kRootWait);
        // The second track is the one spelled "0 WREN ". Waiting for its row first also means the
        // list has loaded before the absence of the third track is checked.
        QQuickItem* second = waitFor(QStringLiteral("track_row_") + m_renamed.at(1));
        QVERIFY(second);
        QVERIFY(m_harness->find(QStringLiteral("track_row_") + m_renamed.at(0)));
        QVERIFY(!m_harness->find(QStringLiteral("track_row_") + m_renamed.at(2)));

        clickShown(second);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/player"), kRootWait);
        const PlaybackState state = m_harness->container.read(playerControllerProvider);
        QCOMPARE(state.queueTrackIds.size(), 2);
        // Unlike the group's play button, a row starts the queue at its own track. Both tracks are
        // queued and the tapped one is current.
        QCOMPARE(state.currentTrack->id, m_renamed.at(1));
    }

    // Opened from a row's menu: the passed track, then the server's, with
    // all ten rows (every stand-in track has a sample rate).
    void detailsPageShowsEveryRow()
    {
        const QString album = firstSpelling({QStringLiteral("0 Blue"), QStringLiteral(" 0 blue"),
                                             QStringLiteral("0 BLUE ")});
        // Goes straight to the album's page under the group's name, which may be spelled
        // differently from the album of the track examined here.
        QVERIFY(go(QStringLiteral("/albums/") + QString::fromUtf8(QUrl::toPercentEncoding(album))));
        const QString id = m_renamed.at(0);
        QQuickItem* row = waitFor(QStringLiteral("track_row_") + id);
        QVERIFY(row);
        // Every row has a button of this name, so it is looked up inside the wanted row and not in
        // the whole window.
        m_harness->click(AppHarness::findIn(row, QStringLiteral("track-menu-button"), true));
        m_harness->click(waitFor(QStringLiteral("track-menu-information")));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/tracks/") + id + QStringLiteral("/details"),
                                  kRootWait);
        QQuickItem* page = waitFor(QStringLiteral("track-details-content"));
        QVERIFY(page);
        const QStringList keys{"title",          "artist",     "album", "genre", "duration", "fileType",
                               "averageBitrate", "sampleRate", "path",  "identifier"};
        // Waits until at least ten fact rows are visible before reading any of them. The size
        // comparison is made against true because the macro tests for equality.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::visibleItemsNamed(page, QStringLiteral("track-fact-")).size() >= keys.size(), true,
                                  kRootWait);
        for (const QString& key : keys) {
            QQuickItem* fact = m_harness->find(QStringLiteral("track-fact-") + key);
            QVERIFY2(fact, qPrintable(key));
            // Neither an empty text nor a lone dash counts as a value.
            const QString value = rootTextOf(AppHarness::findIn(fact, QStringLiteral("track-fact-value"), true));
            QVERIFY2(!value.isEmpty() && value != QLatin1String("-"), qPrintable(key));
        }
        QCOMPARE(rootTextOf(AppHarness::findIn(m_harness->find(QStringLiteral("track-fact-identifier")),
                                           QStringLiteral("track-fact-value"), true)),
                 id);
        // The track's own spelling is expected, whichever spelling the group took: m_renamed.at(0)
        // was given "0 Blue".
        QCOMPARE(rootTextOf(AppHarness::findIn(m_harness->find(QStringLiteral("track-fact-album")),
                                           QStringLiteral("track-fact-value"), true)),
                 QStringLiteral("0 Blue"));
    }

    void discoverShowsItsRailsAndSearchOpensTheTracksPage()
    {
        QVERIFY(go(QStringLiteral("/discover")));
        QVERIFY(waitFor(QStringLiteral("discover-content")));
        // The rails are waited for one by one, so they may appear in any order.
        for (const char* rail : {"forYou", "recent", "recentlyAdded", "more"})
            QVERIFY2(waitFor(QStringLiteral("discover-rail-") + QLatin1String(rail)), rail);
        QVERIFY(m_harness->find(QStringLiteral("discover-daily")));
        QVERIFY(waitFor(QStringLiteral("discover-rank-1")));
        QVERIFY(!m_harness->find(QStringLiteral("discover-fallback-notice")));

        // The blanks must be trimmed on the way: " Wren " becomes "q=Wren" in the location, and
        // the search field of the tracks page then shows the same word.
        m_harness->typeInto(m_harness->find(QStringLiteral("discover_search")), QStringLiteral(" Wren "));
        m_harness->click(m_harness->find(QStringLiteral("discover_search_go")));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/tracks?q=Wren"), kRootWait);
        QTRY_COMPARE_WITH_TIMEOUT(rootTextOf(m_harness->find(QStringLiteral("tracks_search"))), QStringLiteral("Wren"),
                                  kRootWait);
    }

    void foldersWalkDownAndBackAndListAWholeLargeFolder()
    {
        QVERIFY(go(QStringLiteral("/folders")));
        QQuickItem* music = waitFor(QStringLiteral("folders-library-Music"));
        QVERIFY(music);
        QQuickItem* page = m_harness->find(QStringLiteral("folders-page"));
        QVERIFY(page);
        QObject* folders = nullptr;
        // The page's model is found among its descendants by its full class name, namespace
        // included, and is read through its properties from here on.
        for (QObject* child : page->findChildren<QObject*>()) {
            if (QLatin1String(child->metaObject()->className()) == QLatin1String("velorune::FoldersPageModel"))
                folders = child;
        }
        QVERIFY(folders);
        m_harness->click(music);
        m_harness->click(waitFor(QStringLiteral("folders-mount-Music")));

        // Down into an artist, then back to the mount's root.
        QVERIFY(waitFor(QStringLiteral("folders-folder-") + kLooseFolder));
        QQuickItem* artist = nullptr;
        // Takes the first visible folder that is not the loose one, so the test depends on no
        // particular artist in the generated library.
        for (QQuickItem* folder : AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-"))) {
            if (AppHarness::accessibleName(folder) != kLooseFolder) {
                artist = folder;
                break;
            }
        }
        QVERIFY(artist);
        const QString artistName = AppHarness::accessibleName(artist);
        m_harness->click(artist);
        // Crumb 1 is there once an artist's folder is open, and its disappearance below shows that
        // the walk is back at the mount's root.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(m_harness->find(QStringLiteral("folders-crumb-1"))),
                                  artistName, kRootWait);
        // The back request goes through the shared channel instead of a button on the page.
        FoldersBackChannel::instance().requestBack();
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness->find(QStringLiteral("folders-crumb-1")), kRootWait);

        // The loose folder: every id the server lists, to the last row.
        const QStringList ids =
            awaitTask(DioFoldersApi(m_client).browseLibraryTrackIds(QStringLiteral("1"), 1, kLooseFolder));
        QVERIFY(ids.size() > 2000);
        m_harness->click(waitFor(QStringLiteral("folders-folder-") + kLooseFolder));
        // Both conditions must hold at once: the count has to match when loading is over, not in
        // passing.
        QTRY_VERIFY_WITH_TIMEOUT(!folders->property("loading").toBool()
                                     && folders->property("trackCount").toInt() == ids.size(),
                                 kRootWait);
        QVERIFY(folders->property("errorText").toString().isEmpty());
        QCOMPARE(rootTextOf(m_harness->find(QStringLiteral("folders-count"))), QStringLiteral("共 %1 首").arg(ids.size()));
        QQuickItem* rows = m_harness->find(QStringLiteral("folders-rows"));
        QVERIFY(rows);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track_row_") + ids.first()), kRootWait);
        // A list view creates rows only around the visible part, so the last row cannot be found
        // before the view is moved to the end. The method is called by name, which again needs no
        // private header.
        QMetaObject::invokeMethod(rows, "positionViewAtEnd");
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track_row_") + ids.last()), kRootWait);

        // Back one level at a time: the mount's root, the mounts, the libraries.
        FoldersBackChannel::instance().requestBack();
        // Each step is confirmed by an item of the level reached before the next request is sent,
        // so two requests never overlap.
        QVERIFY(waitFor(QStringLiteral("folders-folder-") + kLooseFolder));
        FoldersBackChannel::instance().requestBack();
        QVERIFY(waitFor(QStringLiteral("folders-mount-Music")));
        FoldersBackChannel::instance().requestBack();
        QVERIFY(waitFor(QStringLiteral("folders-library-Music")));
        // Seeing the library entry is not enough; the model must also have closed the library.
        QVERIFY(!folders->property("libraryOpen").toBool());
    }
};

// The class is declared in a source file, so the moc output included below supplies its
// meta-object.
VELORUNE_TEST_CLASS(LibraryRootViewTest)
#include "library_root_view_test.moc"
