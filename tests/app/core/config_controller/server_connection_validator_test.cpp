// The health check against the stand-in server: how each answer is judged,
// what it sends, and the parallel probe that picks the first healthy endpoint.

#include "config_controller_fixture.h"
#include "core/config/server_health_check_exception.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using standin::Fault;

namespace {

// "ok", "health:<failure>:<status>" or "api:<status>:<message>".
QString outcomeOf(QCoro::Task<void>& task)
{
    // Awaiting the task rethrows its exception, so success and both kinds of failure can be folded
    // into one string that a table row can name.
    try {
        awaitTask(task);
        return QStringLiteral("ok");
    } catch (const ServerHealthCheckException& e) {
        // Without a status the part after the last colon is empty, as in
        // "health:invalidResponse:".
        return QStringLiteral("health:") + toName(e.failure()) + QLatin1Char(':') + e.status().value_or(QString());
    } catch (const ApiError& e) {
        // "none" means that no HTTP answer arrived, for example after a refused connection or a
        // time-out.
        return QStringLiteral("api:") + (e.statusCode() ? QString::number(*e.statusCode()) : QStringLiteral("none"))
            + QLatin1Char(':') + e.message();
    }
}

} // namespace

class ServerConnectionValidatorTest : public QObject {
    Q_OBJECT

private slots:
    // The tests count log lines exactly, so lines from an earlier test or row must not remain.
    void init() { DiagLog::clear(); }

    void judgesTheAnswer_data()
    {
        // With 0 no fault is installed and the remaining answer columns are ignored.
        QTest::addColumn<int>("status");        // 0: the server's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("redirect");     // adds a Location to /moved
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("logAction"); // "" when nothing is logged

        const QByteArray json = "application/json";
        const QByteArray text = "text/plain";
        QTest::newRow("healthy") << 0 << QByteArray() << json << false << "ok" << "";
        // The body outweighs the HTTP status here: a JSON object whose status is "ok" passes even
        // with a 404.
        QTest::newRow("404 with status ok is healthy")
            << 404 << QByteArray("{\"status\":\"ok\"}") << json << false << "ok" << "";
        // The reported value becomes part of the outcome, so a caller can tell "starting" from an
        // answer that makes no sense.
        QTest::newRow("other status value") << 200 << QByteArray("{\"status\":\"starting\"}") << json << false
                                            << "health:unexpectedStatus:starting" << "health_check_unexpected_status";
        // A number is turned into text for the report and is not taken as a truthy "ok".
        QTest::newRow("numeric status value") << 200 << QByteArray("{\"status\":1}") << json << false
                                              << "health:unexpectedStatus:1" << "health_check_unexpected_status";
        // A JSON object without the field has its own log action, but the same failure kind as an
        // answer that is not a JSON object.
        QTest::newRow("object without status") << 200 << QByteArray("{\"version\":\"1\"}") << json << false
                                               << "health:invalidResponse:" << "health_check_missing_status";
        QTest::newRow("json array") << 200 << QByteArray("[\"ok\"]") << json << false << "health:invalidResponse:"
                                    << "health_check_invalid_response";
        // The same bytes pass as application/json in the 404 row, so here the content type alone
        // decides.
        QTest::newRow("status ok sent as text") << 200 << QByteArray("{\"status\":\"ok\"}") << text << false
                                                << "health:invalidResponse:" << "health_check_invalid_response";
        QTest::newRow("empty body") << 204 << QByteArray() << text << false << "health:invalidResponse:"
                                    << "health_check_invalid_response";
        // The relay's plain-text refusal gets its own failure kind, which keeps a missing or bad
        // NAS token apart from a broken server.
        QTest::newRow("relay asks for a token") << 401 << QByteArray("error: invalid token") << text << false
                                                << "health:fnosRelayAuthRequired:fnos_relay_auth_required"
                                                << "health_check_fnos_relay_auth_required";
        QTest::newRow("301 is refused") << 301 << QByteArray() << text << true << "health:invalidResponse:"
                                        << "health_check_redirect_rejected";
        // The body would pass on its own, so this row shows that the redirect is refused before
        // the body is considered.
        QTest::newRow("302 with status ok is refused") << 302 << QByteArray("{\"status\":\"ok\"}") << json << true
                                                       << "health:invalidResponse:" << "health_check_redirect_rejected";
        // Unlike the 404 row, this becomes an ApiError. Its message comes from the "error" field
        // of the body.
        QTest::newRow("503 is a failed request") << 503 << QByteArray("{\"error\":\"maintenance\"}") << json << false
                                                 << "api:503:maintenance" << "health_check_failed";
    }

