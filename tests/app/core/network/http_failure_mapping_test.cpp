/*
 * Checks how the end of a network request is turned into a failure kind, or into no failure at
 * all. No server or event loop is involved: a data table feeds combinations of Qt error, status,
 * acceptance and abort reason straight to the classifier. Two smaller tests cover the names of the
 * kinds and the texts an exception carries.
 */
#include "core/network/http/http_exception.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

using OptionalInt = std::optional<int>;
using OptionalKind = std::optional<HttpFailureKind>;
// QTest keeps table cells as metatypes, and the alias gives the template type a single name to
// declare and fetch it by.
Q_DECLARE_METATYPE(OptionalInt)
Q_DECLARE_METATYPE(OptionalKind)
Q_DECLARE_METATYPE(HttpAbortReason)

class HttpFailureMappingTest : public QObject {
    Q_OBJECT

private slots:
    // The rows pin down which input wins when several are set. An abort reason outranks a status
    // already received, an HTTP error status is judged by the accepted flag, and a transport error
    // still counts after an accepted status.
    void classifiesOutcomes_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<OptionalInt>("status");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<HttpAbortReason>("abort");
        QTest::addColumn<OptionalKind>("expected");

        using E = QNetworkReply::NetworkError;
        using K = HttpFailureKind;
        using A = HttpAbortReason;
        // An optional without a value stands for a request that ended before any status was
        // received.
        const OptionalInt none;

