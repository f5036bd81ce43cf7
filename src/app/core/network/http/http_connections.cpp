#include "core/network/http/http_connections.h"

#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace velorune::detail {

namespace {

// Connections kept per route, as many as may be in use at once.
constexpr int kKeptPerRoute = 6;
// A kept connection unused this long is closed (servers close theirs after
// some seconds to minutes; one closed meanwhile costs a second attempt).
constexpr std::chrono::seconds kKeptFor{30};

bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

HttpRoute routeOf(const QUrl& url, HttpRoute::Way way, const QNetworkProxy& proxy)
{
    HttpRoute route;
    route.way = way;
    route.key = httpOriginKey(url);
    if (way == HttpRoute::Way::direct)
        return route;
    route.proxy = proxy;
    route.key += (way == HttpRoute::Way::forward ? QLatin1String(" by http ") : QLatin1String(" through "))
        + QString::number(int(proxy.type())) + QLatin1Char(' ') + proxy.hostName().toLower() + QLatin1Char(':')
        + QString::number(proxy.port()) + QLatin1Char(' ') + proxy.user();
    return route;
}

// One variable of the environment, its lower-case name first (as curl reads them).
QByteArray environmentValue(const char* lower, const char* upper)
{
    QByteArray value = qgetenv(lower).trimmed();
    return value.isEmpty() ? qgetenv(upper).trimmed() : value;
}

// no_proxy as curl reads it: "*", or names matched whole or as a domain
// suffix (a leading dot optional), addresses matched whole; a port given
// with an entry is not looked at.
bool environmentBypasses(const QUrl& url)
{
    const QString host = url.host().toLower();
    const QByteArray list = environmentValue("no_proxy", "NO_PROXY");
    for (const QByteArray& raw : list.split(',')) {
        QString entry = QString::fromUtf8(raw.trimmed()).toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('[')) && entry.contains(QLatin1Char(']')))
            entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
        else if (entry.count(QLatin1Char(':')) == 1)
            entry = entry.section(QLatin1Char(':'), 0, 0);
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (host == entry || host.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

} // namespace

std::optional<QNetworkProxy> environmentAllProxy(const QUrl& url)
{
    // A variable of the URL's own scheme wins, set or emptied by its no_proxy.
    const bool secure = isHttps(url);
    if (!(secure ? environmentValue("https_proxy", "HTTPS_PROXY") : environmentValue("http_proxy", "HTTP_PROXY")).isEmpty())
        return std::nullopt;
    const QByteArray value = environmentValue("all_proxy", "ALL_PROXY");
    if (value.isEmpty() || environmentBypasses(url))
        return std::nullopt;
    // A bare "host:port" is an HTTP proxy, as curl takes it.
    QUrl proxyUrl(QString::fromUtf8(value.contains("://") ? value : "http://" + value), QUrl::StrictMode);
    const QString scheme = proxyUrl.scheme().toLower();
    if (!proxyUrl.isValid() || proxyUrl.host().isEmpty())
        return std::nullopt;
    QNetworkProxy proxy;
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h") || scheme == QLatin1String("socks")) {
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, proxyUrl.host(), quint16(proxyUrl.port(1080)));
    } else if (scheme == QLatin1String("http")) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, proxyUrl.host(), quint16(proxyUrl.port(1080)));
    } else {
        // socks4 and an https proxy are not spoken: nothing rather than a wrong way.
        return std::nullopt;
    }
    proxy.setUser(proxyUrl.userName(QUrl::FullyDecoded));
    proxy.setPassword(proxyUrl.password(QUrl::FullyDecoded));
    return proxy;
}

QString httpOriginKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

std::optional<HttpRoute> HttpRoute::to(const QUrl& url)
{
    // The query of a URL (scheme, host, port): a socket's own query has no
    // scheme, so it would take the http proxy for https and tunnel plain http.
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    // Qt's query reads no all_proxy: where it answers direct, that one still applies.
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy
        || proxies.first().type() == QNetworkProxy::DefaultProxy) {
        if (const std::optional<QNetworkProxy> all = environmentAllProxy(url))
            proxies = {*all};
    }
    if (proxies.isEmpty())
        return routeOf(url, Way::direct, {});
    const bool secure = isHttps(url);
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return routeOf(url, Way::direct, {});
        case QNetworkProxy::HttpProxy:
            return routeOf(url, secure ? Way::tunnel : Way::forward, proxy);
        case QNetworkProxy::HttpCachingProxy:
            // It sends requests on, it does not tunnel.
            if (!secure)
                return routeOf(url, Way::forward, proxy);
            break;
        case QNetworkProxy::Socks5Proxy:
            return routeOf(url, Way::tunnel, proxy);
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return std::nullopt;
}

