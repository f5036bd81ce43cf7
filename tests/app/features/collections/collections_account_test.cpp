// The collections follow the signed-in account: a switch shows an empty
// state at once, then the new account's data; a synchronisation caught by a
// switch sends nothing more, and never one account's edits under another
// account's token; signing out leaves the server alone.

#include "collections_fixture.h"
#include "support/await_task.h"
#include "support/diag_lines.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kAccountWait = 10000;
const QString kAccountPassword = QStringLiteral("account pass");

QStringList requestsWithToken(const standin::StandinServer& server, const QString& token)
{
    QStringList found;
    for (const standin::RecordedRequest& request : server.requests()) {
        if (request.path.startsWith(QLatin1String("/api/v1/me/"))
            && request.header(QStringLiteral("authorization")) == QStringLiteral("Bearer ") + token)
            found.append(request.method + QLatin1Char(' ') + request.path);
    }
    return found;
}

} // namespace

class CollectionsAccountTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;
    int m_pairs = 0;
    QString m_first;
    QString m_second;

    void newAccounts()
    {
        ++m_pairs;
        m_first = QStringLiteral("first%1").arg(m_pairs);
        m_second = QStringLiteral("second%1").arg(m_pairs);
        QVERIFY(m_server->addUser(m_first, kAccountPassword));
        QVERIFY(m_server->addUser(m_second, kAccountPassword));
        QCOMPARE(changeOnServer(*m_server, m_second, "PUT", QStringLiteral("/api/v1/me/favorites/second-fav")), 200);
    }

private Q_SLOTS:
    void initTestCase() { m_server = startLowPortStandin(); }

    void init()
    {
        m_server->clearFaults();
        m_server->clearRequests();
        newAccounts();
    }

    void aSwitchShowsAnEmptyStateThenTheNewAccount()
    {
        CollectionsFixture f(*m_server);
        f.signIn(m_first, kAccountPassword);
        f.waitLoaded();
        QVERIFY(awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("first-fav"))));
        f.sync();

        QList<QStringList> shown;
        const ProviderSubscription watching = f.container.listen(
            collectionsControllerProvider,
            [&shown](const AsyncValue<CollectionsState>*, const AsyncValue<CollectionsState>& next) {
                if (next.value())
                    shown.append(next.value()->favoriteTrackIds);
            });
        f.repository->hold();
        f.signIn(m_second, kAccountPassword);
        // At once: nothing of the first account, before anything is loaded.
        QTRY_COMPARE_WITH_TIMEOUT(f.repository->waiting, 1, kAccountWait);
        QCOMPARE(f.state().favoriteTrackIds, QStringList());
        QCOMPARE(f.container.read(favoriteTrackIdsProvider), QSet<QString>());
        f.repository->release();
        QTRY_COMPARE_WITH_TIMEOUT(f.state().favoriteTrackIds, QStringList{"second-fav"}, kAccountWait);
        f.sync();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first(), QStringList());
        for (const QStringList& favorites : std::as_const(shown))
            QVERIFY(!favorites.contains(QStringLiteral("first-fav")));

        // An edit right after a switch lands in the new account's store.
        f.signIn(m_first, kAccountPassword);
        QVERIFY(awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("first-2"))));
        QCOMPARE(f.storedCache(m_first).snapshot.favoriteTrackIds, (QStringList{"first-fav", "first-2"}));
        QCOMPARE(f.storedCache(m_second).snapshot.favoriteTrackIds, QStringList{"second-fav"});
    }

    // The first account's synchronisation waits for a slow answer while the
    // second account signs in: it sends nothing more, and its last edit goes
    // out with the first account's next synchronisation.
    void aSynchronisationCaughtByASwitchSendsNothingMore()
    {
        CollectionsFixture f(*m_server);
        f.signIn(m_first, kAccountPassword);
        f.waitLoaded();
        f.sync();
        const QString firstToken = f.session()->token;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"),
                           standin::Fault{.status = 503});
        awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("slow")));
        awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("later")));
        // Their synchronisations end at the refused fetch.
        f.sync();
        m_server->clearFaults();
        m_server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/favorites/slow"),
                           standin::Fault{.delay = std::chrono::milliseconds(1500)});
        m_server->clearRequests();

        const qsizetype refusals = logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size();
        QCoro::Task<void> held = f.controller()->sync();
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/me/favorites/slow")).isEmpty(),
                                 kAccountWait);
        f.signIn(m_second, kAccountPassword);
        const QString secondToken = f.session()->token;
        awaitTask(held, std::chrono::seconds(20));
        f.sync();

        // Under the second account's token only its own fetches.
        for (const QString& request : requestsWithToken(*m_server, secondToken))
            QCOMPARE(request, QStringLiteral("GET /api/v1/me/collections"));
        // The first account sent its slow edit and nothing after it.
        QCOMPARE(requestsWithToken(*m_server, firstToken),
                 (QStringList{"GET /api/v1/me/collections", "PUT /api/v1/me/favorites/slow"}));
        QCOMPARE(f.storedCache(m_first).outbox.size(), 1);
        QCOMPARE(f.state().favoriteTrackIds, QStringList{"second-fav"});
        // It stopped before trying: no request was even refused.
        QCOMPARE(logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size(), refusals);

        // Back on the first account, the rest goes out under its own token.
        f.signIn(m_first, kAccountPassword);
        f.sync();
        const QStringList favorites = f.state().favoriteTrackIds;
        QVERIFY(favorites.contains(QStringLiteral("slow")) && favorites.contains(QStringLiteral("later")));
        QVERIFY(f.storedCache(m_first).outbox.isEmpty());
        QVERIFY(requestsWithToken(*m_server, f.session()->token).contains(QStringLiteral("PUT /api/v1/me/favorites/later")));
    }

    void signedOutEditsSendNothing()
    {
        CollectionsFixture f(*m_server);
        f.signIn(m_first, kAccountPassword);
        f.waitLoaded();
        f.sync();
        f.signOut();
        m_server->clearRequests();
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller()->currentScope().isRemote, kAccountWait);
        QVERIFY(awaitTask(f.controller()->addFavoriteTrack(QStringLiteral("offline"))));
        f.sync();
        QCOMPARE(f.state().favoriteTrackIds, QStringList{"offline"});
        QVERIFY(collectionsRequests(*m_server).isEmpty());
        // Kept under the signed-out keys, apart from the account's data.
        QCOMPARE(f.preferences->getStringList(CollectionsStorageKeys::legacyFavorites), QStringList{"offline"});
        QVERIFY(!f.storedCache(m_first).snapshot.favoriteTrackIds.contains(QStringLiteral("offline")));
    }
};

VELORUNE_TEST_CLASS(CollectionsAccountTest)

#include "collections_account_test.moc"
