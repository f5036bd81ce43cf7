// The tracks behind the collections' ids, against the stand-in on
// 127.0.0.1: the favourite, playlist and preview lists, their request
// counts (nothing for no ids, once per revision step, nothing for a commit
// that leaves the ids as they were), and the cards' preview rule.

#include "collections_fixture.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/collections/presentation/playlist_library_model.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Runs the track lists against one server shared by the whole class. Each test builds its own
// fixture: it signs in a user no other test has, lets the first load and synchronisation end, and
// forgets the requests made so far, so request counts start from zero. A test then edits
// collections, subscribes to a list provider and polls it until the list has loaded, because
// results arrive asynchronously. The card preview rule and the location test work on plain values
// and send nothing themselves.
constexpr int kListsWait = 10000;

// The ids of a loaded list; fails the test while it has no value.
QStringList idsOfList(const AsyncValue<QList<Track>>& value)
{
    // A list that has no value yet gives the same empty result as a loaded list with no tracks. A
    // test that expects an empty list therefore waits for listLoaded first; one that expects ids
    // can simply poll this until they appear.
    QStringList ids;
    if (value.value()) {
        for (const Track& track : *value.value())
            ids.append(track.id);
    }
    return ids;
}

// Both halves are needed: a reload can still carry the previous value, so a value alone does not
// mean the fetch has ended. Errors are not looked at here, which is why tests check hasError on
// their own.
bool listLoaded(const AsyncValue<QList<Track>>& value)
{
    return value.value() != nullptr && !value.isLoading();
}

// The title repeats the id and the other fields keep their defaults, which is enough where results
// are compared by id.
Track trackWithId(const QString& id)
{
    Track track;
    track.id = id;
    track.title = id;
    return track;
}

} // namespace

