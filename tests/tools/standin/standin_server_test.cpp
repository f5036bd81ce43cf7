/*
 * Exercises a running server over real HTTP on the loopback address: starting and stopping, the
 * path prefix, the request log and the faults. init() gives each test and each data row a new
 * server, so the log and the faults start empty, and a test that needs other options calls
 * startServer() again to replace it. A test then typically sends a request through the client
 * helpers and looks at the answer, the log or both. A status of -1 there means that no HTTP answer
 * came.
 */
#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;
using velorune::standin::Fault;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

class StandinServerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;

    // Takes the path without the prefix, as baseUrl() already carries it.
    QUrl url(const QString& path) const { return QUrl(m_server->baseUrl() + path); }
    http::HttpResult get(const QString& path) { return http::request(*m_network, "GET", url(path)); }

    // Also used in the middle of a test: the assignment destroys the server made by init(), and
    // its log and faults go with it.
    void startServer(StandinOptions options = {})
    {
        m_server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

private Q_SLOTS:
    void init()
    {
        m_network = std::make_unique<QNetworkAccessManager>();
        startServer();
    }

    void cleanup()
    {
        // The client goes before the server, so its kept-alive connections are closed first.
        m_network.reset();
        m_server.reset();
    }

    void healthAnswersOkAsJson()
    {
        const auto result = get(QStringLiteral("/healthz"));
        QCOMPARE(result.status, 200);
        QVERIFY(result.header("Content-Type").startsWith("application/json"));
        QCOMPARE(QJsonDocument::fromJson(result.body).object().value(QStringLiteral("status")).toString(),
                 QStringLiteral("ok"));
    }

    void unknownPathAndWrongMethod()
    {
        const auto unknown = get(QStringLiteral("/api/v1/nothing-here"));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(QJsonDocument::fromJson(unknown.body).object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("not found"));
        // The path exists for GET, so another method gives 405 instead of the 404 of an unknown
        // path.
        QCOMPARE(http::request(*m_network, "POST", url(QStringLiteral("/healthz"))).status, 405);
    }

    // The same server object is stopped and started again, and the second round shows that it
    // works fully after a restart. Each round ends with a start, so the next one, or cleanup(),
    // finds it running.
    void startStopTwiceOnPortZero()
    {
        for (int round = 0; round < 2; ++round) {
            QVERIFY(m_server->isRunning());
            QVERIFY(m_server->port() != 0);
            // The port is read again in each round, because a restart need not get the same one.
            QCOMPARE(m_server->origin(), QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
            QCOMPARE(get(QStringLiteral("/healthz")).status, 200);

            // The client keeps its connection alive; stopping must not wait for it to idle out.
            QElapsedTimer timer;
            timer.start();
            m_server->stop();
            QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(!m_server->isRunning());

            const auto refused = get(QStringLiteral("/healthz"));
            // Having no status and a network error shows that the listening socket is really gone,
            // not just that the flag changed.
            QCOMPARE(refused.status, -1);
            QVERIFY(refused.error != QNetworkReply::NoError);

            QString error;
            QVERIFY2(m_server->start(&error), qPrintable(error));
        }
    }

    // The server from init() holds the port while a second one asks for it. start() has to report
    // the failure through its return value and name the port in the message, and the second server
    // must not count as running.
    void startFailsWhenThePortIsTaken()
    {
        StandinOptions options;
        options.port = m_server->port();
        StandinServer second(options);
        QString error;
        QVERIFY(!second.start(&error));
        QVERIFY(error.contains(QString::number(options.port)));
        QVERIFY(!second.isRunning());
    }

    void servesOnlyUnderThePrefix_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("no prefix") << QString() << "/healthz" << 200;
        QTest::newRow("under prefix") << "/app/velorune" << "/app/velorune/healthz" << 200;
        // A missing slash at the front and an extra one at the end make no difference to the
        // prefix.
        QTest::newRow("prefix written loosely") << "app/velorune/" << "/app/velorune/healthz" << 200;
        QTest::newRow("outside prefix") << "/app/velorune" << "/healthz" << 404;
        // The path begins with the same characters, but a prefix only matches up to the end of a
        // whole segment.
        QTest::newRow("prefix of a segment") << "/app/velorune" << "/app/velorunex/healthz" << 404;
        QTest::newRow("part of the prefix") << "/app/velorune" << "/app/healthz" << 404;
    }

    void servesOnlyUnderThePrefix()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, path);
        QFETCH(int, status);
        StandinOptions options;
        options.pathPrefix = prefix;
        // Replaces the server from init(), so the count of one request below starts from an empty
        // log.
        startServer(options);
        QVERIFY(m_server->baseUrl().startsWith(m_server->origin()));

        // Built on origin() and not baseUrl(), because the path column already spells out the
        // prefix where there is one.
        const auto result = http::request(*m_network, "GET", QUrl(m_server->origin() + path));
        QCOMPARE(result.status, status);
        // Requests outside the prefix are logged too, and marked as such.
        QCOMPARE(m_server->requests().size(), 1);
        // Works as a test because being outside the prefix is the only cause of a 404 in these
        // rows.
        QCOMPARE(m_server->requests().first().outsidePrefix, status == 404);
        // requestsTo() takes the path without the prefix: "/app/velorune/healthz" is found as
        // "/healthz", while a bare "/healthz" that fell outside the prefix is not.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), status == 200 ? 1 : 0);
        if (status == 200)
            QCOMPARE(get(QStringLiteral("/healthz")).status, 200);   // baseUrl carries the prefix
    }

    void recordsEachRequest()
    {
        StandinOptions options;
        options.pathPrefix = QStringLiteral("/app/velorune");
        startServer(options);
        const QByteArray body = R"({"name":"Ünïcode"})";
        const auto result = http::request(
            *m_network, "POST",
            QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/echo?b=2&a=x%20y&c=C%2B%2B&a=3&flag&sp=a+b")),
            {{"X-Custom-Header", "Value"}, {"Content-Type", "application/json"}}, body);
        // No route answers here, yet the request is still logged in full.
        QCOMPARE(result.status, 404);

        const auto recorded = m_server->requestsTo(QStringLiteral("/api/v1/echo"));
        QCOMPARE(recorded.size(), 1);
        const auto& request = recorded.first();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/v1/echo"));
        // Order and repeated names are kept. "%20" and a bare plus both become a space, "%2B"
        // becomes a plus, and a name without an equals sign gets an empty value.
        const QList<QPair<QString, QString>> query{{"b", "2"}, {"a", "x y"}, {"c", "C++"},
                                                   {"a", "3"}, {"flag", ""}, {"sp", "a b"}};
        QCOMPARE(request.query, query);
        // Of the two values given for "a", the first one counts.
        QCOMPARE(request.queryValue(QStringLiteral("a")), QStringLiteral("x y"));
        // header() finds a name in any case, while the stored keys are lower case, as the direct
        // lookup below shows.
        QCOMPARE(request.header(QStringLiteral("X-Custom-Header")), QStringLiteral("Value"));
        QCOMPARE(request.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
        for (const QString& name : request.headers.keys())
            QCOMPARE(name, name.toLower());
        // Looking for the lower-case name is enough, since the loop above has shown that no key
        // has capitals.
        QVERIFY(!request.headers.contains(QStringLiteral("remote_addr")));
        // Compared as raw bytes, so the letters outside ASCII must come through unchanged.
        QCOMPARE(request.body, body);

        m_server->clearRequests();
        QVERIFY(m_server->requests().isEmpty());
    }

    // A fault with a status stands in for the handler's answer: status, body and extra headers all
    // come from the fault. It sets no Content-Type, yet the answer must still be labelled as JSON.
    void statusAndBodyFaultReplacesTheAnswer()
    {
        Fault fault;
        fault.status = 503;
        fault.body = R"({"error":"busy"})";
        fault.headers = {{"Retry-After", "7"}};
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);

        const auto faulted = get(QStringLiteral("/healthz"));
        QCOMPARE(faulted.status, 503);
        QCOMPARE(faulted.body, QByteArray(R"({"error":"busy"})"));
        QVERIFY(faulted.header("Content-Type").startsWith("application/json"));
        QCOMPARE(faulted.header("Retry-After"), QByteArray("7"));

        m_server->clearFaults();
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);
    }

    // With no status in the fault the real handler still answers and the header is only added. The
    // client does not follow Location here, because the status is 200 and not a redirect.
    void faultWithOnlyHeadersKeepsTheRealAnswer()
    {
        Fault fault;
        fault.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
        m_server->setFault(QStringLiteral("*"), QStringLiteral("/healthz"), fault);
        const auto result = get(QStringLiteral("/healthz"));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, QByteArray(R"({"status":"ok"})"));
        QCOMPARE(result.header("Location"), QByteArray("http://127.0.0.1:1/elsewhere"));
    }

    void faultMatchesMethod_data()
    {
        QTest::addColumn<QString>("faultMethod");
        QTest::addColumn<QByteArray>("requestMethod");
        QTest::addColumn<bool>("applies");
        QTest::newRow("same method") << "GET" << QByteArray("GET") << true;
        // The method given to setFault() is matched without regard to case.
        QTest::newRow("method in lower case") << "get" << QByteArray("GET") << true;
        QTest::newRow("other method") << "POST" << QByteArray("GET") << false;
        QTest::newRow("any method, GET") << "*" << QByteArray("GET") << true;
        QTest::newRow("any method, DELETE") << "*" << QByteArray("DELETE") << true;
    }

    void faultMatchesMethod()
    {
        QFETCH(QString, faultMethod);
        QFETCH(QByteArray, requestMethod);
        QFETCH(bool, applies);
        Fault fault;
        // A status the health route does not give by itself, so seeing 418 proves that the fault
        // was applied.
        fault.status = 418;
        m_server->setFault(faultMethod, QStringLiteral("/healthz"), fault);
        const auto result = http::request(*m_network, requestMethod, url(QStringLiteral("/healthz")));
        QCOMPARE(result.status == 418, applies);
    }

    void faultAppliesTheGivenNumberOfTimes()
    {
        Fault fault;
        fault.status = 500;
        fault.times = 2;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        QCOMPARE(get(QStringLiteral("/healthz")).status, 500);
        QCOMPARE(get(QStringLiteral("/healthz")).status, 500);
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);
        // A fourth request shows that a used-up fault stays off.
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);
    }

    // A delay alone leaves status and body as they are: the real answer arrives, at least 300 ms
    // late.
    void delayedAnswer()
    {
        Fault fault;
        fault.delay = 300ms;
        fault.times = 1;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        QElapsedTimer timer;
        timer.start();
        const auto result = get(QStringLiteral("/healthz"));
        QVERIFY(timer.elapsed() >= 300);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, QByteArray(R"({"status":"ok"})"));
    }

    void stopDoesNotWaitForALongDelay()
    {
        Fault fault;
        // Far longer than the 2 seconds allowed below, so the test can only pass if stop()
        // interrupts the wait.
        fault.delay = 60s;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        auto reply = http::startRequest(*m_network, "GET", url(QStringLiteral("/healthz")));
        // Waits until the request is in the log, which happens before the delay is over. Without
        // this, stop() could run before the request had arrived and the test would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);

        QElapsedTimer timer;
        timer.start();
        m_server->stop();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        const auto result = http::finish(std::move(reply));
        QVERIFY(result.finished);
        // The waiting request is abandoned: stopping does not send its answer early.
        QCOMPARE(result.status, -1);
    }

    // No count is set, so the request that the network manager sends again by itself is dropped
    // too and the failure reaches the caller.
    void droppedConnectionGivesNoHttpAnswer()
    {
        Fault fault;
        fault.dropConnection = true;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        const auto result = get(QStringLiteral("/healthz"));
        QVERIFY(result.finished);
        QCOMPARE(result.status, -1);
        QCOMPARE(result.error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(result.body.isEmpty());

        m_server->clearFaults();
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);
    }

    void droppedConnectionCountsDown()
    {
        // The network access manager sends a request again once when the
        // connection ends before any answer, so it needs two drops to fail.
        Fault fault;
        fault.dropConnection = true;
        fault.times = 2;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        const auto dropped = get(QStringLiteral("/healthz"));
        QCOMPARE(dropped.status, -1);
        // One call by the test, but two entries in the log: the first attempt and the automatic
        // second one, each using up one drop.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), 2);
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);

        fault.times = 1;
        // The first fault is used up by now, so it has to be set again with the new count.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        QCOMPARE(get(QStringLiteral("/healthz")).status, 200);   // dropped once, then answered
        // Two dropped attempts, one normal answer, then one drop and its repeat: 2 + 1 + 2 = 5.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), 5);
    }
};

#include "standin_server_test.moc"
VELORUNE_TEST_CLASS(StandinServerTest)
