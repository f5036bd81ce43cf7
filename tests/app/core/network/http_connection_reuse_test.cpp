// Which connection carries the next request: a kept one only for a request
// that may be repeated.

#include "core/network/http/http_client.h"
#include "http_test_support.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// A bare HTTP/1.1 server on 127.0.0.1 that keeps its connections and
// answers every request "fresh"; it records each request with the
// connection it came on (counted from 1).
class ScriptedKeepAliveServer {
public:
    struct Arrival {
        QByteArray method;
        int connection = 0;
    };

    ScriptedKeepAliveServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket, ++m_connections);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<Arrival>& arrivals() const { return m_arrivals; }
    int connections() const { return m_connections; }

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
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nfresh");
            }
        });
    }

    QTcpServer m_server;
    int m_connections = 0;
    QList<Arrival> m_arrivals;
};

// The body of the answer, or what ended the request instead.
QString bodyOrFailure(QCoro::Task<HttpResponse> task)
{
    try {
        return awaitTask(task, 10s).text();
    } catch (const std::exception& error) {
        return QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

class HttpConnectionReuseTest : public QObject {
    Q_OBJECT

private slots:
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
