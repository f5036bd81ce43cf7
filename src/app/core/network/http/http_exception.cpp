/*
 * Turns the raw outcome of an HTTP exchange into one failure kind and supplies the texts that go
 * with it. classifyHttpOutcome weighs the client's own abort first, then the status of an answer,
 * then the transport error, and a nullopt from it means success. The resulting kind goes into an
 * HttpException, and httpFailureMessage words it. Some of these texts are also compared or taken
 * apart again here, so their exact wording matters to the code.
 */
#include "core/network/http/http_exception.h"

namespace velorune {

namespace {

struct KindName {
    HttpFailureKind kind;
    const char* name;
};

// Read in both directions, so names and kinds must each stay unique. A kind without a row here
// would be written as "unknown" and could not be read back as itself.
constexpr KindName kKindNames[] = {
    {HttpFailureKind::connectionTimeout, "connectionTimeout"},
    {HttpFailureKind::sendTimeout, "sendTimeout"},
    {HttpFailureKind::receiveTimeout, "receiveTimeout"},
    {HttpFailureKind::badCertificate, "badCertificate"},
    {HttpFailureKind::badResponse, "badResponse"},
    {HttpFailureKind::cancel, "cancel"},
    {HttpFailureKind::connectionError, "connectionError"},
    {HttpFailureKind::unknown, "unknown"},
};

// Errors Qt raises for an HTTP status (4xx and 5xx) rather than for the transport.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = error;
    // Both ranges rely on the numeric order of Qt's enum. ProtocolInvalidOperationError, Qt's code
    // for status 400, lies outside them and is named by itself. ProtocolFailure is left out, so a
    // malformed answer counts as broken even after its status arrived.
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

} // namespace

QString toName(HttpFailureKind kind)
{
    for (const auto& entry : kKindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("unknown");
}

// The match is exact and case-sensitive. The name "unknown" gives the kind unknown, while a name
// not in the table gives nullopt.
std::optional<HttpFailureKind> httpFailureKindFromName(const QString& name)
{
    for (const auto& entry : kKindNames) {
        if (name == QLatin1String(entry.name))
            return entry.kind;
    }
    return std::nullopt;
}

HttpException::HttpException(HttpFailureKind kind, HttpRequest request, const QString& message,
                             QString errorText, std::optional<HttpResponse> response)
    : AppException(message)
    , m_kind(kind)
    , m_request(std::move(request))
    , m_response(std::move(response))
    , m_errorText(std::move(errorText))
{
}

std::optional<int> HttpException::status() const
{
    if (m_response)
        return m_response->status;
    return std::nullopt;
}

std::optional<HttpFailureKind> classifyHttpOutcome(QNetworkReply::NetworkError error,
                                                   std::optional<int> status, bool statusAccepted,
                                                   HttpAbortReason abort)
{
    // Must come before the error is looked at: HttpExchange::abort ends each of its aborts with
    // OperationCanceledError, so a receive time-out would otherwise come out as cancel.
    switch (abort) {
    case HttpAbortReason::connectTimeout:
        return HttpFailureKind::connectionTimeout;
    case HttpAbortReason::receiveTimeout:
        return HttpFailureKind::receiveTimeout;
    case HttpAbortReason::cancel:
        return HttpFailureKind::cancel;
    case HttpAbortReason::tooLarge:
        return HttpFailureKind::unknown;
    case HttpAbortReason::proxySignIn:
        return HttpFailureKind::connectionError;
    case HttpAbortReason::none:
        break;
    }

    // An answer arrived and nothing broke on the way: its status decides.
    if (status && (error == QNetworkReply::NoError || isStatusError(error))) {
        // The request's predicate outranks Qt's error: a 404 it accepts is a usable answer despite
        // ContentNotFoundError, and a 204 it refuses is a badResponse.
        if (statusAccepted)
            return std::nullopt;
        return HttpFailureKind::badResponse;
    }

    // A status may still be present here: a 200 whose body breaks off with RemoteHostClosedError
    // gets past the check above and ends as unknown.
    switch (error) {
    case QNetworkReply::NoError:
        // Finished without error yet without a status: not an HTTP answer.
        return HttpFailureKind::unknown;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return HttpFailureKind::connectionError;
    case QNetworkReply::RemoteHostClosedError:
        // Closed before any answer: the server is not there for us. Closed in
        // the middle of an answer is something else.
        return status ? HttpFailureKind::unknown : HttpFailureKind::connectionError;
    case QNetworkReply::ContentReSendError:
        // Closed before any answer, and a body sent once is not sent again.
        return HttpFailureKind::connectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpFailureKind::connectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailureKind::badCertificate;
    // Also reached without an abort: HttpExchange::deliver fails with this code when onChunk
    // throws.
    case QNetworkReply::OperationCanceledError:
        return HttpFailureKind::cancel;
    default:
        return HttpFailureKind::unknown;
    }
}

QString httpFailureMessage(HttpFailureKind kind, std::optional<int> status)
{
    switch (kind) {
    case HttpFailureKind::connectionTimeout:
        return QStringLiteral("Connecting to the server timed out.");
    case HttpFailureKind::sendTimeout:
        return QStringLiteral("Sending the request timed out.");
    case HttpFailureKind::receiveTimeout:
        return QStringLiteral("The server stopped answering in time.");
    case HttpFailureKind::badCertificate:
        return QStringLiteral("The server's certificate was not accepted.");
    case HttpFailureKind::badResponse:
        return status ? QStringLiteral("The server answered with status %1.").arg(*status)
                      : QStringLiteral("The server gave an unexpected answer.");
    case HttpFailureKind::cancel:
        return QStringLiteral("The request was cancelled.");
    case HttpFailureKind::connectionError:
        return QStringLiteral("Could not connect to the server.");
    case HttpFailureKind::unknown:
        break;
    }
    return QStringLiteral("The request failed.");
}

bool HttpException::endedByClientClose() const
{
    // Needs the reason passed on unchanged as the error text. A cancel with other words gives
    // false.
    return m_kind == HttpFailureKind::cancel && m_errorText == httpClientClosedReason();
}

QString httpClientClosedReason()
{
    return QStringLiteral("client closed");
}

QString httpProxySignInMessage()
{
    return QStringLiteral("The proxy server asks for a sign-in.");
}

namespace {
// Building and parsing the message share these two parts, so a change of wording keeps them in
// step.
constexpr QLatin1StringView kUnsupportedProxySchemeHead{"The proxy server asks for a sign-in by "};
constexpr QLatin1StringView kUnsupportedProxySchemeTail{", which this program does not speak."};
} // namespace

QString httpProxySchemeUnsupportedMessage(const QString& schemes)
{
    return kUnsupportedProxySchemeHead + schemes + kUnsupportedProxySchemeTail;
}

QString httpProxyUnsupportedSchemes(const QString& message)
{
    // Head and tail cannot overlap, since no end of the head is a beginning of the tail, so the
    // length below is never negative. For "NTLM" the message has 79 characters, and 79 - 39 - 36
    // leaves the 4 of the name.
    if (!message.startsWith(kUnsupportedProxySchemeHead) || !message.endsWith(kUnsupportedProxySchemeTail))
        return {};
    return message.sliced(kUnsupportedProxySchemeHead.size(),
                          message.size() - kUnsupportedProxySchemeHead.size() - kUnsupportedProxySchemeTail.size());
}

} // namespace velorune
