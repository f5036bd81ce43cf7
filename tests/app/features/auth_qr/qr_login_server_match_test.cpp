// Whether a web-login QR code belongs to the server this device is connected
// to, judged on normalised server URLs.

#include "features/auth/domain/qr_login_server_match.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

// Runs qrLoginServerMatches over a table of URL triples and compares its answer with the expected
// boolean. A row gives the configured endpoints, the server URL read from the QR and the session's
// base URL, and the test slot runs once per row. Spellings of a known server come first, then
// servers that differ in some part of the URL, then inputs that cannot be normalised.
class QrLoginServerMatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesNormalisedUrls_data()
    {
        QTest::addColumn<QStringList>("endpointUrls");
        QTest::addColumn<QString>("qrServerUrl");
        QTest::addColumn<QString>("sessionBaseUrl");
        QTest::addColumn<bool>("matches");

        const QStringList endpoints{QStringLiteral("http://192.168.1.10:8080"),
                                    QStringLiteral("https://music.example.com/app/velorune")};
        const QString session = QStringLiteral("https://music.example.com/app/velorune");

        QTest::newRow("the session's own server") << endpoints << session << session << true;
        // The session runs on the public endpoint; the QR names the LAN one.
        QTest::newRow("another endpoint, trailing slash")
            << endpoints << "http://192.168.1.10:8080/" << session << true;
        QTest::newRow("another endpoint, without scheme")
            << endpoints << "192.168.1.10:8080" << session << true;
        // The session is on the LAN endpoint here, so the match has to come from the second one.
        // Trimming the spaces, lower-casing the host, dropping 443 as the https default and
        // removing both end slashes leaves exactly that endpoint.
        QTest::newRow("default port, upper-case host, trailing slashes")
            << endpoints << " https://MUSIC.example.com:443/app/velorune// " << "http://192.168.1.10:8080" << true;
        QTest::newRow("query and fragment are not part of the server")
            << endpoints << "http://192.168.1.10:8080/?from=web#qr" << session << true;
        // With an empty endpoint list the session's own URL is still a candidate.
        QTest::newRow("session only, no configuration loaded")
            << QStringList() << "https://music.example.com/app/velorune/" << session << true;

        QTest::newRow("another server") << endpoints << "http://192.168.1.11:8080" << session << false;
        QTest::newRow("another port") << endpoints << "http://192.168.1.10:8081" << session << false;
        // Host and port equal the LAN endpoint's, so the scheme alone decides.
        QTest::newRow("another scheme") << endpoints << "https://192.168.1.10:8080" << session << false;
        // The right host is not enough: the base path belongs to the server's identity.
        QTest::newRow("another base path") << endpoints << "https://music.example.com" << session << false;
        QTest::newRow("no configuration loaded, another server")
            << QStringList() << "http://192.168.1.10:8080" << session << false;

        QTest::newRow("rejected QR url") << endpoints << "ftp://music.example.com/app/velorune" << session << false;
        QTest::newRow("empty QR url") << endpoints << "" << session << false;
        // The QR URL equals the first endpoint, yet the session URL without a host turns the
        // answer to false.
        QTest::newRow("rejected session url") << endpoints << "http://192.168.1.10:8080" << "http://" << false;
        // Any rejected normalisation settles it, even when another URL would match.
        QTest::newRow("a rejected endpoint url")
            << QStringList{QStringLiteral("http://192.168.1.10:8080"), QStringLiteral("ftp://x")}
            << "http://192.168.1.10:8080" << session << false;
    }

    void matchesNormalisedUrls()
    {
        QFETCH(QStringList, endpointUrls);
        QFETCH(QString, qrServerUrl);
        QFETCH(QString, sessionBaseUrl);
        QFETCH(bool, matches);
        QCOMPARE(qrLoginServerMatches(endpointUrls, qrServerUrl, sessionBaseUrl), matches);
    }
};

#include "qr_login_server_match_test.moc"
VELORUNE_TEST_CLASS(QrLoginServerMatchTest)
