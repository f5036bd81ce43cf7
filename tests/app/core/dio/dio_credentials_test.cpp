/*
 * Checks which credentials leave with a request by sending it through the shared client over
 * loopback and reading the headers the receiving server recorded. The request tests build a
 * fixture, load its configuration, store a session or NAS token where the case needs one, then
 * send and inspect. Slots ending in _data fill the table of the slot with the same name, which Qt
 * Test runs once per row. The relay host tests call the host predicate directly, without a client,
 * and the last test follows the process-wide media token through a client's lifetime.
 */
#include "dio_fixture.h"
#include "support/test_registry.h"

#include "core/network/media_access_token.h"
#include "core/network/server_session_interceptor.h"

#include <QObject>
#include <QUrlQuery>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Names are lower-case because they look up recorded headers; a test that sends "Cookie" or
// "Accept-Language" reads it back in lower case.
const QString kAuthorization = QStringLiteral("authorization");
const QString kCookie = QStringLiteral("cookie");
const QString kFnosHeader = QStringLiteral("x-fnos-token");

} // namespace

// What the shared client adds to a request: the bearer token of the stored
// session and the NAS relay cookies and header, each only where it belongs.
class DioCredentialsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so log entries
    // from one row do not carry over into the next.
    void init() { DiagLog::clear(); }

    // The session column holds a label that the test body turns into a stored session; sent is
    // whether the bearer token must arrive.
    void bearerOnlyForTheSessionOfThisServer_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("skipAuthentication");
        QTest::addColumn<bool>("sent");

        QTest::newRow("session of this server") << "this scope" << false << true;
        QTest::newRow("skip_authentication") << "this scope" << true << false;
        QTest::newRow("session of another server scope") << "other scope" << false << false;
        QTest::newRow("no scope, base URL configured") << "configured url" << false << true;
        QTest::newRow("no scope, base URL elsewhere") << "other url" << false << false;
        QTest::newRow("no session") << "none" << false << false;
    }

    void bearerOnlyForTheSessionOfThisServer()
    {
        QFETCH(QString, session);
        QFETCH(bool, skipAuthentication);
        QFETCH(bool, sent);

        // The stored session starts with A's address and no scope id, and the label then changes
        // one field. In the "other scope" row the address still matches A, so a refusal there
        // shows that a scope id, when present, outweighs the address.
        DioFixture f;
        const ServerConfig config = f.load();
        AuthSession stored;
        stored.token = QStringLiteral("tok-1");
        stored.username = QStringLiteral("alice");
        stored.baseUrl = config.baseUrl;
        // The two URL labels leave the scope id unset, so the base URL has to decide. B is
        // configured but not the active endpoint and still qualifies; the outsider does not.
        if (session == QLatin1String("this scope"))
            stored.serverScopeId = config.cacheScopeId();
        else if (session == QLatin1String("other scope"))
            stored.serverScopeId = QStringLiteral("another-server"); // same addresses, other identity
        else if (session == QLatin1String("configured url"))
            stored.baseUrl = f.b->baseUrl();
        else if (session == QLatin1String("other url"))
            stored.baseUrl = f.outsider->baseUrl();
        // For "none" the prepared session is dropped and the store stays empty.
        if (session != QLatin1String("none"))
            f.writeSession(stored);

        QVariantMap extras;
        if (skipAuthentication)
            extras.insert(DioRequestExtras::skipAuthentication, true);
        QCOMPARE(f.get(kApiPath, extras).status(), 200);

        const auto seen = apiRequests(*f.a);
        // QCOMPARE returns from the test on a mismatch, so first() below is never called on an
        // empty list. A size of one also rules out a repeated request.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header(kAuthorization), sent ? QStringLiteral("Bearer tok-1") : QString());
        QCOMPARE(f.authenticated(), sent ? 1 : 0);
    }

    // A is the active endpoint, so B is reached by spelling out its address. The token must follow
    // the set of configured endpoints, not merely the active one or relative paths.
    void configuredEndpointGivenAsAbsoluteUrlGetsTheBearer()
    {
        DioFixture f;
        f.load();
        f.signIn();
        QCOMPARE(f.get(f.b->baseUrl() + kApiPath).status(), 200);
        QCOMPARE(apiRequests(*f.b).first().header(kAuthorization), QStringLiteral("Bearer tok-1"));
    }

    void otherOriginsGetNoCredentials_data()
    {
        QTest::addColumn<bool>("relayMode");
        QTest::newRow("direct") << false;
        QTest::newRow("relay mode") << true;
    }

    void otherOriginsGetNoCredentials()
    {
        QFETCH(bool, relayMode);
        // Both a NAS token and, after signIn, a session token are available, so their absence at
        // the outsider comes from the destination and not from having nothing to send. Designated
        // initializers must keep the order in which DioSetup declares its fields.
        DioFixture f({.relayMode = relayMode, .fnosToken = QStringLiteral("nas-1")});
        f.load();
        f.signIn();

        HttpRequest request;
        request.path = f.outsider->baseUrl() + kApiPath;
        // A control: the caller's own header must still arrive, which shows that credentials are
        // withheld without stripping the rest of the request.
        request.headers.set(QStringLiteral("Accept-Language"), QStringLiteral("en"));
        QCOMPARE(f.send(request).status(), 200);

        const auto seen = apiRequests(*f.outsider);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header(kAuthorization), QString());
        QCOMPARE(seen.first().header(kCookie), QString());
        QCOMPARE(seen.first().header(kFnosHeader), QString());
        QCOMPARE(seen.first().header(QStringLiteral("accept-language")), QStringLiteral("en"));
        QCOMPARE(f.authenticated(), 0);
    }

    // An empty callerCookie means the request sets no Cookie header; cookie and header are the
    // values expected at the server, empty for none.
    void relayCookiesAndHeader_data()
    {
        QTest::addColumn<bool>("relayMode");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("callerCookie");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("header");

        // The stand-ins speak plain http: the relay cookie goes, the NAS
        // token never does (relayModeSendsTheTokenOverHttpsOnly).
        QTest::newRow("relay mode with token") << true << "nas-1" << "" << "mode=relay" << "";
        // The caller's cookies come first and the relay cookie is appended: "lang=en" becomes
        // "lang=en; mode=relay". The next row already has "mode=relay" and must come out
        // unchanged.
        QTest::newRow("caller's cookie kept") << true << "nas-1" << "lang=en" << "lang=en; mode=relay" << "";
        QTest::newRow("caller's relay cookie not repeated") << true << "nas-1" << "mode=relay" << "mode=relay" << "";
        QTest::newRow("relay mode without token") << true << "" << "" << "mode=relay" << "";
        QTest::newRow("direct NAS server") << false << "nas-1" << "" << "" << "";
    }

    void relayCookiesAndHeader()
    {
        QFETCH(bool, relayMode);
        QFETCH(QString, token);
        QFETCH(QString, callerCookie);
        QFETCH(QString, cookie);
        QFETCH(QString, header);

        // An empty token column becomes nullopt, so that row runs with no token configured rather
        // than with an empty one.
        DioFixture f({.relayMode = relayMode,
                      .fnosToken = token.isEmpty() ? std::nullopt : std::optional<QString>(token)});
        const ServerConfig config = f.load();
        // Makes sure the mode survived loading before the cookies are judged by it.
        QCOMPARE(config.isRelayMode, relayMode);

        HttpRequest request;
        request.path = kApiPath;
        if (!callerCookie.isEmpty())
            request.headers.set(QStringLiteral("Cookie"), callerCookie);
        QCOMPARE(f.send(request).status(), 200);

        const auto seen = apiRequests(*f.a);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header(kCookie), cookie);
        QCOMPARE(seen.first().header(kFnosHeader), header);
    }

    // In relay mode the NAS token goes to a configured endpoint over https,
    // and over plain http to none: there it would reach whoever holds the
    // address (a LAN address on a foreign network).
    void relayModeSendsTheTokenOverHttpsOnly()
    {
        // Declared before the fixture, so it is destroyed after it, and started first because the
        // fixture needs its address. A missing TLS backend skips the test; any other start problem
        // fails it.
        TlsRecordingServer tls;
        const QString problem = tls.start();
        if (problem == QLatin1String("no TLS backend"))
            QSKIP("no TLS backend");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The TLS server takes B's place as the external address, which makes it a configured
        // endpoint while A remains the active one on plain http.
        DioFixture f({.relayMode = true, .fnosToken = QStringLiteral("nas-1"), .externalUrl = tls.baseUrl()});
        QVERIFY(f.load().isRelayMode);

        QCOMPARE(f.get(tls.baseUrl() + kApiPath).status(), 200);
        QCOMPARE(tls.requests().size(), 1);
        // The whole string is compared, so the order matters too: the relay cookie first, then the
        // token under both of its cookie names.
        QCOMPARE(tls.requests().first().value("cookie"), QByteArray("mode=relay; fnos-token=nas-1; token=nas-1"));
        QCOMPARE(tls.requests().first().value("x-fnos-token"), QByteArray("nas-1"));

        // Same client and same token, now to A by relative path: the scheme is what differs, and
        // only the relay cookie may remain.
        QCOMPARE(f.get(kApiPath).status(), 200);
        const auto plain = apiRequests(*f.a);
        QCOMPARE(plain.size(), 1);
        QCOMPARE(plain.first().header(kCookie), QStringLiteral("mode=relay"));
        QCOMPARE(plain.first().header(kFnosHeader), QString());
    }

    // With a relay domain that loopback addresses fall under, the outsider's
    // address ends in that domain, but it is no relay host of the configured
    // NAS (an address literal, plain HTTP, not its identifier): it gets none
    // of the NAS cookies, the token header or the bearer token.
    void outsiderUnderARelayDomainGetsNoNasCookies()
    {
        ServerDefaults defaults = dioTestDefaults();
        defaults.primaryRelayDomain = QStringLiteral("0.0.1");
        DioFixture f({.relayMode = false, .fnosToken = QStringLiteral("nas-1"), .defaults = defaults});
        f.load();
        f.signIn();

        QCOMPARE(f.get(f.outsider->baseUrl() + kApiPath).status(), 200);
        const auto other = apiRequests(*f.outsider).first();
        QCOMPARE(other.header(kCookie), QString());
        QCOMPARE(other.header(kFnosHeader), QString());
        QCOMPARE(other.header(kAuthorization), QString());
    }

    // Which hosts are the configured NAS's own relay hosts ("mynas01").
    void nasRelayHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fnosId");
        QTest::addColumn<bool>("own");

        QTest::newRow("identifier on the primary domain") << "https://mynas01.relay-one.test/app/velorune"
                                                          << "mynas01" << true;
        QTest::newRow("identifier on the secondary domain") << "https://mynas01.relay-two.test/x" << "mynas01"
                                                            << true;
        // Expects a match although the host's case differs, a port is given and the identifier has
        // spaces around it.
        QTest::newRow("host in another case, with a port") << "HTTPS://MyNas01.Relay-One.Test:8443/x"
                                                           << " mynas01 " << true;
        QTest::newRow("plain HTTP") << "http://mynas01.relay-one.test/x" << "mynas01" << false;
        QTest::newRow("another NAS") << "https://othernas.relay-one.test/x" << "mynas01" << false;
        // Exactly one label, the identifier itself, may stand before the relay domain; this row
        // has an extra one, and "xmynas01" below fails as a different label despite its ending.
        QTest::newRow("a host below the NAS's") << "https://evil.mynas01.relay-one.test/x" << "mynas01" << false;
        QTest::newRow("the relay domain itself") << "https://relay-one.test/mynas01" << "mynas01" << false;
        QTest::newRow("a name that only ends like it") << "https://xmynas01.relay-one.test/x" << "mynas01" << false;
        QTest::newRow("no NAS configured") << "https://mynas01.relay-one.test/x" << "" << false;
    }

    void nasRelayHosts()
    {
        QFETCH(QString, url);
        QFETCH(QString, fnosId);
        QFETCH(bool, own);
        // isNasRelayHost takes no relay domains as an argument, so they are installed here and
        // must stay in scope until the call.
        const ScopedServerDefaults defaults(dioTestDefaults());
        ServerConfig config;
        // This address matches no row's host, so a true result cannot come from the base URL.
        config.baseUrl = QStringLiteral("http://192.168.1.9:8080");
        if (!fnosId.isEmpty())
            config.fnosId = fnosId;
        QCOMPARE(isNasRelayHost(QUrl(url), config), own);
    }

    // An address literal is never a relay host, whatever its digits spell.
    void addressLiteralIsNoRelayHost()
    {
        ServerDefaults defaults = dioTestDefaults();
        defaults.primaryRelayDomain = QStringLiteral("0.0.1");
        const ScopedServerDefaults scoped(defaults);
        ServerConfig config;
        // "127" plus ".0.0.1" spells the tested host exactly, and the URL is https, so the
        // identifier, domain and scheme conditions all appear met; being an address literal must
        // be what rejects it.
        config.fnosId = QStringLiteral("127");
        QVERIFY(!isNasRelayHost(QUrl(QStringLiteral("https://127.0.0.1/x")), config));
    }

    // Media URLs carry the token to the configured endpoints only, as the
    // client's own requests do, for as long as the client is there.
    void mediaUrlsCarryTheTokenToTheConfiguredServerOnly()
    {
        // The token state is static and outlives any one test. It is reset at the start as well as
        // the end, because a failed check returns early and skips the last line.
        MediaAccessToken::resetForTesting();
        // Yields an empty string when the URL was given no access_token parameter.
        const auto tokenOf = [](const QString& url) {
            return QUrlQuery(appendMediaAccessToken(QUrl(url))).queryItemValue(QStringLiteral("access_token"));
        };
        // Kept outside the block so that A's address can still be asked about after the fixture is
        // gone.
        QString a;
        {
            DioFixture f;
            f.load();
            a = f.a->baseUrl();
            MediaAccessToken::useSession(a, QStringLiteral("tok-1"));
            QCOMPARE(tokenOf(a + QStringLiteral("/x")), QString()); // no client yet
            // Creating the client is what lets the session set above take effect: the same token
            // was withheld one line earlier.
            f.dio();
            QCOMPARE(tokenOf(a + QStringLiteral("/api/v1/tracks/1/stream")), QStringLiteral("tok-1"));
            QCOMPARE(tokenOf(f.b->baseUrl() + QStringLiteral("/api/v1/tracks/1/stream")), QStringLiteral("tok-1"));
            QCOMPARE(tokenOf(f.outsider->baseUrl() + QStringLiteral("/api/v1/tracks/1/stream")), QString());
        }
        // The session has not been reset at this point, so the empty result comes from the client
        // having gone with the fixture.
        QCOMPARE(tokenOf(a + QStringLiteral("/x")), QString());
        MediaAccessToken::resetForTesting();
    }
};

#include "dio_credentials_test.moc"
VELORUNE_TEST_CLASS(DioCredentialsTest)
