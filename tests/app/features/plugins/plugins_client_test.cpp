// The duplicate and music download clients against the stand-in on
// 127.0.0.1: each strategy keeps another copy, a hide sends its ids and
// reads the count the server answers under any of its keys, a scan of the
// wrong JSON type fails; the download requests carry their parameters and
// bodies, job ids stay one path segment ("." and ".." send nothing), and a
// server's error body reaches the page as it came.

#include "core/network/api_error.h"
#include "core/util/errors.h"
#include "features/plugins/data/deduplication_api.h"
#include "features/plugins/data/music_download_api.h"
#include "plugins_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Runs the task to its end and hands its exception over as a pointer, or null if it succeeded; a
// result is dropped. Tests can thus check that there was a failure first and then rethrow it or
// pass it on to the code that words it.
template<class T>
std::exception_ptr clientFailureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

class PluginsClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PluginsFixture> m_fixture;

    // Read from the container at each call, because init() replaces the container before every
    // test. A client kept in a member would belong to the container before.
    std::shared_ptr<DeduplicationApi> dedup() { return m_fixture->container->read(deduplicationApiProvider); }
    std::shared_ptr<MusicDownloadApi> downloads() { return m_fixture->container->read(musicDownloadApiProvider); }
    standin::StandinServer& server() { return *m_fixture->server; }

