#pragma once

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <optional>

class QAbstractSocket;
class QTimer;
class QUrl;

namespace velorune::detail {

// "scheme://host:port", the port written out: requests are counted per origin.
QString httpOriginKey(const QUrl& url);

// all_proxy (or ALL_PROXY) for the URL as curl takes it: only where no
// variable of the URL's scheme is set and no_proxy does not name its host;
// "socks5://", "socks5h://" and "http://" proxies (a bare "host:port" is an
// HTTP one), with their user and password.
std::optional<QNetworkProxy> environmentAllProxy(const QUrl& url);

// How a request reaches its origin: straight, or through the proxy that
// Qt's proxy query gives for its URL (the desktop's settings; the
// environment's http_proxy, https_proxy and no_proxy, and all_proxy where
// those give none), as a browser does.
struct HttpRoute {
    enum class Way {
        direct,
        // Plain http to an HTTP proxy: the request names the whole URL and
        // the proxy sends it on; no tunnel.
        forward,
        // https through an HTTP proxy (CONNECT), or anything through SOCKS:
        // the client opens the tunnel itself (ProxyHandshake) on a plain
        // connection to the proxy, then speaks to the origin through it.
        tunnel,
    };

    Way way = Way::direct;
    QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    // The origin and the way to it: a connection serves only its own route.
    QString key;

    // The route for the URL; none when no proxy the query gives can carry it.
    static std::optional<HttpRoute> to(const QUrl& url);
};

// The connections of one pool of an HTTP client: each request gets a
// connection on its route, one kept from an answer read whole when there is
// one, else a new one. A kept connection closes after a while unused, or as
// soon as the server closes it or sends anything.
class HttpConnections : public QObject {
    Q_OBJECT
public:
    HttpConnections();
    ~HttpConnections() override;

    // A kept connection on the route (connected, nothing come since its
    // answer), or null. The caller owns it.
    QAbstractSocket* takeKept(const HttpRoute& route);
    // Keeps a connection whose answer was read whole for the next request
    // on its route; one that is not fit, or one too many, is closed. The
    // pool owns it from now on.
    void keep(const HttpRoute& route, QAbstractSocket* socket);
    // Closes the kept connections and keeps none from now on.
    void closeAll();

    // A new connection for the URL (a TLS one for https), not connected
    // yet: the caller connects its signals first, then calls connectTo. The
    // caller owns it. It never goes through a proxy of Qt's: every socket
    // is the system's own, to the origin or to the route's proxy.
    static QAbstractSocket* create(const QUrl& url);
    // Starts connecting: straight to the origin (with the TLS handshake, the
    // certificate checked against the host name), or to the route's proxy
    // (nothing encrypted yet; a tunnel starts TLS once it is open).
    static void connectTo(QAbstractSocket* socket, const QUrl& url, const HttpRoute& route);
    // TLS with the origin over a tunnel that has just opened: the origin's
    // name is the one sent and checked.
    static void startTls(QAbstractSocket* socket, const QUrl& url);
    // How a socket ends: closed at once, deleted from the event loop.
    static void discard(QAbstractSocket* socket);
    // Connected, and nothing has come since its answer: not in Qt's
    // buffers, nor waiting in the system's (where bytes the event loop has
    // not read yet are), nor the server's end of the connection. Every
    // socket of the pool is a system socket (create), so its descriptor is
    // its own on every route.
    static bool isIdle(QAbstractSocket* socket);

private:
    struct Kept {
        QAbstractSocket* socket = nullptr;
        QTimer* timer = nullptr;
    };
    void drop(QAbstractSocket* socket);

    QHash<QString, QList<Kept>> m_kept;
    bool m_closed = false;
};

} // namespace velorune::detail