class CollectionTrackListsTest : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and lent by reference to each fixture, so it has to outlive
    // them all.
    std::unique_ptr<standin::StandinServer> m_server;
    QString m_user;
    // Goes up before each test and never back, giving lists1, lists2 and so on. QtTest calls init
    // for each data row too, so the four rows of cardPreviewRule use up four users.
    int m_users = 0;
    // Ids the server does know, in its own track order. Tests pick them out of order to tell the
    // collection's order from the server's.
    QStringList m_demoIds;

    // The order matters: the load and the synchronisation that follow a sign-in send requests of
    // their own, and these must be over before the counts are cleared.
    std::unique_ptr<CollectionsFixture> signedInFixture()
    {
        auto f = std::make_unique<CollectionsFixture>(*m_server);
        f->signIn(m_user, QStringLiteral("pw"));
        f->waitLoaded();
        f->sync();
        // Last on purpose, so that a test expecting zero requests is not met by those of the
        // sign-in.
        m_server->clearRequests();
        return f;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = startLowPortStandin();
        for (const standin::DemoTrack& track : m_server->tracks())
            m_demoIds.append(track.id);
        // The tests index up to at(3), so fewer than four tracks would be an out-of-range access
        // later on.
        QVERIFY(m_demoIds.size() >= 4);
    }

    void init()
    {
        // A fresh name keeps favourites and playlists left on the shared server by earlier tests
        // out of this one.
        m_user = QStringLiteral("lists%1").arg(++m_users);
        QVERIFY(m_server->addUser(m_user, QStringLiteral("pw")));
    }

    void noFavouritesMakeNoRequest()
    {
        auto f = signedInFixture();
        // The callback does nothing; the subscription is there to keep the provider watched while
        // the test polls it with read.
        ProviderSubscription watching = f->container.listen(favoriteTracksProvider,
                                                            [](const AsyncValue<QList<Track>>*,
                                                               const AsyncValue<QList<Track>>&) {});
        // Waiting for the load to end gives the zero below its meaning: before that, no request
        // might just mean that none had been sent yet.
        QTRY_VERIFY_WITH_TIMEOUT(listLoaded(f->container.read(favoriteTracksProvider)), kListsWait);
        QVERIFY(idsOfList(f->container.read(favoriteTracksProvider)).isEmpty());
        QCOMPARE(m_server->tracksByIdsRequestCount(), 0);
    }

    // Favourites in their order; one the server does not know is left out
    // of the list but stays a favourite.
    void favouritesInOrderWithoutUnknownTracks()
    {
        // Each edit is awaited before the next, which fixes the order as demo 2, gone-track, demo
        // 0. Demo 2 stands before demo 0, so a list in the server's own order would fail the
        // comparison.
        auto f = signedInFixture();
        const auto c = f->controller();
        awaitTask(c->addFavoriteTrack(m_demoIds.at(2)));
        awaitTask(c->addFavoriteTrack(QStringLiteral("gone-track")));
        awaitTask(c->addFavoriteTrack(m_demoIds.at(0)));
        ProviderSubscription watching = f->container.listen(favoriteTracksProvider,
                                                            [](const AsyncValue<QList<Track>>*,
                                                               const AsyncValue<QList<Track>>&) {});
        QTRY_COMPARE_WITH_TIMEOUT(idsOfList(f->container.read(favoriteTracksProvider)),
                                  (QStringList{m_demoIds.at(2), m_demoIds.at(0)}), kListsWait);
        // All three ids are still favourites, although the list above shows two tracks.
        QCOMPARE(f->state().favoriteTrackIds.size(), 3);
    }

    // The server cannot give a playlist's tracks: the list holds those the
    // downloads keep (in playlist order) and does not fail; the server's
    // own list carries the failure for the notice. Back online, the server's.
    void aPlaylistTakesItsStoredTracksWhenTheServerFails()
    {
        const auto f = signedInFixture();
        // Three kinds of member: at(0) will be downloaded, at(1) is known to the server but not
        // stored, and the last is known to neither.
        const QStringList ids{m_demoIds.at(2), m_demoIds.at(0), QStringLiteral("gone")};
        QVERIFY(m_server->seedPlaylist(m_user, QStringLiteral("kept"), QStringLiteral("Kept"), ids));
        f->sync();
        // The whole track is fetched while the server still answers, because the download takes a
        // Track and not an id.
        const QList<Track> stored = awaitTask(f->container.read(tracksApiProvider)->fetchAllTracksByIds({ids.at(0)}));
        QCOMPARE(stored.size(), 1);
        // The downloads must have finished their own loading before the notifier is used, and the
        // value() calls below rely on it too.
        awaitTask(f->container.read(offlineDownloadsProvider.future()));
        awaitTask(f->container.read(offlineDownloadsProvider.notifier())->downloadTrack(stored.first()));
        // The task may not exist in the first polls, so it is checked for null before its status
        // is read.
        QTRY_VERIFY_WITH_TIMEOUT(f->container.read(offlineDownloadsProvider).value()->taskFor(ids.at(0))
                                     && f->container.read(offlineDownloadsProvider).value()->taskFor(ids.at(0))->status()
                                            == OfflineDownloadStatus::completed,
                                 kListsWait);

        // Set only once the download has completed, so that the failure meets the list fetches and
        // not the preparation.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"), standin::Fault{.status = 503});
        ProviderSubscription rows = f->container.listen(playlistTracksProvider(QStringLiteral("kept")),
                                                        [](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>&) {});
        ProviderSubscription previews = f->container.listen(
            playlistPreviewTracksProvider, [](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>&) {});
        QTRY_VERIFY_WITH_TIMEOUT(listLoaded(f->container.read(playlistTracksProvider(QStringLiteral("kept")))), kListsWait);
        const AsyncValue<QList<Track>> offline = f->container.read(playlistTracksProvider(QStringLiteral("kept")));
        QVERIFY(!offline.hasError());
        // Of the three members only at(0) is stored. The second is missing here although the
        // server knows it, and comes back once the server answers again.
        QCOMPARE(idsOfList(offline), QStringList{ids.at(0)});
        // The title shows that the stored track came with its details and not merely its id.
        QCOMPARE(offline.value()->first().title, stored.first().title);
        QVERIFY(f->container.read(playlistServerTracksProvider(QStringLiteral("kept"))).hasError());
        QTRY_VERIFY_WITH_TIMEOUT(listLoaded(f->container.read(playlistPreviewTracksProvider)), kListsWait);
        // The preview list falls back on stored tracks in the same way, while its server list,
        // checked next, keeps the error.
        QVERIFY(idsOfList(f->container.read(playlistPreviewTracksProvider)).contains(ids.at(0)));
        QVERIFY(f->container.read(playlistPreviewServerTracksProvider).hasError());

        m_server->clearFaults();
        // The failed result is dropped so that the server is asked again. The playlist's list is
        // not invalidated itself: it has to follow its server list, and then shows at(0) and at(1)
        // without the unknown id.
        f->container.invalidate(playlistServerTracksProvider(QStringLiteral("kept")));
        QTRY_COMPARE_WITH_TIMEOUT(idsOfList(f->container.read(playlistTracksProvider(QStringLiteral("kept")))),
                                  (QStringList{ids.at(0), ids.at(1)}), kListsWait);
        QVERIFY(!f->container.read(playlistServerTracksProvider(QStringLiteral("kept"))).hasError());
        rows.close();
        previews.close();
    }

    void unknownPlaylistGivesAnEmptyList()
    {
        auto f = signedInFixture();
        const auto members = playlistTracksProvider(QStringLiteral("no-such-playlist"));
        ProviderSubscription watching = f->container.listen(
            members, [](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>&) {});
        // A playlist that does not exist must end in a loaded, empty list and not stay loading or
        // fail. With no ids to ask for, no request goes out either.
        QTRY_VERIFY_WITH_TIMEOUT(listLoaded(f->container.read(members)), kListsWait);
        QVERIFY(!f->container.read(members).hasError());
        QVERIFY(idsOfList(f->container.read(members)).isEmpty());
        QCOMPARE(m_server->tracksByIdsRequestCount(), 0);
    }

    // A revision step fetches every watched list once; an edit that leaves
    // a list's ids as they were fetches that list not at all.
    void revisionStepRefetchesEachListOnce()
    {
        // The setup gives one favourite, demo 0, and two playlists that both hold demo 1. Three
        // lists are then watched, each with its own load counter.
        auto f = signedInFixture();
        const auto c = f->controller();
        awaitTask(c->addFavoriteTrack(m_demoIds.at(0)));
        const Playlist a = awaitTask(c->createPlaylist(QStringLiteral("A")));
        const Playlist b = awaitTask(c->createPlaylist(QStringLiteral("B")));
        awaitTask(c->addTrackToPlaylist(a.id, m_demoIds.at(1)));
        awaitTask(c->addTrackToPlaylist(b.id, m_demoIds.at(1)));
        f->sync();
        // Read from the state after the synchronisation. Either playlist would do as the first
        // one, since both hold the same single track.
        const QString shownA = f->state().playlists.at(0).id;

        int favouriteLoads = 0;
        int previewLoads = 0;
        int playlistLoads = 0;
        // Makes a listener that counts finished loads. Notifications that are still loading are
        // skipped, even when they carry the old value, so one refetch adds one. The counters are
        // declared before the subscriptions and so outlive the pointers captured here.
        const auto countLoads = [](int* loads) {
            return [loads](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>& next) {
                if (next.value() && !next.isLoading())
                    ++*loads;
            };
        };
        ProviderSubscription favourites =
            f->container.listen(favoriteTracksProvider, countLoads(&favouriteLoads), ListenOptions{true, {}});
        ProviderSubscription previews =
            f->container.listen(playlistPreviewTracksProvider, countLoads(&previewLoads), ListenOptions{true, {}});
        ProviderSubscription members = f->container.listen(playlistTracksProvider(shownA),
                                                           countLoads(&playlistLoads), ListenOptions{true, {}});
        // The starting point: each list has loaded once. The later steps are measured against
        // these ones.
        QTRY_VERIFY_WITH_TIMEOUT(favouriteLoads == 1 && previewLoads == 1 && playlistLoads == 1, kListsWait);
        // Two playlists whose first track is the same: one preview track.
        QCOMPARE(idsOfList(f->container.read(playlistPreviewTracksProvider)), QStringList{m_demoIds.at(1)});
        QCOMPARE(idsOfList(f->container.read(playlistTracksProvider(shownA))), QStringList{m_demoIds.at(1)});

        m_server->clearRequests();
        // The number itself has no meaning for the test; that it changes is what makes the lists
        // fetch again.
        f->container.read(collectionTracksRevisionProvider.notifier())->update([](int n) { return n + 1; });
        QTRY_VERIFY_WITH_TIMEOUT(favouriteLoads == 2 && previewLoads == 2 && playlistLoads == 2, kListsWait);
        // Three watched lists with one request each: favourites, previews and the shown playlist.
        QCOMPARE(m_server->tracksByIdsRequestCount(), 3);

        // Another favourite changes only the favourites' ids.
        m_server->clearRequests();
        awaitTask(c->addFavoriteTrack(m_demoIds.at(3)));
        f->sync();
        // The favourites go from two loads to three. The other two counters must still stand at
        // two after the edit and its synchronisation, and the single request belongs to the
        // favourites.
        QTRY_COMPARE_WITH_TIMEOUT(favouriteLoads, 3, kListsWait);
        QCOMPARE(m_server->tracksByIdsRequestCount(), 1);
        QCOMPARE(previewLoads, 2);
        QCOMPARE(playlistLoads, 2);
    }

    // The previews stand for the tracks fetched for all cards together. In the first row t9
    // belongs to some other playlist and must not show. In the second the previews come as t6, t5
    // but the result is t5, t6, so the playlist's order wins.
    void cardPreviewRule_data()
    {
        QTest::addColumn<QStringList>("playlistIds");
        QTest::addColumn<QStringList>("previewIds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first track found") << QStringList{"t1", "t2"} << QStringList{"t1", "t9"} << QStringList{"t1"};
        QTest::newRow("first gone, a later one is another's first")
            << QStringList{"gone", "t5", "t6"} << QStringList{"t6", "t5"} << QStringList{"t5", "t6"};
        QTest::newRow("nothing found") << QStringList{"gone"} << QStringList{"t1"} << QStringList{};
        QTest::newRow("empty playlist") << QStringList{} << QStringList{"t1"} << QStringList{};
    }

    void cardPreviewRule()
    {
        QFETCH(QStringList, playlistIds);
        QFETCH(QStringList, previewIds);
        QFETCH(QStringList, expected);
        Playlist playlist;
        playlist.id = QStringLiteral("p");
        playlist.name = QStringLiteral("P");
        playlist.trackIds = playlistIds;
        // Built in the order of the row, so the rule gets the previews in an order that may differ
        // from the playlist's.
        QList<Track> previews;
        for (const QString& id : previewIds)
            previews.append(trackWithId(id));
        QStringList shown;
        for (const Track& track : playlistPreviewTracks(playlist, previews))
            shown.append(track.id);
        QCOMPARE(shown, expected);
    }

    void locationEncodesTheIdAsOneComponent()
    {
        // Left as they are, the slash would start another path segment, the question mark a query
        // and the hash a fragment. An id made of unreserved characters passes through unchanged.
        QCOMPARE(playlistLocation(QStringLiteral("a/b?c#d e")), QStringLiteral("/collections/a%2Fb%3Fc%23d%20e"));
        QCOMPARE(playlistLocation(QStringLiteral("pl-1")), QStringLiteral("/collections/pl-1"));
    }
};

// The moc include after it is needed because a class with Q_OBJECT is defined in a source file and
// not in a header.
VELORUNE_TEST_CLASS(CollectionTrackListsTest)
#include "collection_track_lists_test.moc"
