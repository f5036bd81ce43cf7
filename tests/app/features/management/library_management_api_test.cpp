// The library administration client against the stand-in: every operation
// reaches its endpoint with its body and reads the answer, ids stay inside
// their path segment, statuses reach the page as ordinary failures, scans
// outlast the shared client's receive time-out, and the start-up refresh
// polls a running scan and then reloads the track lists.

#include "core/network/dio_provider.h"
#include "features/management/application/library_admin_providers.h"
#include "features/management/data/library_management_api.h"
#include "features/tracks/application/library_selection.h"
#include "features/tracks/application/track_providers.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace velorune;
using namespace std::chrono_literals;
using testing::apiErrorOf;
using testing::awaitTask;

namespace {

// Only id and kind are set because the selection test varies nothing else; the other fields keep
// their defaults.
LibrarySummary summaryOf(const char* id, const char* kind)
{
    LibrarySummary library;
    library.id = QString::fromLatin1(id);
    library.kind = QString::fromLatin1(kind);
    return library;
}

// A body that is not valid JSON, or whose top level is an array, comes out as an empty object, so
// it fails the comparison with the expected fields instead of crashing the test.
QJsonObject bodyOf(const standin::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// The server and the admin token are made once for the class, while init() runs before each test
// and each data row and gives the container a new admin client. A test that needs other overrides
// resets the container again itself.
class LibraryManagementApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    QString m_adminToken;

    // Both accessors dereference m_library, so they hold only between initTestCase() and
    // cleanupTestCase().
    ProviderContainer& container() { return *m_library->container; }
    standin::StandinServer& server() { return *m_library->server; }

    // The token is copied into the header when the client is made, so it must have been issued by
    // then. Only the time-out test passes a limit of its own.
    std::shared_ptr<HttpClient> adminClient(std::chrono::milliseconds receiveTimeout = 0ms) const
    {
        HttpClientOptions options;
        options.baseUrl = m_library->server->baseUrl();
        options.receiveTimeout = receiveTimeout;
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_adminToken);
        return std::make_shared<HttpClient>(std::move(options));
    }

    // Reads the provider from the present container at each call, so after a reset with other
    // overrides the next call works on those.
    std::shared_ptr<LibraryManagementApi> api() { return container().read(libraryManagementApiProvider); }

    // Counts since the last clearRequests(), which init() calls, so tests can compare with
    // absolute numbers.
    int statusRequests() { return int(server().requestsTo(QStringLiteral("/api/v1/library/status")).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        m_library = std::make_unique<testing::LibraryFixture>();
        m_library->server->addUser(QStringLiteral("admin"), QStringLiteral("admin pass"), QStringLiteral("admin"));
        m_adminToken = m_library->server->issueToken(QStringLiteral("admin"));
    }

    void init()
    {
        // Faults, recorded requests and the scan setting live in the server, which outlasts a
        // single test. Left alone, a fault from one data row could answer the next, and request
        // counts would not start at zero.
        server().clearFaults();
        server().clearRequests();
        server().setLibraryScan(0ms, 0);
        m_library->reset({dioProvider.overrideWithValue(adminClient())});
    }

    void cleanupTestCase() { m_library.reset(); }

    void musicLibrarySelection_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("resolved");
        // The stored ids are resolved against four libraries: 1 and M of kind music, 2 an
        // audiobook library, 3 of kind " Music ". " 1 " is trimmed and found, 2 exists but is no
        // music library, and "m" does not match "M" because ids keep their letter case. What
        // cannot be resolved falls back to "all".
        QTest::newRow("a music library, spaces around") << " 1 " << "1";
        QTest::newRow("an audiobook library") << "2" << "all";
        QTest::newRow("all in capitals") << "__ALL__" << "all";
        QTest::newRow("another letter case") << "m" << "all";
        QTest::newRow("kind with spaces and capitals") << "3" << "3";
        QTest::newRow("unknown") << "9" << "all";
    }
    void musicLibrarySelection()
    {
        QFETCH(QString, stored);
        QFETCH(QString, resolved);
        const QList<LibrarySummary> libraries{summaryOf("1", "music"), summaryOf("2", "audiobook"),
                                              summaryOf("M", "music"), summaryOf("3", " Music ")};
        // 1, M and 3 count as music: unlike the id, the kind is compared without regard to
        // capitals or outer spaces.
        QCOMPARE(musicLibraries(libraries).size(), 3);
        QCOMPARE(resolveMusicLibrarySelection(stored, libraries), resolved);
    }

