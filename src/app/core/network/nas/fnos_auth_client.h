#pragma once

#include "core/network/nas/fnos_auth_exception.h"
#include "core/network/nas/fnos_auth_result.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace velorune {

class WebSocketClient;

struct FnosAuthClientOptions {
    using SocketFactory = std::function<std::unique_ptr<WebSocketClient>(const QUrl& url)>;

    // The whole exchange, from opening the socket to the login answer.
    std::chrono::milliseconds timeout{12000};
    // Makes the socket of one sign-in for its URL. Empty: a WebSocketClient,
    // which takes the proxy the network's settings give for the URL (none
    // for a loopback host) and verifies TLS certificates the standard way.
    SocketFactory socketFactory;
};

// Signs in to an fnOS NAS over its WebSocket with the user's NAS account and
// gives the NAS session token that relay requests carry.
//
// One call is one connection: the socket asks for the NAS's RSA public key,
// then sends the login request encrypted (FnosCrypto), and is closed when the
// answer, a failure or the time limit comes, whichever is first. Calls are
// independent and may run at once.
//
// The socket is "ws" only for a loopback host (localhost, 127.0.0.0/8, ::1);
// every other host is reached over "wss", so the password never travels in
// the clear.
class FnosAuthClient {
public:
    static inline const QString deviceName = QStringLiteral("Velorune Player");
    static inline const QString deviceType = QStringLiteral("android");

    explicit FnosAuthClient(FnosAuthClientOptions options = {});

    // Fails with FnosAuthException (rejected, no public key, closed early,
    // timed out), HttpException for a socket that could not connect, or the
    // failure of reading the key or a message. Failures are logged (network,
    // "fnos_auth_failed") before they are passed on.
    QCoro::Task<FnosAuthResult> authenticate(QString host, QString password, QString username) const;

    // The host to connect to for what the user typed: a NAS identifier (or a
    // relay address holding one) on its relay domain, the host of an http(s)
    // URL, else the text before the first slash.
    static QString resolveHost(const QString& text);

    // "ws://" or "wss://", the host, "/websocket?type=main"; invalid when the
    // host does not make a URL.
    static QUrl webSocketUrl(const QString& resolvedHost);

    // Whether a host (possibly with a port) names this machine.
    static bool isLoopbackHost(const QString& host);

private:
    FnosAuthClientOptions m_options;
};

extern const Provider<std::shared_ptr<FnosAuthClient>> fnosAuthClientProvider;

} // namespace velorune
