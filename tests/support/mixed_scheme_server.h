#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace velorune::testing {

// One loopback port (below 32768) that speaks both TLS and plain HTTP, as a
// server behind a careless proxy can: a connection that opens with a TLS
// handshake gets TLS (a self-made certificate this process trusts while the
// server lives), any other plain HTTP. Every request is recorded with its
// scheme and headers (names lower-case). An https request is redirected
// (302) to the same path (without its query) over plain http on the same
// port; a plain one is answered 404.
class MixedSchemeServer {
public:
    struct Request {
        bool secure = false;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;
    };

    MixedSchemeServer();
    ~MixedSchemeServer();
    MixedSchemeServer(const MixedSchemeServer&) = delete;
    MixedSchemeServer& operator=(const MixedSchemeServer&) = delete;

    // Empty on success.
    QString start();
    quint16 port() const;
    // "https://127.0.0.1:<port>" followed by the path.
    QString httpsUrl(const QString& path) const;
    QList<Request> requests() const;
    QList<Request> plainRequests() const;
    // Its certificate, for a client that trusts only the files it is given.
    QByteArray certificatePem() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace velorune::testing
