#pragma once

#include "core/network/http/http_client.h"
#include "standin-server/standin_server.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace velorune::testing {

// The outcome of a request started by startFetch, filled in when it ends.
struct PendingFetch {
    bool done = false;
    std::optional<HttpResponse> response;
    std::optional<HttpException> failure;
    std::exception_ptr otherFailure;
};

inline QCoro::Task<void> collectFetch(QCoro::Task<HttpResponse> task, std::shared_ptr<PendingFetch> pending)
{
    try {
        pending->response = co_await std::move(task);
    } catch (const HttpException& error) {
        pending->failure = error;
    } catch (...) {
        pending->otherFailure = std::current_exception();
    }
    pending->done = true;
}

// Starts a request without waiting; tests wait on `done` with QTRY_VERIFY.
inline std::shared_ptr<PendingFetch> startFetch(QCoro::Task<HttpResponse> task)
{
    auto pending = std::make_shared<PendingFetch>();
    collectFetch(std::move(task), pending);
    return pending;
}

// A latch that hooks wait on; opening it before anyone waits is remembered.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open()
    {
        m_open = true;
        emit opened();
    }
    QCoro::Task<void> wait()
    {
        if (!m_open)
            co_await qCoro(this, &Gate::opened);
    }

signals:
    void opened();

private:
    bool m_open = false;
};

// A bare HTTP/1.1 server on 127.0.0.1 that answers every request with a
// chunked body (no length announced): `chunks` pieces of `chunkSize` bytes,
// one every `interval`, so the answer keeps arriving however long it takes.
class DrippingServer {
public:
    struct Options {
        int chunks = 8;
        int chunkSize = 512;
        std::chrono::milliseconds interval{0};
    };

    explicit DrippingServer(Options options) : m_options(options)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            const bool started = request->contains("\r\n\r\n");
            *request += socket->readAll();
            if (started || !request->contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
                if (*sent == m_options.chunks) {
                    timer->stop();
                    socket->write("0\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                ++*sent;
                socket->write(QByteArray::number(m_options.chunkSize, 16) + "\r\n" +
                              QByteArray(m_options.chunkSize, 'x') + "\r\n");
            });
            timer->start(m_options.interval);
        });
    }

    Options m_options;
    QTcpServer m_server;
};

// A test class whose tests talk to one stand-in server on loopback, started
// for the class; each test starts with no faults and an empty request log.
class StandinServerTest : public QObject {
    Q_OBJECT

protected:
    // A client for the stand-in server (the options' base URL is replaced).
    HttpClient makeClient(HttpClientOptions options = {})
    {
        options.baseUrl = m_server->baseUrl();
        return HttpClient(std::move(options));
    }

    std::unique_ptr<standin::StandinServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<standin::StandinServer>(standin::StandinOptions{.pathPrefix = "/app/velorune"});
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void init()
    {
        m_server->clearFaults();
        m_server->clearRequests();
    }

    void cleanupTestCase() { m_server.reset(); }
};

} // namespace velorune::testing
