// The collections controller: edits published at once and kept over a
// restart, their results and argument checks, the serial order of edits,
// loads and synchronisations, the signed-out scope that sends nothing, and
// the providers derived from its state. Against the stand-in on 127.0.0.1.

#include "collections_fixture.h"
#include "core/config/server_config_keys.h"
#include "core/util/errors.h"
#include "features/collections/data/collections_repository.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Drives the controller as the interface would: an edit returns a task, and once that has finished
// the new state is published and stored, while sending it is left to a synchronisation queued
// behind it. The tests therefore check state right after awaiting an edit, but settle the queue
// before looking at requests or the outbox. Server faults keep edits unsent, a gate in the
// repository holds loads, and a failing store makes edits fail. A restart is played by destroying
// the fixture and building another over the same stores.
constexpr int kControllerWait = 10000;
const QString kAnnPassword = QStringLiteral("ann pass");

// Every queued operation has run: a synchronisation queued last has ended.
void settleQueue(CollectionsFixture& f)
{
    // The queue is serial, so the end of this last entry means that the earlier ones have ended.
    // It is a real synchronisation: for a signed-in user it sends fetches of its own, which the
    // expected request lists include.
    f.sync();
}

} // namespace

class CollectionsControllerTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and started once; the fixtures use it by reference.
    std::unique_ptr<standin::StandinServer> m_server;
    // A user of its own for each test: the server keeps what earlier tests sent.
    QString m_ann;
    // Gives ann1, ann2 and so on. Data rows get a new user each as well, since init runs for every
    // row.
    int m_users = 0;

