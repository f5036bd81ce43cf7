// The playlist page as QML shows it, offscreen, over this device's
// collections and a track client that knows a small library: the header
// counts every id while the rows are the tracks still known, a row plays
// the whole playlist from its track, a row's button removes its track, the
// delete action asks first, and an empty or unknown playlist.

#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "features/collections/application/collections_controller.h"
#include "features/collections/presentation/playlist_detail_page_model.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "library_test_tracks.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QQuickItem>

using namespace velorune;
using testing::AppHarness;
using testing::libraryTrack;

namespace {

// Milliseconds, so at most 10 seconds for each wait.
constexpr int kDetailWait = 10000;

// Answers track requests by ids from a fixed library, in the ids' order.
class KnownTracksApi final : public TracksApi {
public:
    // The base class needs a client to be constructed. The lookup by ids is answered from m_tracks
    // and does not use it.
    explicit KnownTracksApi(QList<Track> tracks)
        : TracksApi(std::make_shared<HttpClient>())
        , m_tracks(std::move(tracks))
    {
    }

    // Ids without a track are left out and give no error: "1", "gone", "3" gives tracks 1 and 3.
    // An id passed twice gives its track twice.
    QCoro::Task<QList<Track>> fetchAllTracksByIds(QStringList ids) override
    {
        // This is a coroutine, so the error reaches whoever awaits the task and is not thrown at
        // the call itself.
        if (unreachable)
            throw ApiError(QStringLiteral("Network request failed"));
        QList<Track> found;
        for (const QString& id : ids) {
            for (const Track& track : m_tracks) {
                if (track.id == id)
                    found.append(track);
            }
        }
        co_return found;
    }

    // As out of the server's reach: every request fails.
    bool unreachable = false;

private:
    // Fixed at construction; detailHarness fills it with tracks 1, 3 and 4.
    QList<Track> m_tracks;
};

// Gives an empty text while the item is missing, so a comparison fails with both values shown
// instead of reading through null.
QString detailText(AppHarness& harness, const QString& name)
{
    QQuickItem* item = harness.find(name);
    return item ? item->property("text").toString() : QString();
}

} // namespace

// Each test builds its own harness through detailHarness, then fills a playlist, then opens the
// page. The playlist has to exist first, as its id is part of the route.
class PlaylistDetailPageTest : public QObject {
    Q_OBJECT

private:
    // Replaced whenever detailHarness runs, as is the track client below, so both belong to the
    // harness made last.
    std::shared_ptr<testing::SilentAudioBackend> m_backend;

    // Kept by its concrete type so that a test can switch unreachable on.
    std::shared_ptr<KnownTracksApi> m_tracksApi;

    // Replaces the router, the player and the track client. The collections are not overridden, so
    // playlists go through the app's own controller.
    std::unique_ptr<AppHarness> detailHarness()
    {
        m_backend = std::make_shared<testing::SilentAudioBackend>();
        testing::AppHarnessOptions options;
        options.overrides.push_back(routerProvider.overrideWithValue(testing::signedInRouter()));
        options.overrides.push_back(testing::silentPlayer(m_backend));
        // The one track with a duration and a genre, which gives the rows test a detail line to
        // compare. Its title and its album are both "Night".
        Track night = libraryTrack("4", "Night", "Kite", "Night");
        night.durationSeconds = 185;
        night.genres = {QStringLiteral("Jazz")};
        m_tracksApi = std::make_shared<KnownTracksApi>(
            QList<Track>{libraryTrack("1", "Morning", "Wren", "Blue"), libraryTrack("3", "Dusk", "Wren", "Blue"), night});
        // Converted to a pointer to the base class, the type the provider holds.
        options.overrides.push_back(tracksApiProvider.overrideWithValue(std::shared_ptr<TracksApi>(m_tracksApi)));
        return std::make_unique<AppHarness>(std::move(options));
    }

    // Ids are added one at a time, each awaited, so the playlist keeps their order. They need not
    // belong to a known track. The returned value is the playlist as created, before the ids were
    // added, and callers use its id.
    static Playlist makePlaylist(AppHarness& harness, const QString& name, const QStringList& ids)
    {
        const auto controller = harness.container.read(collectionsControllerProvider.notifier());
        const Playlist created = awaitTask(controller->createPlaylist(name));
        for (const QString& id : ids)
            awaitTask(controller->addTrackToPlaylist(created.id, id));
        return created;
    }

