/*
 * Checks what a failed call turns into as an ApiError: its message, its optional status code and
 * the text that joins the two. A helper runs a call that must throw and converts whatever it
 * catches through `ApiError::fromObject`, so the tests see the same path as code with a catch-all
 * handler. Table rows cover hand-built HTTP failures and exceptions of other kinds. The last test
 * gets its failures from a real HttpClient talking to a local server, first with faults set and
 * then with the server stopped.
 */
#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_exception.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <stdexcept>

using namespace velorune;

// Lets HttpFailureKind be the type of a test data column. The macro specialises a Qt template, so
// it stands outside any namespace and uses the full type name.
Q_DECLARE_METATYPE(velorune::HttpFailureKind)

namespace {

// A failure as the HTTP client raises it; a status below 0 means no response.
HttpException httpFailure(HttpFailureKind kind, int status, const QByteArray& body, const QString& contentType,
                          const QString& ownMessage)
{
    // Stays empty for a negative status, which is how a failure without an answer is told from one
    // with an error status.
    std::optional<HttpResponse> response;
    if (status >= 0) {
        HttpResponse answer;
        answer.status = status;
        // The body goes through the client's own decoding, so the content type has its say in
        // whether the data ends up as JSON.
        answer.data = decodeResponseBody(body, contentType, HttpResponseType::json);
        response = answer;
    }
    // No row expects `transport text`, so an ApiError that took its message from this argument
    // would fail the comparison.
    return HttpException(kind, HttpRequest{}, ownMessage, QStringLiteral("transport text"), response);
}

// The ApiError a REST client would throw for what the call throws.
template<class F>
ApiError caughtAsApiError(F&& call)
{
    try {
        call();
    } catch (...) {
        // `std::current_exception` gives the exception being handled, so it has to be called
        // inside the handler. The catch-all also takes thrown values that are not exceptions, such
        // as an int.
        return ApiError::fromObject(std::current_exception());
    }
    // This stands outside the try block, since inside it the handler would turn it into an
    // ordinary ApiError and hide that the call had returned normally.
    throw std::logic_error("the call did not fail");
}

} // namespace

class ApiErrorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromHttpFailure_data()
    {
        // The first five columns build the failure and the last three say what is expected.
        // `message` is the bare message; `text` adds the status in brackets if there is one.
        QTest::addColumn<HttpFailureKind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("ownMessage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("expectedStatus");  // -1: none
        QTest::addColumn<QString>("text");
        using K = HttpFailureKind;
        const QString json = QStringLiteral("application/json");
        // The wording keeps its 404 in rows with other statuses, which shows that it is passed on
        // as it is and that the number in brackets comes from the response.
        const QString own = QStringLiteral("The server answered with status 404.");

        QTest::newRow("error member") << K::badResponse << 404 << QByteArray(R"({"error":"Track not found"})") << json
                                      << own << "Track not found" << 404 << "Track not found (404)";
        // `error` comes first in the body, yet `message` wins, so the choice goes by name and not
        // by position.
        QTest::newRow("message before error")
            << K::badResponse << 400 << QByteArray(R"({"error":"bad","message":"Name is taken"})") << json << own
            << "Name is taken" << 400 << "Name is taken (400)";
        // The number 5 is passed over, not turned into the text "5".
        QTest::newRow("message not a text falls to error")
            << K::badResponse << 500 << QByteArray(R"({"message":5,"error":"db down"})") << json << own << "db down"
            << 500 << "db down (500)";
        QTest::newRow("neither a text falls to own description")
            << K::badResponse << 500 << QByteArray(R"({"message":null,"error":false})") << json << own << own << 500
            << own + " (500)";
        // The array does contain the string `message`, but only an object has members to look up.
        QTest::newRow("JSON array body") << K::badResponse << 502 << QByteArray(R"(["message"])") << json << own << own
                                         << 502 << own + " (502)";
        QTest::newRow("text body") << K::badResponse << 503 << QByteArray("message: busy") << "text/plain" << own
                                   << own << 503 << own + " (503)";
        // The body would parse as JSON, but it was sent as text/html, so its `message` is not
        // used.
        QTest::newRow("JSON body sent as text") << K::badResponse << 401 << QByteArray(R"({"message":"x"})")
                                                << "text/html" << own << own << 401 << own + " (401)";
        QTest::newRow("connection failure") << K::connectionError << -1 << QByteArray() << json
                                            << "Could not connect to the server." << "Could not connect to the server."
                                            << -1 << "Could not connect to the server.";
        // With neither a response nor a description of its own, the failure gets a fixed message,
        // so the user is not left with an empty one.
        QTest::newRow("no description either") << K::connectionError << -1 << QByteArray() << json << ""
                                               << "Network request failed" << -1 << "Network request failed";
        // The expected text comes from `httpFailureMessage` itself, so rewording it does not break
        // this row or the next.
        QTest::newRow("timeout") << K::receiveTimeout << -1 << QByteArray() << json
                                 << httpFailureMessage(K::receiveTimeout) << httpFailureMessage(K::receiveTimeout)
                                 << -1 << httpFailureMessage(K::receiveTimeout);
        QTest::newRow("cancelled") << K::cancel << -1 << QByteArray() << json << httpFailureMessage(K::cancel)
                                   << httpFailureMessage(K::cancel) << -1 << httpFailureMessage(K::cancel);
    }

    void fromHttpFailure()
    {
        QFETCH(HttpFailureKind, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, ownMessage);
        QFETCH(QString, message);
        QFETCH(int, expectedStatus);
        QFETCH(QString, text);

        const HttpException failure = httpFailure(kind, status, body, contentType, ownMessage);
        const ApiError error = caughtAsApiError([&] { throw failure; });
        QCOMPARE(error.message(), message);
        // Turns the table's -1 into an empty optional, because a column of type int cannot express
        // a missing status.
        QCOMPARE(error.statusCode(), expectedStatus < 0 ? std::nullopt : std::optional<int>(expectedStatus));
        QCOMPARE(error.toString(), text);
        // Caught by its base type it is still read as an HTTP failure.
        const std::exception& asBase = failure;
        QCOMPARE(ApiError::fromObject(asBase).statusCode(), error.statusCode());
    }

    void otherFailures_data()
    {
        // The exceptions have different types and so cannot share a column; the number picks which
        // one the lambda below throws.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("format error") << 0 << "Invalid track list";
        QTest::newRow("standard exception") << 1 << "boom";
        QTest::newRow("not an exception") << 2 << "Unknown error";
    }

    void otherFailures()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        const ApiError error = caughtAsApiError([which] {
            if (which == 0)
                throw FormatError(QStringLiteral("Invalid track list"));
            if (which == 1)
                throw std::runtime_error("boom");
            throw 42;
        });
        QCOMPARE(error.message(), message);
        // These failures have no HTTP status, so the text form is the message with no brackets
        // after it.
        QCOMPARE(error.statusCode(), std::nullopt);
        QCOMPARE(error.toString(), message);
    }

    void apiErrorPassesUnchanged()
    {
        // An ApiError that is already there must keep its own message and status. Were it treated
        // as just another exception, the 401 could be lost.
        const ApiError error = caughtAsApiError([] { throw ApiError(QStringLiteral("Session expired"), 401); });
        QCOMPARE(error.message(), QStringLiteral("Session expired"));
        QCOMPARE(error.statusCode(), std::optional<int>(401));
        QCOMPARE(error.toString(), QStringLiteral("Session expired (401)"));
        // An ApiError is also an AppException: generic error panels read its message.
        QCOMPARE(describeException(error), QStringLiteral("Session expired"));
    }

    // Through the real client against the stand-in server.
    void fromRealClientFailures()
    {
        standin::StandinServer server;
        QString startError;
        // The start is checked first, with its error shown, because the later checks would
        // otherwise fail for a reason that has nothing to do with ApiError.
        QVERIFY2(server.start(&startError), qPrintable(startError));
        // A fault is set for one method and path, so the two paths fail differently on the same
        // server: one with a JSON error, the other with an HTML page.
        server.setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/x"),
                        {.status = 404, .body = QByteArray(R"({"error":"Track not found"})")});
        server.setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/y"),
                        {.status = 500, .body = QByteArray("<html>oops</html>"), .contentType = "text/html"});

        const HttpClient client({.baseUrl = server.baseUrl()});
        // The task is kept in a local variable and awaited inside the helper's call, so a failure
        // of the request is thrown where the helper can catch it.
        const auto failureOf = [&client](const QString& path) {
            auto task = client.get(path);
            return caughtAsApiError([&task] { velorune::testing::awaitTask(task); });
        };

        const ApiError notFound = failureOf(QStringLiteral("/api/v1/tracks/x"));
        QCOMPARE(notFound.toString(), QStringLiteral("Track not found (404)"));

        const ApiError serverError = failureOf(QStringLiteral("/api/v1/tracks/y"));
        QCOMPARE(serverError.statusCode(), std::optional<int>(500));
        // The exact wording is left open: there must be a message, and it must not carry the
        // page's HTML to the user.
        QVERIFY(!serverError.message().isEmpty());
        QVERIFY(!serverError.message().contains(QStringLiteral("oops")));

        // The same path that just gave 404 is asked again with nothing listening, so the failure
        // has no response and therefore no status, and its text is the message alone.
        server.stop();
        const ApiError refused = failureOf(QStringLiteral("/api/v1/tracks/x"));
        QCOMPARE(refused.statusCode(), std::nullopt);
        QVERIFY(!refused.message().isEmpty());
        QCOMPARE(refused.toString(), refused.message());
    }
};

#include "api_error_test.moc"
VELORUNE_TEST_CLASS(ApiErrorTest)
