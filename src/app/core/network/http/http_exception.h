#pragma once

#include "core/network/http/http_request.h"
#include "core/network/http/http_response.h"
#include "core/util/errors.h"

#include <QNetworkReply>
#include <QString>
#include <optional>

namespace velorune {

// Why a request failed. Failover and error reporting decide by these.
enum class HttpFailureKind {
    connectionTimeout, // no connection within the connect time-out
    sendTimeout,       // kept for completeness; this client sets no send time-out
    receiveTimeout,    // the connection went quiet for longer than the receive time-out
    badCertificate,    // the TLS handshake failed
    badResponse,       // an answer whose status is not accepted
    cancel,            // cancelled by a token or by closing the client
    connectionError,   // refused, unreachable, or closed before any answer
    unknown,           // anything else
};

QString toName(HttpFailureKind kind);
std::optional<HttpFailureKind> httpFailureKindFromName(const QString& name);

// A failed request: its kind, the request, the answer when there was one
// (always for badResponse, with its body decoded as for a success), a message
// of our own and the transport's text.
class HttpException : public AppException {
public:
    HttpException(HttpFailureKind kind, HttpRequest request, const QString& message,
                  QString errorText = {}, std::optional<HttpResponse> response = std::nullopt);

    HttpFailureKind kind() const { return m_kind; }
    const HttpRequest& request() const { return m_request; }
    void setRequest(HttpRequest request) { m_request = std::move(request); }
    const std::optional<HttpResponse>& response() const { return m_response; }
    std::optional<int> status() const;
    // The underlying failure's text (transport error, cancel reason); for logs.
    const QString& errorText() const { return m_errorText; }
    // Cancelled because its client was closed with force (the program or its
    // session is going away): the request did not fail of its own.
    bool endedByClientClose() const;
    // The transport knows that none of the request went out, so no server
    // acted on it: no connection, a connect time-out, a name not found, a
    // TLS handshake refused. False whenever any of it may have left, and by
    // default.
    bool neverSent() const { return m_neverSent; }
    void setNeverSent(bool neverSent) { m_neverSent = neverSent; }

private:
    HttpFailureKind m_kind;
    HttpRequest m_request;
    std::optional<HttpResponse> m_response;
    QString m_errorText;
    bool m_neverSent = false;
};

// Why this client aborted a reply itself, if it did. proxySignIn: the
// network's proxy answered 407.
enum class HttpAbortReason { none, connectTimeout, receiveTimeout, cancel, tooLarge, proxySignIn };

// The failure kind of a finished exchange, or nullopt when it is a usable
// answer. status is the HTTP status when an answer arrived; statusAccepted is
// the request's predicate applied to it.
std::optional<HttpFailureKind> classifyHttpOutcome(QNetworkReply::NetworkError error,
                                                   std::optional<int> status, bool statusAccepted,
                                                   HttpAbortReason abort);

// Our own text for a failure kind (never the transport's).
QString httpFailureMessage(HttpFailureKind kind, std::optional<int> status = std::nullopt);

// The cancel reason of the requests a forced close of their client ends.
QString httpClientClosedReason();

// The message of a request the network's proxy refused until the user signs
// in to it (a connectionError without an answer).
QString httpProxySignInMessage();
// The failure of a proxy that asks for a way of signing in the client does
// not speak, naming the schemes it asked for; and the schemes named in such a
// failure's message (empty for any other message), for screens to translate it.
QString httpProxySchemeUnsupportedMessage(const QString& schemes);
QString httpProxyUnsupportedSchemes(const QString& message);

} // namespace velorune
