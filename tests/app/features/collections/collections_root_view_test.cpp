// The favourites in the running root view, signed in to the stand-in on
// 127.0.0.1 through the login page: a track row's favourite toggle changes
// at once and reaches the server, the player page's heart follows and takes
// it back, and the edits made while the server was away go out later.

#include "collections_fixture.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/application/auth_controller.h"
#include "features/collections/application/collections_controller.h"
#include "core/util/text_codec.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds, and only an upper limit: the waiting macros go on as soon as their condition
// holds.
constexpr int kRootWait = 15000;
// "At once": well before any answer of the server could matter.
constexpr int kAtOnce = 1000;

QStringList favoriteRequests(const standin::StandinServer& server, const QString& trackId)
{
    // Keeps just the methods, repeats included, so marking a track and taking it back reads as
    // PUT, DELETE, and a request sent twice shows up as well.
    QStringList found;
    for (const standin::RecordedRequest& request : server.requestsTo(QStringLiteral("/api/v1/me/favorites/") + trackId))
        found.append(request.method);
    return found;
}

// Whether the action menu of the track's row takes the track for a favourite.
bool rowMarkedFavorite(AppHarness& app, const QString& trackId)
{
    // A missing row or button also gives false, so only a true result says something about the
    // track.
    QQuickItem* row = app.find(QStringLiteral("track_row_") + trackId);
    QQuickItem* item = row ? AppHarness::findIn(row, QStringLiteral("track-menu-button"), true) : nullptr;
    // Climbs from the button towards the row and stops before the row itself. The first item that
    // has a favorite property decides; property() returns an invalid value for items without one.
    for (; item && item != row; item = item->parentItem()) {
        const QVariant favorite = item->property("favorite");
        if (favorite.isValid())
            return favorite.toBool();
    }
    return false;
}

// The id the state shows for the playlist of that name; empty without one.
QString rootPlaylistIdNamed(AppHarness& app, const QString& name)
{
    const auto state = app.container.read(collectionsControllerProvider).value();
    // Before the collections have loaded there is no state, and the loop runs over an empty list.
    // If two playlists share the name, the first one is returned.
    for (const Playlist& playlist : state ? state->playlists : QList<Playlist>()) {
        if (playlist.name == name)
            return playlist.id;
    }
    return {};
}

QString rootShownText(AppHarness& app, const QString& objectName)
{
    QQuickItem* item = app.find(objectName);
    // A missing item reads as empty text, so callers can poll this while the page is still being
    // built.
    return item ? item->property("text").toString() : QString();
}

} // namespace

