// Where lyrics come from: the offline copy first, then the server's lyrics
// endpoint over a real HTTP client; a 404 as empty lyrics under the
// application's API variant, every other failure as an ApiError.

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_interceptor.h"
#include "core/state/state.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/playback/data/lyrics_not_found_fallback_api.h"
#include "support/await_task.h"
#include "support/test_registry.h"
#include "support/url_recorder.h"
#include "standin-server/standin_server.h"

#include <QTest>

#include <algorithm>
#include <stdexcept>

using namespace velorune;
using velorune::standin::Fault;
using velorune::standin::StandinServer;
using velorune::testing::awaitTask;

namespace {

// Sends lyrics requests through a real HttpClient to a local server and checks what comes back. A
// test first plants an answer for a method and path, then fetches either through a LyricsApi it
// builds or through lyricsProvider in a container, and compares the content or the ApiError. Two
// side records tell which way the lookup went: the requests the server received and the lines in
// the diagnostic log. Server and log are shared by the whole class, so init empties them before
// each data row to keep the counts exact.
const QString kPath = QStringLiteral("/api/v1/tracks/t1/lyrics");

// The server takes every planted answer as a Fault, so a plain 200 with a body is built here as
// well.
Fault answer(int status, const QByteArray& body)
{
    Fault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

// Runs the request to its end, so the task does not outlive the API object; an error of the task
// comes out here as an exception.
Lyrics fetch(LyricsApi& api, const QString& trackId)
{
    auto task = api.fetchLyrics(trackId);
    return awaitTask(task);
}

// The error of a failed fetch; none when it succeeded.
std::optional<ApiError> failureOf(LyricsApi& api, const QString& trackId)
{
    // Only an ApiError is caught. An exception of another type passes through and fails the test,
    // which holds the API to reporting its failures as ApiError.
    try {
        fetch(api, trackId);
    } catch (const ApiError& error) {
        return error;
    }
    return std::nullopt;
}

int linesWith(const QString& action)
{
    // Both iterators must come from the same list, hence the local copy of the log.
    const QStringList lines = DiagLog::lines();
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
        // The text is searched for anywhere in a line, so an action whose name merely begins with
        // the given one would be counted too.
        return line.contains(QStringLiteral("module=lyrics action=") + action);
    }));
}

} // namespace

class LyricsSourceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;

    // Needs the server to be running, since the base URL comes from it. Each call makes a new
    // client, so an interceptor added in one test does not reach the next.
    std::shared_ptr<HttpClient> client() const
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        return std::make_shared<HttpClient>(std::move(options));
    }

    // The paths in the form the server recorded them, with percent-encoding already undone.
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto& request : m_server->requests())
            paths.append(request.path);
        return paths;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        // If the server does not start, Qt Test runs none of the test functions, so they can rely
        // on m_server.
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void init()
    {
        m_server->clearFaults();
        m_server->clearRequests();
        DiagLog::clear();
    }

    void cleanupTestCase() { m_server.reset(); }

    void serverLyricsArriveParsed()
    {
        m_server->setFault(QStringLiteral("GET"), kPath,
                           answer(200, R"({"track_id":"t1","content":"[00:01.00]Hello\n\u4f60\u597d\n[00:03.00]Bye","path":"/m/t1.lrc"})"));
        LyricsApi api(client());
        const Lyrics lyrics = fetch(api, QStringLiteral("t1"));
        const ParsedLyrics parsed = lyrics.parsed();
        // Three lines give two cues, because the second line has no time stamp and joins the cue
        // before it with a line break.
        QCOMPARE(parsed.cues().size(), 2);
        QCOMPARE(parsed.cues().at(0).text(), QString::fromUtf8("Hello\n你好"));
        QCOMPARE(parsed.cues().at(1).start, std::optional<std::chrono::microseconds>(std::chrono::seconds(3)));
        QCOMPARE(requestedPaths(), QStringList{kPath});
    }

    void trackIdIsOneEncodedPathSegment_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << "album/track" << "/api/v1/tracks/album%2Ftrack/lyrics";
        QTest::newRow("space and question mark") << "a b?c" << "/api/v1/tracks/a%20b%3Fc/lyrics";
        // The character is encoded by its UTF-8 bytes E6 AD 8C, one percent triplet for each.
        QTest::newRow("non-ASCII") << QString::fromUtf8("歌") << "/api/v1/tracks/%E6%AD%8C/lyrics";
    }

    void trackIdIsOneEncodedPathSegment()
    {
        QFETCH(QString, trackId);
        QFETCH(QString, path);
        // The server records the path with its one segment decoded: the id arrives whole.
        const QString decoded = QStringLiteral("/api/v1/tracks/") + trackId + QStringLiteral("/lyrics");
        // The answer is planted under the decoded path, the form in which the server matches the
        // request.
        m_server->setFault(QStringLiteral("GET"), decoded, answer(200, R"({"content":"ok"})"));
        const std::shared_ptr<HttpClient> http = client();
        const auto recorder = std::make_shared<testing::UrlRecorder>();
        // The recorder sees the URL on the client's side, where the encoding is still visible. It
        // has to be added to the very client that the API is given.
        http->addInterceptor(recorder);
        LyricsApi api(http);
        QCOMPARE(fetch(api, trackId).content, QStringLiteral("ok"));
        QCOMPARE(recorder->urls, QStringList{m_server->baseUrl() + path});
        QCOMPARE(requestedPaths(), QStringList{decoded});
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");          // 0: the connection is dropped
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("notFoundFallback");
        QTest::addColumn<QString>("content");     // when it succeeds
        QTest::addColumn<int>("errorStatus");     // -1: succeeds; 0: an ApiError without status

        // The plain API and the fallback variant get the same 404; they differ only in whether it
        // is thrown or becomes empty lyrics.
        QTest::newRow("404 is an error of the plain API") << 404 << QByteArray(R"({"error":"no lyrics"})") << false
                                                          << QString() << 404;
        QTest::newRow("404 is empty lyrics with the fallback") << 404 << QByteArray(R"({"error":"no lyrics"})") << true
                                                               << QString() << -1;
        // The fallback covers a 404 only; a server error must not pass for a track without lyrics.
        QTest::newRow("500 stays an error with the fallback") << 500 << QByteArray("{}") << true << QString() << 500;
        QTest::newRow("dropped connection") << 0 << QByteArray() << true << QString() << 0;
        // The JSON breaks off after the colon. Although the answer has status 200, the error
        // carries no status.
        QTest::newRow("malformed body") << 200 << QByteArray("{\"content\":") << true << QString() << 0;
        // A wrong type in path rejects the whole answer, even though its content is usable.
        QTest::newRow("path that is not a string") << 200 << QByteArray(R"({"content":"x","path":5})") << true
                                                   << QString() << 0;
        // A null content is taken as no lyrics, unlike the wrongly typed path in the row above.
        QTest::newRow("no string content is empty lyrics") << 200 << QByteArray(R"({"track_id":"t1","content":null})")
                                                            << false << QString() << -1;
        QTest::newRow("a body that is not an object") << 200 << QByteArray("[1,2]") << false << QString() << -1;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, notFoundFallback);
        QFETCH(QString, content);
        QFETCH(int, errorStatus);
        Fault fault = answer(status, body);
        // Zero is not an HTTP status but the table's mark for a dropped connection, so the
        // prepared answer is replaced by a fresh one that only drops it.
        if (status == 0) {
            fault = Fault{};
            fault.dropConnection = true;
        }
        m_server->setFault(QStringLiteral("GET"), kPath, fault);
        // Both branches end as a pointer to LyricsApi, so the checks below are the same for either
        // variant.
        const std::unique_ptr<LyricsApi> api = notFoundFallback ? std::make_unique<LyricsNotFoundFallbackApi>(client())
                                                                : std::make_unique<LyricsApi>(client());
        if (errorStatus < 0) {
            QCOMPARE(fetch(*api, QStringLiteral("t1")).content, content);
            // Ends this data row only; what follows is for rows that expect an error.
            return;
        }
        const std::optional<ApiError> error = failureOf(*api, QStringLiteral("t1"));
        QVERIFY(error);
        // The table's 0 becomes an empty optional here: the error must have no status at all, not
        // the status 0.
        QCOMPARE(error->statusCode(), errorStatus == 0 ? std::nullopt : std::optional<int>(errorStatus));
        // One failed fetch leaves exactly one line, with the fallback variant as well as with the
        // plain API.
        QCOMPARE(linesWith(QStringLiteral("operation_failed")), 1);
    }

    void cachedLookupComesFirst_data()
    {
        QTest::addColumn<QString>("cached");      // "none", "throws" or the cached content
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("warnings");
        QTest::newRow("cached lyrics") << "[00:01]cached" << "[00:01]cached" << 0 << 0;
        // An empty cached copy still counts as found, so the server is not asked; only the absence
        // of a copy leads to a request.
        QTest::newRow("cached but empty") << "" << "" << 0 << 0;
        QTest::newRow("nothing cached") << "none" << "served" << 1 << 0;
        // A failing lookup does not fail the fetch: it leaves one warning in the log and the
        // server is asked instead.
        QTest::newRow("lookup fails") << "throws" << "served" << 1 << 1;
    }

    void cachedLookupComesFirst()
    {
        QFETCH(QString, cached);
        QFETCH(QString, content);
        QFETCH(int, requests);
        QFETCH(int, warnings);
        m_server->setFault(QStringLiteral("GET"), kPath, answer(200, R"({"content":"served"})"));
        // The lambda is a coroutine, so its exception is delivered when the API awaits the lookup.
        // The captured text lives in the closure and not in the coroutine frame; the API holds the
        // closure and outlives the fetch.
        LyricsApi api(client(), [cached](QString) -> QCoro::Task<std::optional<Lyrics>> {
            if (cached == QLatin1String("throws"))
                throw std::runtime_error("cache unreadable");
            if (cached == QLatin1String("none"))
                co_return std::nullopt;
            co_return Lyrics{cached};
        });
        QCOMPARE(fetch(api, QStringLiteral("t1")).content, content);
        QCOMPARE(m_server->requests().size(), requests);
        QCOMPARE(linesWith(QStringLiteral("cache_fallback")), warnings);
    }

    // The provider: offline copy first (also when empty), then the API in
    // force; the default API also consults the offline copy.
    void lyricsProviderReadsOfflineCopyFirst_data()
    {
        QTest::addColumn<QString>("offline");     // "none", "throws" or the offline content
        QTest::addColumn<bool>("appApi");         // the application's start-up variant
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("requests");
        QTest::newRow("offline copy") << "[00:02]offline" << true << "[00:02]offline" << 0;
        QTest::newRow("empty offline copy") << "" << true << "" << 0;
        QTest::newRow("no offline copy") << "none" << true << "served" << 1;
        QTest::newRow("offline lookup fails") << "throws" << true << "served" << 1;
        QTest::newRow("default API, no offline copy") << "none" << false << "served" << 1;
        // Without the override of the API provider the offline copy still wins, and no request is
        // made.
        QTest::newRow("default API, offline copy") << "kept" << false << "kept" << 0;
    }

    void lyricsProviderReadsOfflineCopyFirst()
    {
        QFETCH(QString, offline);
        QFETCH(bool, appApi);
        QFETCH(QString, content);
        QFETCH(int, requests);
        m_server->setFault(QStringLiteral("GET"), kPath, answer(200, R"({"content":"served"})"));
        // Collected in a vector because the API override is added for some rows only; the list has
        // to be complete before the container is built from it.
        std::vector<Override> overrides{
            dioProvider.overrideWithValue(client()),
            offlineCachedLyricsProvider.overrideWith(
                [offline](Ref&, const QString&) -> QCoro::Task<std::optional<OfflineCachedLyrics>> {
                    if (offline == QLatin1String("throws"))
                        throw std::runtime_error("downloads store unreadable");
                    if (offline == QLatin1String("none"))
                        co_return std::nullopt;
                    co_return OfflineCachedLyrics{.content = offline};
                })};
        if (appApi) {
            overrides.push_back(lyricsApiProvider.overrideWith([](Ref& ref) -> std::shared_ptr<LyricsApi> {
                // The client comes from dioProvider, which is overridden above, so this API too
                // talks to the local server.
                return std::make_shared<LyricsNotFoundFallbackApi>(ref.watch(dioProvider));
            }));
        }
        ProviderContainer container(std::move(overrides));
        // The subscription is held until the test ends, so the provider has a listener while its
        // future is awaited.
        auto subscription = container.listen(lyricsProvider(QStringLiteral("t1")), [](const auto*, const auto&) {});
        auto loading = container.read(lyricsProvider(QStringLiteral("t1")).future());
        QCOMPARE(awaitTask(loading).content, content);
        QCOMPARE(m_server->requests().size(), requests);
    }

    void lyricsProviderTurnsMissingLyricsIntoEmptyOnes()
    {
        m_server->setFault(QStringLiteral("GET"), kPath, answer(404, R"({"error":"not found"})"));
        ProviderContainer container({dioProvider.overrideWithValue(client()),
                                     lyricsApiProvider.overrideWith([](Ref& ref) -> std::shared_ptr<LyricsApi> {
                                         return std::make_shared<LyricsNotFoundFallbackApi>(ref.watch(dioProvider));
                                     })});
        auto subscription = container.listen(lyricsProvider(QStringLiteral("t1")), [](const auto*, const auto&) {});
        auto loading = container.read(lyricsProvider(QStringLiteral("t1")).future());
        const Lyrics lyrics = awaitTask(loading);
        // QString treats null and empty as equal in a comparison, so this asks only that there is
        // no text.
        QCOMPARE(lyrics.content, QString());
        // Empty lyrics must also parse, into a list without cues.
        QVERIFY(lyrics.parsed().cues().isEmpty());
        // The API logs before the fallback turns the 404 into empty lyrics.
        QCOMPARE(linesWith(QStringLiteral("operation_failed")), 1);
    }
};

#include "lyrics_source_test.moc"
VELORUNE_TEST_CLASS(LyricsSourceTest)
