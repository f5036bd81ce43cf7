// Walking a library's folders on the stand-in server on 127.0.0.1.

#include "features/folders/data/folders_api.h"
#include "library_fixture.h"
#include "support/test_registry.h"

using namespace velorune;
using testing::apiErrorOf;
using testing::awaitTask;
using Query = QList<QPair<QString, QString>>;

// One fixture serves the whole class, so the server and the container outlive each test. What a
// test changes on the server, its faults and its recorded requests, is wiped before the next one.
class FoldersApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

    std::shared_ptr<FoldersApi> api() { return m_library->container->read(foldersApiProvider); }
    // Requests come in the order they were sent, so first() and last() below mean the oldest and
    // the newest since the last clearing.
    QList<standin::RecordedRequest> browseRequests(const QString& library = QStringLiteral("1"))
    {
        return m_library->requestsTo(QStringLiteral("/api/v1/libraries/%1/browse").arg(library));
    }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(); }

    // Qt Test calls this before each test function and each data row. Without it a fault from one
    // idAnswers row would reach later tests, and first() could return another test's request.
    void init()
    {
        m_library->server->clearFaults();
        m_library->server->clearRequests();
    }

    void cleanupTestCase() { m_library.reset(); }

    // Each answer supplies the argument of the next call: the mount's id, then the artist's
    // folder, then the album's.
    void walksFromTheMountsToATracksFolder()
    {
        const LibraryBrowsePage mounts = awaitTask(api()->browseLibrary(QStringLiteral("1"), std::nullopt, QString()));
        QVERIFY(mounts.isMountLevel());
        QCOMPARE(mounts.mounts.size(), 1);
        // With no mount chosen the mount key is left out altogether, while the empty path is still
        // sent. Query is an ordered list of pairs, so the order of the keys is compared as well.
        QCOMPARE(browseRequests().first().query, (Query{{"path", ""}, {"limit", "100"}, {"offset", "0"}}));

        const qint64 mount = mounts.mounts.first().id;
        const LibraryBrowsePage artists = awaitTask(api()->browseLibrary(QStringLiteral("1"), mount, QString()));
        QVERIFY(!artists.isMountLevel());
        QCOMPARE(artists.mountId, std::optional(mount));
        QVERIFY(artists.directories.size() > 3);
        QCOMPARE(browseRequests().last().query,
                 (Query{{"mount", QString::number(mount)}, {"path", ""}, {"limit", "100"}, {"offset", "0"}}));

        const QString artist = artists.directories.first();
        const LibraryBrowsePage albums = awaitTask(api()->browseLibrary(QStringLiteral("1"), mount, artist));
        QVERIFY(!albums.directories.isEmpty());
        QVERIFY(albums.directoryArtworkUrls.contains(albums.directories.first()));
        QCOMPARE(albums.breadcrumb.last().label, artist);

        // The path is relative to the mount and joined with a slash; the server's own prefix,
        // /music/, appears only in the track's parentPath.
        const QString folder = artist + QLatin1Char('/') + albums.directories.first();
        // A limit of 3 from offset 1. The page carries only that slice while trackIds names the
        // whole folder: with 3 ids it holds min(3, 2) = 2 tracks, and the first is the id at index
        // 1.
        const LibraryBrowsePage tracks = awaitTask(api()->browseLibrary(QStringLiteral("1"), mount, folder, 3, 1));
        QVERIFY(tracks.directories.isEmpty());
        QCOMPARE(tracks.tracks.size(), std::min<qsizetype>(3, tracks.trackIds.size() - 1));
        QCOMPARE(tracks.tracks.first().id, tracks.trackIds.at(1));
        QCOMPARE(*tracks.tracks.first().parentPath, QStringLiteral("/music/") + folder);

        const QStringList ids = awaitTask(api()->browseLibraryTrackIds(QStringLiteral("1"), mount, folder));
        QCOMPARE(ids, tracks.trackIds);
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/libraries/1/browse/ids")).first().query,
                 (Query{{"mount", QString::number(mount)}, {"path", folder}}));
    }

    void failuresAreApiErrors()
    {
        const auto missing = apiErrorOf(api()->browseLibrary(QStringLiteral("9"), std::nullopt, QString()));
        QVERIFY(missing);
        QCOMPARE(missing->statusCode(), std::optional(404));

        // The request itself succeeds with 200 but mount_id is text. The failure comes from
        // reading the body, so the error has no status code.
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/libraries/1/browse"),
                                    standin::Fault{.status = 200, .body = R"({"mount_id": "3"})"});
        const auto unreadable = apiErrorOf(api()->browseLibrary(QStringLiteral("1"), std::nullopt, QString()));
        QVERIFY(unreadable);
        QCOMPARE(unreadable->statusCode(), std::nullopt);

        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/libraries/1/browse"),
                                    standin::Fault{.status = 200, .body = R"(["not", "an", "object"])"});
        QVERIFY(apiErrorOf(api()->browseLibrary(QStringLiteral("1"), std::nullopt, QString())));
    }

    void idAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("fails");
        // A missing or null ids list means no tracks. A value of another type, or a body that is
        // not an object, is an error.
        QTest::newRow("empty object") << QByteArray("{}") << QStringList{} << false;
        QTest::newRow("numbers and texts") << QByteArray(R"({"ids": [12, "ab"]})") << QStringList{"12", "ab"} << false;
        QTest::newRow("null ids") << QByteArray(R"({"ids": null})") << QStringList{} << false;
        QTest::newRow("not an object") << QByteArray(R"(["a"])") << QStringList{} << true;
        QTest::newRow("ids as text") << QByteArray(R"({"ids": "a"})") << QStringList{} << true;
    }

    void idAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        QFETCH(bool, fails);
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/libraries/1/browse/ids"),
                                    standin::Fault{.status = 200, .body = body});
        auto task = api()->browseLibraryTrackIds(QStringLiteral("1"), std::nullopt, QStringLiteral("x"));
        if (fails) {
            // A task can only be moved, so it is handed over here, and the return keeps the await
            // below from touching it.
            QVERIFY(apiErrorOf(std::move(task)));
            return;
        }
        QCOMPARE(awaitTask(task), ids);
    }

    void libraryIdIsOnePathSegment()
    {
        // An id that would reach another endpoint reaches nothing but a missing library.
        const auto error = apiErrorOf(api()->browseLibrary(QStringLiteral("1/browse?path=x#"), std::nullopt, QString()));
        QVERIFY(error);
        QCOMPARE(error->statusCode(), std::optional(404));
        // The message shows that the request ended at the library lookup. The slash, question mark
        // and hash stayed part of the id and did not start a new segment, a query or a fragment.
        QCOMPARE(error->message(), QStringLiteral("library not found"));
        // Cleared so that the empty list below speaks for the next two calls only.
        m_library->server->clearRequests();
        // Escaping cannot help here: ".." has no character to escape and would be folded away as a
        // step up, and an empty id would leave an empty segment. Both are refused before a request
        // is sent.
        QVERIFY(apiErrorOf(api()->browseLibrary(QStringLiteral(".."), std::nullopt, QString())));
        QVERIFY(apiErrorOf(api()->browseLibraryTrackIds(QString(), std::nullopt, QString())));
        QVERIFY(m_library->server->requests().isEmpty());
    }
};

VELORUNE_TEST_CLASS(FoldersApiTest)
#include "folders_api_test.moc"
