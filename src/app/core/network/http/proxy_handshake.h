#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <memory>

namespace velorune {
class HttpResponseReader;
}

namespace velorune::detail {

// The Proxy-Authenticate values of a head.
QList<QByteArray> proxyChallengeFields(const QList<QPair<QByteArray, QByteArray>>& headers);

// The opening of a tunnel to a URL's origin through a proxy, as bytes with
// no socket of its own: an HTTP proxy's CONNECT, its answer's head held to
// the bounds of every other head, signed in only once the proxy asked
// (ProxySignIns); or a SOCKS5 connect (RFC 1928, signing in
// by RFC 1929 when the settings name a user), the host name sent for the
// proxy to look up. It takes no byte past the proxy's answer: what follows
// belongs to the tunnel.
class ProxyHandshake {
public:
    enum class Kind { httpConnect, socks5 };
    enum class State { opening, open, failed };

    // The kind a proxy of Qt's settings speaks; an HTTP one tunnels by CONNECT.
    static Kind kindOf(const QNetworkProxy& proxy);

    ProxyHandshake(Kind kind, const QUrl& url, const QNetworkProxy& proxy);
    ~ProxyHandshake();
    ProxyHandshake(const ProxyHandshake&) = delete;
    ProxyHandshake& operator=(const ProxyHandshake&) = delete;

    // What goes to the proxy once the connection to it is made.
    QByteArray start();
    // The most bytes to offer feed now.
    qint64 wants() const;
    // Bytes that came from the proxy; gives how many of them it took (the
    // rest stays on the connection) and puts what goes to the proxy next
    // into `reply`.
    qint64 feed(QByteArrayView bytes, QByteArray& reply);
    // The proxy closed the connection.
    void endOfInput();

    State state() const { return m_state; }
    // Once failed: how, and whether the proxy wants a sign-in (407, or a
    // SOCKS proxy refusing the sign-in offered).
    QNetworkReply::NetworkError error() const { return m_error; }
    bool asksForSignIn() const { return m_asksForSignIn; }
    const QString& failure() const { return m_failure; }
    // After a 407: its challenges, and whether the CONNECT was signed in.
    const QList<QByteArray>& challenges() const { return m_challenges; }
    bool sentSignIn() const { return m_sentSignIn; }

private:
    enum class Step { start, method, signIn, reply, replyNameLength, replyAddress, answer };

    qint64 feedHttp(QByteArrayView bytes);
    qint64 feedSocks(QByteArrayView bytes, QByteArray& reply);
    QByteArray socksConnect() const;
    void fail(QNetworkReply::NetworkError error, const QString& why);

    Kind m_kind;
    QByteArray m_host; // as on the wire: ACE, no brackets
    quint16 m_port = 0;
    QNetworkProxy m_proxy;
    State m_state = State::opening;
    Step m_step = Step::start;
    // The bytes the current SOCKS step still waits for, and those it has.
    qint64 m_need = 0;
    QByteArray m_pending;
    std::unique_ptr<HttpResponseReader> m_reader;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    bool m_asksForSignIn = false;
    QString m_failure;
    QList<QByteArray> m_challenges;
    bool m_sentSignIn = false;
};

} // namespace velorune::detail