    // Gives null when the page fails to load, with the reason in the harness's error.
    static QQuickItem* openDetail(AppHarness& harness, const QString& routeId)
    {
        // The router is put on a location of its own first, so that a later move to the player
        // shows as a change.
        harness.router()->go(QStringLiteral("/collections"));
        // The shape in which the page receives its route: the id sits under pathParameters, as if
        // taken from the address.
        const QVariantMap route{{"pathParameters", QVariantMap{{"playlistId", routeId}}}};
        return harness.loadPage(QStringLiteral("PlaylistDetailPage"), {{"route", route}});
    }

private Q_SLOTS:
    // The tests compare English texts, so the language is set before each one.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void headerCountsIdsAndARowPlaysThePlaylist()
    {
        auto harness = detailHarness();
        // The id "gone" is in the playlist but not in the track client, which makes the count of
        // ids and the number of rows differ: 4 against 3.
        const Playlist mix = makePlaylist(*harness, QStringLiteral("Mix"), {"1", "gone", "3", "4"});
        // Blanks around the route's id find the playlist.
        QVERIFY2(openDetail(*harness, QStringLiteral(" ") + mix.id + QStringLiteral(" ")), qPrintable(harness->error));
        // Waits for the last row, after which the other rows and the absence of "gone" can be
        // checked without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_4")), kDetailWait);
        QCOMPARE(detailText(*harness, QStringLiteral("playlist-detail-count")), QStringLiteral("4 tracks"));
        QCOMPARE(detailText(*harness, QStringLiteral("page-title")), QStringLiteral("Mix"));
        QVERIFY(harness->find(QStringLiteral("track_row_1")));
        QVERIFY(!harness->find(QStringLiteral("track_row_gone")));
        // Each row's remove button names the track it removes.
        QCOMPARE(AppHarness::accessibleName(harness->find(QStringLiteral("playlist-remove-3"))),
                 QStringLiteral("Remove from playlist: Dusk \u00B7 Wren \u00B7 Blue"));

        // The third row: the queue is every id of the playlist.
        harness->click(harness->find(QStringLiteral("track_row_4")));
        QTRY_COMPARE_WITH_TIMEOUT(harness->location(), QStringLiteral("/player"), kDetailWait);
        const PlaybackState state = harness->container.read(playerControllerProvider);
        // The queue keeps "gone", although it has no row. The row tapped is the third, yet its
        // track is fourth in the queue, so playback has to start from the track's id and not from
        // the row's position.
        QCOMPARE(state.queueTrackIds, (QStringList{"1", "gone", "3", "4"}));
        QVERIFY(state.currentTrack);
        QCOMPARE(state.currentTrack->id, QStringLiteral("4"));
    }

