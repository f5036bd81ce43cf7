#include "dio_fixture.h"
#include "support/test_registry.h"

#include <QJsonObject>
#include <QObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

// Moving to another endpoint and re-sending once after a failure of the
// active one.
class DioFailoverTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The log is shared by the
    // process, so without it the line counts below would include lines of earlier rows.
    void init() { DiagLog::clear(); }

    void clientErrorsNeverFailOver_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("409") << 409;
        // The upper edge of the 4xx range: one more and the failure would be a server error, which
        // does move the endpoint.
        QTest::newRow("499") << 499;
    }

    void clientErrorsNeverFailOver()
    {
        QFETCH(int, status);
        DioFixture f;
        f.load();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(status));
        // Counted after load(), which may probe by itself. An unchanged count at the end shows
        // that the failed request started no probing.
        const qsizetype probes = f.health->calls.size();

        const Outcome outcome = f.get();
        // QVERIFY leaves the test function when it fails, so the dereference below never meets an
        // empty optional.
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->kind(), HttpFailureKind::badResponse);
        QCOMPARE(outcome.status(), status);
        QCOMPARE(f.health->calls.size(), probes);
        QVERIFY(apiRequests(*f.b).isEmpty());
        QCOMPARE(f.config().baseUrl, f.a->baseUrl());
        QVERIFY(logLines(QStringLiteral("network"), QStringLiteral("endpoint_failover_retry")).isEmpty());

        const QStringList failed = logLines(QStringLiteral("network"), QStringLiteral("request_failed"));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().contains(QStringLiteral("type: badResponse, status: %1").arg(status)));
        QVERIFY(failed.first().contains(QStringLiteral("method: GET")));
    }

    void failuresOfTheActiveEndpointFailOverOnce_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("500") << "500";
        QTest::newRow("503") << "503";
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("receive time-out") << "timeout";
    }

    void failuresOfTheActiveEndpointFailOverOnce()
    {
        QFETCH(QString, failure);
        DioFixture f;
        f.load();
        f.signIn();

        HttpRequest request;
        request.path = kApiPath;
        if (failure == QLatin1String("refused")) {
            f.a->stop();
            // The scripted validator does not notice that A has stopped. Unless its address is
            // taken out here, a probe would still call A healthy.
            f.health->healthy.remove(f.a->baseUrl());
        } else if (failure == QLatin1String("timeout")) {
            // A answers after 3000 ms but the client waits only 150 ms, so the request ends in a
            // receive time-out long before A's answer could arrive.
            standin::Fault quiet;
            quiet.delay = std::chrono::milliseconds(3000);
            f.a->setFault(QStringLiteral("GET"), kApiPath, quiet);
            request.receiveTimeout = std::chrono::milliseconds(150);
        } else {
            f.a->setFault(QStringLiteral("GET"), kApiPath, answer(failure.toInt()));
        }

        const Outcome outcome = f.send(request);
        QVERIFY(outcome.response);
        QCOMPARE(outcome.status(), 200);
        // Both servers answer this path with the same 200 and body, so only the URL of the
        // response tells that it came from B.
        QCOMPARE(outcome.response->url.toString(), f.b->baseUrl() + kApiPath);
        QCOMPARE(f.config().baseUrl, f.b->baseUrl());
        QCOMPARE(apiRequests(*f.b).size(), 1);
        // The re-send is authenticated again, for the endpoint it went to.
        QCOMPARE(apiRequests(*f.b).first().header(QStringLiteral("authorization")), QStringLiteral("Bearer tok-1"));
        // Two sends, one count: the attempt that failed on A adds nothing, only the authenticated
        // answer from B does.
        QCOMPARE(f.authenticated(), 1);

        const QStringList retries = logLines(QStringLiteral("network"), QStringLiteral("endpoint_failover_retry"));
        QCOMPARE(retries.size(), 1);
        // The log line names the endpoint that was left, not only the one that took over.
        QVERIFY(retries.first().contains(f.a->baseUrl()));
        QVERIFY(f.storedSession());
    }

    // The active endpoint fails after the request may have reached it: the
    // endpoint moves all the same, but only a request that may be repeated
    // goes to the other one; any other reaches it only when none of it left
    // (a refused connection), and otherwise its failure goes to its caller.
    void onlyWhatMayBeRepeatedIsResentElsewhere_data()
    {
        QTest::addColumn<QByteArray>("method");
        // Takes the right to be repeated away from a method that otherwise has it; compare the two
        // GET rows, which differ in nothing else.
        QTest::addColumn<bool>("sentOnce");
        QTest::addColumn<QString>("failure");
        // Empty: re-sent to the other endpoint, where it succeeds.
        QTest::addColumn<QString>("failsAs");

        QTest::newRow("POST, no answer") << QByteArray("POST") << false << "hang" << "receiveTimeout";
        QTest::newRow("POST, closed before the answer") << QByteArray("POST") << false << "close" << "connectionError";
        // Traced: A answers PATCH with 503, B becomes the active endpoint, B receives nothing and
        // the caller gets badResponse. The DELETE row has the same 503 but ends with 200 from B.
        QTest::newRow("PATCH, 503") << QByteArray("PATCH") << false << "503" << "badResponse";
        QTest::newRow("GET marked sent once, no answer") << QByteArray("GET") << true << "hang" << "receiveTimeout";
        // The only POST that is re-sent: A has stopped listening, so it cannot have acted on the
        // request and repeating it cannot apply it twice.
        QTest::newRow("POST, refused") << QByteArray("POST") << false << "refused" << "";
        QTest::newRow("GET, no answer") << QByteArray("GET") << false << "hang" << "";
        QTest::newRow("DELETE, 503") << QByteArray("DELETE") << false << "503" << "";
    }

    void onlyWhatMayBeRepeatedIsResentElsewhere()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, sentOnce);
        QFETCH(QString, failure);
        QFETCH(QString, failsAs);
        DioFixture f;
        f.load();
        f.signIn();

        HttpRequest request;
        request.method = method;
        request.path = kApiPath;
        request.sentOnce = sentOnce;
        // GET and DELETE keep the empty body alternative, which the check of the re-sent body near
        // the end relies on to skip them.
        if (method != "GET" && method != "DELETE")
            request.body = QJsonObject{{QStringLiteral("trackId"), QStringLiteral("t1")}};
        // Long enough for B to answer on a busy machine; A never does.
        request.receiveTimeout = std::chrono::milliseconds(600);
        if (failure == QLatin1String("refused")) {
            f.a->stop();
            f.health->healthy.remove(f.a->baseUrl());
        } else if (failure == QLatin1String("hang")) {
            f.a->setFault(QString::fromLatin1(method), kApiPath, standin::Fault{.held = true});
        } else if (failure == QLatin1String("close")) {
            f.a->setFault(QString::fromLatin1(method), kApiPath, standin::Fault{.dropConnection = true});
        } else {
            f.a->setFault(QString::fromLatin1(method), kApiPath, answer(failure.toInt()));
        }
        // Set for whatever method the row uses, so that a re-sent POST or DELETE succeeds here
        // just as a GET does.
        f.b->setFault(QStringLiteral("*"), kApiPath,
                      standin::Fault{.status = 200, .body = QByteArray(R"({"status":"ok"})")});

        const Outcome outcome = f.send(request);
        // Keeps checking while the event loop runs, because A's record of the request need not be
        // there at the moment the client gives up. A stopped server records nothing, hence the 0.
        QTRY_COMPARE(apiRequests(*f.a).size(), failure == QLatin1String("refused") ? 0 : 1);
        // The next request goes to the healthy endpoint either way.
        QCOMPARE(f.config().baseUrl, f.b->baseUrl());
        const QStringList retries = logLines(QStringLiteral("network"), QStringLiteral("endpoint_failover_retry"));
        if (!failsAs.isEmpty()) {
            QVERIFY(outcome.failure);
            QCOMPARE(toName(outcome.failure->kind()), failsAs);
            QVERIFY(apiRequests(*f.b).isEmpty());
            QVERIFY(retries.isEmpty());
            // The checks below are for rows with a re-send; here there is no response to
            // dereference.
            return;
        }
        QVERIFY(outcome.response);
        QCOMPARE(outcome.status(), 200);
        const auto resent = apiRequests(*f.b);
        QCOMPARE(resent.size(), 1);
        QCOMPARE(resent.first().method, QString::fromLatin1(method));
        // send() took a copy, so this request still holds the body it was given. B must receive
        // the same JSON, which shows that the body survives the first attempt.
        if (!std::holds_alternative<std::monostate>(request.body))
            QCOMPARE(resent.first().body, QByteArray(R"({"trackId":"t1"})"));
        QCOMPARE(retries.size(), 1);
    }

    void failedResendEndsTheRequest()
    {
        DioFixture f;
        f.load();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(503));
        // A different status from A's, so the 502 below can only be the failure of the re-send. B
        // stays in the healthy set and therefore still wins the probe.
        f.b->setFault(QStringLiteral("GET"), kApiPath, answer(502));
        const qsizetype probes = f.health->calls.size();

        const Outcome outcome = f.get();
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.status(), 502);
        QCOMPARE(apiRequests(*f.a).size(), 1);
        QCOMPARE(apiRequests(*f.b).size(), 1);
        // One probing pass (of B), no second failover back to A.
        QCOMPARE(f.health->calls.mid(probes), QStringList{f.b->baseUrl()});
        QCOMPARE(f.config().baseUrl, f.b->baseUrl());
        QCOMPARE(logLines(QStringLiteral("network"), QStringLiteral("endpoint_failover_retry_failed")).size(), 1);
    }

    void noHealthyEndpointPassesTheFirstFailureOn()
    {
        DioFixture f;
        f.load();
        // Narrowed after load(), so the configuration is already on A. B now fails its probe, and
        // A being healthy must not lead to a second try on A.
        f.health->healthy = {f.a->baseUrl()};
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(503));

        const Outcome outcome = f.get();
        QCOMPARE(outcome.status(), 503);
        QCOMPARE(f.config().baseUrl, f.a->baseUrl());
        QVERIFY(apiRequests(*f.b).isEmpty());
        QVERIFY(logLines(QStringLiteral("network"), QStringLiteral("endpoint_failover_retry")).isEmpty());
    }

    void absoluteUrlsNeverFailOver()
    {
        DioFixture f;
        f.load();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(503));
        const qsizetype probes = f.health->calls.size();

        // The address is A's own and the 503 is the one that moves a relative path to B, so the
        // absolute form alone makes the difference.
        QCOMPARE(f.get(f.a->baseUrl() + kApiPath).status(), 503);
        QCOMPARE(f.health->calls.size(), probes);
        QCOMPARE(f.config().baseUrl, f.a->baseUrl());
        QVERIFY(apiRequests(*f.b).isEmpty());
    }

    void concurrentFailuresShareOneFailover()
    {
        DioFixture f;
        f.load();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(503));
        const qsizetype probes = f.health->calls.size();

        // A QCoro task runs as soon as it is created, up to its first suspension. Both requests
        // are therefore started before either is awaited, and both meet the 503 of A.
        auto first = f.start();
        auto second = f.start();
        QCOMPARE(DioFixture::finish(first).status(), 200);
        QCOMPARE(DioFixture::finish(second).status(), 200);
        // Two failures but a single new check: the second request joins the failover of the first
        // instead of probing B again. Each of them is still re-sent, which gives B two requests.
        QCOMPARE(f.health->calls.mid(probes), QStringList{f.b->baseUrl()});
        QCOMPARE(apiRequests(*f.b).size(), 2);
    }

    // The server is switched while the failover probes: the re-send goes to
    // the new server, without the old server's bearer token.
    void resendAfterServerSwitchCarriesNoOldSession()
    {
        DioFixture f;
        f.load();
        f.signIn();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(503));
        const QString newServer = f.outsider->baseUrl();
        // Runs inside the health check, after A has failed and before an endpoint is chosen. The
        // coroutine reads its captures from the closure, so the closure stored here has to outlive
        // the run.
        f.health->duringCheck = [&f, newServer]() -> QCoro::Task<void> {
            auto switching = f.controller()->setServerAddressForSwitch(newServer, std::nullopt);
            co_await switching;
        };

        QCOMPARE(f.get().status(), 200);
        // Shows that the session was in use for the first attempt; otherwise the missing header on
        // the re-send would prove nothing.
        QCOMPARE(apiRequests(*f.a).first().header(QStringLiteral("authorization")), QStringLiteral("Bearer tok-1"));
        const auto resent = apiRequests(*f.outsider);
        QCOMPARE(resent.size(), 1);
        QCOMPARE(resent.first().header(QStringLiteral("authorization")), QString());
        QVERIFY(apiRequests(*f.b).isEmpty());
        // The attempt with the token failed and the one that succeeded carried none, so neither
        // counts as an authenticated request.
        QCOMPARE(f.authenticated(), 0);
    }
};

#include "dio_failover_test.moc"
VELORUNE_TEST_CLASS(DioFailoverTest)
