/*
 * Provides both ends of a loopback HTTP exchange on plain Qt sockets. On the client side, rawHttp
 * sends bytes such as those from httpRequest and parses the reply into a RawAnswer; on the server
 * side, ScriptedCallback records each complete request and replies with fixed bytes. Both work
 * through signals: rawHttp runs its own waits, while ScriptedCallback reacts only when its
 * thread's event loop runs. The end of a reply is taken from the connection closing, not from its
 * Content-Length.
 */
#pragma once

// Raw HTTP over loopback for the callback server tests, and a stand-in
// callback that answers whatever a test scripts.

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace velorune::testing {

// Status stays 0 unless a complete header block with a status line arrived. Of a repeated header
// only the last value is kept, and json() gives an empty object when the body is not a JSON
// object.
struct RawAnswer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A POST carries Content-Length even when its body is empty, as 0; other methods get the two
// content headers only with a body.
inline QByteArray httpRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isEmpty() || method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

// Sends one request to 127.0.0.1 (or `address`):port and reads the answer
// until the server closes the connection. Status 0 when nothing came.
inline RawAnswer rawHttp(quint16 port, const QByteArray& request,
                         const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    {
        // Connected, or refused at once when nothing listens.
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        socket.connectToHost(address, port);
        // quit() has no effect on a loop that is not running yet, so if the connection were
        // already up, entering the loop would just wait out the five seconds.
        if (socket.state() != QAbstractSocket::ConnectedState)
            loop.exec();
    }
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};
    // The spy is set up before writing so that an early close is recorded. wait() reacts only to a
    // new signal, hence the check for one already seen.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.write(request);
    if (closed.isEmpty())
        closed.wait(5000);
    // After a timeout, whatever has arrived so far is still parsed.
    received += socket.readAll();

    RawAnswer answer;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = received.left(end).split('\n');
    // "HTTP/1.1 404 Not Found" splits at the spaces, so element 1 is "404".
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() >= 2)
        answer.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    answer.body = received.mid(end + 4);
    return answer;
}

// A callback on 127.0.0.1 that reads each request whole and answers with the
// scripted response, then closes.
class ScriptedCallback {
public:
    // Port 0 lets the system choose, so tests can run side by side; port() tells which one it was.
    explicit ScriptedCallback(QByteArray response) : m_response(std::move(response))
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                // A request may arrive in several pieces, so each connection has its own buffer,
                // kept alive by the handler that captures it.
                const auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qint64 length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n')) {
                        // 15 is the length of "content-length:". Without that header the length
                        // stays 0 and the request counts as complete at the blank line.
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // With the blank line at offset 100 and a length of 20, 124 bytes must be
                    // there; until then the next readyRead tries again.
                    if (buffer->size() - end - 4 < length)
                        return;
                    m_bodies.append(buffer->mid(end + 4, length));
                    m_paths.append(buffer->left(buffer->indexOf("\r\n")));
                    buffer->clear();
                    socket->write(m_response);
                    // Closes only after the pending answer has been written out.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    const QList<QByteArray>& bodies() const { return m_bodies; }
    const QList<QByteArray>& requestLines() const { return m_paths; }

private:
    QByteArray m_response;
    QTcpServer m_server;
    int m_connections = 0;
    QList<QByteArray> m_bodies;
    // Holds whole request lines such as "POST /authorize HTTP/1.1", not just paths.
    QList<QByteArray> m_paths;
};

} // namespace velorune::testing