    // A row shows its track (title, artist and album, duration and genres)
    // and a screen reader reads its title.
    void rowsShowTheirTracks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artistLine");
        QTest::addColumn<QString>("detailLine");
        // 185 seconds is 3 minutes and 5 seconds, shown as "3:05" with the seconds padded to two
        // digits.
        QTest::newRow("full") << "4" << "Night" << "Kite \u00B7 Night" << "3:05 \u00B7 Jazz";
        // Track 1 has neither duration nor genres, so its detail line is empty, with no separator
        // left over.
        QTest::newRow("no duration") << "1" << "Morning" << "Wren \u00B7 Blue" << "";
    }

    void rowsShowTheirTracks()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, artistLine);
        QFETCH(QString, detailLine);
        auto harness = detailHarness();
        const Playlist mix = makePlaylist(*harness, QStringLiteral("Mix"), {"1", "4"});
        QVERIFY2(openDetail(*harness, mix.id), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_") + id), kDetailWait);
        QQuickItem* row = harness->find(QStringLiteral("track_row_") + id);
        QCOMPARE(AppHarness::accessibleName(row), title);
        // Looks inside the one row, since each row has labels of the same names.
        const auto shown = [row](const char* name) {
            QQuickItem* item = AppHarness::findIn(row, QString::fromLatin1(name), true);
            return item ? item->property("text").toString() : QString();
        };
        QCOMPARE(shown("track-card-title"), title);
        QCOMPARE(shown("track-card-artist"), artistLine);
        QCOMPARE(shown("track-card-detail"), detailLine);
    }

    // Covers both removals in one run: first a track from the playlist, then the playlist itself.
    void removeAndDeleteAfterConfirmation()
    {
        auto harness = detailHarness();
        const Playlist mix = makePlaylist(*harness, QStringLiteral("Mix"), {"1", "3"});
        QQuickItem* page = openDetail(*harness, mix.id);
        QVERIFY2(page, qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("playlist-remove-3")), kDetailWait);
        harness->click(harness->find(QStringLiteral("playlist-remove-3")));
        // The provider is read again at each poll, as the removal finishes some time after the
        // click. The stored playlist is checked first, then the row on the page.
        QTRY_COMPARE_WITH_TIMEOUT(harness->container.read(playlistsProvider).first().trackIds, QStringList{"1"},
                                  kDetailWait);
        QTRY_VERIFY_WITH_TIMEOUT(!harness->find(QStringLiteral("track_row_3")), kDetailWait);

        // Cancelling keeps the playlist; confirming deletes it.
        harness->click(harness->find(QStringLiteral("playlist-delete")));
        // The dialog opens after the click, so its buttons are waited for before its message is
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("confirm-dialog-cancel")), kDetailWait);
        QCOMPARE(detailText(*harness, QStringLiteral("confirm-dialog-message")),
                 QStringLiteral("Delete this playlist? Your songs will not be deleted."));
        harness->click(harness->find(QStringLiteral("confirm-dialog-cancel")));
        // Waits for the dialog to be gone before counting, and before the delete button beneath it
        // is clicked again.
        QTRY_VERIFY_WITH_TIMEOUT(!harness->find(QStringLiteral("confirm-dialog-cancel")), kDetailWait);
        QCOMPARE(harness->container.read(playlistsProvider).size(), 1);

        harness->click(harness->find(QStringLiteral("playlist-delete")));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("confirm-dialog-confirm")), kDetailWait);
        harness->click(harness->find(QStringLiteral("confirm-dialog-confirm")));
        // This harness made a single playlist, so deleting it leaves the list empty.
        QTRY_VERIFY_WITH_TIMEOUT(harness->container.read(playlistsProvider).isEmpty(), kDetailWait);
    }

    void emptyPlaylist()
    {
        auto harness = detailHarness();
        const Playlist empty = makePlaylist(*harness, QStringLiteral("Empty"), {});
        QVERIFY2(openDetail(*harness, empty.id), qPrintable(harness->error));
        // The item may exist while hidden, so it must be both found and visible.
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("playlist-detail-empty")) &&
                                     harness->find(QStringLiteral("playlist-detail-empty"))->isVisible(),
                                 kDetailWait);
        QCOMPARE(detailText(*harness, QStringLiteral("playlist-detail-count")), QStringLiteral("0 tracks"));
        QQuickItem* play = harness->find(QStringLiteral("playlist-detail-play"));
        QVERIFY(play);
        // With no ids there is nothing to queue, so the play button is present but disabled.
        QVERIFY(!play->isEnabled());
        QQuickItem* placeholder = harness->find(QStringLiteral("playlist-detail-placeholder"));
        QVERIFY(placeholder);
        QVERIFY(placeholder->isVisible());
    }

    // Out of the server's reach with none of its tracks stored: the page
    // says so and offers no play above "no playable tracks"; a server that
    // answers without the tracks still lets the play be tried.
    void nothingPlayableOffersNoPlay_data()
    {
        // The two cases show the same empty list. They differ in whether the lookup fails or
        // succeeds with no tracks.
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("server unreachable") << true;
        QTest::newRow("tracks gone from the server") << false;
    }
    void nothingPlayableOffersNoPlay()
    {
        QFETCH(bool, unreachable);
        auto harness = detailHarness();
        // Set before the page opens, because the page asks for its tracks as it loads.
        m_tracksApi->unreachable = unreachable;
        const Playlist away = makePlaylist(*harness, QStringLiteral("Away"), {"gone", "lost"});
        QVERIFY2(openDetail(*harness, away.id), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("playlist-detail-empty"))
                                     && harness->find(QStringLiteral("playlist-detail-empty"))->isVisible(),
                                 kDetailWait);
        QQuickItem* notice = harness->find(QStringLiteral("playlist-detail-server-notice"));
        // A notice that does not exist counts as hidden, which is what the reachable case expects.
        QTRY_COMPARE_WITH_TIMEOUT(notice && notice->isVisible(), unreachable, kDetailWait);
        // Neither id has a known track, yet both are counted.
        QCOMPARE(detailText(*harness, QStringLiteral("playlist-detail-count")), QStringLiteral("2 tracks"));
        QQuickItem* play = harness->find(QStringLiteral("playlist-detail-play"));
        QVERIFY(play);
        // Enabled in the reachable case even though no row is shown.
        QCOMPARE(play->isEnabled(), !unreachable);
    }

    // The page still loads for an id that matches no playlist. It shows the missing state, and its
    // title falls back to the general "Playlists".
    void unknownPlaylist()
    {
        auto harness = detailHarness();
        QVERIFY2(openDetail(*harness, QStringLiteral("no-such-playlist")), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("playlist-detail-missing")) &&
                                     harness->find(QStringLiteral("playlist-detail-missing"))->isVisible(),
                                 kDetailWait);
        QCOMPARE(detailText(*harness, QStringLiteral("page-title")), QStringLiteral("Playlists"));
    }
};

VELORUNE_TEST_CLASS(PlaylistDetailPageTest)
#include "playlist_detail_page_test.moc"
