#include "core/network/playback_server_session.h"

#include "core/network/dio_request_extras.h"
#include "core/network/http/http_request.h"

namespace velorune {

HttpRequest pinnedSessionRequest(const PlaybackServerSession& session, const QByteArray& method,
                                 const QString& path)
{
    HttpRequest request;
    request.method = method;
    // Absolute: the shared client would otherwise steer it to whatever
    // endpoint is active when it is sent.
    request.path = joinRequestUrl(session.baseUrl, path).toString(QUrl::FullyEncoded);
    request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + session.token);
    request.extras.insert(DioRequestExtras::skipAuthentication, true);
    return request;
}

} // namespace velorune
