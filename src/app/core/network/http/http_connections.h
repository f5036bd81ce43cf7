#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QAbstractSocket;
class QTimer;
class QUrl;

namespace velorune::detail {

// "scheme://host:port", the port written out: connections are kept and
// counted per origin.
QString httpOriginKey(const QUrl& url);

// The connections of one pool of an HTTP client: each request gets a
// connection to its origin, one kept from an answer read whole when there
// is one, else a new one. A kept connection closes after a while unused, or
// as soon as the server closes it or sends anything.
class HttpConnections : public QObject {
    Q_OBJECT
public:
    HttpConnections();
    ~HttpConnections() override;

    // A kept connection to the URL's origin (connected, nothing come since
    // its answer), or null. The caller owns it.
    QAbstractSocket* takeKept(const QUrl& url);
    // Keeps a connection whose answer was read whole for the next request to
    // its origin; one that is not fit, or one too many, is closed. The pool
    // owns it from now on.
    void keep(const QUrl& url, QAbstractSocket* socket);
    // Closes the kept connections and keeps none from now on.
    void closeAll();

    // A new connection for the URL's origin (a TLS one for https), not
    // connected yet: the caller connects its signals first, then calls
    // connectTo. The caller owns it.
    static QAbstractSocket* create(const QUrl& url);
    // Starts connecting (and the TLS handshake, the certificate checked
    // against the host name).
    static void connectTo(QAbstractSocket* socket, const QUrl& url);
    // How a socket ends: closed at once, deleted from the event loop.
    static void discard(QAbstractSocket* socket);
    // Connected, and nothing has come since its answer: not in Qt's
    // buffers, nor waiting in the system's (where bytes the event loop has
    // not read yet are), nor the server's end of the connection.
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
