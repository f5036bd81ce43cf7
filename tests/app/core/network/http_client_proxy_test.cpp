// The proxy a user's network sets, as Qt's proxy query gives it for each
// request's URL: plain http goes to an HTTP proxy as an absolute URL, https
// through it by CONNECT, SOCKS carries both; a proxy that asks for a sign-in
// is told as such; a kept connection serves only its own route.

#include "core/network/http/http_client.h"
#include "http_proxy_support.h"
#include "http_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonObject>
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
        standin::StandinServer server;
        QVERIFY(server.start());
        TlsOrigin origin(kProxiedHost);
        if (const QString error = origin.start(); !error.isEmpty())
            QSKIP(qPrintable(error));
        StubProxy socks("socks", StubProxy::Kind::socks);
        const quint16 port = scheme == QLatin1String("https") ? origin.port() : server.port();
        socks.route(proxiedTarget(port), port);
        ScriptedProxies proxies([&socks](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{socks.proxy()}; });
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
};

#include "http_client_proxy_test.moc"
VELORUNE_TEST_CLASS(HttpClientProxyTest)
