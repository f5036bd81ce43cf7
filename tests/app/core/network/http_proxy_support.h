#pragma once

// Proxies of a test's own on 127.0.0.1, and the proxy settings that send the
// client to them. Qt asks no proxy factory for a loopback address, so tests
// name their servers by a host that only a proxy reaches ("music.test") and
// let the proxy carry the bytes to loopback.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace velorune::testing {

// One request a stub proxy was sent.
struct ProxiedRequest {
    QByteArray method;
    // As on the request line: an absolute URL, or "host:port" for CONNECT
    // and for a SOCKS connect.
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // Which of the proxy's connections it came on, counted from 1.
    int connection = 0;
};

// An HTTP proxy: it answers a plain request itself (200, a JSON object
// naming the proxy and the target, the connection kept), and for CONNECT
// opens a tunnel to the loopback port the test maps the target to (502 for
// a target it has no way to). Or a SOCKS5 proxy that connects to the mapped
// port (host unreachable for any other target), with or without a sign-in.
class StubProxy : public QObject {
    Q_OBJECT
public:
    enum class Kind { http, socks };

    explicit StubProxy(QByteArray name, Kind kind = Kind::http);
    ~StubProxy() override;

    quint16 port() const;
    // This proxy as Qt names one (an HTTP proxy, or SOCKS5 for Kind::socks).
    QNetworkProxy proxy(const QString& user = {}, const QString& password = {}) const;
    // A tunnel to `target` ("host:port") leads to 127.0.0.1:port.
    void route(const QByteArray& target, quint16 port);
    // From now on every request is refused with 407 and a challenge; a plain
    // one gets a body that never ends (the bytes are counted).
    void askForSignIn();
    qint64 refusalBytesSent() const { return m_refusalBytes; }
    // From now on CONNECT is answered with `start` followed by `piece` again
    // and again, as fast as the client reads: a head that never ends.
    void answerConnectWithoutEnd(const QByteArray& start, const QByteArray& piece);
    qint64 endlessBytesSent() const { return m_endlessBytes; }
    // A SOCKS proxy that asks for this user name and password (RFC 1929) and
    // refuses any other; the user name each connection signed in with is
    // its request's "user" header.
    void askForSocksSignIn(const QByteArray& user, const QByteArray& password);

    // From now on a plain request to a mapped target goes on to its port
    // (with "Connection: close", the connection the server's from then on),
    // as a forwarding proxy does, rather than being answered here.
    void forwardPlainRequests() { m_forwards = true; }
    // From now on a tunnel's answer carries these bytes in the same write,
    // as if the far end had spoken at once; what the client then sends
    // through the tunnel goes to the mapped port as before.
    void sendWithTunnelAnswer(const QByteArray& bytes) { m_withAnswer = bytes; }
    // A CONNECT or plain request is answered 407 with these challenges
    // (each a Proxy-Authenticate field) until it carries one of the
    // `accepted` Proxy-Authorization values; CONNECT's 407 keeps the
    // connection. Empty `accepted`: never satisfied.
    void challenge(const QList<QByteArray>& challenges, std::function<bool(const ProxiedRequest&)> accepted);

    const QList<ProxiedRequest>& received() const { return m_received; }
    int connections() const { return m_connections; }
    // Writes bytes to the client on one of its connections (counted from
    // 1) at once, as if the far end had sent them through the tunnel.
    bool writeToClient(int connection, const QByteArray& bytes);

private:
    void serveHttp(QTcpSocket* socket, int connection);
    void serveSocks(QTcpSocket* socket, int connection);
    void openTunnel(QTcpSocket* socket, const QByteArray& target, QByteArray early, const QByteArray& answer);

    QByteArray m_name;
    Kind m_kind;
    QTcpServer m_server;
    QMap<QByteArray, quint16> m_routes;
    QMap<int, QPointer<QTcpSocket>> m_clients;
    QList<ProxiedRequest> m_received;
    int m_connections = 0;
    bool m_asksForSignIn = false;
    qint64 m_refusalBytes = 0;
    QByteArray m_endlessStart;
    QByteArray m_endlessPiece;
    qint64 m_endlessBytes = 0;
    QByteArray m_withAnswer;
    bool m_forwards = false;
    QList<QByteArray> m_challenges;
    std::function<bool(const ProxiedRequest&)> m_accepts;
    QByteArray m_socksUser;
    QByteArray m_socksPassword;
};

// Writes `start`, then `piece` again and again for as long as the
// connection lasts, as fast as the other end reads (no more than a few
// pieces wait in the socket); `count`, when given, adds up what was written.
void writeWithoutEnd(QTcpSocket* socket, const QByteArray& start, const QByteArray& piece, qint64* count = nullptr);

// The rows of a test of a proxy that answers CONNECT without end
// (StubProxy::answerConnectWithoutEnd): columns "start" and "piece", for a
// field, fields and a first line that never end.
void addEndlessConnectAnswerRows();

// The application's proxy factory for a test: every query gets what
// `answer` says, and each is kept. Installing puts it in place of the
// system's; the destructor puts the system's back.
class ScriptedProxies {
public:
    using Answer = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

    explicit ScriptedProxies(Answer answer);
    ~ScriptedProxies();
    ScriptedProxies(const ScriptedProxies&) = delete;
    ScriptedProxies& operator=(const ScriptedProxies&) = delete;

    void setAnswer(Answer answer);
    QList<QNetworkProxyQuery> queries() const;

    // As the environment's settings answer: `https` for an https query,
    // `http` for any other (the http proxy stands in for what has no scheme
    // of its own); a null proxy means none.
    static Answer bySchemeAsTheEnvironment(const QNetworkProxy& http, const QNetworkProxy& https);

private:
    struct Shared;
    class Factory;
    std::shared_ptr<Shared> d;
};

// An HTTPS server on 127.0.0.1 whose certificate names `hostName`, trusted
// by this process while it lives. It answers every request with 200 and
// {"origin":"tls","path":...}, keeping the connection.
class TlsOrigin : public QObject {
    Q_OBJECT
public:
    explicit TlsOrigin(const QByteArray& hostName);
    ~TlsOrigin() override;

    // Empty on success.
    QString start();
    quint16 port() const { return m_server.serverPort(); }
    int requests() const { return m_requests; }
    // The header names of every request it was sent, in lower case.
    const QList<QList<QByteArray>>& headerNames() const { return m_headerNames; }

private:
    QByteArray m_hostName;
    QSslServer m_server;
    QSslConfiguration m_trustedBefore;
    int m_requests = 0;
    QList<QList<QByteArray>> m_headerNames;
};

} // namespace velorune::testing
