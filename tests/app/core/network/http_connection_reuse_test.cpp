// Which connection carries the next request: a kept one only when nothing
// came after its answer, and only for a request that may be repeated.

#include "core/network/http/http_client.h"
#include "http_proxy_support.h"
#include "http_test_support.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// A bare HTTP/1.1 server on 127.0.0.1 that keeps its connections: the first
// request it is sent gets `firstAnswer`, every other one "fresh"; it
// records each request with the connection it came on (counted from 1).
class ScriptedKeepAliveServer {
public:
    struct Arrival {
        QByteArray method;
        int connection = 0;
    };

    explicit ScriptedKeepAliveServer(QByteArray firstAnswer = {}) : m_firstAnswer(std::move(firstAnswer))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket, ++m_connections);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    quint16 port() const { return m_server.serverPort(); }
    const QList<Arrival>& arrivals() const { return m_arrivals; }
    int connections() const { return m_connections; }

    // Bytes that follow the first answer on its connection, as a made-up
    // answer of their own, written at once (the first time only).
    void sendTrailingBytes()
    {
        if (m_trailed || !m_firstSocket)
            return;
        m_trailed = true;
        m_firstSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nstale");
        m_firstSocket->flush();
    }

private:
    void serve(QTcpSocket* socket, int connection)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection, buffer] {
            *buffer += socket->readAll();
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->first(end);
                qsizetype length = 0;
                for (const QByteArray& line : head.split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                if (buffer->size() < end + 4 + length)
                    return;
                buffer->remove(0, end + 4 + length);
                m_arrivals.append({head.left(head.indexOf(' ')), connection});
                if (!m_firstAnswer.isEmpty() && !m_answeredFirst) {
                    m_answeredFirst = true;
                    m_firstSocket = socket;
                    socket->write(m_firstAnswer);
                } else {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nfresh");
                }
            }
        });
    }

    QTcpServer m_server;
    QByteArray m_firstAnswer;
    QPointer<QTcpSocket> m_firstSocket;
    bool m_answeredFirst = false;
    bool m_trailed = false;
    int m_connections = 0;
    QList<Arrival> m_arrivals;
};

// Sends `first`, then `second` as soon as the first has its answer, in the
// same turn of the event loop; gives the second's body.
QCoro::Task<QString> oneAfterTheOther(HttpClient client, HttpRequest first, HttpRequest second)
{
    auto sendingFirst = client.fetch(std::move(first));
    co_await sendingFirst;
    auto sendingSecond = client.fetch(std::move(second));
    const HttpResponse answer = co_await sendingSecond;
    co_return answer.text();
}

QString bodyOf(const QString& body)
{
    return body;
}

QString bodyOf(const HttpResponse& response)
{
    return response.text();
}

// The body of the answer, or what ended the request instead.
template<class T>
QString bodyOrFailure(QCoro::Task<T> task)
{
    try {
        return bodyOf(awaitTask(task, 10s));
    } catch (const std::exception& error) {
        return QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

class HttpConnectionReuseTest : public QObject {
    Q_OBJECT

private slots:
    // Bytes that come after a whole answer (a body for an answer that has
    // none, or more than its length) are no answer to the next request: the
    // connection they came on is not used again, even when they were there
    // before the next request went out. So through a SOCKS proxy too.
    void bytesAfterAnAnswerEndItsConnection_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("throughSocks");
        const QList<std::pair<const char*, std::pair<QByteArray, QByteArray>>> answers = {
            {"after a 204", {"GET", "HTTP/1.1 204 No Content\r\n\r\n"}},
            {"after a 304", {"GET", "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n\r\n"}},
            {"after an answer to HEAD", {"HEAD", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"}},
            {"past the declared length", {"GET", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"}},
        };
        for (const bool throughSocks : {false, true}) {
            for (const auto& [name, answer] : answers) {
                QTest::addRow("%s%s", name, throughSocks ? ", through SOCKS" : "")
                    << answer.first << answer.second << throughSocks;
            }
        }
    }

    void bytesAfterAnAnswerEndItsConnection()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, answer);
        QFETCH(bool, throughSocks);
        ScriptedKeepAliveServer server(answer);
        StubProxy socks("socks", StubProxy::Kind::socks);
        // A name only the proxy reaches: Qt asks no proxy factory for loopback.
        const QByteArray target = "music.test:" + QByteArray::number(server.port());
        socks.route(target, server.port());
        ScriptedProxies proxies([&socks, throughSocks](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{throughSocks ? socks.proxy() : QNetworkProxy(QNetworkProxy::NoProxy)};
        });
        const QString baseUrl = throughSocks ? QStringLiteral("http://") + QString::fromLatin1(target) : server.baseUrl();
        const HttpClient client({.baseUrl = baseUrl, .connectTimeout = 5s, .receiveTimeout = 5s,
                                 .responseType = HttpResponseType::text});
        HttpRequest first{.method = method, .path = QStringLiteral("/first")};
        // The stray bytes come just after the client read the answer's head
        // (through the proxy: written to the client by the proxy at once).
        // Asked once more when the answer is judged: the bytes go once.
        first.acceptStatus = [&server, &socks, throughSocks, trailed = std::make_shared<bool>(false)](int status) {
            if (throughSocks && !std::exchange(*trailed, true))
                socks.writeToClient(1, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nstale");
            else if (!throughSocks)
                server.sendTrailingBytes();
            return status < 400;
        };
        HttpRequest second{.path = QStringLiteral("/second")};
        QCOMPARE(bodyOrFailure(oneAfterTheOther(client, first, second)), QStringLiteral("fresh"));
        QCOMPARE(server.connections(), 2);
    }

    // A request that must not take effect twice never goes over a kept
    // connection (the server may have closed it meanwhile, after reading
    // the request); one that may be repeated does.
    void aKeptConnectionCarriesOnlyWhatMayBeRepeated_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("sentOnce");
        QTest::addColumn<int>("connection");
        QTest::newRow("POST") << QByteArray("POST") << false << 2;
        QTest::newRow("PATCH") << QByteArray("PATCH") << false << 2;
        QTest::newRow("GET marked sent once") << QByteArray("GET") << true << 2;
        QTest::newRow("GET") << QByteArray("GET") << false << 1;
        QTest::newRow("PUT") << QByteArray("PUT") << false << 1;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false << 1;
    }

    void aKeptConnectionCarriesOnlyWhatMayBeRepeated()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, sentOnce);
        QFETCH(int, connection);
        ScriptedKeepAliveServer server;
        const HttpClient client({.baseUrl = server.baseUrl(), .connectTimeout = 5s, .receiveTimeout = 5s,
                                 .responseType = HttpResponseType::text});
        QCOMPARE(bodyOrFailure(client.get(QStringLiteral("/first"))), QStringLiteral("fresh"));
        HttpRequest request{.method = method, .path = QStringLiteral("/second"), .sentOnce = sentOnce};
        if (method != "GET" && method != "DELETE")
            request.body = HttpRawBody{"{}", "application/json"};
        QCOMPARE(bodyOrFailure(client.fetch(request)), QStringLiteral("fresh"));
        QCOMPARE(server.arrivals().size(), 2);
        QCOMPARE(server.arrivals().last().method, method);
        QCOMPARE(server.arrivals().last().connection, connection);
    }
};

#include "http_connection_reuse_test.moc"
VELORUNE_TEST_CLASS(HttpConnectionReuseTest)
