/*
 * Sets up the signed-in application that screen tests look at and turns the route table into
 * addresses that can be visited in it. start() has to succeed first, because open() signs in
 * against the server it leaves in m_server. open() then fills the library, the queue, two
 * playlists and some downloads, and keeps the tracks and playlist ids as members. pages() and
 * location() put those into route paths, so they give complete addresses only after open(). The
 * static functions keep no state here and work on the harness or window they are given.
 */
#include "root_view_pages.h"

#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/collections/application/collections_controller.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/playlist_import/data/playlist_import_api.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/application/track_providers.h"
#include "library_test_tracks.h"
#include "support/desktop_session.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>
#include <QUdpSocket>

namespace velorune::testing {

namespace {

// A bound against a hang, as awaitTask's: a loaded machine takes many times the usual.
constexpr int kDataWait = 60000;
// start() registers this account and openOrThrow() types it into the login page, so both must use
// the same pair.
const QString kListener = QStringLiteral("listener");
const QString kListenerPassword = QStringLiteral("listener pass");

} // namespace

// Points the renderer search at a socket that this object owns. The socket is made on the first
// call and kept as a member, so the port stays taken while a harness searches, and later calls
// reuse it.
DlnaClientSettings RootViewPages::quietRendererSearch()
{
    if (!m_silentRenderers) {
        m_silentRenderers = std::make_unique<QUdpSocket>();
        // Port 0 lets the system choose a free port, which localPort() reads back below.
        m_silentRenderers->bind(QHostAddress::LocalHost, 0);
    }
    DlnaClientSettings settings;
    settings.multicastGroup = QStringLiteral("127.0.0.1");
    settings.multicastPort = m_silentRenderers->localPort();
    settings.listenWindow = std::chrono::milliseconds(500);
    return settings;
}

// Failures come back as text: an exception while starting the server is caught and its message
// returned, so callers only need to test for an empty string.
QString RootViewPages::start()
{
    standin::StandinOptions options;
    // openOrThrow() takes slices up to index 43 of the library, and mid() shortens a slice without
    // complaint, so a library of fewer than 44 tracks would quietly leave pages with less data.
    options.libraryTracks = 300;
    options.audiobooks = true;
    try {
        // Signing in stores the server's address, which takes a low port.
        m_server = startLowPortStandin(options);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    if (!m_server->addUser(kListener, kListenerPassword))
        return QStringLiteral("the stand-in took no user");
    return {};
}

// server() dereferences m_server and open() asks it for its port, so neither may be called after
// this until start() has run again.
void RootViewPages::stop()
{
    m_server.reset();
}

// Never returns null: qFatal() ends the process, and m_reached puts the last finished step into
// its message.
std::unique_ptr<AppHarness> RootViewPages::open(QSize size, bool dark)
{
    try {
        return openOrThrow(size, dark);
    } catch (const std::exception& error) {
        qFatal("the root view's data could not be set up after \"%s\": %s", m_reached, error.what());
    }
}

// Each step is awaited before the next because later ones build on it: the library supplies the
// tracks for the queue, the playlists and the downloads.
std::unique_ptr<AppHarness> RootViewPages::openOrThrow(QSize size, bool dark)
{
    // Each step logged with its time, so that a slow one shows in a loaded run.
    QElapsedTimer clock;
    clock.start();
    // m_reached keeps the pointer and not a copy, so `step` has to be a string literal.
    const auto reached = [&](const char* step) {
        m_reached = step;
        qInfo("%s (%lld ms)", step, qint64(clock.elapsed()));
    };
    // Reset because open() may run more than once; a failure before the first step would otherwise
    // name a step of the previous run.
    m_reached = "nothing";
    AppHarnessOptions options;
    // The login page's button lies below a small window's edge; the size
    // asked for comes after signing in.
    options.windowSize = QSize(1440, 900);
    // Handed over with the options so that they are in place before the root view loads.
    options.overrides = {
        foldersBrowseEnabledProvider.overrideWithValue(true),
        musicDownloadSearchEnabledProvider.overrideWithValue(true),
        silentPlayer(std::make_shared<SilentAudioBackend>()),
        // The audiobook player is libmpv's own.
        playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        // The output sheet searches for renderers: on loopback only, where
        // a socket of the test's own hears and answers nothing.
        dlnaClientSettingsProvider.overrideWithValue(quietRendererSearch()),
    };
    auto harness = std::make_unique<AppHarness>(std::move(options));
    if (!harness->loadRoot())
        throw std::runtime_error("the root view did not load: " + harness->error.toStdString());
    reached("the root view loaded");
    // Signed in as a person is, so that what is kept per account (the
    // downloads, the collections) is there.
    if (!signInThroughLoginPage(*harness, m_server->port(), kListener, kListenerPassword, kDataWait))
        throw std::runtime_error("signing in through the login page failed");
    harness->window.resize(size);
    ProviderContainer& container = harness->container;
    reached("signed in");
    auto preferences = container.read(playerPreferencesProvider.notifier());
    awaitTask(preferences->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    reached("the theme set");
    m_library = awaitTask(container.read(tracksProvider.future()));
    reached("the library read");
    auto player = container.read(playerControllerProvider.notifier());
    // The slices do not overlap: 0-9 are queued, 20-25 go into the playlist, 30-32 are downloaded
    // and 40-43 are imported.
    awaitTask(player->setQueue(m_library.tracks.mid(0, 10), 0));

    reached("playing");
    // A playlist of tracks, as a user's own has.
    awaitTask(container.read(collectionsControllerProvider.future()));
    auto collections = container.read(collectionsControllerProvider.notifier());
    const Playlist playlist = awaitTask(collections->createPlaylist(QStringLiteral("Road trip")));
    m_playlistId = playlist.id;
    for (const Track& track : m_library.tracks.mid(20, 6))
        awaitTask(collections->addTrackToPlaylist(m_playlistId, track.id));

    reached("a playlist made");
    // One imported from a playlist file, as the import page does it: the
    // server matches what it can and the matched tracks make a new playlist.
    QString m3u = QStringLiteral("#EXTM3U\n");
    // Artist "A" and title "B" give the lines "#EXTINF:1,A - B" and "B.mp3". The two values go
    // through one arg() call, so a "%1" inside a title is not replaced in its turn.
    for (const Track& track : m_library.tracks.mid(40, 4))
        m3u += QStringLiteral("#EXTINF:1,%1 - %2\n%2.mp3\n").arg(track.artist.value_or(QString()), track.title);
    // A song outside the library gives the import an entry without a match; only matchedTrackIds()
    // is committed below.
    m3u += QStringLiteral("#EXTINF:1,Nobody - Not On This Server\nnot-here.mp3\n");
    const std::shared_ptr<PlaylistImportApi> import = container.read(playlistImportApiProvider);
    const PlaylistImportResult parsed = awaitTask(import->parse(m3u, QStringLiteral("Imported mix")));
    const PlaylistImportCommit committed =
        awaitTask(import->commit(parsed.name, std::nullopt, parsed.matchedTrackIds()));
    // The commit went through the import API and not through this controller, so it must sync
    // before it can map the server's playlist id to a local one. An empty local id means the
    // playlist did not come.
    awaitTask(collections->sync());
    reached("a playlist imported");
    m_importedPlaylistId = collections->playlistIds().localId(committed.playlistId);
    if (m_importedPlaylistId.isEmpty())
        throw std::runtime_error("the imported playlist did not arrive");
    // Finished downloads and one still running.
    awaitTask(container.read(offlineDownloadsProvider.future()));
    auto downloads = container.read(offlineDownloadsProvider.notifier());
    const TrackList downloaded{m_library.tracks.mid(30, 2)};
    for (const Track& track : downloaded.tracks)
        awaitTask(downloads->downloadTrack(track));
    // Slow enough to stay running while the pages show; it ends by itself.
    const Track running = m_library.tracks.value(32);
    standin::MediaBehaviour slow;
    slow.bytesPerSecond = 1024;
    // Set before the download starts, or the track could be finished at full speed.
    m_server->setMediaBehaviour(running.id, slow);
    awaitTask(downloads->downloadTrack(running));
    // The end of downloadTrack() is not taken as the end of a download, so the tasks' states are
    // polled. A missing or failed task counts as 0, and then the wait runs to its limit of 60
    // seconds.
    const bool finished = QTest::qWaitFor(
        [&] {
            int finished = 0;
            for (const Track& track : downloaded.tracks) {
                const auto task = container.read(offlineDownloadTaskProvider(track.id));
                finished += task && task->status() == OfflineDownloadStatus::completed;
            }
            return finished == downloaded.tracks.size();
        },
        kDataWait);
    if (!finished)
        throw std::runtime_error("the downloads did not finish");
    reached("downloaded");
    return harness;
}

// The keys are the placeholder names of the route paths without their colon. Track 0 is only a
// fallback for a library in which no track has both an album and an artist.
QMap<QString, QString> RootViewPages::pathValues() const
{
    QMap<QString, QString> values{{QStringLiteral("trackId"), m_library.tracks.value(0).id},
                                  {QStringLiteral("playlistId"), m_playlistId},
                                  {QStringLiteral("bookId"), QStringLiteral("ab-shared")}};
    // The three values come from one track, so that the track, the album and the artist in an
    // address belong together.
    for (const Track& track : m_library.tracks) {
        if (track.album && track.artist && !track.album->trimmed().isEmpty()) {
            values[QStringLiteral("trackId")] = track.id;
            values[QStringLiteral("albumName")] = track.album->trimmed();
            values[QStringLiteral("artistName")] = track.artist->trimmed();
            break;
        }
    }
    return values;
}

// Passes on only the placeholders the route's own path has: "/x/:playlistId" splits into "", "x"
// and ":playlistId", which leaves just playlistId. A placeholder without a value becomes an empty
// string, and an unknown route name gives an empty location.
QString RootViewPages::location(const QString& routeName) const
{
    const QMap<QString, QString> values = pathValues();
    for (const RouteDefinition& route : appRouteTable()->routes()) {
        if (route.name != routeName)
            continue;
        QMap<QString, QString> own;
        for (const QString& segment : route.path.split(QLatin1Char('/'))) {
            if (segment.startsWith(QLatin1Char(':')))
                own.insert(segment.mid(1), values.value(segment.mid(1)));
        }
        return appRouteTable()->namedLocation(route.name, own);
    }
    return {};
}

QList<std::pair<QString, QString>> RootViewPages::pages() const
{
    // Unset or empty, the variable gives an empty list, which means no narrowing. Names must match
    // exactly, as spaces around the commas are not trimmed.
    const QStringList only = qEnvironmentVariable("VELORUNE_SCREENS_ROUTES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QList<std::pair<QString, QString>> pages;
    for (const RouteDefinition& route : appRouteTable()->routes()) {
        // A route with neither a page nor a function to choose one has nothing to show.
        if (!route.inShell || (route.page.isEmpty() && !route.choosePage))
            continue;
        if (!only.isEmpty() && !only.contains(route.name))
            continue;
        pages.append({route.name, location(route.name)});
    }
    // This name is a label added here: it opens the playlist detail route a second time, with the
    // imported playlist. The variable can select it like a route name.
    if (only.isEmpty() || only.contains(QStringLiteral("playlist-imported")))
        pages.append({QStringLiteral("playlist-imported"),
                      appRouteTable()->namedLocation(AppRouteNames::playlistDetail,
                                                     {{QStringLiteral("playlistId"), m_importedPlaylistId}})});
    return pages;
}

// Walks the visible items level by level and stops at the first one that is busy. Leaving out a
// hidden item leaves out its children too, which cannot be visible without it.
bool RootViewPages::settling(QQuickWindow& window)
{
    QList<QQuickItem*> pending{window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        // The classes are compared by name because their C++ types belong to Qt's private headers.
        if (item->inherits("QQuickStackView") && item->property("busy").toBool())
            return true;
        if (item->inherits("QQuickBusyIndicator") && item->property("running").toBool())
            return true;
        pending.append(item->childItems());
    }
    return false;
}

// Both directions use the same toggle and the current mode is not looked at, so callers have to
// alternate between on and off.
void RootViewPages::setAudiobookMode(AppHarness& harness, bool on)
{
    ProviderContainer& container = harness.container;
    if (!on) {
        awaitTask(togglePlayerMode(container));
        return;
    }
    // A switch before the server has said it offers audiobooks changes nothing.
    offerAudiobooks(harness, true);
    awaitTask(togglePlayerMode(container));
    // The same book id as in pathValues(), so the book page and the player show one book.
    const AudiobookDetail book = awaitTask(container.read(audiobookApiProvider)->book(QStringLiteral("ab-shared")));
    awaitTask(container.read(audiobookPlayerProvider.notifier())->open(book, 1, 4500, true));
}

// The result of the wait is dropped: after 20 seconds without agreement the function returns as
// usual, and nothing tells the caller.
void RootViewPages::offerAudiobooks(AppHarness& harness, bool on)
{
    ProviderContainer& container = harness.container;
    awaitTask(container.read(playerPreferencesProvider.notifier())->setAudiobookModeEnabled(on));
    // Asked as the preference turns on.
    (void)QTest::qWaitFor([&] { return container.read(audiobookModeAvailableProvider) == on; }, 20000);
}

} // namespace velorune::testing