HttpConnections::HttpConnections() = default;

HttpConnections::~HttpConnections()
{
    closeAll();
}

QAbstractSocket* HttpConnections::create(const QUrl& url)
{
    QAbstractSocket* socket = nullptr;
    if (isHttps(url)) {
        auto* tls = new QSslSocket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        tls->setSslConfiguration(configuration);
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    // The route decides, never Qt's own choice for a bare connection. Qt's
    // proxy engines are not used either: they read a proxy's answer without
    // bound, and a SOCKS socket's descriptor is no descriptor of the system.
    socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return socket;
}

void HttpConnections::connectTo(QAbstractSocket* socket, const QUrl& url, const HttpRoute& route)
{
    if (route.way != HttpRoute::Way::direct) {
        socket->connectToHost(route.proxy.hostName(), route.proxy.port());
        return;
    }
    const auto port = quint16(url.port(isHttps(url) ? 443 : 80));
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        tls->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
}

void HttpConnections::startTls(QAbstractSocket* socket, const QUrl& url)
{
    auto* tls = qobject_cast<QSslSocket*>(socket);
    if (!tls)
        return;
    tls->setPeerVerifyName(url.host());
    tls->startClientEncryption();
}

void HttpConnections::discard(QAbstractSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

bool HttpConnections::isIdle(QAbstractSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    if (const auto* tls = qobject_cast<QSslSocket*>(socket); tls && tls->encryptedBytesAvailable() > 0)
        return false;
#ifdef Q_OS_UNIX
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    char byte = 0;
    // A byte waiting, or 0 for the server's end of the connection.
    if (::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0)
        return false;
    return errno == EAGAIN || errno == EWOULDBLOCK;
#else
    return true;
#endif
}

QAbstractSocket* HttpConnections::takeKept(const HttpRoute& route)
{
    const auto found = m_kept.find(route.key);
    if (found == m_kept.end())
        return nullptr;
    QList<Kept>& kept = found.value();
    while (!kept.isEmpty()) {
        // The most recently used one: the least likely to have been closed.
        const Kept last = kept.takeLast();
        delete last.timer;
        last.socket->disconnect(this);
        if (isIdle(last.socket)) {
            if (kept.isEmpty())
                m_kept.erase(found);
            return last.socket;
        }
        discard(last.socket);
    }
    m_kept.erase(found);
    return nullptr;
}

void HttpConnections::keep(const HttpRoute& route, QAbstractSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    if (m_closed || !isIdle(socket)) {
        discard(socket);
        return;
    }
    QList<Kept>& kept = m_kept[route.key];
    if (kept.size() >= kKeptPerRoute) {
        const Kept oldest = kept.takeFirst();
        delete oldest.timer;
        discard(oldest.socket);
    }
    // Whatever a kept connection does (data, a close, an error) ends it.
    connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { drop(socket); });
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timer->start(kKeptFor);
    kept.append({socket, timer});
}

void HttpConnections::drop(QAbstractSocket* socket)
{
    for (auto route = m_kept.begin(); route != m_kept.end(); ++route) {
        QList<Kept>& kept = route.value();
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).socket != socket)
                continue;
            // Not deleted here: this may run inside the socket's or the timer's signal.
            kept.at(i).timer->deleteLater();
            kept.removeAt(i);
            if (kept.isEmpty())
                m_kept.erase(route);
            discard(socket);
            return;
        }
    }
}

void HttpConnections::closeAll()
{
    m_closed = true;
    const auto kept = std::exchange(m_kept, {});
    for (const QList<Kept>& route : kept) {
        for (const Kept& entry : route) {
            delete entry.timer;
            discard(entry.socket);
        }
    }
}

} // namespace velorune::detail