// Each test starts its own server and its own application, then signs in through the login page.
// The server is declared before the harness, and so outlives it. The checking macros return from
// the test function when they fail, so later lines can rely on what earlier ones established.
class CollectionsRootViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test. The tests compare accessible names in English, so the language must
    // not depend on the machine or on an earlier test.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void favouritesFromTheTrackRowAndThePlayerPage()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QString first = server->tracks().first().id;

        AppHarnessOptions options;
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null"))};
        AppHarness app(std::move(options));
        QVERIFY2(app.loadRoot(), qPrintable(app.error));
        // The login page gets host and port without a scheme.
        QVERIFY(app.signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                                           QStringLiteral("pw")));

        app.router()->go(QStringLiteral("/tracks"));
        // Going to a route only starts the page; its rows appear later, so the row is looked up
        // again below once it is known to exist.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + first), kRootWait);
        QQuickItem* row = app.find(QStringLiteral("track_row_") + first);
        app.click(AppHarness::findIn(row, QStringLiteral("track-menu-button"), true));
        // The menu opens after the click, not during it, so its entry has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track-menu-toggleFavorite")), kRootWait);
        // The name tells what a click would do, so "Add" proves that the track is not a favourite
        // yet.
        QCOMPARE(AppHarness::accessibleName(app.find(QStringLiteral("track-menu-toggleFavorite"))),
                 QStringLiteral("Add to favorites"));
        app.click(app.find(QStringLiteral("track-menu-toggleFavorite")));
        // Two limits on purpose: the local state must change within a second, while the request to
        // the server below may take up to fifteen.
        QTRY_VERIFY_WITH_TIMEOUT(app.container.read(isFavoriteTrackProvider(first)), kAtOnce);
        // Compares the whole list, so a second PUT already sent by then would fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(favoriteRequests(*server, first), QStringList{"PUT"}, kRootWait);
        // Under the signed-in account's own token.
        const standin::RecordedRequest put = server->requestsTo(QStringLiteral("/api/v1/me/favorites/") + first).first();
        QCOMPARE(put.header(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + app.container.read(authControllerProvider).value()->session->token);

        // The row's menu shows it as a favourite now.
        QTRY_VERIFY_WITH_TIMEOUT(rowMarkedFavorite(app, first), kAtOnce);

        // Playing it, the player page's heart is filled; taking it back there
        // reaches the server too.
        app.click(app.find(QStringLiteral("track_row_") + first));
        // The track is checked before its id is read, since nothing is playing until the click has
        // taken effect.
        QTRY_VERIFY_WITH_TIMEOUT(app.container.read(playerControllerProvider).currentTrack
                                     && app.container.read(playerControllerProvider).currentTrack->id == first,
                                 kRootWait);
        // Works whether or not the click on the row has already opened the player page.
        if (app.location() != QStringLiteral("/player"))
            app.router()->go(QStringLiteral("/player"));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/player"), kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("player-favorite-toggle")), kRootWait);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(app.find(QStringLiteral("player-favorite-toggle"))),
                                  QStringLiteral("Remove from favorites"), kRootWait);
        // Once the page has slid into place.
        QTRY_VERIFY_WITH_TIMEOUT(!app.pageTransitionRunning(), kRootWait);
        // From here the steps mirror the first half: state at once, then the name on the heart,
        // then the server.
        app.click(app.find(QStringLiteral("player-favorite-toggle")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.container.read(isFavoriteTrackProvider(first)), kAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(app.find(QStringLiteral("player-favorite-toggle"))),
                                  QStringLiteral("Add to favorites"), kRootWait);
        // The list still holds the earlier PUT, so both must be there in this order. The extra
        // parentheses keep the macro from splitting its arguments at the comma inside the braces.
        QTRY_COMPARE_WITH_TIMEOUT(favoriteRequests(*server, first), (QStringList{"PUT", "DELETE"}), kRootWait);
    }

    // Every track of a playlist downloaded, the server stopped: the
    // collections page still lists the playlist, its page shows the stored
    // tracks with a notice beside them, and its play button plays them.
    void aDownloadedPlaylistPlaysWithTheServerStopped()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // The order matters: playback is later expected to start with the first id, and the page
        // to list the second as well.
        const QStringList ids{server->tracks().at(0).id, server->tracks().at(1).id};
        // The playlist's id is chosen here, which is why the card and the address can be named
        // directly below.
        QVERIFY(server->seedPlaylist(QStringLiteral("alice"), QStringLiteral("trip"), QStringLiteral("Trip"), ids));
        // Declared before the harness, so the directory is removed only after the application is
        // gone.
        QTemporaryDir offlineData;

        AppHarnessOptions options;
        // Downloads go to the temporary directory, and the offline source resolver is put in place
        // because the tracks must play after the server has stopped.
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
                             offlineApplicationDataDirectoryProvider.overrideWithValue(offlineData.path()),
                             offlinePlaybackSourceResolverProvider.overrideWith(makeOfflinePlaybackSourceResolver)};
        AppHarness app(std::move(options));
        QVERIFY2(app.loadRoot(), qPrintable(app.error));
        QVERIFY(app.signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                                           QStringLiteral("pw")));
        const std::shared_ptr<TracksApi> tracks = app.container.read(tracksApiProvider);
        // downloadTrack() takes whole tracks, not ids, so they are fetched while the server still
        // answers. They also provide the title compared at the end.
        const QList<Track> wanted = awaitTask(tracks->fetchAllTracksByIds(ids));
        QCOMPARE(wanted.size(), 2);
        // The downloads' own state must be loaded before tracks are added to it.
        awaitTask(app.container.read(offlineDownloadsProvider.future()));
        for (const Track& track : wanted)
            awaitTask(app.container.read(offlineDownloadsProvider.notifier())->downloadTrack(track));
        for (const QString& id : ids) {
            // The end of downloadTrack() is not taken as the end of the download; only the
            // completed status is. The chain checks the state, then the task, then its status, as
            // each may be missing at first.
            QTRY_VERIFY_WITH_TIMEOUT(app.container.read(offlineDownloadsProvider).value()
                                         && app.container.read(offlineDownloadsProvider).value()->taskFor(id)
                                         && app.container.read(offlineDownloadsProvider).value()->taskFor(id)->status()
                                                == OfflineDownloadStatus::completed,
                                     kRootWait);
        }

        // Signing in, fetching the tracks and downloading them all need the server, so it may stop
        // only here.
        server->stop();
        app.router()->go(QStringLiteral("/collections"));
        // An item can exist while it is hidden, so being found is not enough.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-card-trip"))
                                     && app.find(QStringLiteral("playlist-card-trip"))->isVisible(),
                                 kRootWait);
        // While the page slides, its items move, and a click could land beside the card.
        QTRY_VERIFY_WITH_TIMEOUT(!app.pageTransitionRunning(), kRootWait);
        app.click(app.find(QStringLiteral("playlist-card-trip")));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/collections/trip"), kRootWait);
        // Waits for the second track, so a list that stops after the first would not pass.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + ids.at(1))
                                     && app.find(QStringLiteral("track_row_") + ids.at(1))->isVisible(),
                                 kRootWait);
        // The notice must appear together with the rows above, not in their place.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-detail-server-notice"))
                                     && app.find(QStringLiteral("playlist-detail-server-notice"))->isVisible(),
                                 kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app.pageTransitionRunning(), kRootWait);
        app.click(app.find(QStringLiteral("playlist-detail-play")));
        // Reads the player anew on each call. The waiting macros evaluate their condition again
        // and again, and a state stored once would never change.
        const auto playing = [&app] { return app.container.read(playerControllerProvider); };
        // The play button starts from the top of the playlist.
        QTRY_VERIFY_WITH_TIMEOUT(playing().currentTrack && playing().currentTrack->id == ids.at(0), kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(playing().status == PlaybackStatus::playing, kRootWait);
        QCOMPARE(playing().currentTrack->title, wanted.at(0).title);
    }

    // A server id holding "/", "?" and "#" stays one path segment: its card
    // opens its own page.
    void aPlaylistIdWithReservedCharactersOpensItsPage()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QStringList ids{server->tracks().at(0).id, server->tracks().at(1).id};
        // Put into an address as it is, this id would add a segment at "/", begin a query at "?"
        // and a fragment at "#".
        QVERIFY(server->seedPlaylist(QStringLiteral("alice"), QStringLiteral("road/trip?side=a#2"), QStringLiteral("Road trip"), ids));

        AppHarnessOptions options;
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null"))};
        AppHarness app(std::move(options));
        QVERIFY2(app.loadRoot(), qPrintable(app.error));
        QVERIFY(app.signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                                           QStringLiteral("pw")));
        app.router()->go(QStringLiteral("/collections"));
        // The collections load after signing in, so the playlist is waited for in the state before
        // its id is read.
        QTRY_VERIFY_WITH_TIMEOUT(!rootPlaylistIdNamed(app, QStringLiteral("Road trip")).isEmpty(), kRootWait);
        const QString id = rootPlaylistIdNamed(app, QStringLiteral("Road trip"));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-card-") + id), kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app.pageTransitionRunning(), kRootWait);
        app.click(app.find(QStringLiteral("playlist-card-") + id));
        // The id must be encoded as a whole: "road/trip?side=a#2" becomes
        // "road%2Ftrip%3Fside%3Da%232", which is one segment.
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/collections/") + encodeUriComponent(id), kRootWait);
        // The right address alone doesn't prove that the page found its playlist; the name and a
        // track row do.
        QTRY_COMPARE_WITH_TIMEOUT(rootShownText(app, QStringLiteral("playlist-detail-name")), QStringLiteral("Road trip"), kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + ids.at(1)), kRootWait);
        // The message may be absent or merely hidden; both count as not shown.
        QVERIFY(!app.find(QStringLiteral("playlist-detail-missing")) || !app.find(QStringLiteral("playlist-detail-missing"))->isVisible());
    }

    // With the plug-in centre on and a server without import plug-ins: the
    // page says so, a file still imports, and the commit opens the new
    // playlist's page.
    void theImportPageWithoutPlugins()
    {
        standin::StandinOptions standinOptions;
        // Cleared before the start, because the server takes its options when it is started.
        standinOptions.playlistImportPlugins.clear();
        const auto server = startLowPortStandin(standinOptions);
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        QTemporaryDir files;
        // A real title from the server, so that the first entry in the file has a track to match.
        const QString title = server->tracks().at(1).title;
        QFile file(files.filePath(QStringLiteral("road.m3u")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Two entries: the first carries the real title, the second has the bytes FF and FE in its
        // title, which never occur in valid UTF-8. The import has to get through the file all the
        // same.
        file.write("#EXTM3U\n#EXTINF:120,Someone - " + title.toUtf8() + "\nmusic/a.mp3\n#EXTINF:60,X - Bad\xff\xfe\nb.mp3\n");
        // Closing flushes the text to disk; the import opens the file by its path later.
        file.close();
        const auto picker = std::make_shared<TempFilePicker>();
        picker->next = PickedFile{QStringLiteral("road.m3u"), file.fileName()};

        AppHarnessOptions options;
        // The test keeps its own pointer to the picker in order to read the count of picks
        // afterwards.
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
                             overrideWithValue(filePickerProvider, std::shared_ptr<FilePicker>(picker))};
        // Must be set before the harness is built, as the options are moved into it.
        options.preferences.insert(PlayerPreferencesKeys::musicDownloadSearchEnabled, true);
        AppHarness app(std::move(options));
        QVERIFY2(app.loadRoot(), qPrintable(app.error));
        QVERIFY(app.signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                                           QStringLiteral("pw")));
        app.router()->go(QStringLiteral("/plugins/playlists/import"));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-import-no-plugins"))
                                     && app.find(QStringLiteral("playlist-import-no-plugins"))->isVisible(),
                                 kRootWait);
        // Without plug-ins there is nothing to import a link with, so the field may be missing or
        // hidden.
        QQuickItem* link = app.find(QStringLiteral("playlist-import-link"));
        QVERIFY(!link || !link->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!app.pageTransitionRunning(), kRootWait);
        app.click(app.find(QStringLiteral("playlist-import-file")));
        // The commit button has to be enabled as well as visible, since a click on a disabled one
        // would do nothing.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-import-commit"))
                                     && app.find(QStringLiteral("playlist-import-commit"))->isVisible()
                                     && app.find(QStringLiteral("playlist-import-commit"))->isEnabled(),
                                 kRootWait);
        // One click on the file button opens the picker exactly once.
        QCOMPARE(picker->picks, 1);
        app.click(app.find(QStringLiteral("playlist-import-commit")));
        // The prefix is enough for the wait, as the new playlist's id isn't known yet; the exact
        // address is compared below.
        QTRY_VERIFY_WITH_TIMEOUT(app.location().startsWith(QStringLiteral("/collections/")), kRootWait);
        // The playlist is named after the file without its extension: "road.m3u" gives "road".
        const QString id = rootPlaylistIdNamed(app, QStringLiteral("road"));
        QVERIFY(!id.isEmpty());
        QCOMPARE(app.location(), QStringLiteral("/collections/") + encodeUriComponent(id));
        QTRY_COMPARE_WITH_TIMEOUT(rootShownText(app, QStringLiteral("playlist-detail-name")), QStringLiteral("road"), kRootWait);
        // The row shows that the file's first entry was matched to the server's track.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + server->tracks().at(1).id), kRootWait);
    }
};

// Registers the class with the test runner. As the class is declared in a source file, its
// generated moc code has to be included after it.
VELORUNE_TEST_CLASS(CollectionsRootViewTest)

#include "collections_root_view_test.moc"