    // One story whose steps depend on each other: the id from the creation is used by the later
    // calls, and the deletion at the end brings the list back to the two libraries it had before.
    void theCatalogIsEditedThroughItsEndpoints()
    {
        auto creating = api()->createLibrary(QStringLiteral("Jazz"));
        const LibrarySummary created = awaitTask(creating);
        QCOMPARE(created.name, QStringLiteral("Jazz"));
        QVERIFY(created.directories.isEmpty());
        // The whole object is compared, so an additional field in the body would fail as well as a
        // wrong name.
        QCOMPARE(bodyOf(server().requestsTo(QStringLiteral("/api/v1/admin/libraries")).last()),
                 (QJsonObject{{QStringLiteral("name"), QStringLiteral("Jazz")}}));

        auto renaming = api()->renameLibrary(created.id, QStringLiteral("Jazz & Blues"));
        QCOMPARE(awaitTask(renaming).name, QStringLiteral("Jazz & Blues"));

        auto roots = api()->fetchLibraryRoots();
        const QList<LibraryRoot> rootList = awaitTask(roots);
        QCOMPARE(rootList.size(), 1);
        // An empty path asks for the top level of the root. It must still be sent as a parameter,
        // and the comparison below also fixes the order, root before path.
        auto browsing = api()->browseLibraryRoot(rootList.at(0).id, QString());
        const LibraryRootBrowse top = awaitTask(browsing);
        const auto browseRequest = server().requestsTo(QStringLiteral("/api/v1/admin/library-roots/browse")).last();
        QCOMPARE(browseRequest.query, (QList<QPair<QString, QString>>{{QStringLiteral("root"), rootList.at(0).id},
                                                                      {QStringLiteral("path"), QString()}}));
        QStringList names;
        // Flattens each entry to one string so that a single comparison covers name, order and
        // occupation: a folder held by a library becomes "music @Music", a free one stays
        // "incoming".
        for (const LibraryRootEntry& entry : top.entries)
            names << entry.name + (entry.occupied ? QStringLiteral(" @") + entry.libraryName.value_or(QString()) : QString());
        QCOMPARE(names, (QStringList{QStringLiteral("music @Music"), QStringLiteral("classical @Classical"),
                                     QStringLiteral("incoming"), QStringLiteral("podcasts")}));

        auto adding = api()->addLibraryDirectory(created.id, QStringLiteral("media"), QStringLiteral("podcasts"));
        const LibraryDirectory podcasts = awaitTask(adding);
        QCOMPARE(podcasts.path, QStringLiteral("/podcasts"));
        auto batch = api()->addLibraryDirectories(
            created.id, {{QStringLiteral("media"), QStringLiteral("incoming/rock")},
                         {QStringLiteral("media"), QStringLiteral("incoming/jazz")}});
        const QList<LibraryDirectory> added = awaitTask(batch);
        QCOMPARE(added.size(), 2);
        // Arrays compare in order, so this also requires that the folders go out as they were
        // given, rock before jazz.
        QCOMPARE(bodyOf(server().requestsTo(QStringLiteral("/api/v1/admin/libraries/") + created.id
                                            + QStringLiteral("/directories/batch"))
                            .last())
                     .value(QLatin1String("directories"))
                     .toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("root"), QStringLiteral("media")},
                                         {QStringLiteral("path"), QStringLiteral("incoming/rock")}},
                             QJsonObject{{QStringLiteral("root"), QStringLiteral("media")},
                                         {QStringLiteral("path"), QStringLiteral("incoming/jazz")}}}));

        auto removing = api()->removeLibraryDirectory(created.id, podcasts.id);
        awaitTask(removing);
        auto listing = api()->fetchLibraries();
        const QList<LibrarySummary> libraries = awaitTask(listing);
        QCOMPARE(libraries.size(), 3);
        // Podcasts, rock and jazz were added and podcasts was removed, which leaves 2. The created
        // library is expected at the end of the list.
        QCOMPARE(libraries.last().directories.size(), 2);

        auto deleting = api()->deleteLibrary(created.id);
        awaitTask(deleting);
        auto again = api()->fetchLibraries();
        QCOMPARE(awaitTask(again).size(), 2);
    }

    void idsStayInsideTheirSegment()
    {
        QVERIFY(apiErrorOf(api()->renameLibrary(QStringLiteral("a/b?c"), QStringLiteral("x"))));
        const auto sent = server().requests().last();
        // The raw path is compared because decoding would turn %2F back into a slash and hide
        // whether the id had split into two segments or begun a query.
        QCOMPARE(sent.rawPath, QStringLiteral("/api/v1/admin/libraries/a%2Fb%3Fc"));
        server().clearRequests();
        // Escaping cannot help here, since dots are ordinary characters in a path and ".." would
        // climb out of its segment. The call has to fail before anything is sent, which the
        // emptied request list shows.
        QVERIFY(apiErrorOf(api()->deleteLibrary(QStringLiteral(".."))));
        QVERIFY(server().requests().isEmpty());
    }

    void statusesAreOrdinaryFailures_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("scan 409") << "POST" << "/api/v1/library/scan" << 409;
        QTest::newRow("scan 404") << "POST" << "/api/v1/library/scan/incremental" << 404;
        QTest::newRow("status 405") << "GET" << "/api/v1/library/status" << 405;
        QTest::newRow("watch 404") << "PUT" << "/api/v1/library/watch" << 404;
    }
    void statusesAreOrdinaryFailures()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        server().setFault(method, path,
                          standin::Fault{.status = status, .body = QByteArray(R"({"error":"no such thing"})")});
        // Picks the call that belongs to the row's path by its ending. "/scan/incremental" does
        // not end in "scan", so the two scans cannot be confused. Whatever matches no ending runs
        // the watch update, so a row for another endpoint needs a branch of its own.
        const auto failure = [&]() -> std::optional<ApiError> {
            if (path.endsWith(QLatin1String("incremental")))
                return apiErrorOf(api()->scanIncrementalLibrary());
            if (path.endsWith(QLatin1String("scan")))
                return apiErrorOf(api()->scanFullLibrary());
            if (path.endsWith(QLatin1String("status")))
                return apiErrorOf(api()->fetchStatus());
            return apiErrorOf(api()->updateWatchEnabled(false));
        }();
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        // The message comes from the "error" field of the answer's body.
        QCOMPARE(failure->message(), QStringLiteral("no such thing"));
    }

    void listAnswersMustBeObjects()
    {
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/admin/libraries"),
                          standin::Fault{.status = 200, .body = QByteArray(R"([{"id":"1"}])")});
        const std::optional<ApiError> failure = apiErrorOf(api()->fetchLibraries());
        QVERIFY(failure);
        // The answer came with status 200, so the failure carries no status code: it arose from
        // reading the body, not from the server refusing.
        QVERIFY(!failure->statusCode());
        // Even an empty array is a failure for the visible libraries and must not pass as an empty
        // list.
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/libraries"),
                          standin::Fault{.status = 200, .body = QByteArray(R"([])")});
        QVERIFY(apiErrorOf(fetchVisibleLibraries(container().read(dioProvider))));
    }

    void watchAndScanRoundTrip()
    {
        auto switching = api()->updateWatchEnabled(false);
        QVERIFY(!awaitTask(switching).enabled);
        QCOMPARE(bodyOf(server().requestsTo(QStringLiteral("/api/v1/library/watch")).last()),
                 (QJsonObject{{QStringLiteral("enabled"), false}}));
        auto reading = api()->fetchWatchStatus();
        QVERIFY(!awaitTask(reading).enabled);

        // The scan takes no time and finds 4 new tracks, so the result lists 4, while its total is
        // checked against the track count of the status read afterwards.
        server().setLibraryScan(0ms, 4);
        auto scanning = api()->scanFullLibrary();
        const LibraryScanResult result = awaitTask(scanning);
        QCOMPARE(result.tracks.size(), 4);
        auto status = api()->fetchStatus();
        const LibraryStatus after = awaitTask(status);
        QCOMPARE(after.trackCount, result.total);
        QVERIFY(after.lastScannedAt);
        QVERIFY(!after.scanning);
    }

    void scansOutlastTheSharedReceiveTimeout()
    {
        // Built directly on a client with a 300 ms limit instead of going through the container.
        // The scan takes 900 ms, three times that limit, and must still deliver its track.
        const auto api = std::make_shared<DioLibraryManagementApi>(adminClient(300ms));
        server().setLibraryScan(900ms, 1);
        auto scanning = api->scanFullLibrary();
        QCOMPARE(awaitTask(scanning).tracks.size(), 1);
        // The counterpart: a status read delayed by the same 900 ms has to fail, which shows that
        // only the scan is exempt from the limit. The delay covers two requests, so one repeated
        // attempt would meet it as well.
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/status"),
                          standin::Fault{.delay = 900ms, .times = 2});
        QVERIFY(apiErrorOf(api->fetchStatus()));
    }

    void theStartUpRefreshWaitsForARunningScan()
    {
        m_library->reset({dioProvider.overrideWithValue(adminClient()),
                          libraryScanPollDelayProvider.overrideWithValue(300ms)});
        auto tracks = container().listen(tracksProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(container().read(tracksProvider).hasValue(), 10000);
        const auto trackRequests = [this] { return server().requestsTo(QStringLiteral("/api/v1/tracks")).size(); };
        // Counted only after the first load has its value; otherwise that load's own request could
        // pass for the reload.
        const qsizetype tracksBefore = trackRequests();
        server().setLibraryScanning(750ms);
        auto refresh = container().listen(initialLibraryScanRefreshProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(container().read(initialLibraryScanRefreshProvider).hasValue(), 10000);
        // With a scan of 750 ms and a poll delay of 300 ms, the reads at about 0, 300 and 600 ms
        // find it running and the one at about 900 ms finds it done, which makes 4. Changing
        // either time changes this number.
        QCOMPARE(statusRequests(), 4);
        // Waited for rather than compared at once, since the reload's request may reach the server
        // after the refresh already has its value.
        QTRY_VERIFY_WITH_TIMEOUT(trackRequests() > tracksBefore, 10000);
    }

    void theStartUpRefreshEndsWithItsOwner()
    {
        m_library->reset({dioProvider.overrideWithValue(adminClient()),
                          libraryScanPollDelayProvider.overrideWithValue(50ms)});
        // Five minutes is far beyond the test's length, so the polling can stop only because its
        // listener is closed.
        server().setLibraryScanning(std::chrono::minutes(5));
        auto refresh = container().listen(initialLibraryScanRefreshProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(statusRequests() >= 2, 10000);
        refresh.close();
        const int sent = statusRequests();
        // One more request is allowed because it may have been on its way at the close. At a delay
        // of 50 ms, polling that went on would exceed that well within the 400 ms, and the wait
        // would then return true.
        QVERIFY(!QTest::qWaitFor([&] { return statusRequests() > sent + 1; }, 400));
    }

    void aFailedStatusReadEndsTheRefresh()
    {
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/status"),
                          standin::Fault{.status = 500, .body = QByteArray(R"({"error":"down"})")});
        auto refresh = container().listen(initialLibraryScanRefreshProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(container().read(initialLibraryScanRefreshProvider).hasError(), 10000);
        // The error shows after a single read: a failed status is not polled again before the
        // refresh gives up.
        QCOMPARE(statusRequests(), 1);
    }

    void administrationIsRefusedToOthers()
    {
        // Resets without the admin client that init() put in, so the same call now goes out
        // without the administrator's token and is answered with 403.
        m_library->reset();
        const std::optional<ApiError> failure = apiErrorOf(api()->fetchLibraries());
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), 403);
    }
};

#include "library_management_api_test.moc"
// The moc include above is needed because a class with Q_OBJECT is defined in a source file;
// without it the definitions of its meta-object would be missing.
VELORUNE_TEST_CLASS(LibraryManagementApiTest)
