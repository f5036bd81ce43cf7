// Synchronisation of a signed-in user's collections with the stand-in on
// 127.0.0.1: pending edits sent oldest first under the server's ids while the
// user keeps the local ones, answers that drop an edit, answers that stop the
// synchronisation with the outbox kept, and the one-time import.

#include "collections_fixture.h"
#include "core/config/server_config_keys.h"
#include "core/diagnostics/diag_log.h"
#include "features/collections/domain/collections_replay.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

const QString kSyncPassword = QStringLiteral("sync pass");
const QString kFetch = QStringLiteral("GET /api/v1/me/collections");

QStringList serverPlaylistIds(const QJsonObject& collections)
{
    QStringList ids;
    for (const QJsonValue& playlist : collections.value(QStringLiteral("playlists")).toArray())
        ids.append(playlist.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

QStringList serverFavorites(const QJsonObject& collections)
{
    QStringList ids;
    for (const QJsonValue& id : collections.value(QStringLiteral("favorite_track_ids")).toArray())
        ids.append(id.toString());
    return ids;
}

// Whole strings are compared, so an import, whose path begins like a fetch's, is not counted.
qsizetype fetchCount(const QStringList& requests)
{
    return requests.count(kFetch);
}

} // namespace

// One server runs for the whole class while each test signs in a new user. The usual path is
// signInFresh(), goOffline(), some edits, goOnline(), then a sync() whose requests are compared in
// order. A round fetches the collections, sends the outbox oldest first and fetches again, so one
// pending favourite gives GET, PUT, GET and an idle round gives two GETs. The expected request
// lists and counts below follow from this.
class CollectionsSyncTest : public QObject {
    Q_OBJECT

private:
    // The fixture is built from this server and stands after it: members are destroyed in reverse
    // order, so the fixture goes first.
    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<CollectionsFixture> m_fixture;
    QString m_user;
    // Not reset between tests, so each sign-in gets a name of its own (user1, user2, ...) and
    // meets no data that an earlier test or row left on the shared server.
    int m_users = 0;

    CollectionsFixture& f() { return *m_fixture; }
    std::shared_ptr<CollectionsController> controller() { return m_fixture->controller(); }

    // A new user with empty collections, signed in, first synchronisation done.
    void signInFresh(PreferenceMap seed = {})
    {
        m_user = QStringLiteral("user%1").arg(++m_users);
        QVERIFY(m_server->addUser(m_user, kSyncPassword));
        // The address has to be among the preferences before the fixture is made from them. seed
        // is this function's own copy, so the caller's map stays as it was.
        seed.insert(ServerConfigKeys::baseUrl, m_server->baseUrl());
        m_fixture = std::make_unique<CollectionsFixture>(
            *m_server, CollectionsFixtureOptions{.preferences = InMemorySharedPreferences::create(seed)});
        m_fixture->waitLoaded();
        m_fixture->signIn(m_user, kSyncPassword);
        // Signing in starts a synchronisation too. Awaiting this one leaves both behind before the
        // test makes its first edit.
        m_fixture->sync();
    }

    // The server stops answering the collections: synchronisations end at their first fetch.
    void goOffline()
    {
        // Only the fetch is refused. As a round sends its edits after that fetch, they stay in the
        // outbox, while the other routes go on answering. A pending import would still go out,
        // since it comes before the fetch.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"),
                           standin::Fault{.status = 503});
    }

    // Once the synchronisations queued by offline edits have ended.
    void goOnline()
    {
        // The order matters. Rounds asked for by the offline edits must end while the fetch is
        // still refused; with the faults cleared first, the edits would go out here and the
        // requests the tests compare would be cleared away with them. All faults go, so a test
        // sets its own after this call.
        m_fixture->sync();
        m_server->clearFaults();
        m_server->clearRequests();
    }

    CollectionsCache stored() { return m_fixture->storedCache(m_user); }

    // Gives an empty string while no mapping is stored, as before a creation was answered and
    // again after the playlist's deletion.
    QString serverIdOf(const QString& localId) { return stored().playlistIdMappings.value(localId); }

    // The server's playlists of that name, as id and tracks.
    QHash<QString, QStringList> serverPlaylistsNamed(const QString& name)
    {
        // Keyed by server id, so two playlists of one name are two entries and cannot hide each
        // other.
        QHash<QString, QStringList> found;
        for (const QJsonValue& value : serverCollections(*m_server, m_user).value(QStringLiteral("playlists")).toArray()) {
            const QJsonObject playlist = value.toObject();
            if (playlist.value(QStringLiteral("name")).toString() != name)
                continue;
            QStringList tracks;
            for (const QJsonValue& track : playlist.value(QStringLiteral("track_ids")).toArray())
                tracks.append(track.toString());
            found.insert(playlist.value(QStringLiteral("id")).toString(), tracks);
        }
        return found;
    }

    // The answers come through again after a creation's was lost: the rounds
    // that follow send every edit and make no playlist again.
    void syncAfterTheLostAnswer()
    {
        m_server->clearFaults();
        m_server->clearRequests();
        f().sync();
        f().sync();
        QVERIFY(stored().outbox.isEmpty());
        // This matches the path itself and not those below it, so track additions sent in the same
        // rounds do not count as creations.
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/me/playlists")).isEmpty());
    }

private Q_SLOTS:
    void initTestCase() { m_server = startLowPortStandin(); }

    void init()
    {
        // Runs before each test and each data row: what the one before set on the shared server,
        // its clock included, must not reach the next.
        m_server->clearFaults();
        m_server->clearRequests();
        m_server->setCollectionsClockAhead(std::chrono::seconds(0));
    }

    void cleanup() { m_fixture.reset(); }

    void aPlaylistMadeOfflineGoesOutUnderTheServersId()
    {
        signInFresh();
        goOffline();
        const Playlist mix = awaitTask(controller()->createPlaylist(QStringLiteral("Mix")));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mix.id, QStringLiteral("a"))));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mix.id, QStringLiteral("b"))));
        f().sync();
        // The creation and the two additions wait as three items of their own; the additions were
        // made under the playlist's local id.
        QCOMPARE(stored().outbox.size(), 3);

        goOnline();
        f().sync();
        const QString serverId = serverIdOf(mix.id);
        QVERIFY(!serverId.isEmpty() && serverId != mix.id);
        // The server's id was not known when the additions were made. The id from the answer to
        // the POST goes into the requests after it, within the same round.
        const QString tracks = QStringLiteral("PUT /api/v1/me/playlists/%1/tracks/").arg(serverId);
        QCOMPARE(collectionsRequests(*m_server),
                 (QStringList{kFetch, "POST /api/v1/me/playlists", tracks + "a", tracks + "b", kFetch}));
        // The creation carries the local id in its body, by which a later round can find the
        // playlist again on a server that keeps such ids.
        QCOMPARE(QJsonDocument::fromJson(m_server->requestsTo(QStringLiteral("/api/v1/me/playlists")).first().body)
                     .object()
                     .value(QStringLiteral("id"))
                     .toString(),
                 mix.id);
        // The user keeps seeing the local id, now with the server's data.
        QCOMPARE(f().state().playlists.size(), 1);
        QCOMPARE(f().state().playlists.first().id, mix.id);
        QCOMPARE(f().state().playlists.first().trackIds, (QStringList{"a", "b"}));
        QVERIFY(f().state().playlists.first().createdAt);
        QVERIFY(f().container.read(playlistByIdProvider(mix.id)));
        QVERIFY(stored().outbox.isEmpty());
        QCOMPARE(serverPlaylistIds(serverCollections(*m_server, m_user)), QStringList{serverId});
    }

    void aPlaylistMadeAndDeletedBeforeAnySynchronisation()
    {
        signInFresh();
        goOffline();
        const Playlist gone = awaitTask(controller()->createPlaylist(QStringLiteral("Gone")));
        QVERIFY(awaitTask(controller()->deletePlaylist(gone.id)));
        QVERIFY(f().state().playlists.isEmpty());
        goOnline();
        f().sync();
        const QStringList requests = collectionsRequests(*m_server);
        // The pair is not cancelled out on the device: fetch, POST, DELETE and fetch make four.
        // The DELETE needs the id that the POST was answered with, here one beginning with "pl-".
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests.at(1), QStringLiteral("POST /api/v1/me/playlists"));
        QVERIFY(requests.at(2).startsWith(QStringLiteral("DELETE /api/v1/me/playlists/pl-")));
        QVERIFY(stored().playlistIdMappings.isEmpty());
        QVERIFY(serverPlaylistIds(serverCollections(*m_server, m_user)).isEmpty());
        QVERIFY(f().state().playlists.isEmpty());
    }

    void deletingWhatAnotherDeviceDeletedCountsAsDone()
    {
        signInFresh();
        const Playlist mix = awaitTask(controller()->createPlaylist(QStringLiteral("Mix")));
        f().sync();
        const QString serverId = serverIdOf(mix.id);
        QCOMPARE(changeOnServer(*m_server, m_user, "DELETE", QStringLiteral("/api/v1/me/playlists/") + serverId), 200);
        m_server->clearRequests();
        QVERIFY(awaitTask(controller()->deletePlaylist(mix.id)));
        f().sync();
        // The first three show the round with the deletion. The edit asks for a round of its own
        // besides sync(), so more fetches may follow.
        QCOMPARE(collectionsRequests(*m_server).mid(0, 3),
                 (QStringList{kFetch, "DELETE /api/v1/me/playlists/" + serverId, kFetch}));
        QVERIFY(stored().playlistIdMappings.isEmpty());
        QVERIFY(stored().outbox.isEmpty());
    }

    void anAdditionToAPlaylistTheServerLostIsDropped()
    {
        signInFresh();
        const Playlist mix = awaitTask(controller()->createPlaylist(QStringLiteral("Mix")));
        f().sync();
        const QString serverId = serverIdOf(mix.id);
        QCOMPARE(changeOnServer(*m_server, m_user, "DELETE", QStringLiteral("/api/v1/me/playlists/") + serverId), 200);
        goOffline();
        // The device has not fetched since the deletion, so it still shows the playlist and takes
        // the track. It goes offline first, as otherwise a fetch could remove the playlist before
        // this edit.
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mix.id, QStringLiteral("t"))));
        QVERIFY(awaitTask(controller()->addFavoriteTrack(QStringLiteral("f"))));
        goOnline();
        f().sync();
        // Dropped, the view fetched again, and the next edit still sent.
        QCOMPARE(collectionsRequests(*m_server).mid(0, 5),
                 (QStringList{kFetch, QStringLiteral("PUT /api/v1/me/playlists/%1/tracks/t").arg(serverId), kFetch,
                              "PUT /api/v1/me/favorites/f", kFetch}));
        QVERIFY(stored().outbox.isEmpty());
        QVERIFY(f().state().playlists.isEmpty());
        QCOMPARE(f().state().favoriteTrackIds, QStringList{"f"});
    }

    void passingFailuresStopWithTheOutboxKept_data()
    {
        QTest::addColumn<standin::Fault>("fault");
        // Each of these can pass by itself, so the edit is worth sending again; statuses that drop
        // an edit are in the table of answersDecideEachItem.
        QTest::newRow("408") << standin::Fault{.status = 408};
        QTest::newRow("409") << standin::Fault{.status = 409};
        QTest::newRow("429") << standin::Fault{.status = 429};
        QTest::newRow("500") << standin::Fault{.status = 500};
        QTest::newRow("dropped connection") << standin::Fault{.dropConnection = true};
    }
    void passingFailuresStopWithTheOutboxKept()
    {
        QFETCH(standin::Fault, fault);
        signInFresh();
        goOffline();
        awaitTask(controller()->addFavoriteTrack(QStringLiteral("x")));
        awaitTask(controller()->addFavoriteTrack(QStringLiteral("y")));
        goOnline();
        // Set after goOnline(), which clears all faults. It names x alone, so y staying unsent
        // shows that the round stopped and did not skip ahead.
        m_server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/favorites/x"), fault);
        f().sync();
        const QStringList requests = collectionsRequests(*m_server);
        // One fetch, the opening one: a round that stops makes no closing fetch.
        QCOMPARE(fetchCount(requests), 1);
        QVERIFY(requests.contains(QStringLiteral("PUT /api/v1/me/favorites/x")));
        QVERIFY(!requests.contains(QStringLiteral("PUT /api/v1/me/favorites/y")));
        QCOMPARE(stored().outbox.size(), 2);
        QCOMPARE(stored().outbox.first().trackId, std::optional<QString>(QStringLiteral("x")));
        // The user still sees both.
        QCOMPARE(f().state().favoriteTrackIds, (QStringList{"x", "y"}));

        // The next trigger goes on from the same item.
        goOnline();
        f().sync();
        QCOMPARE(collectionsRequests(*m_server).mid(1, 2),
                 (QStringList{"PUT /api/v1/me/favorites/x", "PUT /api/v1/me/favorites/y"}));
        QVERIFY(stored().outbox.isEmpty());
        QCOMPARE(serverFavorites(serverCollections(*m_server, m_user)), (QStringList{"x", "y"}));
    }

    // Each action against each kind of answer: done (removed, no refetch),
    // dropped (removed, the view fetched again) or kept (the sync stops).
    void answersDecideEachItem_data()
    {
        // The same status can mean different things. A 404 to a removal says that what it asked
        // for is already so, hence done; a 404 to an addition says that there is no target, hence
        // dropped. In these rows 408, 409, 429, 500 and 503 keep the edit, while 400, 403, 410 and
        // 422 drop it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("favourite, 404") << "addFavorite" << 404 << "dropped";
        QTest::newRow("favourite, 400") << "addFavorite" << 400 << "dropped";
        QTest::newRow("favourite, 409") << "addFavorite" << 409 << "kept";
        QTest::newRow("unfavourite, 404") << "removeFavorite" << 404 << "done";
        QTest::newRow("unfavourite, 403") << "removeFavorite" << 403 << "dropped";
        QTest::newRow("unfavourite, 500") << "removeFavorite" << 500 << "kept";
        QTest::newRow("creation, 404") << "createPlaylist" << 404 << "dropped";
        QTest::newRow("creation, 422") << "createPlaylist" << 422 << "dropped";
        QTest::newRow("creation, 408") << "createPlaylist" << 408 << "kept";
        QTest::newRow("deletion, 404") << "deletePlaylist" << 404 << "done";
        QTest::newRow("deletion, 410") << "deletePlaylist" << 410 << "dropped";
        QTest::newRow("deletion, 429") << "deletePlaylist" << 429 << "kept";
        QTest::newRow("addition, 404") << "addTrackToPlaylist" << 404 << "dropped";
        QTest::newRow("addition, 503") << "addTrackToPlaylist" << 503 << "kept";
        QTest::newRow("removal, 404") << "removeTrackFromPlaylist" << 404 << "done";
        QTest::newRow("removal, 400") << "removeTrackFromPlaylist" << 400 << "dropped";
    }
    void answersDecideEachItem()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        signInFresh();
        const std::shared_ptr<CollectionsController> c = controller();
        // Puts t0 and a playlist holding it on the server first, so that the removing actions have
        // something to remove and the playlist edits have a server id to name.
        awaitTask(c->addFavoriteTrack(QStringLiteral("t0")));
        const Playlist list = awaitTask(c->createPlaylist(QStringLiteral("P")));
        awaitTask(c->addTrackToPlaylist(list.id, QStringLiteral("t0")));
        f().sync();
        const QString serverList = QStringLiteral("/api/v1/me/playlists/") + serverIdOf(list.id);

        goOffline();
        QString request;
        if (action == QLatin1String("addFavorite")) {
            awaitTask(c->addFavoriteTrack(QStringLiteral("t5")));
            request = QStringLiteral("PUT /api/v1/me/favorites/t5");
        } else if (action == QLatin1String("removeFavorite")) {
            awaitTask(c->removeFavoriteTrack(QStringLiteral("t0")));
            request = QStringLiteral("DELETE /api/v1/me/favorites/t0");
        } else if (action == QLatin1String("createPlaylist")) {
            awaitTask(c->createPlaylist(QStringLiteral("New")));
            request = QStringLiteral("POST /api/v1/me/playlists");
        } else if (action == QLatin1String("deletePlaylist")) {
            awaitTask(c->deletePlaylist(list.id));
            request = QStringLiteral("DELETE ") + serverList;
        } else if (action == QLatin1String("addTrackToPlaylist")) {
            awaitTask(c->addTrackToPlaylist(list.id, QStringLiteral("t5")));
            request = QStringLiteral("PUT ") + serverList + QStringLiteral("/tracks/t5");
        } else {
            awaitTask(c->removeTrackFromPlaylist(list.id, QStringLiteral("t0")));
            request = QStringLiteral("DELETE ") + serverList + QStringLiteral("/tracks/t0");
        }
        goOnline();
        // Splits at the first space: "PUT /api/v1/me/favorites/t5" gives the method "PUT" and,
        // from position 4, the path.
        const qsizetype space = request.indexOf(QLatin1Char(' '));
        // The fault answers once and in place of the route, so the server's own data stays
        // unchanged.
        m_server->setFault(request.left(space), request.mid(space + 1),
                           standin::Fault{.status = status, .times = 1});
        // The sequence may already have a value, so the check is for the difference: one more for
        // a dropped edit, none otherwise. The log is emptied just before the round for the same
        // reason.
        const int refusalsBefore = f().container.read(collectionsRefusedEditProvider).sequence;
        DiagLog::clear();
        f().sync();

        // A dropped edit is told to the user, naming it, and logged.
        const CollectionsRefusedEdit refused = f().container.read(collectionsRefusedEditProvider);
        QCOMPARE(refused.sequence, refusalsBefore + (outcome == QLatin1String("dropped") ? 1 : 0));
        QCOMPARE(DiagLog::exportText().contains(QStringLiteral("edit_refused")), outcome == QLatin1String("dropped"));
        if (outcome == QLatin1String("dropped")) {
            QCOMPARE(collectionsOutboxActionName(refused.action), action);
            QCOMPARE(refused.status, status);
            QVERIFY2(refused.text().contains(QString::number(status)), qPrintable(refused.text()));
            // The four playlist actions all have "Playlist" in their names. For them the message
            // must name the playlist: "New" for the creation, "P" for the others.
            if (action.contains(QLatin1String("Playlist")))
                QVERIFY2(refused.text().contains(action == QLatin1String("createPlaylist") ? QStringLiteral("New")
                                                                                         : QStringLiteral("P")),
                         qPrintable(refused.text()));
        }

        const QStringList requests = collectionsRequests(*m_server);
        QCOMPARE(requests.count(request), 1);
        QCOMPARE(requests.at(1), request);
        // The round opens with a fetch. A kept edit ends it there, 1; a done one is followed by
        // the closing fetch, 2; a dropped one has the view fetched again before that, 3. With the
        // edit itself the totals are 2, 3 and 4 requests, so nothing else was sent.
        const qsizetype fetches = outcome == QLatin1String("kept") ? 1 : outcome == QLatin1String("done") ? 2 : 3;
        QCOMPARE(fetchCount(requests), fetches);
        QCOMPARE(requests.size(), fetches + 1);
        QCOMPARE(stored().outbox.size(), outcome == QLatin1String("kept") ? 1 : 0);
        // This holds for the done removals as well: the fault answered 404 without touching t0 or
        // the playlist, so the closing fetch brings them back into the view.
        if (outcome != QLatin1String("kept")) {
            // The view is the server's again (nothing changed there).
            QCOMPARE(f().state().favoriteTrackIds, QStringList{"t0"});
            QCOMPARE(f().state().playlists.size(), 1);
            QCOMPARE(f().state().playlists.first().trackIds, QStringList{"t0"});
        }
    }

    void theImportOfSignedOutDataIsSentOnce()
    {
        PreferenceMap seed;
        // The keys are spelled out instead of taken from the store's constants, so a changed key
        // name shows up here as signed-out data that is not found.
        seed.insert(QStringLiteral("collections.favorite_track_ids.v1"), QStringList{"lf1", "lf2"});
        seed.insert(QStringLiteral("collections.playlists.v1"),
                    QStringLiteral(R"([{"id":"old","name":"Old","trackIds":["lt"]}])"));
        // Set before signInFresh(), whose sign-in already starts the first import.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/collections/import"),
                           standin::Fault{.status = 500});
        signInFresh(seed);
        // Refused: nothing is marked imported and nothing else is sent.
        QCOMPARE(collectionsRequests(*m_server).count(QStringLiteral("POST /api/v1/me/collections/import")), 2);
        QCOMPARE(fetchCount(collectionsRequests(*m_server)), 0);
        QVERIFY(!stored().legacyImported);
        QCOMPARE(f().state().favoriteTrackIds, (QStringList{"lf1", "lf2"}));

        goOnline();
        f().sync();
        // goOnline() let one more try fail before it cleared the fault and the requests, so this
        // list holds the first import that succeeds and the two fetches of its round.
        QCOMPARE(collectionsRequests(*m_server),
                 (QStringList{"POST /api/v1/me/collections/import", kFetch, kFetch}));
        const QJsonObject sent =
            QJsonDocument::fromJson(m_server->requestsTo(QStringLiteral("/api/v1/me/collections/import")).first().body)
                .object();
        QCOMPARE(serverFavorites(sent), (QStringList{"lf1", "lf2"}));
        QVERIFY(stored().legacyImported);
        QVERIFY(!stored().legacyImportSnapshot);
        QCOMPARE(serverFavorites(serverCollections(*m_server, m_user)), (QStringList{"lf1", "lf2"}));
        QCOMPARE(f().state().playlists.size(), 1);

        // Imported once: later synchronisations only fetch.
        m_server->clearRequests();
        f().sync();
        QCOMPARE(collectionsRequests(*m_server), (QStringList{kFetch, kFetch}));
    }

    void emptySignedOutDataSendsNoImport()
    {
        signInFresh();
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/me/collections/import")).isEmpty());
        QVERIFY(stored().legacyImported);
    }

    void threeQueuedSynchronisationsSendAPendingEditOnce()
    {
        signInFresh();
        goOffline();
        awaitTask(controller()->addFavoriteTrack(QStringLiteral("once")));
        goOnline();
        // A QCoro task starts running when it is called, not when it is awaited, so all three are
        // under way together. Awaited one by one they would make three rounds, so six fetches.
        QCoro::Task<void> first = controller()->sync();
        QCoro::Task<void> second = controller()->sync();
        QCoro::Task<void> third = controller()->sync();
        awaitTask(first);
        awaitTask(second);
        awaitTask(third);
        const QStringList requests = collectionsRequests(*m_server);
        QCOMPARE(requests.count(QStringLiteral("PUT /api/v1/me/favorites/once")), 1);
        // The two asked for while the first ran make one more round.
        QCOMPARE(fetchCount(requests), 4);
    }

    // A synchronisation waits for the server outside the edits' queue: with
    // every answer 4 s late, an edit made during a running synchronisation is
    // published at once, and sent by the round that follows.
    void anEditIsNotHeldBehindASlowSynchronisation()
    {
        signInFresh();
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"),
                           standin::Fault{.delay = std::chrono::seconds(4)});
        QCoro::Task<void> running = controller()->sync();
        // Waits until the server has the request, so the edit surely falls into the running round
        // and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/me/collections")).isEmpty(), 5000);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<bool> editing = controller()->addFavoriteTrack(QStringLiteral("quick"));
        // The limit of 1 s is far below the 4 s delay: an edit waiting for the round could not be
        // seen in time.
        QTRY_VERIFY_WITH_TIMEOUT(f().state().favoriteTrackIds.contains(QStringLiteral("quick")), 1000);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(awaitTask(editing));
        // The two fetches of a round alone take 8 s here, and the edit adds another round, hence
        // the long limit.
        awaitTask(running, std::chrono::seconds(30));
        m_server->clearFaults();
        f().sync();
        QVERIFY(stored().outbox.isEmpty());
        QCOMPARE(serverFavorites(serverCollections(*m_server, m_user)), QStringList{"quick"});
        QCOMPARE(f().state().favoriteTrackIds, QStringList{"quick"});
    }

    // "Gym" deleted and made again with two tracks, offline or while the
    // deletion is on its way: the new one is made on the server, not taken
    // for the deleted one (whose additions would then be refused).
    void aPlaylistMadeAgainUnderItsNameIsANewOne_data()
    {
        QTest::addColumn<bool>("duringTheDeletion");
        QTest::newRow("offline") << false;
        QTest::newRow("while the deletion travels") << true;
    }
    void aPlaylistMadeAgainUnderItsNameIsANewOne()
    {
        QFETCH(bool, duringTheDeletion);
        signInFresh();
        const Playlist old = awaitTask(controller()->createPlaylist(QStringLiteral("Gym")));
        awaitTask(controller()->addTrackToPlaylist(old.id, QStringLiteral("x")));
        f().sync();
        const QString oldServerId = serverIdOf(old.id);
        QVERIFY(!oldServerId.isEmpty());
        const int refusalsBefore = f().container.read(collectionsRefusedEditProvider).sequence;

        if (duringTheDeletion) {
            // The answer to the deletion comes 1.5 s late, once. The device stays online in this
            // row, so the deletion is sent by the round it asks for, and the new playlist can be
            // made before the answer is there.
            m_server->setFault(QStringLiteral("DELETE"), QStringLiteral("/api/v1/me/playlists/") + oldServerId,
                               standin::Fault{.delay = std::chrono::milliseconds(1500), .times = 1});
            QVERIFY(awaitTask(controller()->deletePlaylist(old.id)));
            // Waiting for the request, not for its answer, puts the creation in the gap between
            // the two.
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_server->requestsTo(QStringLiteral("/api/v1/me/playlists/") + oldServerId).isEmpty(), 5000);
        } else {
            goOffline();
            QVERIFY(awaitTask(controller()->deletePlaylist(old.id)));
        }
        const Playlist again = awaitTask(controller()->createPlaylist(QStringLiteral("Gym")));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(again.id, QStringLiteral("a"))));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(again.id, QStringLiteral("b"))));
        if (!duringTheDeletion)
            goOnline();
        // Twice: in the row with the late deletion a round may still be running when the edits are
        // made, and what it leaves over goes out in the next.
        f().sync();
        f().sync();

        QVERIFY(stored().outbox.isEmpty());
        QCOMPARE(f().container.read(collectionsRefusedEditProvider).sequence, refusalsBefore);
        const QString newServerId = serverIdOf(again.id);
        QVERIFY(!newServerId.isEmpty() && newServerId != oldServerId);
        QCOMPARE(serverPlaylistsNamed(QStringLiteral("Gym")),
                 (QHash<QString, QStringList>{{newServerId, QStringList{"a", "b"}}}));
        QCOMPARE(f().state().playlists.size(), 1);
        QCOMPARE(f().state().playlists.first().id, again.id);
        QCOMPARE(f().state().playlists.first().trackIds, (QStringList{"a", "b"}));
    }

    // Another device made a "Gym" a moment before this device's new "Gym"
    // goes out: two playlists, also when the first sending did not arrive
    // and the creation is sent again (the other device's is no lost answer).
    void anotherDevicesPlaylistOfTheSameNameStaysApart_data()
    {
        QTest::addColumn<bool>("firstSendingFails");
        QTest::newRow("first sending") << false;
        QTest::newRow("sent again") << true;
    }
    void anotherDevicesPlaylistOfTheSameNameStaysApart()
    {
        QFETCH(bool, firstSendingFails);
        signInFresh();
        goOffline();
        const Playlist mine = awaitTask(controller()->createPlaylist(QStringLiteral("Gym")));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mine.id, QStringLiteral("m"))));
        goOnline();
        // Made by the other device, with no id in the body. Its track o and this device's m tell
        // the two lists apart, so a mix-up would show in the tracks and not just in the ids.
        QCOMPARE(changeOnServer(*m_server, m_user, "POST", QStringLiteral("/api/v1/me/playlists"),
                                QByteArrayLiteral(R"({"name":"Gym"})")),
                 200);
        const QStringList others = serverPlaylistsNamed(QStringLiteral("Gym")).keys();
        QCOMPARE(others.size(), 1);
        QCOMPARE(changeOnServer(*m_server, m_user, "PUT",
                                QStringLiteral("/api/v1/me/playlists/%1/tracks/o").arg(others.first())),
                 200);
        if (firstSendingFails) {
            // The connection is dropped before the server acts, unlike dropAfterRoute further
            // down: the playlist count below stays at one.
            m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/playlists"),
                               standin::Fault{.dropConnection = true, .times = 1});
            f().sync();
            QCOMPARE(stored().outbox.size(), 2);
            // The item is marked as sent although it failed, as the device cannot tell a lost
            // request from a lost answer. The next round then has to look for the playlist before
            // making it, and must not take the other device's Gym for it.
            QVERIFY(stored().outbox.first().sentAt);
            QCOMPARE(serverPlaylistsNamed(QStringLiteral("Gym")).size(), 1);
        }
        f().sync();

        QVERIFY(stored().outbox.isEmpty());
        const QString myServerId = serverIdOf(mine.id);
        QVERIFY(!myServerId.isEmpty() && myServerId != others.first());
        QCOMPARE(serverPlaylistsNamed(QStringLiteral("Gym")),
                 (QHash<QString, QStringList>{{others.first(), QStringList{"o"}}, {myServerId, QStringList{"m"}}}));
        QCOMPARE(f().state().playlists.size(), 2);
        QVERIFY(f().state().playlistById(mine.id));
        QCOMPARE(f().state().playlistById(mine.id)->trackIds, QStringList{"m"});
    }

    // The answer to a creation is lost after the server made the playlist
    // (the connection closes once the request was read): the request is not
    // sent again by the network layer, and the next synchronisation finds
    // that playlist (by the id it was sent, when the server kept it, else by
    // name and time) instead of making another. One creation, one playlist.
    void aLostCreationAnswerMakesOnePlaylist_data()
    {
        QTest::addColumn<bool>("serverKeepsIds");
        QTest::newRow("server ids") << false;
        QTest::newRow("client ids kept") << true;
    }
    void aLostCreationAnswerMakesOnePlaylist()
    {
        QFETCH(bool, serverKeepsIds);
        std::unique_ptr<standin::StandinServer> shared;
        // This row needs a server started with another option, so the shared one is set aside and
        // put back at the end for the tests that follow.
        if (serverKeepsIds) {
            shared = std::move(m_server);
            m_server = startLowPortStandin(standin::StandinOptions{.keepClientPlaylistIds = true});
        }
        signInFresh();
        goOffline();
        const Playlist mix = awaitTask(controller()->createPlaylist(QStringLiteral("Mix")));
        goOnline();
        // Every answer lost while the fault holds.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/playlists"),
                           standin::Fault{.dropAfterRoute = true});
        f().sync();
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/me/playlists")).size(), 1);
        QCOMPARE(stored().outbox.size(), 1);
        QVERIFY(stored().outbox.first().sentAt);
        QCOMPARE(serverPlaylistIds(serverCollections(*m_server, m_user)).size(), 1);

        syncAfterTheLostAnswer();
        // A failed check in the helper returns from the helper alone, so the test has to stop
        // itself.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(serverPlaylistIds(serverCollections(*m_server, m_user)).size(), 1);
        QVERIFY(serverPlaylistIds(serverCollections(*m_server, m_user)).contains(serverIdOf(mix.id)));
        // The user sees the one playlist under its local id, and edits reach it.
        QVERIFY(f().state().playlistById(mix.id));
        QCOMPARE(f().state().playlists.size(), 1);
        // An edit under the local id must arrive under the server's id, which shows that the
        // mapping was made from the playlist that was found.
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mix.id, QStringLiteral("a"))));
        f().sync();
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/me/playlists/") + serverIdOf(mix.id)
                                      + QStringLiteral("/tracks/a"))
                     .size(),
                 1);
        if (shared)
            m_server = std::move(shared);
    }

    // "Old" renamed to "Mix" and a new "Mix" made wait in the outbox, and the
    // answer to the creation is lost. The next round finds the new playlist,
    // not the renamed one (it took the name during the round before, after
    // that round's fetch): nothing is made twice and each keeps its tracks.
    // The renamed one would be the nearer in time when it has no date, or
    // when the server's clock runs ahead of this device's.
    void aPlaylistRenamedToANewOnesNameIsNotTakenForIt_data()
    {
        // Say the old playlist was seeded a second before the new one was made and the server runs
        // 300 s ahead. The old one's date is then 299 s from the device's time of sending and the
        // new one's 300 s, so the nearest date would pick the wrong playlist.
        QTest::addColumn<bool>("renamedOneDated");
        QTest::addColumn<int>("serverClockAhead"); // seconds
        QTest::newRow("renamed one undated") << false << 0;
        QTest::newRow("server clock ahead") << true << 300;
    }
    void aPlaylistRenamedToANewOnesNameIsNotTakenForIt()
    {
        QFETCH(bool, renamedOneDated);
        QFETCH(int, serverClockAhead);
        signInFresh();
        // Set before the seeding, so that the old playlist's date is ahead as well. init() sets
        // the clock back for the next test.
        m_server->setCollectionsClockAhead(std::chrono::seconds(serverClockAhead));
        const QString old = QStringLiteral("p-old");
        QVERIFY(m_server->seedPlaylist(m_user, old, QStringLiteral("Old"), {QStringLiteral("x")}, renamedOneDated));
        f().sync();
        // A playlist made on the server has no local id, so the device shows it under "p-old"
        // itself.
        QVERIFY(f().state().playlistById(old));
        const int refusalsBefore = f().container.read(collectionsRefusedEditProvider).sequence;

        goOffline();
        // No edit of this player renames: the rename is one a stored outbox holds.
        CollectionsCache cache = stored();
        const CollectionsOutboxItem rename{QStringLiteral("outbox_1_rename"), CollectionsOutboxAction::renamePlaylist,
                                           Instant::now(), std::nullopt, old, QStringLiteral("Mix")};
        cache.outbox.append(rename);
        // Outbox and snapshot have to agree: the snapshot is what the user sees, with the pending
        // edits already applied to it.
        cache.snapshot = applyOutbox(cache.snapshot, {rename});
        // Written past the controller. The creation and the addition that follow are added to this
        // stored outbox, which then holds rename, creation and addition in that order.
        awaitTask(f().repository->save(f().scopeOf(m_user), cache));
        const Playlist mix = awaitTask(controller()->createPlaylist(QStringLiteral("Mix")));
        QVERIFY(awaitTask(controller()->addTrackToPlaylist(mix.id, QStringLiteral("n"))));
        goOnline();

        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/playlists"),
                           standin::Fault{.dropAfterRoute = true});
        f().sync();
        QCOMPARE(collectionsRequests(*m_server).mid(0, 3),
                 (QStringList{kFetch, "PATCH /api/v1/me/playlists/" + old, "POST /api/v1/me/playlists"}));
        // The rename was answered and removed; the creation and its addition are left.
        QCOMPARE(stored().outbox.size(), 2);
        QCOMPARE(serverPlaylistsNamed(QStringLiteral("Mix")).size(), 2);

        syncAfterTheLostAnswer();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(f().container.read(collectionsRefusedEditProvider).sequence, refusalsBefore);
        const QString made = serverIdOf(mix.id);
        QVERIFY2(!made.isEmpty() && made != old, qPrintable(made));
        // A wrong match would have sent n to the renamed playlist; here each list keeps just its
        // own track.
        QCOMPARE(serverPlaylistsNamed(QStringLiteral("Mix")),
                 (QHash<QString, QStringList>{{old, QStringList{"x"}}, {made, QStringList{"n"}}}));
        QCOMPARE(f().state().playlists.size(), 2);
        QCOMPARE(f().state().playlistById(old)->name, QStringLiteral("Mix"));
        QCOMPARE(f().state().playlistById(old)->trackIds, QStringList{"x"});
        QCOMPARE(f().state().playlistById(mix.id)->trackIds, QStringList{"n"});
    }
};

VELORUNE_TEST_CLASS(CollectionsSyncTest)

#include "collections_sync_test.moc"