        // The empty OptionalKind at the end of a row means that no failure is expected.
        QTest::newRow("accepted 200") << E::NoError << OptionalInt(200) << true << A::none << OptionalKind();
        // Qt reports no error for a 302 that is not followed, so here the accepted flag alone
        // makes it a failure; the next row flips only that flag and expects none.
        QTest::newRow("manual redirect not accepted")
            << E::NoError << OptionalInt(302) << false << A::none << OptionalKind(K::badResponse);
        QTest::newRow("manual redirect accepted")
            << E::NoError << OptionalInt(302) << true << A::none << OptionalKind();
        QTest::newRow("404") << E::ContentNotFoundError << OptionalInt(404) << false << A::none
                             << OptionalKind(K::badResponse);
        // Same error and status as the row before, but accepted: Qt's ContentNotFoundError must
        // then not count as a failure.
        QTest::newRow("404 accepted by the request")
            << E::ContentNotFoundError << OptionalInt(404) << true << A::none << OptionalKind();
        QTest::newRow("400") << E::ProtocolInvalidOperationError << OptionalInt(400) << false << A::none
                             << OptionalKind(K::badResponse);
        QTest::newRow("401") << E::AuthenticationRequiredError << OptionalInt(401) << false << A::none
                             << OptionalKind(K::badResponse);
        QTest::newRow("409") << E::ContentConflictError << OptionalInt(409) << false << A::none
                             << OptionalKind(K::badResponse);
        QTest::newRow("500") << E::InternalServerError << OptionalInt(500) << false << A::none
                             << OptionalKind(K::badResponse);
        QTest::newRow("503") << E::ServiceUnavailableError << OptionalInt(503) << false << A::none
                             << OptionalKind(K::badResponse);
        QTest::newRow("connection refused")
            << E::ConnectionRefusedError << none << false << A::none << OptionalKind(K::connectionError);
        QTest::newRow("host not found")
            << E::HostNotFoundError << none << false << A::none << OptionalKind(K::connectionError);
        QTest::newRow("network unreachable")
            << E::UnknownNetworkError << none << false << A::none << OptionalKind(K::connectionError);
        QTest::newRow("temporary network failure")
            << E::TemporaryNetworkFailureError << none << false << A::none << OptionalKind(K::connectionError);
        QTest::newRow("closed before any answer")
            << E::RemoteHostClosedError << none << false << A::none << OptionalKind(K::connectionError);
        // The status 200 was accepted, yet the body was cut off, so this must not pass as success.
        // Without a status the same error is a connectionError, as in the row above.
        QTest::newRow("closed in the middle of an answer")
            << E::RemoteHostClosedError << OptionalInt(200) << true << A::none << OptionalKind(K::unknown);
        QTest::newRow("our connect timer")
            << E::OperationCanceledError << none << false << A::connectTimeout << OptionalKind(K::connectionTimeout);
        QTest::newRow("our receive timer before the answer")
            << E::OperationCanceledError << none << false << A::receiveTimeout << OptionalKind(K::receiveTimeout);
        // The accepted 200 does not hide the time-out: the abort reason decides, just as it does
        // before the answer.
        QTest::newRow("our receive timer during the body")
            << E::OperationCanceledError << OptionalInt(200) << true << A::receiveTimeout
            << OptionalKind(K::receiveTimeout);
        QTest::newRow("Qt's own time-out") << E::TimeoutError << none << false << A::none
                                           << OptionalKind(K::connectionTimeout);
        QTest::newRow("TLS handshake failed")
            << E::SslHandshakeFailedError << none << false << A::none << OptionalKind(K::badCertificate);
        QTest::newRow("cancelled by a token")
            << E::OperationCanceledError << none << false << A::cancel << OptionalKind(K::cancel);
        QTest::newRow("cancelled after the headers")
            << E::OperationCanceledError << OptionalInt(200) << true << A::cancel << OptionalKind(K::cancel);
        // OperationCanceledError with no abort reason recorded falls back to cancel; the next row
        // has the same error, but its proxySignIn reason turns it into a connectionError.
        QTest::newRow("aborted elsewhere")
            << E::OperationCanceledError << none << false << A::none << OptionalKind(K::cancel);
        QTest::newRow("the proxy asked for a sign-in")
            << E::OperationCanceledError << none << false << A::proxySignIn << OptionalKind(K::connectionError);
        QTest::newRow("too many redirects")
            << E::TooManyRedirectsError << none << false << A::none << OptionalKind(K::unknown);
        QTest::newRow("protocol failure")
            << E::ProtocolFailure << none << false << A::none << OptionalKind(K::unknown);
        // The absence of an error is not enough for success: without a status there is no answer
        // to accept.
        QTest::newRow("no error and no status")
            << E::NoError << none << false << A::none << OptionalKind(K::unknown);
    }

    void classifiesOutcomes()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(OptionalInt, status);
        QFETCH(bool, accepted);
        QFETCH(HttpAbortReason, abort);
        QFETCH(OptionalKind, expected);

        const auto kind = classifyHttpOutcome(error, status, accepted, abort);
        // Must come before the dereference below: if a kind came back where none was expected,
        // QCOMPARE leaves the function here and the empty optional is never read.
        QCOMPARE(kind.has_value(), expected.has_value());
        if (kind)
            QCOMPARE(toName(*kind), toName(*expected));
    }

    // Each name must be parsed to a kind and come back unchanged, so two names mapped to the same
    // kind would fail for at least one of them.
    void namesRoundTrip()
    {
        const QStringList names = {"connectionTimeout", "sendTimeout", "receiveTimeout", "badCertificate",
                                   "badResponse",       "cancel",      "connectionError", "unknown"};
        for (const auto& name : names) {
            const auto kind = httpFailureKindFromName(name);
            QVERIFY2(kind.has_value(), qPrintable(name));
            QCOMPARE(toName(*kind), name);
        }
        // Lookup is case-sensitive: a capital first letter gives no kind, and neither does an
        // empty name.
        QVERIFY(!httpFailureKindFromName(QStringLiteral("ConnectionTimeout")).has_value());
        QVERIFY(!httpFailureKindFromName(QString()).has_value());
    }

    void messagesAreOurOwn()
    {
        // The message is built from the kind and the status 503, while the last argument is kept
        // apart as the error text.
        const HttpException error(HttpFailureKind::badResponse, HttpRequest{.path = "/x"},
                                  httpFailureMessage(HttpFailureKind::badResponse, 503),
                                  QStringLiteral("Service Unavailable"));
        QCOMPARE(error.message(), QStringLiteral("The server answered with status 503."));
        QCOMPARE(error.errorText(), QStringLiteral("Service Unavailable"));
        // The 503 went only into the message text, so the exception has no status to report.
        QVERIFY(!error.status().has_value()); // no response attached
        // The description is taken from the message, not from the "Service Unavailable" error
        // text.
        QCOMPARE(describeException(error), error.message());
    }
};

#include "http_failure_mapping_test.moc"
VELORUNE_TEST_CLASS(HttpFailureMappingTest)