    // Each row uses a fresh server with a path prefix, so the health path must be appended to the
    // base URL and not replace its path.
    void judgesTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, redirect);
        QFETCH(QString, outcome);
        QFETCH(QString, logAction);

        // Has to stay alive until the check has finished, so it is declared before the server and
        // the task.
        const ScopedServerDefaults defaults(testServerDefaults());
        const auto server = startServer(QStringLiteral("/app/velorune"));
        if (status != 0) {
            Fault fault{.status = status, .body = body, .contentType = contentType};
            if (redirect)
                fault.headers.append({"Location", (server->origin() + QStringLiteral("/moved")).toUtf8()});
            // Replaces the answer to the health request only; a followed redirect would still show
            // up as a request to /moved.
            server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), fault);
        }

        auto validator = fastValidator();
        auto task = validator->validate(server->baseUrl(), std::nullopt);
        // Waits for the check to finish; the request and log checks below depend on that.
        QCOMPARE(outcomeOf(task), outcome);

        // Exactly one request, so a failed check is not repeated by the validator.
        QCOMPARE(healthChecks(*server), 1);
        QVERIFY(server->requestsTo(QStringLiteral("/moved")).isEmpty()); // redirects are never followed
        if (logAction.isEmpty()) {
            QVERIFY(DiagLog::lines().isEmpty());
        } else {
            const QStringList lines = logLines(QStringLiteral("network"), logAction);
            QCOMPARE(lines.size(), 1);
            // The log line must name the address that was checked, since a probe can cover several
            // servers at once.
            QVERIFY2(lines.first().contains(server->baseUrl()), qPrintable(lines.first()));
            if (redirect)
                QVERIFY2(lines.first().contains(QStringLiteral("location: ") + server->origin() + QStringLiteral("/moved")),
                         qPrintable(lines.first()));
        }
    }

    // Covers the two ways to get no HTTP answer at all: nobody listens, or the server stays silent
    // for too long.
    void transportFailuresBecomeApiErrors()
    {
        const ScopedServerDefaults defaults(testServerDefaults());
        // Sets its own limits so that the numbers can be compared: the check gives up on a silent
        // server after 200 ms, while the answer below is held back for 20 seconds.
        auto validator = std::make_shared<DioServerConnectionValidator>(
            DioServerConnectionValidatorOptions{.connectTimeout = 1000ms, .receiveTimeout = 200ms});

        auto refused = validator->validate(deadBaseUrl(), std::nullopt);
        QVERIFY(outcomeOf(refused).startsWith(QStringLiteral("api:none:")));

        const auto slow = startServer();
        slow->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.delay = 20000ms});
        QElapsedTimer clock;
        clock.start();
        // Started after the clock, so the elapsed time covers the whole check.
        auto timedOut = validator->validate(slow->baseUrl(), std::nullopt);
        QVERIFY(outcomeOf(timedOut).startsWith(QStringLiteral("api:none:")));
        // Far below the answer's delay, with room for a loaded machine.
        QVERIFY2(clock.elapsed() < 10000, "the receive time-out did not end the check");
        // One line for the refused connection and one for the time-out: both use the same log
        // action.
        QCOMPARE(logLines(QStringLiteral("network"), QStringLiteral("health_check_failed")).size(), 2);
    }

    void sendsTheNasTokenAsCookiesAndHeader_data()
    {
        QTest::addColumn<QString>("pathPrefix");
        QTest::addColumn<QString>("token"); // "" for none
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("tokenHeader");

        // A relay domain in a base URL's path makes no relay: the host decides.
        const QString relayPrefix = QStringLiteral("/via.relay-one.test");
        // In all four rows the expected cookie and header are empty, because no request here goes
        // to a relay host over HTTPS.
        QTest::newRow("nothing to send") << "" << "" << "" << "";
        // The NAS token goes where the shared client would send it: over HTTPS
        // to a relay; not to a plain server, nor over plain http.
        QTest::newRow("token to a server that is no relay") << "" << "t0k" << "" << "";
        QTest::newRow("relay domain in the path, no token") << relayPrefix << "" << "" << "";
        // The decisive row: a token is at hand and a relay domain is in the URL, but only in the
        // path, so the token must not leave.
        QTest::newRow("relay domain in the path, with token") << relayPrefix << "t0k" << "" << "";
    }

    void sendsTheNasTokenAsCookiesAndHeader()
    {
        QFETCH(QString, pathPrefix);
        QFETCH(QString, token);
        QFETCH(QString, cookie);
        QFETCH(QString, tokenHeader);

        const ScopedServerDefaults defaults(testServerDefaults());
        const auto server = startServer(pathPrefix);
        auto validator = fastValidator();
        // An empty column means no token at all, so it is passed as nullopt and not as an empty
        // string.
        auto task = validator->validate(server->baseUrl(), token.isEmpty() ? std::nullopt : std::optional(token));
        QCOMPARE(outcomeOf(task), QStringLiteral("ok"));

        const auto requests = server->requestsTo(QStringLiteral("/healthz"));
        QCOMPARE(requests.size(), 1);
        // Checks for presence as well as value, because a header that was sent empty would pass
        // the value comparison alone.
        QCOMPARE(requests.first().headers.contains(QStringLiteral("cookie")), !cookie.isEmpty());
        QCOMPARE(requests.first().header(QStringLiteral("Cookie")), cookie);
        QCOMPARE(requests.first().headers.contains(QStringLiteral("x-fnos-token")), !tokenHeader.isEmpty());
        QCOMPARE(requests.first().header(QStringLiteral("X-Fnos-Token")), tokenHeader);
    }

    // --- the parallel probe -------------------------------------------------------

    void firstHealthyAnswerInTimeWins()
    {
        const ScopedServerDefaults defaults(testServerDefaults());
        const auto slow = startServer();
        const auto quick = startServer(QStringLiteral("/app/velorune"));
        const auto broken = startServer();
        // Healthy but late: after 400 ms it would be a valid choice if the quick server did not
        // answer first.
        slow->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.delay = 400ms});
        broken->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.status = 503});

        // The winner stands last in the list, behind a failing and a slow server, so the order of
        // the candidates cannot be what selects it.
        auto task = selectHealthyServerUrl(fastValidator(), {broken->baseUrl(), slow->baseUrl(), quick->baseUrl()},
                                           std::nullopt);
        QCOMPARE(awaitTask(task), std::optional(quick->baseUrl()));
        // All three were asked at once; the quick answer may come before the
        // other two requests have reached their servers.
        QTRY_COMPARE_WITH_TIMEOUT(healthChecks(*slow), 1, 5000);
        // Polls for the failing server too, since its request and its log line may arrive after
        // the winner was returned.
        QTRY_COMPARE_WITH_TIMEOUT(healthChecks(*broken), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(logLines(QStringLiteral("network"), QStringLiteral("server_probe_failed")).size(), 1,
                                  5000);
        // Read again after the wait, so the list is sure to contain the line.
        const QStringList failures = logLines(QStringLiteral("network"), QStringLiteral("server_probe_failed"));
        QVERIFY(failures.first().contains(broken->baseUrl()));
    }

    void noHealthyCandidateGivesNone()
    {
        const ScopedServerDefaults defaults(testServerDefaults());
        const auto broken = startServer();
        // Reachable and answering 200, but not healthy: the probe must go by the verdict of the
        // health check and not by the connection.
        broken->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"),
                         Fault{.status = 200, .body = QByteArray("{\"status\":\"down\"}")});
        const QString dead = deadBaseUrl();

        // The dead address comes twice, around the unhealthy one, so the repeat is not next to its
        // twin.
        auto task = selectHealthyServerUrl(fastValidator(), {dead, broken->baseUrl(), dead}, std::nullopt);
        QCOMPARE(awaitTask(task), std::optional<QString>());
        // Each failure is logged; the repeated candidate was checked once.
        const QStringList failures = logLines(QStringLiteral("network"), QStringLiteral("server_probe_failed"));
        // The filter matches substrings. The closing brace marks the end of the address in the log
        // line, so a port such as 4000 cannot also match 40001.
        QCOMPARE(failures.filter(dead + QLatin1Char('}')).size(), 1);
        QCOMPARE(failures.filter(broken->baseUrl() + QLatin1Char('}')).size(), 1);

        // An empty candidate list ends at once with no result and is not an error.
        auto empty = selectHealthyServerUrl(fastValidator(), {}, std::nullopt);
        QCOMPARE(awaitTask(empty), std::optional<QString>());
    }

    // The healthy counterpart of the repeated dead address: dropping the repeat must not lose the
    // candidate itself.
    void repeatedCandidatesAreCheckedOnce()
    {
        const ScopedServerDefaults defaults(testServerDefaults());
        const auto server = startServer();
        auto task = selectHealthyServerUrl(fastValidator(), {server->baseUrl(), server->baseUrl()},
                                           std::optional(QStringLiteral("t")));
        QCOMPARE(awaitTask(task), std::optional(server->baseUrl()));
        // Counted at the server, so this shows that the second request was never sent, not just
        // that its result was ignored.
        QCOMPARE(healthChecks(*server), 1);
        // No relay: the NAS token stays at home.
        QCOMPARE(server->requestsTo(QStringLiteral("/healthz")).first().header(QStringLiteral("X-Fnos-Token")),
                 QString());
    }
};

#include "server_connection_validator_test.moc"
VELORUNE_TEST_CLASS(ServerConnectionValidatorTest)
