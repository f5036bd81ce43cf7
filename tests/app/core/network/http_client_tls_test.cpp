/*
 * Makes an HTTP client fail against listeners on the loopback address and checks which failure
 * kind comes out. One test uses a TCP listener that never answers, with either the phase time-outs
 * or the deadline as the limit; the other uses a TLS server with a self-signed certificate. Both
 * start a fetch, let the event loop run until it is done, and compare the failure's kind by name.
 */
#include "core/network/http/http_client.h"
#include "http_test_support.h"
#include "support/self_signed_certificate.h"
#include "support/test_registry.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Longer than the 300 ms and 3000 ms limits given to the clients, so a client's own limit should
// end the request before the wait gives up.
constexpr int kWaitMs = 5000;

} // namespace

class HttpClientTlsTest : public QObject {
    Q_OBJECT

private slots:
    // A server that accepts the connection and then says nothing: over TLS the
    // connection is never established (no handshake), over plain HTTP it is and
    // the silence falls to the receive time-out.
    // The request's deadline ends it in the same phases.
    void silentServerTimesOutInTheRightPhase_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("byDeadline");
        QTest::addColumn<QString>("kind");
        QTest::newRow("https: no handshake") << "https" << false << "connectionTimeout";
        QTest::newRow("http: no answer") << "http" << false << "receiveTimeout";
        QTest::newRow("https: deadline before the handshake") << "https" << true << "connectionTimeout";
        QTest::newRow("http: deadline without an answer") << "http" << true << "receiveTimeout";
    }

    void silentServerTimesOutInTheRightPhase()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, byDeadline);
        QFETCH(QString, kind);
        // Only the https rows need a TLS backend; the http rows still run without one.
        if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
            QSKIP("no TLS backend");

        QTcpServer silent; // pending connections are never taken, so stay open and quiet
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Each row has one non-zero limit: a deadline row gets phases of 0ms and a deadline of
        // 300ms, the others the reverse.
        const auto phase = byDeadline ? 0ms : 300ms;
        const HttpClient client({.baseUrl = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(silent.serverPort()),
                                 .connectTimeout = phase,
                                 .receiveTimeout = phase,
                                 .deadline = byDeadline ? 300ms : 0ms});
        auto pending = startFetch(client.get(QStringLiteral("/healthz")));
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kWaitMs);
        QVERIFY(pending->failure);
        QCOMPARE(toName(pending->failure->kind()), kind);
        QVERIFY(!pending->failure->errorText().isEmpty());
    }

    void untrustedCertificateIsBadCertificate()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QSslCertificate certificate;
        QSslKey key;
        QVERIFY(makeSelfSignedCertificate(&certificate, &key));

        // Certificate and key are both set before the server listens, so the first handshake
        // already presents them.
        QSslServer server;
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        server.setSslConfiguration(configuration);
        QVERIFY(server.listen(QHostAddress::LocalHost));

        const HttpClient client({.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()),
                                 .connectTimeout = 3000ms});
        auto pending = startFetch(client.get(QStringLiteral("/healthz")));
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kWaitMs);
        QVERIFY(pending->failure);
        QCOMPARE(toName(pending->failure->kind()), QStringLiteral("badCertificate"));
        // The certificate is refused during the handshake, before an HTTP answer could arrive, so
        // the failure carries no response.
        QVERIFY(!pending->failure->response());
    }
};

#include "http_client_tls_test.moc"
VELORUNE_TEST_CLASS(HttpClientTlsTest)