private Q_SLOTS:
    // One server serves the whole class, unlike the state container. What a test changes in the
    // server's library therefore stays, unless the test makes a fixture of its own.
    void initTestCase() { m_fixture = std::make_unique<PluginsFixture>(); }
    void cleanupTestCase() { m_fixture.reset(); }

    void init()
    {
        // The server outlives the single test, so its faults, its recorded requests and both
        // duplicate settings are put back by hand. The container is made anew last.
        server().clearFaults();
        server().clearRequests();
        server().setDuplicateHideCountKey(QStringLiteral("count"));
        server().setDuplicateScanWrongType(false);
        m_fixture->reset();
    }

    void eachStrategyKeepsAnotherCopy()
    {
        // Collects the id kept in the first group under each strategy. A set drops repeats, so the
        // four entries checked at the end mean four different copies.
        QSet<QString> kept;
        for (const DuplicateStrategy& strategy : duplicateStrategies()) {
            const DuplicateScanResult result = awaitTask(dedup()->scanDuplicates(strategy.wireWord));
            QCOMPARE(result.strategy, strategy.wireWord);
            QCOMPARE(result.totalGroups, PluginsFixture::kDuplicateSongs);
            // Each group has one kept copy and four duplicates, so three songs give 4 * 3 = 12.
            // The kept copies are not part of this total.
            QCOMPARE(result.totalDuplicateTracks, 4 * PluginsFixture::kDuplicateSongs);
            QCOMPARE(result.groups.first().duplicateTracks.size(), 4);
            kept.insert(result.groups.first().keepTrack.id);
            // The earlier rounds of the loop are recorded too, so the last request is the one that
            // belongs to this strategy.
            QCOMPARE(server().requestsTo(QStringLiteral("/api/v1/tracks/duplicates")).last().queryValue(
                         QStringLiteral("strategy")),
                     strategy.wireWord);
        }
        QCOMPARE(kept.size(), 4);
    }

    void hideSendsIdsAndReadsTheCount_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("count");
        QTest::newRow("count") << QStringLiteral("count") << qint64(2);
        QTest::newRow("hidden_count") << QStringLiteral("hidden_count") << qint64(2);
        // A count under neither key reads as 0 and is no failure. The hide itself still takes
        // place: the test checks for this row as well that two copies are gone.
        QTest::newRow("neither") << QString() << qint64(0);
    }

    void hideSendsIdsAndReadsTheCount()
    {
        QFETCH(QString, key);
        QFETCH(qint64, count);
        // Each row hides in a library of its own.
        m_fixture = std::make_unique<PluginsFixture>();
        // Has to follow the new fixture. The key that init() set went to the server which the line
        // above has just replaced.
        server().setDuplicateHideCountKey(key);
        const DuplicateScanResult before = awaitTask(dedup()->scanDuplicates(QStringLiteral("max_size")));
        const QList<Track>& copies = before.groups.last().duplicateTracks;
        // Takes the two ids in the reverse of the listed order, so that the comparison with the
        // sent array also shows that the client keeps the caller's order.
        const QStringList ids{copies.at(1).id, copies.at(0).id};
        QCOMPARE(awaitTask(dedup()->batchHideDuplicates(ids)), count);
        const QJsonObject body =
            QJsonDocument::fromJson(server().requestsTo(QStringLiteral("/api/v1/tracks/duplicates/hide")).last().body)
                .object();
        QCOMPARE(body.value(QStringLiteral("track_ids")).toArray(), QJsonArray::fromStringList(ids));
        const DuplicateScanResult after = awaitTask(dedup()->scanDuplicates(QStringLiteral("max_size")));
        // Scans again to see the effect on the server and not just its answer: 12 copies before,
        // 10 after.
        QCOMPARE(after.totalDuplicateTracks, before.totalDuplicateTracks - 2);
    }

    void scanOfAnotherTypeFails()
    {
        server().setDuplicateScanWrongType(true);
        const std::exception_ptr failure = clientFailureOf(dedup()->scanDuplicates(QStringLiteral("max_size")));
        // Checked before the rethrow, since rethrowing a null exception pointer is undefined
        // behaviour.
        QVERIFY(failure);
        QVERIFY_THROWS_EXCEPTION(TypeError, std::rethrow_exception(failure));
    }

    void downloadRequestsCarryTheirParameters()
    {
        const QList<MusicDownloadProvider> providers = awaitTask(downloads()->providers());
        QCOMPARE(providers.size(), 2);
        QCOMPARE(providers.at(1).displayName, QStringLiteral("mirror"));

        const QList<MusicDownloadTrack> all = awaitTask(downloads()->search(QStringLiteral("春 日"), std::nullopt));
        QCOMPARE(all.size(), 2);
        // Without a source the request has a single query parameter. The next search, with a
        // source, is the one that carries a provider.
        QVERIFY(server().requestsTo(QStringLiteral("/api/v1/download/search")).last().query.size() == 1);
        const QList<MusicDownloadTrack> one =
            awaitTask(downloads()->search(QStringLiteral("春 日"), QStringLiteral("src/two")));
        const standin::RecordedRequest searched = server().requestsTo(QStringLiteral("/api/v1/download/search")).last();
        QCOMPARE(searched.queryValue(QStringLiteral("q")), QStringLiteral("春 日"));
        // The slash in the id comes back whole from the query, next to a search text with a space
        // and characters outside ASCII.
        QCOMPARE(searched.queryValue(QStringLiteral("provider")), QStringLiteral("src/two"));

        const MusicDownloadTrack hit = one.first();
        // The payload is held as text whatever its JSON type was: the number 42 becomes "42", null
        // becomes "null", and a list becomes its compact JSON.
        QCOMPARE(hit.payload.value(QStringLiteral("integer")), QStringLiteral("42"));
        QCOMPARE(hit.payload.value(QStringLiteral("real")), QStringLiteral("0.1"));
        QCOMPARE(hit.payload.value(QStringLiteral("nothing")), QStringLiteral("null"));
        QCOMPARE(hit.payload.value(QStringLiteral("list")), QStringLiteral(R"([1,"two",null])"));
        QCOMPARE(hit.qualities.size(), 3);
        awaitTask(downloads()->enqueue(hit, hit.qualities.at(0)));
        const QJsonObject body =
            QJsonDocument::fromJson(server().requestsTo(QStringLiteral("/api/v1/download/jobs")).last().body).object();
        // The plug-in id comes from the hit's payload, under provider_plugin_id; the second job
        // below, without that entry, shows it. The quality is the one passed to enqueue.
        QCOMPARE(body.value(QStringLiteral("plugin_id")).toString(), QStringLiteral("src/two"));
        QCOMPARE(body.value(QStringLiteral("quality")).toString(), QStringLiteral("flac"));
        const QJsonObject sent = body.value(QStringLiteral("track")).toObject();
        // The payload goes back as the text it was read as. toString() gives an empty string for a
        // JSON value that is no string, so these comparisons check the type along with the
        // content.
        QCOMPARE(sent.value(QStringLiteral("payload")).toObject().value(QStringLiteral("flag")).toString(),
                 QStringLiteral("true"));
        QCOMPARE(sent.value(QStringLiteral("payload")).toObject().value(QStringLiteral("object")).toString(),
                 QStringLiteral(R"({"k":2.5})"));
        // The track carries its whole list of qualities, not just the chosen one: the entry at 1
        // is there although the job asks for the one at 0.
        QCOMPARE(sent.value(QStringLiteral("qualities")).toArray().at(1).toObject().value(QStringLiteral("label")).toString(),
                 QStringLiteral("320k"));

        // Without a source plug-in id the job names none.
        MusicDownloadTrack bare = hit;
        bare.payload.remove(QStringLiteral("provider_plugin_id"));
        awaitTask(downloads()->enqueue(bare, hit.qualities.at(0)));
        const QJsonObject bareBody =
            QJsonDocument::fromJson(server().requestsTo(QStringLiteral("/api/v1/download/jobs")).last().body).object();
        // isNull() is false for a key that is absent, so the job has to send plugin_id with an
        // explicit null.
        QVERIFY(bareBody.value(QStringLiteral("plugin_id")).isNull());
    }

    void jobIdsStayOneSegment()
    {
        server().clearRequests();
        // Both calls are expected to fail, but their requests are recorded all the same, and the
        // paths are what counts here.
        QVERIFY(clientFailureOf(downloads()->cancel(QStringLiteral("a/b?c"))));
        QVERIFY(clientFailureOf(downloads()->remove(QStringLiteral("a/b?c"))));
        // The lookup goes by the decoded path, where the id looks like two segments and a query.
        // rawPath shows what was sent: "/" as %2F and "?" as %3F.
        const QList<standin::RecordedRequest> cancels = server().requestsTo(QStringLiteral("/api/v1/download/jobs/a/b?c/cancel"));
        QCOMPARE(cancels.size(), 1);
        QCOMPARE(cancels.first().rawPath, QStringLiteral("/api/v1/download/jobs/a%2Fb%3Fc/cancel"));
        QCOMPARE(server().requestsTo(QStringLiteral("/api/v1/download/jobs/a/b?c")).first().rawPath,
                 QStringLiteral("/api/v1/download/jobs/a%2Fb%3Fc"));

        server().clearRequests();
        // Escaping does not help with dots: as a path, jobs/../cancel resolves to download/cancel,
        // another address. Such ids, and an empty one, have to be refused before a request is
        // made.
        for (const QString& id : {QStringLiteral(".."), QStringLiteral("."), QString()}) {
            const std::exception_ptr cancel = clientFailureOf(downloads()->cancel(id));
            const std::exception_ptr remove = clientFailureOf(downloads()->remove(id));
            // Both have to be set before the rethrow below, which needs a pointer that is not
            // null.
            QVERIFY(cancel && remove);
            QVERIFY_THROWS_EXCEPTION(ApiError, std::rethrow_exception(remove));
        }
        QCOMPARE(server().requests().size(), 0);
    }

    void errorBodiesReachThePageAsTheyCame_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("text");
        // Markup in a plain text body is expected back unchanged, neither stripped nor escaped.
        QTest::newRow("plain text") << QByteArray("<b>插件未配置</b>") << QByteArray("text/plain; charset=utf-8")
                                    << QStringLiteral("<b>插件未配置</b>");
        // A JSON body is parsed and written again in compact form, so the space after the colon is
        // gone. The whole object is expected, not just the text of its error field.
        QTest::newRow("json") << QByteArray(R"({"error": "source offline"})") << QByteArray("application/json")
                              << QStringLiteral(R"({"error":"source offline"})");
    }

    void errorBodiesReachThePageAsTheyCame()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(QString, text);
        standin::Fault fault;
        fault.status = 502;
        fault.body = body;
        fault.contentType = type;
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/download/search"), fault);
        const std::exception_ptr failure = clientFailureOf(downloads()->search(QStringLiteral("x"), std::nullopt));
        QVERIFY(failure);
        // Takes the exception itself, which is why the failure was caught as a pointer and not
        // merely noted.
        QCOMPARE(musicDownloadErrorText(failure), text);
    }
};

VELORUNE_TEST_CLASS(PluginsClientTest)
#include "plugins_client_test.moc"
