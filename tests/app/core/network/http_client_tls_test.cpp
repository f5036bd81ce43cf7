#include "core/network/http/http_client.h"
#include "http_test_support.h"
#include "support/test_registry.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 5000;

QByteArray readBio(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// A certificate for 127.0.0.1 that nobody vouches for.
bool makeSelfSigned(QSslCertificate* certificate, QSslKey* key)
{
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x509 = X509_new();
    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    bool ok = pkey && x509 && certBio && keyBio;
    if (ok) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        ok = X509_sign(x509, pkey, EVP_sha256()) > 0 && PEM_write_bio_X509(certBio, x509) == 1
            && PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    if (ok) {
        *certificate = QSslCertificate(readBio(certBio), QSsl::Pem);
        *key = QSslKey(readBio(keyBio), QSsl::Ec, QSsl::Pem);
        ok = !certificate->isNull() && !key->isNull();
    }
    BIO_free(keyBio);
    BIO_free(certBio);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace

class HttpClientTlsTest : public QObject {
    Q_OBJECT

private slots:
    // A server that accepts the connection and then says nothing: over TLS the
    // connection is never established (no handshake), over plain HTTP it is and
    // the silence falls to the receive time-out.
    void silentServerTimesOutInTheRightPhase_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("kind");
        QTest::newRow("https: no handshake") << "https" << "connectionTimeout";
        QTest::newRow("http: no answer") << "http" << "receiveTimeout";
    }

    void silentServerTimesOutInTheRightPhase()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, kind);
        if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
            QSKIP("no TLS backend");

        QTcpServer silent; // pending connections are never taken, so stay open and quiet
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const HttpClient client({.baseUrl = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(silent.serverPort()),
                                 .connectTimeout = 300ms,
                                 .receiveTimeout = 300ms});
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
        QVERIFY(makeSelfSigned(&certificate, &key));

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
        QVERIFY(!pending->failure->response());
    }
};

#include "http_client_tls_test.moc"
VELORUNE_TEST_CLASS(HttpClientTlsTest)
