// The proxy a user's network sets, as Qt's proxy query gives it for each
// request's URL (all_proxy where nothing else names one): plain http goes to
// an HTTP proxy as an absolute URL, https through it by CONNECT, SOCKS
// carries both; a proxy's challenge is answered with the settings'
// credentials (Basic, Digest), and one that cannot be is told as such; a kept connection serves only its own route, and a
// tunnel's as well as any other; a proxy's answer to the opening of a tunnel
// is held to the bounds of any answer's head.

#include "core/network/http/http_client.h"
#include "core/network/http/http_connections.h"
#include "core/network/http/proxy_challenge.h"
#include "http_proxy_support.h"
#include "http_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/resident_memory.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Only a proxy reaches it: the name is not looked up on the way.
constexpr char kProxiedHost[] = "music.test";

QString proxiedUrl(const QString& scheme, quint16 port, const QString& path)
{
    return QStringLiteral("%1://%2:%3%4").arg(scheme, QLatin1String(kProxiedHost)).arg(port).arg(path);
}

QByteArray proxiedTarget(quint16 port)
{
    return QByteArray(kProxiedHost) + ':' + QByteArray::number(port);
}

// The answer, or (in `failure`) what ended the request instead.
std::optional<HttpResponse> fetchBy(const HttpClient& client, const QString& url, HttpRequest request = {},
                                    QString* failure = nullptr)
{
    request.path = url;
    try {
        return awaitTask(client.fetch(std::move(request)), 10s);
    } catch (const std::exception& error) {
        if (failure)
            *failure = QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

std::optional<HttpException> failureOf(const HttpClient& client, const QString& url, HttpRequest request = {})
{
    request.path = url;
    try {
        awaitTask(client.fetch(std::move(request)), 10s);
    } catch (const HttpException& error) {
        return error;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The proxy's answer's "proxy" member, or what ended the request.
QString answeringProxy(const HttpClient& client, const QString& url)
{
    QString failure;
    const std::optional<HttpResponse> response = fetchBy(client, url, {}, &failure);
    return response ? response->json()[QStringLiteral("proxy")].toString() : QStringLiteral("failed: ") + failure;
}

// A plain and a TLS origin behind one stub proxy that every query gets.
class ProxiedOrigins {
public:
    explicit ProxiedOrigins(StubProxy::Kind kind)
        : m_proxy("proxy", kind),
          m_proxies([this](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{m_proxy.proxy()}; })
    {
    }

    // Empty when both origins run and the proxy has a way to each.
    QString start()
    {
        if (!m_plain.start())
            return QStringLiteral("no stand-in server");
        if (const QString error = m_secure.start(); !error.isEmpty())
            return error;
        m_proxy.route(proxiedTarget(m_plain.port()), m_plain.port());
        m_proxy.route(proxiedTarget(m_secure.port()), m_secure.port());
        return {};
    }

    quint16 portFor(const QString& scheme) const
    {
        return scheme == QLatin1String("https") ? m_secure.port() : m_plain.port();
    }
    StubProxy& proxy() { return m_proxy; }
    const TlsOrigin& secure() const { return m_secure; }

private:
    standin::StandinServer m_plain;
    TlsOrigin m_secure{kProxiedHost};
    StubProxy m_proxy;
    ScriptedProxies m_proxies;
};

// The proxy asks for Basic and takes ann's credentials alone; gives the
// value it takes.
QByteArray askForBasicSignIn(StubProxy& proxy)
{
    const QByteArray basic = "Basic " + QByteArray("ann:s3cret").toBase64();
    proxy.challenge({"Basic realm=\"stub\""},
                    [basic](const ProxiedRequest& sent) { return sent.headers.value("proxy-authorization") == basic; });
    return basic;
}

// The parameters of a Digest Proxy-Authorization value.
QMap<QByteArray, QByteArray> digestParamsOf(const QByteArray& value)
{
    QMap<QByteArray, QByteArray> params;
    static const QRegularExpression param(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    for (auto it = param.globalMatch(QString::fromLatin1(value.mid(7))); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        params.insert(match.captured(1).toLatin1(),
                      (match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3)).toLatin1());
    }
    return params;
}

// Whether a request carries a Digest answer to `nonce` with this password,
// worked out here as a proxy would (RFC 7616, qop "auth").
bool carriesDigest(const ProxiedRequest& request, const QByteArray& user, const QByteArray& password,
                   const QByteArray& nonce, QCryptographicHash::Algorithm algorithm)
{
    const QByteArray value = request.headers.value("proxy-authorization");
    if (!value.startsWith("Digest "))
        return false;
    const QMap<QByteArray, QByteArray> p = digestParamsOf(value);
    const auto h = [algorithm](const QByteArray& text) { return QCryptographicHash::hash(text, algorithm).toHex(); };
    const QByteArray ha1 = h(user + ':' + p.value("realm") + ':' + password);
    const QByteArray ha2 = h(request.method + ':' + p.value("uri"));
    return p.value("username") == user && p.value("nonce") == nonce && p.value("qop") == "auth"
        && p.value("uri") == request.target
        && p.value("response") == h(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2);
}

} // namespace

class HttpClientProxyTest : public QObject {
    Q_OBJECT

private slots:
    // Every test starts with no proxy having asked for a sign-in.
    void init() { detail::ProxySignIns::forgetAll(); }

    // What the environment's http_proxy and https_proxy give: each scheme its
    // own proxy, plain http never tunnelled.
    void eachSchemeGoesThroughItsOwnProxy_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("httpsProxyOnly");
        QTest::newRow("http: to the http proxy as an absolute URL") << "http" << false;
        QTest::newRow("https: through the https proxy") << "https" << false;
        QTest::newRow("https with only an https proxy set") << "https" << true;
    }

    void eachSchemeGoesThroughItsOwnProxy()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, httpsProxyOnly);
        TlsOrigin origin(kProxiedHost);
        if (const QString error = origin.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy plain("plain");
        StubProxy secure("secure");
        // A tunnel through either reaches the origin: only which proxy was asked tells.
        plain.route(proxiedTarget(origin.port()), origin.port());
        secure.route(proxiedTarget(origin.port()), origin.port());
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(
            httpsProxyOnly ? QNetworkProxy() : plain.proxy(), secure.proxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        const quint16 port = scheme == QLatin1String("https") ? origin.port() : 4533;
        const QString url = proxiedUrl(scheme, port, QStringLiteral("/app/velorune/healthz?q=a%20b"));
        QString failure;
        const std::optional<HttpResponse> answered = fetchBy(client, url, {}, &failure);
        QVERIFY2(answered, qPrintable(failure));
        const HttpResponse& response = *answered;
        QCOMPARE(response.status, 200);

        // The proxies were asked for this URL: its scheme, host and port (so
        // the environment's no_proxy list applies to it).
        const QList<QNetworkProxyQuery> asked = proxies.queries();
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.last().queryType(), QNetworkProxyQuery::UrlRequest);
        QCOMPARE(asked.last().url().scheme(), scheme);
        QCOMPARE(asked.last().url().host(), QLatin1String(kProxiedHost));
        QCOMPARE(asked.last().url().port(), int(port));

        if (scheme == QLatin1String("http")) {
            QCOMPARE(plain.received().size(), 1);
            const ProxiedRequest& sent = plain.received().first();
            QCOMPARE(sent.method, QByteArray("GET"));
            QCOMPARE(sent.target, url.toLatin1());
            QCOMPARE(sent.headers.value("host"), proxiedTarget(port));
            QVERIFY(!sent.headers.contains("proxy-authorization"));
            QCOMPARE(response.json()[QStringLiteral("proxy")].toString(), QStringLiteral("plain"));
            QVERIFY(secure.received().isEmpty());
        } else {
            QCOMPARE(secure.received().size(), 1);
            QCOMPARE(secure.received().first().method, QByteArray("CONNECT"));
            QCOMPARE(secure.received().first().target, proxiedTarget(port));
            QCOMPARE(response.json()[QStringLiteral("origin")].toString(), QStringLiteral("tls"));
            QCOMPARE(response.json()[QStringLiteral("path")].toString(), QStringLiteral("/app/velorune/healthz?q=a%20b"));
            QVERIFY(plain.received().isEmpty());
        }
    }

    // A body goes to the proxy whole, and the proxy's own credentials (from
    // its settings) go to it alone, in the request's head, once it asked:
    // from then on with every request, so a POST goes signed in at once.
    void aPlainRequestCarriesItsBodyAndTheProxysCredentials()
    {
        StubProxy plain("plain");
        const QByteArray basic = askForBasicSignIn(plain);
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(
            plain.proxy(QStringLiteral("ann"), QStringLiteral("s3cret")), QNetworkProxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        QString failure;
        QVERIFY2(fetchBy(client, proxiedUrl("http", 4533, "/healthz"), {}, &failure), qPrintable(failure));
        HttpRequest request;
        request.method = "POST";
        request.body = QJsonObject{{QStringLiteral("name"), QStringLiteral("Mix")}};
        const std::optional<HttpResponse> response = fetchBy(client, proxiedUrl("http", 4533, "/api/v1/playlists"), request, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        // The GET unasked, the GET signed in, the POST signed in.
        QCOMPARE(plain.received().size(), 3);
        QVERIFY(!plain.received().first().headers.contains("proxy-authorization"));
        const ProxiedRequest& sent = plain.received().last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("http://music.test:4533/api/v1/playlists"));
        QCOMPARE(sent.body, QByteArray(R"({"name":"Mix"})"));
        QCOMPARE(sent.headers.value("proxy-authorization"), basic);
    }

    // A proxy's challenge is answered with the settings' credentials, the
    // strongest way it offers that this client speaks, sent only once it
    // asked: Basic, or Digest (RFC 7616) with SHA-256 or MD5; by CONNECT for
    // https, in the forwarded request for plain http.
    void aProxysChallengeIsAnsweredWithTheSettingsCredentials_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QList<QByteArray>>("challenges");
        QTest::addColumn<QString>("answer");
        const QByteArray md5 = "Digest realm=\"stub\", qop=\"auth,auth-int\", nonce=\"n0nce\", opaque=\"op\"";
        const QByteArray sha = "Digest realm=\"stub\", qop=\"auth\", algorithm=SHA-256, nonce=\"n0nce\"";
        QTest::newRow("https, Basic") << "https" << QList<QByteArray>{"Basic realm=\"stub\""} << "basic";
        QTest::newRow("https, Digest MD5 beside Basic") << "https" << QList<QByteArray>{"Basic realm=x", md5} << "md5";
        QTest::newRow("https, Digest SHA-256 beside MD5 and NTLM, one field")
            << "https" << QList<QByteArray>{"NTLM, " + md5 + ", " + sha} << "sha-256";
        QTest::newRow("http, Digest MD5") << "http" << QList<QByteArray>{md5} << "md5";
        QTest::newRow("http, Basic") << "http" << QList<QByteArray>{"Basic realm=\"stub\""} << "basic";
    }

    void aProxysChallengeIsAnsweredWithTheSettingsCredentials()
    {
        QFETCH(QString, scheme);
        QFETCH(QList<QByteArray>, challenges);
        QFETCH(QString, answer);
        ProxiedOrigins origins(StubProxy::Kind::http);
        if (const QString error = origins.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy& proxy = origins.proxy();
        const auto answered = [answer](const ProxiedRequest& sent) {
            if (answer == QLatin1String("basic"))
                return sent.headers.value("proxy-authorization") == "Basic " + QByteArray("ann:s3cret").toBase64();
            return carriesDigest(sent, "ann", "s3cret", "n0nce",
                                 answer == QLatin1String("md5") ? QCryptographicHash::Md5 : QCryptographicHash::Sha256);
        };
        proxy.challenge(challenges, answered);
        ScriptedProxies signedIn([&proxy](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{proxy.proxy(QStringLiteral("ann"), QStringLiteral("s3cret"))};
        });
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        QString failure;
        const std::optional<HttpResponse> response =
            fetchBy(client, proxiedUrl(scheme, origins.portFor(scheme), "/api/v1/tracks"), {}, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        QCOMPARE(proxy.received().size(), 2);
        QVERIFY(!proxy.received().first().headers.contains("proxy-authorization"));
        QVERIFY2(answered(proxy.received().last()), proxy.received().last().headers.value("proxy-authorization").constData());
        if (scheme == QLatin1String("https")) {
            QCOMPARE(proxy.received().last().method, QByteArray("CONNECT"));
            QCOMPARE(origins.secure().headerNames().size(), 1);
            QVERIFY(!origins.secure().headerNames().first().contains("proxy-authorization"));
        }
    }

    // A challenge that cannot be answered fails the request saying so, and
    // no password goes out where it would not help: a scheme this client does
    // not speak is named; without a user in the settings, or with the
    // credentials refused, the proxy asks for a sign-in.
    void aProxysChallengeThatCannotBeAnsweredFailsSayingWhy_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");
        const QString named = httpProxySchemeUnsupportedMessage(QStringLiteral("NTLM, Negotiate"));
        QTest::newRow("https, NTLM and Negotiate only") << "https" << QByteArray("NTLM, Negotiate") << "ann" << named << 1;
        QTest::newRow("http, NTLM and Negotiate only") << "http" << QByteArray("NTLM\r\nProxy-Authenticate: Negotiate")
                                                     << "ann" << named << 1;
        QTest::newRow("https, no user in the settings") << "https" << QByteArray("Basic realm=x") << ""
                                                        << httpProxySignInMessage() << 1;
        QTest::newRow("https, Digest with qop auth-int only")
            << "https" << QByteArray("Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\"") << "ann"
            << httpProxySchemeUnsupportedMessage(QStringLiteral("Digest")) << 1;
        QTest::newRow("https, the password refused") << "https" << QByteArray("Basic realm=x") << "ann"
                                                     << httpProxySignInMessage() << 2;
        QTest::newRow("http, the password refused") << "http" << QByteArray("Digest realm=\"x\", nonce=\"n\"") << "ann"
                                                    << httpProxySignInMessage() << 2;
    }

    void aProxysChallengeThatCannotBeAnsweredFailsSayingWhy()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, challenge);
        QFETCH(QString, user);
        QFETCH(QString, message);
        QFETCH(int, requests);
        ProxiedOrigins origins(StubProxy::Kind::http);
        if (const QString error = origins.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy& proxy = origins.proxy();
        proxy.challenge({challenge}, {});
        ScriptedProxies chosen([&proxy, user](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{proxy.proxy(user, user.isEmpty() ? QString() : QStringLiteral("wrong"))};
        });
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        const std::optional<HttpException> failure =
            failureOf(client, proxiedUrl(scheme, origins.portFor(scheme), "/api/v1/tracks"));
        QVERIFY(failure);
        QCOMPARE(failure->message(), message);
        QCOMPARE(failure->kind(), HttpFailureKind::connectionError);
        QCOMPARE(proxy.received().size(), requests);
        QVERIFY(!proxy.received().first().headers.contains("proxy-authorization"));
        QCOMPARE(origins.secure().requests(), 0);
    }

    // After a proxy's challenge a request goes again only when it may be
    // repeated or none of its body went out (RFC 9110); a POST with a body
    // fails, and the next one goes signed in at once.
    void aRequestGoesAgainAfterAChallengeOnlyWhereItMay_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("withBody");
        QTest::addColumn<bool>("sentAgain");
        QTest::newRow("GET") << QByteArray("GET") << false << true;
        QTest::newRow("PUT with a body") << QByteArray("PUT") << true << true;
        QTest::newRow("POST without a body") << QByteArray("POST") << false << true;
        QTest::newRow("POST with a body") << QByteArray("POST") << true << false;
    }

    void aRequestGoesAgainAfterAChallengeOnlyWhereItMay()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, withBody);
        QFETCH(bool, sentAgain);
        StubProxy plain("plain");
        const QByteArray basic = askForBasicSignIn(plain);
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(
            plain.proxy(QStringLiteral("ann"), QStringLiteral("s3cret")), QNetworkProxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        const auto send = [&] {
            HttpRequest request;
            request.method = method;
            if (withBody)
                request.body = QJsonObject{{QStringLiteral("name"), QStringLiteral("Mix")}};
            request.path = proxiedUrl("http", 4533, "/api/v1/playlists");
            return client.fetch(std::move(request));
        };

        if (sentAgain) {
            QCOMPARE(awaitTask(send(), 10s).status, 200);
            QCOMPARE(plain.received().size(), 2);
            QCOMPARE(plain.received().last().headers.value("proxy-authorization"), basic);
            return;
        }
        try {
            awaitTask(send(), 10s);
            QFAIL("a POST whose body went out was sent again");
        } catch (const HttpException& failure) {
            QCOMPARE(failure.message(), httpProxySignInMessage());
        }
        QCOMPARE(plain.received().size(), 1);
        QCOMPARE(awaitTask(send(), 10s).status, 200);
        QCOMPARE(plain.received().size(), 2);
        QCOMPARE(plain.received().last().headers.value("proxy-authorization"), basic);
        QCOMPARE(plain.received().last().body, QByteArray(R"({"name":"Mix"})"));
    }

    // Bytes that come in the same packet as the proxy's answer belong to the
    // tunnel: they are read at once, not left waiting for the next packet.
    void bytesThatCameWithTheProxysAnswerAreRead()
    {
        // The far end says nothing more: only the bytes that came with the
        // proxy's answer can answer the request.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        StubProxy socks("socks", StubProxy::Kind::socks);
        socks.route(proxiedTarget(silent.serverPort()), silent.serverPort());
        ScriptedProxies proxies([&socks](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{socks.proxy()}; });
        const QByteArray body = R"({"early":true})";
        socks.sendWithTunnelAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                   + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Far shorter than the test's bound: an answer left unread runs it out.
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 3s});
        QString failure;
        const std::optional<HttpResponse> response =
            fetchBy(client, proxiedUrl("http", silent.serverPort(), "/healthz"), {}, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->json()[QStringLiteral("early")].toBool(), true);
    }

    // all_proxy (or ALL_PROXY) carries what no variable of the URL's own
    // scheme does, as curl takes it; no_proxy still applies, and the
    // scheme's own variable wins.
    void allProxyCarriesWhatNoSchemesProxyDoes_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("proxyScheme");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("httpProxySet");
        QTest::addColumn<QString>("through");
        QTest::newRow("ALL_PROXY, SOCKS5") << QByteArray("ALL_PROXY") << "socks5" << QByteArray() << false << "socks";
        QTest::newRow("all_proxy, socks5h") << QByteArray("all_proxy") << "socks5h" << QByteArray() << false << "socks";
        QTest::newRow("all_proxy, an HTTP proxy") << QByteArray("all_proxy") << "http" << QByteArray() << false << "http";
        QTest::newRow("no_proxy names the domain") << QByteArray("ALL_PROXY") << "socks5" << QByteArray("example.org, .test")
                                                   << false << "none";
        QTest::newRow("http_proxy set as well") << QByteArray("ALL_PROXY") << "socks5" << QByteArray() << true << "http";
    }

    void allProxyCarriesWhatNoSchemesProxyDoes()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, proxyScheme);
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, httpProxySet);
        QFETCH(QString, through);
        standin::StandinServer server;
        QVERIFY(server.start());
        StubProxy socks("socks", StubProxy::Kind::socks);
        StubProxy http("http");
        socks.route(proxiedTarget(server.port()), server.port());
        const StubProxy& all = proxyScheme == QLatin1String("http") ? http : socks;
        const QList<QByteArray> names = {"all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                                         "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
        QMap<QByteArray, std::optional<QByteArray>> before;
        for (const QByteArray& name : names) {
            before.insert(name, qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                            : std::nullopt);
            qunsetenv(name.constData());
        }
        const auto restore = qScopeGuard([&before] {
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (it.value())
                    qputenv(it.key().constData(), *it.value());
                else
                    qunsetenv(it.key().constData());
            }
        });
        qputenv(variable.constData(), QStringLiteral("%1://127.0.0.1:%2").arg(proxyScheme).arg(all.port()).toLatin1());
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
        if (httpProxySet)
            qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(http.port()));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        QString failure;
        const std::optional<HttpResponse> response =
            fetchBy(client, proxiedUrl("http", server.port(), "/healthz"), {}, &failure);
        if (through == QLatin1String("none")) {
            // Straight to a name nobody looks up.
            QVERIFY(!response);
            QCOMPARE(socks.connections() + http.connections(), 0);
            return;
        }
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(socks.received().size(), through == QLatin1String("socks") ? 1 : 0);
        QCOMPARE(http.received().size(), through == QLatin1String("http") ? 1 : 0);
    }

    // A proxy that answers 407 asks the user to sign in to it: the request
    // fails saying so, however the request takes statuses, and the
    // refusal's body is not read.
    void aProxyAskingForASignInIsToldAsSuch_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("everyStatusAnswers");
        QTest::newRow("plain http") << "http" << false;
        QTest::newRow("plain http, every status an answer") << "http" << true;
        QTest::newRow("https through the proxy") << "https" << false;
    }

    void aProxyAskingForASignInIsToldAsSuch()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, everyStatusAnswers);
        StubProxy plain("plain");
        StubProxy secure("secure");
        plain.askForSignIn();
        secure.askForSignIn();
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(plain.proxy(), secure.proxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        HttpRequest request;
        request.responseType = HttpResponseType::stream;
        request.onChunk = [](const QByteArray&) {};
        if (everyStatusAnswers)
            request.acceptStatus = [](int) { return true; };
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<HttpException> failure = failureOf(client, proxiedUrl(scheme, 443, "/api/v1/tracks"), request);
        QVERIFY(failure);
        QCOMPARE(failure->message(), httpProxySignInMessage());
        QCOMPARE(failure->kind(), HttpFailureKind::connectionError);
        QVERIFY(!failure->response());
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(plain.refusalBytesSent() < 16 * 1024 * 1024, qPrintable(QString::number(plain.refusalBytesSent())));
        QCOMPARE(plain.received().size() + secure.received().size(), 1);
    }

    // A connection kept from a request through one proxy serves the next
    // request only when that one takes the same route.
    void aKeptConnectionServesItsOwnRouteOnly()
    {
        StubProxy first("first");
        StubProxy second("second");
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(first.proxy(), QNetworkProxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        const QString url = proxiedUrl("http", 4533, "/healthz");

        QCOMPARE(answeringProxy(client, url), QStringLiteral("first"));
        proxies.setAnswer(ScriptedProxies::bySchemeAsTheEnvironment(second.proxy(), QNetworkProxy()));
        QCOMPARE(answeringProxy(client, url), QStringLiteral("second"));
        proxies.setAnswer(ScriptedProxies::bySchemeAsTheEnvironment(first.proxy(), QNetworkProxy()));
        QCOMPARE(answeringProxy(client, url), QStringLiteral("first"));

        QCOMPARE(first.received().size(), 2);
        QCOMPARE(second.received().size(), 1);
        // The first proxy's connection was kept for its own next request.
        QCOMPARE(first.connections(), 1);
        QCOMPARE(first.received().last().connection, 1);
    }

    // A SOCKS proxy carries plain http and https alike to the server.
    void aSocksProxyCarriesBothSchemes_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }

    void aSocksProxyCarriesBothSchemes()
    {
        QFETCH(QString, scheme);
        ProxiedOrigins origins(StubProxy::Kind::socks);
        if (const QString error = origins.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        const StubProxy& socks = origins.proxy();
        const quint16 port = origins.portFor(scheme);
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        QString failure;
        const std::optional<HttpResponse> response = fetchBy(client, proxiedUrl(scheme, port, "/healthz"), {}, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        QCOMPARE(socks.received().size(), 1);
        QCOMPARE(socks.received().first().target, proxiedTarget(port));
        if (scheme == QLatin1String("https"))
            QCOMPARE(response->json()[QStringLiteral("origin")].toString(), QStringLiteral("tls"));
        else
            QCOMPARE(response->json()[QStringLiteral("status")].toString(), QStringLiteral("ok"));
    }

    // A connection through a tunnel is kept for the next request as a
    // direct one is: one connection to the proxy, one tunnel, three answers.
    void aTunnelCarriesTheNextRequestsToo_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("SOCKS, http") << true << "http";
        QTest::newRow("SOCKS, https") << true << "https";
        QTest::newRow("HTTP proxy, https") << false << "https";
    }

    void aTunnelCarriesTheNextRequestsToo()
    {
        QFETCH(bool, socks);
        QFETCH(QString, scheme);
        ProxiedOrigins origins(socks ? StubProxy::Kind::socks : StubProxy::Kind::http);
        if (const QString error = origins.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        const StubProxy& proxy = origins.proxy();
        const quint16 port = origins.portFor(scheme);
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        for (int i = 0; i < 3; ++i) {
            QString failure;
            const std::optional<HttpResponse> response = fetchBy(client, proxiedUrl(scheme, port, "/healthz"), {}, &failure);
            QVERIFY2(response, qPrintable(failure));
            QCOMPARE(response->status, 200);
        }
        QCOMPARE(proxy.connections(), 1);
        QCOMPARE(proxy.received().size(), 1);
        if (scheme == QLatin1String("https"))
            QCOMPARE(origins.secure().requests(), 3);
    }

    // A proxy that answers CONNECT with a head that never ends costs no
    // more than any server's: the request fails at the head's bound, and the
    // program's memory stays where it was.
    void aProxysEndlessAnswerToATunnelIsHeldToTheHeadsBounds_data() { addEndlessConnectAnswerRows(); }

    void aProxysEndlessAnswerToATunnelIsHeldToTheHeadsBounds()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, piece);
        StubProxy secure("secure");
        secure.answerConnectWithoutEnd(start, piece);
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(QNetworkProxy(), secure.proxy()));
        // The TLS library is loaded before the measure starts.
        QSslConfiguration::defaultConfiguration();
        const HttpClient client({.connectTimeout = 3s, .receiveTimeout = 3s});

        ResidentGrowth growth;
        const std::optional<HttpException> failure = failureOf(client, proxiedUrl("https", 443, "/api/v1/library/events"));
        QVERIFY(failure);
        // The head's size ended it, not a time-out.
        QVERIFY2(failure->errorText().startsWith(QLatin1String("The proxy's answer to CONNECT")),
                 qPrintable(failure->errorText()));
        QCOMPARE(secure.received().size(), 1);
        QVERIFY2(growth.peak() < 8 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more, %2 KiB sent by the proxy")
                                .arg(growth.peak() / 1024)
                                .arg(secure.endlessBytesSent() / 1024)));
    }

    // The proxy's own credentials go to the proxy alone, with the opening
    // of the tunnel (CONNECT's Proxy-Authorization, or a SOCKS sign-in),
    // never through it to the server.
    void aTunnelSignsInToTheProxyAlone_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::newRow("HTTP proxy") << false;
        QTest::newRow("SOCKS proxy") << true;
    }

    void aTunnelSignsInToTheProxyAlone()
    {
        QFETCH(bool, socks);
        TlsOrigin origin(kProxiedHost);
        if (const QString error = origin.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy proxy("proxy", socks ? StubProxy::Kind::socks : StubProxy::Kind::http);
        proxy.route(proxiedTarget(origin.port()), origin.port());
        QByteArray basic;
        if (socks)
            proxy.askForSocksSignIn("ann", "s3cret");
        else
            basic = askForBasicSignIn(proxy);
        ScriptedProxies proxies([&proxy](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{proxy.proxy(QStringLiteral("ann"), QStringLiteral("s3cret"))};
        });
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        QString failure;
        const std::optional<HttpResponse> response =
            fetchBy(client, proxiedUrl("https", origin.port(), "/api/v1/tracks"), {}, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        // An HTTP proxy's CONNECT goes signed in once the proxy asked.
        QCOMPARE(proxy.received().size(), socks ? 1 : 2);
        const ProxiedRequest& opening = proxy.received().last();
        QCOMPARE(opening.method, QByteArray("CONNECT"));
        if (socks)
            QCOMPARE(opening.headers.value("user"), QByteArray("ann"));
        else
            QCOMPARE(opening.headers.value("proxy-authorization"), basic);
        QCOMPARE(origin.headerNames().size(), 1);
        QVERIFY(!origin.headerNames().first().contains("proxy-authorization"));
    }

    // A tunnel the proxy does not open fails the request before it left,
    // saying why: no way to the host, or a sign-in the proxy wants.
    void aTunnelTheProxyRefusesFailsSayingWhy_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<bool>("routed");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QString>("says");
        QTest::newRow("HTTP proxy without a way to the host") << false << false << QString() << false << "502";
        QTest::newRow("SOCKS proxy without a way to the host") << true << false << QString() << false << "cannot reach";
        QTest::newRow("SOCKS proxy refusing the password") << true << true << "wrong" << true << "refused the user name";
        QTest::newRow("SOCKS proxy asking for a sign-in the settings lack")
            << true << true << QString() << true << "accepts none";
    }

    void aTunnelTheProxyRefusesFailsSayingWhy()
    {
        QFETCH(bool, socks);
        QFETCH(bool, routed);
        QFETCH(QString, password);
        QFETCH(bool, signIn);
        QFETCH(QString, says);
        TlsOrigin origin(kProxiedHost);
        if (const QString error = origin.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy proxy("proxy", socks ? StubProxy::Kind::socks : StubProxy::Kind::http);
        if (routed)
            proxy.route(proxiedTarget(origin.port()), origin.port());
        if (signIn)
            proxy.askForSocksSignIn("ann", "s3cret");
        const QNetworkProxy chosen =
            password.isEmpty() ? proxy.proxy() : proxy.proxy(QStringLiteral("ann"), password);
        ScriptedProxies proxies([chosen](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{chosen}; });
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});

        const std::optional<HttpException> failure =
            failureOf(client, proxiedUrl("https", origin.port(), "/api/v1/tracks"));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailureKind::connectionError);
        QVERIFY(!failure->response());
        QCOMPARE(failure->message() == httpProxySignInMessage(), signIn);
        QVERIFY2(failure->errorText().contains(says), qPrintable(failure->errorText()));
        QCOMPARE(origin.requests(), 0);
    }
};

#include "http_client_proxy_test.moc"
VELORUNE_TEST_CLASS(HttpClientProxyTest)