private Q_SLOTS:
    void initTestCase() { m_server = startLowPortStandin(); }

    void init()
    {
        m_ann = QStringLiteral("ann%1").arg(++m_users);
        QVERIFY(m_server->addUser(m_ann, kAnnPassword));
        m_server->clearFaults();
        m_server->clearRequests();
    }

    // Follows the signed-out scope through each kind of edit, then through a restart, and checks
    // that nothing reaches the server.
    void signedOutEditsStayOnThisDevice()
    {
        auto f = std::make_unique<CollectionsFixture>(*m_server);
        f->waitLoaded();
        const std::shared_ptr<CollectionsController> c = f->controller();
        // The spaces are trimmed before the id is stored, as the state below shows.
        QVERIFY(awaitTask(c->addFavoriteTrack(QStringLiteral(" t1 "))));
        // Published at once.
        QCOMPARE(f->state().favoriteTrackIds, QStringList{"t1"});
        const Playlist mix = awaitTask(c->createPlaylist(QStringLiteral(" Mix ")));
        // The id is made on the device, so the playlist can be used at once without any server.
        QVERIFY(mix.id.startsWith(QStringLiteral("playlist_")));
        QCOMPARE(mix.name, QStringLiteral("Mix"));
        QVERIFY(awaitTask(c->addTrackToPlaylist(mix.id, QStringLiteral("t2"))));
        QVERIFY(awaitTask(c->addTrackToPlaylist(mix.id, QStringLiteral("t3"))));
        // The playlist held t2 and t3; t3 is left, and is what the state and the restart must
        // show.
        QVERIFY(awaitTask(c->removeTrackFromPlaylist(mix.id, QStringLiteral("t2"))));
        const Playlist gone = awaitTask(c->createPlaylist(QStringLiteral("Gone")));
        QVERIFY(awaitTask(c->deletePlaylist(gone.id)));
        QCOMPARE(f->state().playlists.size(), 1);
        QCOMPARE(f->state().playlists.first().trackIds, QStringList{"t3"});
        // Lookups trim their argument as well, so the id with a space before it finds the same
        // playlist.
        QCOMPARE(f->container.read(playlistByIdProvider(QStringLiteral(" ") + mix.id)), std::optional(f->state().playlists.first()));
        QVERIFY(f->container.read(isFavoriteTrackProvider(QStringLiteral("  t1"))));
        QCOMPARE(f->container.read(favoriteTrackIdsProvider), QSet<QString>{"t1"});

        // The signed-out keys hold it; no outbox, nothing sent.
        QCOMPARE(f->preferences->getStringList(CollectionsStorageKeys::legacyFavorites), QStringList{"t1"});
        // Without this wait the empty request list could just mean that a queued synchronisation
        // had not run yet.
        settleQueue(*f);
        QVERIFY(collectionsRequests(*m_server).isEmpty());

        // The application starts again over the same store.
        const std::shared_ptr<InMemorySharedPreferences> preferences = f->preferences;
        // The copied pointer keeps the store alive. The first application is gone before the
        // second starts, so two controllers never work on one store.
        f.reset();
        CollectionsFixture again(*m_server, {.preferences = preferences});
        again.waitLoaded();
        QCOMPARE(again.state().favoriteTrackIds, QStringList{"t1"});
        QCOMPARE(again.state().playlists.first().id, mix.id);
        QCOMPARE(again.state().playlists.first().trackIds, QStringList{"t3"});
    }

    // Edits the server has not seen yet are shown after a restart and go out then.
    void pendingEditsSurviveARestart()
    {
        auto f = std::make_unique<CollectionsFixture>(*m_server);
        f->signIn(m_ann, kAnnPassword);
        f->waitLoaded();
        // Lets the synchronisation of the sign-in end first, so that the fault set next meets only
        // the edits made after it.
        settleQueue(*f);
        // A synchronisation begins with this fetch, so refusing it stops the round before any edit
        // is sent, and the edits stay in the outbox.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"),
                           standin::Fault{.status = 503});
        const Playlist mix = awaitTask(f->controller()->createPlaylist(QStringLiteral("Kept")));
        QVERIFY(awaitTask(f->controller()->addFavoriteTrack(QStringLiteral("k1"))));
        settleQueue(*f);
        // One entry for the playlist and one for the favourite.
        QCOMPARE(f->storedCache(m_ann).outbox.size(), 2);

        // Both stores are carried over. The second application is never told to sign in, so its
        // session has to come from what was stored.
        const CollectionsFixtureOptions stores{f->preferences, f->secureStorage};
        f.reset();
        // Cleared before the second application is built, because its start synchronises by itself
        // and would run into the fault.
        m_server->clearFaults();
        m_server->clearRequests();
        CollectionsFixture again(*m_server, stores);
        again.waitLoaded();
        QCOMPARE(again.state().favoriteTrackIds, QStringList{"k1"});
        QCOMPARE(again.state().playlists.first().id, mix.id);
        // The start's own synchronisation sends them.
        settleQueue(again);
        QVERIFY(collectionsRequests(*m_server).contains(QStringLiteral("POST /api/v1/me/playlists")));
        QVERIFY(collectionsRequests(*m_server).contains(QStringLiteral("PUT /api/v1/me/favorites/k1")));
        QVERIFY(again.storedCache(m_ann).outbox.isEmpty());
        // Even after the server has taken the playlist, the state goes on showing the id made on
        // the device.
        QCOMPARE(again.state().playlists.first().id, mix.id);
    }

    void editsThatChangeNothingAnswerFalse_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("a favourite again") << "addFavorite";
        QTest::newRow("removing no favourite") << "removeFavorite";
        QTest::newRow("adding to no playlist") << "addToMissing";
        QTest::newRow("adding a track already there") << "addAgain";
        QTest::newRow("removing a track not there") << "removeMissing";
        QTest::newRow("deleting no playlist") << "deleteMissing";
    }
    void editsThatChangeNothingAnswerFalse()
    {
        QFETCH(QString, edit);
        CollectionsFixture f(*m_server);
        f.signIn(m_ann, kAnnPassword);
        f.waitLoaded();
        const std::shared_ptr<CollectionsController> c = f.controller();
        // The setup the rows rely on: t1 is a favourite and also in Mix, while t9 and the playlist
        // called none do not exist.
        awaitTask(c->addFavoriteTrack(QStringLiteral("t1")));
        const Playlist mix = awaitTask(c->createPlaylist(QStringLiteral("Mix")));
        awaitTask(c->addTrackToPlaylist(mix.id, QStringLiteral("t1")));
        // The setup's own edits are stored and sent before the requests are cleared and the stored
        // keys noted; otherwise their late work would look like that of the tested edit.
        settleQueue(f);
        m_server->clearRequests();
        const QStringList writesBefore = f.preferences->persistedKeys();

        // Exactly one branch runs, so one edit is started for each row; the last branch is the
        // deletion of a missing playlist.
        QCoro::Task<bool> task = edit == QLatin1String("addFavorite") ? c->addFavoriteTrack(QStringLiteral("t1"))
            : edit == QLatin1String("removeFavorite")                 ? c->removeFavoriteTrack(QStringLiteral("t9"))
            : edit == QLatin1String("addToMissing") ? c->addTrackToPlaylist(QStringLiteral("none"), QStringLiteral("t1"))
            : edit == QLatin1String("addAgain")     ? c->addTrackToPlaylist(mix.id, QStringLiteral("t1"))
            : edit == QLatin1String("removeMissing") ? c->removeTrackFromPlaylist(mix.id, QStringLiteral("t9"))
                                                     : c->deletePlaylist(QStringLiteral("none"));
        QVERIFY(!awaitTask(task));
        // Nothing stored, and no synchronisation queued behind it.
        QCOMPARE(f.preferences->persistedKeys(), writesBefore);
        QVERIFY(collectionsRequests(*m_server).isEmpty());
    }

    // The second column is the parameter the error must name. Calls with two parameters have one
    // row with a blank playlist and one with a blank track.
    void blankArgumentsFailAtOnce_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("argument");
        QTest::newRow("favourite") << "addFavorite" << "trackId";
        QTest::newRow("unfavourite") << "removeFavorite" << "trackId";
        QTest::newRow("playlist name") << "createPlaylist" << "name";
        QTest::newRow("playlist of an addition") << "addTrackToPlaylist" << "playlistId";
        QTest::newRow("track of a removal") << "removeTrackFromPlaylist" << "trackId";
        QTest::newRow("deleted playlist") << "deletePlaylist" << "playlistId";
    }
    // These calls are not awaited on purpose: an error kept inside the returned task would pass
    // unseen here and end at the QFAIL.
    void blankArgumentsFailAtOnce()
    {
        QFETCH(QString, edit);
        QFETCH(QString, argument);
        CollectionsFixture f(*m_server);
        f.waitLoaded();
        const std::shared_ptr<CollectionsController> c = f.controller();
        // Whitespace alone counts as empty. The removal of a favourite gets a null string instead,
        // which has to be refused too.
        const QString blank = QStringLiteral(" \t ");
        try {
            // The call itself throws: nothing was queued.
            if (edit == QLatin1String("addFavorite"))
                c->addFavoriteTrack(blank);
            else if (edit == QLatin1String("removeFavorite"))
                c->removeFavoriteTrack(QString());
            else if (edit == QLatin1String("createPlaylist"))
                c->createPlaylist(blank);
            else if (edit == QLatin1String("addTrackToPlaylist"))
                c->addTrackToPlaylist(blank, QStringLiteral("t1"));
            else if (edit == QLatin1String("removeTrackFromPlaylist"))
                c->removeTrackFromPlaylist(QStringLiteral("p"), blank);
            else
                c->deletePlaylist(blank);
            QFAIL("the call did not throw");
        } catch (const ArgumentError& error) {
            // The name is expected in brackets. For the removal from a playlist the first argument
            // is valid, so the message must say trackId and not playlistId.
            QVERIFY2(error.message().contains(QStringLiteral("(%1)").arg(argument)), qPrintable(error.message()));
            QVERIFY(error.message().contains(QStringLiteral("Must not be empty.")));
        }
        // The fixture is new and never made a valid edit, so any stored key would come from the
        // refused call.
        QVERIFY(f.preferences->persistedKeys().isEmpty());
    }

    // The first load is still running: the edit waits for it and builds on it.
    void anEditDuringTheFirstLoadRunsAfterIt()
    {
        // Puts a favourite in the signed-out store before the application starts, so the first
        // load has something to find and the edit something to build on.
        PreferenceMap seed;
        seed.insert(ServerConfigKeys::baseUrl, m_server->baseUrl());
        seed.insert(CollectionsStorageKeys::legacyFavorites, QStringList{"old"});
        CollectionsFixture f(*m_server, {.preferences = InMemorySharedPreferences::create(seed)});
        // Closed before the controller is first asked for, so that its first load is caught at the
        // gate.
        f.repository->hold();
        const std::shared_ptr<CollectionsController> c = f.controller();
        QTRY_COMPARE_WITH_TIMEOUT(f.repository->waiting, 1, kControllerWait);
        QCoro::Task<bool> adding = c->addFavoriteTrack(QStringLiteral("new"));
        // The edit has been called but must not publish a state of its own ahead of the load. The
        // single load counted next shows that it did not start another one either.
        QVERIFY(!f.hasValue());
        QCOMPARE(f.repository->loads, 1);
        f.repository->release();
        QVERIFY(awaitTask(adding));
        // An edit that ran on an empty state would leave just new and lose old.
        QCOMPARE(f.state().favoriteTrackIds, (QStringList{"old", "new"}));
    }

    // Three quick edits run in call order, then three synchronisations: the
    // first sends all three, the others find nothing to send.
    void quickEditsThenTheirSynchronisations()
    {
        CollectionsFixture f(*m_server);
        f.signIn(m_ann, kAnnPassword);
        f.waitLoaded();
        // Ends the synchronisation of the sign-in, so the request list below starts with the
        // edits.
        settleQueue(f);
        m_server->clearRequests();
        const std::shared_ptr<CollectionsController> c = f.controller();
        // None of the three is awaited before the next is called, so they stand in the queue
        // together and their order there is what gets tested.
        QCoro::Task<bool> first = c->addFavoriteTrack(QStringLiteral("q1"));
        QCoro::Task<bool> second = c->addFavoriteTrack(QStringLiteral("q2"));
        QCoro::Task<bool> third = c->removeFavoriteTrack(QStringLiteral("q1"));
        QVERIFY(awaitTask(first));
        QVERIFY(awaitTask(second));
        QVERIFY(awaitTask(third));
        // Adding q1, adding q2 and removing q1 leaves q2.
        QCOMPARE(f.state().favoriteTrackIds, QStringList{"q2"});
        settleQueue(f);
        const QString collections = QStringLiteral("GET /api/v1/me/collections");
        // The first round sends all three; the synchronisations asked for
        // while it ran make one more round, which finds nothing to send.
        QCOMPARE(collectionsRequests(*m_server),
                 (QStringList{collections, "PUT /api/v1/me/favorites/q1", "PUT /api/v1/me/favorites/q2",
                              "DELETE /api/v1/me/favorites/q1", collections, collections, collections}));
        QVERIFY(f.storedCache(m_ann).outbox.isEmpty());
        QCOMPARE(f.state().favoriteTrackIds, QStringList{"q2"});
        awaitTask(c->removeFavoriteTrack(QStringLiteral("q2")));
        settleQueue(f);
    }

    // The application ends while the queue still holds a load and an edit:
    // they end without touching the controller that is gone.
    void queuedStepsOutliveTheController()
    {
        auto f = std::make_unique<CollectionsFixture>(*m_server);
        f->waitLoaded();
        // The test keeps its own share of the repository, because the gate has to be opened after
        // the fixture is gone.
        const std::shared_ptr<GatedCollectionsRepository> repository = f->repository;
        // Closed before the sign-in, so the load for the new account stops at it and the edit
        // below queues up behind that load.
        repository->hold();
        f->signIn(m_ann, kAnnPassword);
        QTRY_COMPARE_WITH_TIMEOUT(repository->waiting, 1, kControllerWait);
        QCoro::Task<bool> edit = f->controller()->addFavoriteTrack(QStringLiteral("late"));
        // Destroys the application with one step waiting and one not yet begun. The task of the
        // edit belongs to the test and lives on.
        f.reset();
        repository->release();
        // The caller gets an error and not an endless wait, once the released load lets the queue
        // move on.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(edit));
    }

    // A failing store fails the edit and publishes nothing; the next edit runs.
    void aFailingStoreFailsTheEdit()
    {
        CollectionsFixture f(*m_server);
        f.waitLoaded();
        // This key is where favourites are kept while signed out, which is the scope of this test.
        f.preferences->failWritesTo(CollectionsStorageKeys::legacyFavorites);
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("t1"))));
        // The state is published only after it has been stored, so a failed write leaves what the
        // user sees unchanged.
        QVERIFY(f.state().favoriteTrackIds.isEmpty());
        f.preferences->clearFailures();
        // The same edit succeeds now, which shows that a failed entry does not block the queue
        // behind it.
        QVERIFY(awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("t1"))));
        QCOMPARE(f.state().favoriteTrackIds, QStringList{"t1"});
    }

    void comingBackToTheForegroundSynchronises()
    {
        CollectionsFixture f(*m_server);
        f.waitLoaded();
        // Signed out: nothing to do.
        f.controller()->didChangeAppLifecycleState(Qt::ApplicationActive);
        settleQueue(f);
        QVERIFY(collectionsRequests(*m_server).isEmpty());

        f.signIn(m_ann, kAnnPassword);
        // Lets the loads and fetches of the sign-in finish, so that they are not counted below.
        settleQueue(f);
        m_server->clearRequests();
        // Going inactive must add nothing. One synchronisation for becoming active and one from
        // settling the queue, at two fetches each, give the four requests.
        f.controller()->didChangeAppLifecycleState(Qt::ApplicationInactive);
        f.controller()->didChangeAppLifecycleState(Qt::ApplicationActive);
        // The resumed synchronisation and the test's own: two fetches each.
        settleQueue(f);
        QCOMPARE(collectionsRequests(*m_server).size(), 4);
    }

    void theCurrentMappingsBothWays()
    {
        CollectionsFixture f(*m_server);
        f.signIn(m_ann, kAnnPassword);
        f.waitLoaded();
        const Playlist mix = awaitTask(f.controller()->createPlaylist(QStringLiteral("Mapped")));
        // The server's id is known only after the synchronisation has created the playlist there.
        settleQueue(f);
        const CollectionsPlaylistIds ids = f.controller()->playlistIds();
        const QString serverId = ids.serverId(mix.id);
        // The server chose an id of its own, so there is a real pair to translate in both
        // directions.
        QVERIFY(serverId != mix.id);
        QCOMPARE(ids.localId(serverId), mix.id);
        // An id with no mapping is handed back as it came, so callers can translate without
        // checking first.
        QCOMPARE(ids.serverId(QStringLiteral("unmapped")), QStringLiteral("unmapped"));
        // The user keeps seeing the local id.
        QVERIFY(f.container.read(playlistByIdProvider(mix.id)));
        awaitTask(f.controller()->deletePlaylist(mix.id));
        settleQueue(f);
        // The mapping is asked for again and not read from the earlier ids. Once the deletion has
        // been synchronised, the pair must be gone as well.
        QVERIFY(f.controller()->playlistIds().serverIdByLocalId.isEmpty());
    }
};

// The moc include that follows is required for a Q_OBJECT class that lives in a source file.
VELORUNE_TEST_CLASS(CollectionsControllerTest)

#include "collections_controller_test.moc"
