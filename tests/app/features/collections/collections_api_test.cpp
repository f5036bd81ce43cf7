// The collections client against the stand-in server on 127.0.0.1: the
// paths and bodies it sends, how answers and failures reach the caller, and
// the refusal to send one account's collections with another's session.

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "features/auth/domain/auth_session.h"
#include "features/collections/data/collections_api.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/diag_lines.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using testing::awaitTask;

namespace {

// Calls the collections client directly, with no controller in between, and checks both what the
// server recorded and what the caller got back. Each call names an account through scope(), while
// the client asks a callback for the session now signed in; the tests change the second to set
// them apart. Injected faults replace the server's answer for one method and path. The server and
// its user are shared by all tests, and init clears faults and requests but not collections, so
// tests remove what they add.
const QString kApiUser = QStringLiteral("ann");

// Runs the task to its end and gives its ApiError, or nothing if it succeeded. An exception of
// another type is not caught and so fails the test instead of passing as an API failure.
template<class T>
std::optional<ApiError> apiFailureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (const ApiError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class CollectionsApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;
    // Issued for the user ann and never changed, so when a test signs in another name the session
    // still carries this token and differs by name alone.
    QString m_token;
    // Whose session the client sees as signed in.
    QString m_signedIn = kApiUser;

    // Only the address and the user name are filled in; the token reaches the client through the
    // session callback in api() instead.
    CollectionsScope scope(const QString& username = kApiUser) const
    {
        AuthSession session;
        session.baseUrl = m_server->baseUrl();
        session.username = username;
        return CollectionsScope::fromSession(session);
    }

    // Each call builds a new client. Its callback holds this object and reads m_signedIn and
    // m_token when it is asked, so a test may change the account before or after building the
    // client.
    std::shared_ptr<CollectionsApi> api()
    {
        const QString baseUrl = m_server->baseUrl();
        return std::make_shared<DioCollectionsApi>(
            std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = QStringLiteral("http://127.0.0.1:9")}),
            CollectionsApiPaths{}, [this, baseUrl]() -> std::optional<PlaybackServerSession> {
                // An empty name stands for being signed out, where the client gets no session at
                // all.
                if (m_signedIn.isEmpty())
                    return std::nullopt;
                // The last field is the same base URL with two spaces after it; requests made with
                // this session are still expected to arrive.
                return PlaybackServerSession{baseUrl, m_token, QStringLiteral("scope"), m_signedIn, baseUrl + "  "};
            });
    }

    // Valid only after at least one request since the last clearing, because constLast needs a
    // list that is not empty.
    standin::RecordedRequest lastRequest() const { return m_server->requests().constLast(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<standin::StandinServer>();
        QString error;
        // The server has to run before anything asks for its base URL, and the user has to exist
        // before a token is issued for it.
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(kApiUser, QStringLiteral("pass")));
        QVERIFY(m_server->addUser(QStringLiteral("bob"), QStringLiteral("pass")));
        m_token = m_server->issueToken(kApiUser);
    }

    void init()
    {
        // The refusal test leaves another name or none here, and every later test counts on ann
        // being signed in.
        m_signedIn = kApiUser;
        m_server->clearFaults();
        m_server->clearRequests();
    }

    void pathsEncodeIdsAsOneComponent()
    {
        const CollectionsApiPaths paths;
        // The slash and the space are encoded, so the id cannot split into two segments.
        QCOMPARE(paths.favorite(QStringLiteral("a/b c")), QStringLiteral("/api/v1/me/favorites/a%2Fb%20c"));
        // Both ids in one path are encoded separately. The accented letter becomes its two UTF-8
        // bytes, C3 and A9.
        QCOMPARE(paths.playlistTrack(QStringLiteral("p?1"), QStringLiteral("t#é")),
                 QStringLiteral("/api/v1/me/playlists/p%3F1/tracks/t%23%C3%A9"));
        // These marks stay as they are; only characters outside this set and the letters and
        // digits need encoding.
        QCOMPARE(paths.playlist(QStringLiteral("x!~*'()")), QStringLiteral("/api/v1/me/playlists/x!~*'()"));

        // The server finds the id whole inside its one segment.
        const CollectionsSnapshot added = awaitTask(api()->addFavoriteTrack(scope(), QStringLiteral("a/b c")));
        QCOMPARE(added.favoriteTrackIds, QStringList{"a/b c"});
        QCOMPARE(lastRequest().header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + m_token);
        // Takes the favourite away again: bodiesAndResults compares the user's whole list of
        // favourites and would find this one in it.
        awaitTask(api()->removeFavoriteTrack(scope(), QStringLiteral("a/b c")));
    }

    // One playlist goes through its whole life here, and the steps build on each other: the id
    // from the creation is used for the renaming and the addition, and the revision from the
    // addition is compared after the import.
    void bodiesAndResults()
    {
        const std::shared_ptr<CollectionsApi> client = api();
        const Playlist created = awaitTask(client->createPlaylist(scope(), QStringLiteral("playlist_1_a"), "Road"));
        // Compared as parsed JSON, so neither key order nor spacing matters.
        QCOMPARE(QJsonDocument::fromJson(lastRequest().body).object(),
                 (QJsonObject{{"id", "playlist_1_a"}, {"name", "Road"}}));
        // The server gave an id of its own: the last playlist is taken, and said so.
        QVERIFY(created.id != QStringLiteral("playlist_1_a"));
        QCOMPARE(created.name, QStringLiteral("Road"));
        // The log may hold such lines from earlier tests, so the last one is looked at. It must
        // name both the id that was sent and the one that was taken.
        const QStringList traced = testing::logLines(QStringLiteral("collections"),
                                                     QStringLiteral("created_playlist_taken_last"));
        QVERIFY(!traced.isEmpty() && traced.last().contains(created.id)
                && traced.last().contains(QStringLiteral("playlist_1_a")));

        const std::optional<Playlist> renamed = awaitTask(client->renamePlaylist(scope(), created.id, "Trip"));
        QVERIFY(renamed);
        QCOMPARE(renamed->name, QStringLiteral("Trip"));
        QCOMPARE(QJsonDocument::fromJson(lastRequest().body).object(), (QJsonObject{{"name", "Trip"}}));

        const CollectionsSnapshot withTrack = awaitTask(client->addTrackToPlaylist(scope(), created.id, "t1"));
        QCOMPARE(withTrack.playlists.last().trackIds, QStringList{"t1"});
        // Checked for presence first, since the comparison after the import dereferences it.
        QVERIFY(withTrack.revision);

        CollectionsSnapshot imported;
        imported.favoriteTrackIds = {"f"};
        imported.playlists = {Playlist{"local", "Old", {"t2"}, {}, {}}};
        const CollectionsSnapshot afterImport = awaitTask(client->importCollections(scope(), imported));
        // Here the raw bytes are compared, so the body must be exactly the compact form of the
        // import JSON.
        QCOMPARE(lastRequest().body, imported.toRemoteImportJson().toCompactJson());
        QVERIFY(*afterImport.revision > *withTrack.revision);
        QCOMPARE(afterImport.favoriteTrackIds, QStringList{"f"});

        const CollectionsSnapshot fetched = awaitTask(client->fetchCollections(scope()));
        // The renamed playlist and the imported one.
        QCOMPARE(fetched.playlists.size(), 2);
        QCOMPARE(fetched.revision, afterImport.revision);
        // Goes through the fetched copy, which the deletions do not change, and leaves the shared
        // user without playlists.
        for (const Playlist& playlist : fetched.playlists)
            awaitTask(client->deletePlaylist(scope(), playlist.id));
        awaitTask(client->removeFavoriteTrack(scope(), "f"));
    }

    // The first two faults are answers with status 200 whose body is not a collections object. The
    // failure then carries no status, because the HTTP exchange itself succeeded. In the third the
    // status is kept and the message comes from the error field of the body.
    void failuresReachTheCallerAsApiErrors_data()
    {
        QTest::addColumn<standin::Fault>("fault");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("an array") << standin::Fault{.status = 200, .body = QByteArray("[]")} << std::optional<int>()
                                  << "Server returned invalid collections data.";
        QTest::newRow("text") << standin::Fault{.status = 200, .body = QByteArray("ok"), .contentType = "text/plain"}
                              << std::optional<int>() << "Server returned invalid collections data.";
        QTest::newRow("an error answer") << standin::Fault{.status = 409, .body = QByteArray(R"({"error":"busy"})")}
                                         << std::optional<int>(409) << "busy";
    }
    void failuresReachTheCallerAsApiErrors()
    {
        QFETCH(standin::Fault, fault);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"), fault);
        // Counted beforehand because the log keeps the lines of earlier rows; each failure must
        // add exactly one.
        const qsizetype logged =
            testing::logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size();
        const std::optional<ApiError> failure = apiFailureOf(api()->fetchCollections(scope()));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        QCOMPARE(failure->message(), message);
        QCOMPARE(testing::logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size(),
                 logged + 1);
    }

    void missingThingsAnswer404()
    {
        // The user has no such playlist, so this status comes from the server itself and not from
        // a fault.
        const std::optional<ApiError> failure = apiFailureOf(api()->deletePlaylist(scope(), QStringLiteral("none")));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional<int>(404));
        // A renaming whose answer lacks the playlist gives none.
        m_server->setFault(QStringLiteral("PATCH"), QStringLiteral("/api/v1/me/playlists/gone"),
                           standin::Fault{.status = 200, .body = QByteArray(R"({"playlists":[]})")});
        // The answer is a success with an empty list of playlists, so the result is an empty
        // optional and not an ApiError.
        QVERIFY(!awaitTask(api()->renamePlaylist(scope(), QStringLiteral("gone"), QStringLiteral("n"))));
    }

    // In the first row the sent id comes first and z last, so taking the last playlist without
    // looking for the id would fail. An empty expected id marks the row where the creation must
    // fail.
    void creationAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("taken");
        QTest::newRow("the id sent, wherever it is")
            << QByteArray(R"({"playlists":[{"id":"sent","name":"A"},{"id":"z","name":"Z"}]})") << "sent";
        QTest::newRow("another id: the last") << QByteArray(R"({"playlists":[{"id":"x","name":"A"},{"id":"z","name":"Z"}]})")
                                              << "z";
        QTest::newRow("no playlist") << QByteArray(R"({"playlists":[]})") << QString();
    }
    void creationAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, taken);
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/playlists"),
                           standin::Fault{.status = 201, .body = answer});
        // This branch is the answer without playlists. The request succeeded, so the failure has
        // no status, and unlike a refused or malformed answer it adds no operation_failed line.
        if (taken.isEmpty()) {
            const qsizetype logged =
                testing::logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size();
            const std::optional<ApiError> failure =
                apiFailureOf(api()->createPlaylist(scope(), QStringLiteral("sent"), QStringLiteral("A")));
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Server did not return the created playlist."));
            QCOMPARE(failure->statusCode(), std::optional<int>());
            QCOMPARE(testing::logLines(QStringLiteral("collections"), QStringLiteral("operation_failed")).size(),
                     logged);
            // The comparison below would call createPlaylist again and throw.
            return;
        }
        QCOMPARE(awaitTask(api()->createPlaylist(scope(), QStringLiteral("sent"), QStringLiteral("A"))).id, taken);
    }

    // Nothing goes out for a scope whose account is not the signed-in one.
    void anotherAccountsSessionIsRefused_data()
    {
        // The last row differs from ann only in its capital letter: user names are compared
        // exactly.
        QTest::addColumn<QString>("signedIn");
        QTest::newRow("signed out") << QString();
        QTest::newRow("another user") << "bob";
        QTest::newRow("the user's name in another case") << "Ann";
    }
    void anotherAccountsSessionIsRefused()
    {
        QFETCH(QString, signedIn);
        // Set after init has put ann back, so the scope below still names ann while the session
        // does not.
        m_signedIn = signedIn;
        const std::optional<ApiError> failure = apiFailureOf(api()->addFavoriteTrack(scope(), QStringLiteral("t1")));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional<int>());
        // init cleared the list, so an empty one shows that the refusal comes before anything is
        // sent.
        QVERIFY(m_server->requests().isEmpty());
    }
};

// Registers the class with the test runner; the moc include below supplies the meta-object code
// for a Q_OBJECT class defined in a source file.
VELORUNE_TEST_CLASS(CollectionsApiTest)

#include "collections_api_test.moc"
