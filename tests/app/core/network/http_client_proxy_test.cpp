// The proxy a user's network sets, as Qt's proxy query gives it for each
// request's URL: plain http goes to an HTTP proxy as an absolute URL, https
// through it by CONNECT, SOCKS carries both; a proxy that asks for a sign-in
// is told as such; a kept connection serves only its own route, and a
// tunnel's as well as any other; a proxy's answer to the opening of a tunnel
// is held to the bounds of any answer's head.

#include "core/network/http/http_client.h"
#include "http_proxy_support.h"
#include "http_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/resident_memory.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSslConfiguration>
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

} // namespace

class HttpClientProxyTest : public QObject {
    Q_OBJECT

private slots:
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
    // its settings) go to it alone, in the request's head.
    void aPlainRequestCarriesItsBodyAndTheProxysCredentials()
    {
        StubProxy plain("plain");
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(
            plain.proxy(QStringLiteral("ann"), QStringLiteral("s3cret")), QNetworkProxy()));
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        HttpRequest request;
        request.method = "POST";
        request.body = QJsonObject{{QStringLiteral("name"), QStringLiteral("Mix")}};
        QString failure;
        const std::optional<HttpResponse> response = fetchBy(client, proxiedUrl("http", 4533, "/api/v1/playlists"), request, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        QCOMPARE(plain.received().size(), 1);
        const ProxiedRequest& sent = plain.received().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("http://music.test:4533/api/v1/playlists"));
        QCOMPARE(sent.body, QByteArray(R"({"name":"Mix"})"));
        QCOMPARE(sent.headers.value("proxy-authorization"), "Basic " + QByteArray("ann:s3cret").toBase64());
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
        if (socks)
            proxy.askForSocksSignIn("ann", "s3cret");
        ScriptedProxies proxies([&proxy](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{proxy.proxy(QStringLiteral("ann"), QStringLiteral("s3cret"))};
        });
        const HttpClient client({.connectTimeout = 5s, .receiveTimeout = 5s});
        QString failure;
        const std::optional<HttpResponse> response =
            fetchBy(client, proxiedUrl("https", origin.port(), "/api/v1/tracks"), {}, &failure);
        QVERIFY2(response, qPrintable(failure));
        QCOMPARE(response->status, 200);
        QCOMPARE(proxy.received().size(), 1);
        const ProxiedRequest& opening = proxy.received().first();
        QCOMPARE(opening.method, QByteArray("CONNECT"));
        if (socks)
            QCOMPARE(opening.headers.value("user"), QByteArray("ann"));
        else
            QCOMPARE(opening.headers.value("proxy-authorization"), "Basic " + QByteArray("ann:s3cret").toBase64());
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
