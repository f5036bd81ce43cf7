#pragma once

// The requesting side of the LAN device authorisation: a one-shot HTTP
// callback server and the authorisation it waits for. The login page opens it
// for its QR dialog, closes it with the dialog, and signs in with the session
// that `authorized` carries.

#include "core/network/lan_qr_crypto.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "features/auth/domain/auth_lan_qr_payload.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace velorune {

// What the QR dialog shows for one opened authorisation.
struct LanQrLoginTicket {
    // The compact JSON text of the payload, as the QR code carries it.
    QString qrText;
    // The six-digit code of the challenge (standard kind).
    QString confirmCode;
    AuthLanQrPayload payload;
};

class LanQrLoginHost : public QObject {
    Q_OBJECT

public:
    explicit LanQrLoginHost(LanQrAuthorizationSettings settings = {}, QObject* parent = nullptr);
    ~LanQrLoginHost() override;

    // Chooses the LAN address to advertise, starts the callback server on it
    // unless it runs there already, and opens a new authorisation (new id,
    // challenge, key pair and expiry) in place of any open one. On failure
    // the server is stopped and the failure thrown: NoLanIpv4Address when no
    // private or loopback address exists (nothing was opened), StateError
    // when the port is taken.
    LanQrLoginTicket open();

    // Stops the server, dropping open connections, and forgets the
    // authorisation.
    void close();

    bool isListening() const;
    // The server's port while it listens, else 0.
    quint16 serverPort() const;
    // The address it listens on while it listens.
    QHostAddress serverAddress() const;
    // Connections currently served.
    int connectionCount() const { return int(m_connections.size()); }
    // An authorisation is open and waits for its callback.
    bool isOpen() const { return m_open.has_value(); }

Q_SIGNALS:
    // A callback was accepted and its 200 answer delivered; the server is
    // stopped already. `session` is the decrypted session map.
    void authorized(QJsonObject session);

private:
    struct OpenAuthorization {
        QString id;
        QString challenge;
        X25519KeyPair keyPair;
        QDateTime expiresAt;
    };
    struct Answer {
        int status = 200;
        std::optional<QByteArray> body;
        // Set for the accepted callback only.
        std::optional<QJsonObject> session;
    };
    struct Connection;

    void startQrServer(const QHostAddress& address);
    void stopQrServer();
    void acceptConnections();
    void readRequest(const std::shared_ptr<Connection>& connection);
    // Drops a connection that broke a bound.
    void dropConnection(const std::shared_ptr<Connection>& connection);
    void forgetConnection(const std::shared_ptr<Connection>& connection);
    void releaseBuffer(Connection& connection);
    void respond(const std::shared_ptr<Connection>& connection, const Answer& answer);
    void finishAccepted(bool delivered, const QJsonObject& session);
    Answer handleQrRequest(const QByteArray& method, const QString& path, const QByteArray& body);

    LanQrAuthorizationSettings m_settings;
    QPointer<QTcpServer> m_server;
    QList<std::shared_ptr<Connection>> m_connections;
    // Request bytes held for every connection together.
    qint64 m_bufferedBytes = 0;
    std::optional<OpenAuthorization> m_open;
    // The authorisation whose accepted answer is still being written; it is
    // no longer open, so a second callback cannot be accepted meanwhile.
    std::optional<OpenAuthorization> m_consumed;
};

} // namespace velorune
