#pragma once

#include "core/network/http/http_cancel_token.h"
#include "core/network/http/http_headers.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace velorune {

class HttpStreamChannel;

// How an answer's body is handed back.
enum class HttpResponseType {
    json,   // decoded when the Content-Type mentions "json"; otherwise kept as text
    bytes,  // raw bytes
    text,   // UTF-8 text
    stream, // given chunk by chunk to HttpRequest::onChunk as it arrives
};

enum class HttpRedirectPolicy {
    follow, // up to five redirects, never from https to http
    manual, // a 3xx answer comes back as it is
};

// The connections a request is sent over. Media transfers (downloads, the
// playback cache) hold theirs for minutes: they have their own, so an API
// call never waits behind media.
enum class HttpConnectionPool {
    api,
    media,
};

// Decides which statuses count as an answer rather than a failure.
using HttpStatusPredicate = std::function<bool(int status)>;

inline bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// A body sent as given.
struct HttpRawBody {
    QByteArray bytes;
    QByteArray contentType;
};

// No body, a JSON value (sent compact as "application/json"), or raw bytes.
using HttpBody = std::variant<std::monostate, QJsonValue, HttpRawBody>;

using HttpChunkCallback = std::function<void(const QByteArray& chunk)>;

// One request as callers and interceptor hooks see it. Unset options fall back
// to the client's.
struct HttpRequest {
    QByteArray method = "GET";
    // Relative: appended to baseUrl's own path. Starting with "http:" or
    // "https:": an absolute URL, used as it is.
    QString path;
    // Empty: the client's base URL (filled in before the hooks run).
    QString baseUrl;
    QList<QPair<QString, QString>> query;
    HttpHeaders headers;
    HttpBody body;
    // Values carried through the hooks with the request; the client reads none
    // of them except its own hook-scope mark.
    QVariantMap extras;
    std::optional<std::chrono::milliseconds> connectTimeout; // 0: none
    std::optional<std::chrono::milliseconds> receiveTimeout; // 0: none
    // Bounds of this request, in place of the client's (which leave streamed
    // bodies unbounded): the largest answer body in bytes and the time the
    // whole request may take. 0: none.
    std::optional<qint64> maxResponseBytes;
    std::optional<std::chrono::milliseconds> deadline;
    HttpStatusPredicate acceptStatus;
    std::optional<HttpRedirectPolicy> redirects;
    std::optional<HttpResponseType> responseType;
    // For HttpResponseType::stream: gets the body of an accepted answer as it
    // arrives. A throw aborts the request and the exception reaches the caller.
    HttpChunkCallback onChunk;
    // For HttpResponseType::stream, in place of onChunk: gets the head and the
    // body of an accepted answer at the channel's pace (its cancel token
    // serves when the request has none).
    std::shared_ptr<HttpStreamChannel> streamChannel;
    std::optional<HttpCancelToken> cancelToken;
    HttpConnectionPool connectionPool = HttpConnectionPool::api;
    // The request goes out once, over a new connection: a connection lost
    // before any answer fails it instead of the network layer sending it
    // again by itself, and a failover does not send it to another endpoint.
    // Only GET, HEAD, PUT, DELETE and OPTIONS are ever sent again (RFC 9110);
    // this marks one of them that must not take effect twice all the same.
    bool sentOnce = false;

    // Whether the path is an absolute http(s) URL (case-sensitive, as sent).
    bool isAbsolute() const;
    // Whether this request may go out again once it may have reached a
    // server: httpMayBeRepeated of its method and sentOnce.
    bool mayBeRepeated() const;
    // The URL this request goes to; invalid when it cannot be built.
    QUrl url() const;
};

// RFC 9110's idempotent methods of HTTP's own (GET, HEAD, PUT, DELETE,
// OPTIONS; as sent, in upper case), unless marked sent once: the one rule for
// what the transport sends again by itself and what a failover re-sends.
bool httpMayBeRepeated(const QByteArray& method, bool sentOnce = false);

// Joins a base URL and a path: a relative path is appended to the base's own
// path ("http://h:1/app" + "/api/x" gives "http://h:1/app/api/x"), an absolute
// http(s) URL is kept. Query parameters are appended in order, each key and
// value percent-encoded (only unreserved characters stay as they are).
QUrl joinRequestUrl(const QString& baseUrl, const QString& path,
                    const QList<QPair<QString, QString>>& query = {});

// Whether two URLs share scheme, host and port: scheme and host without regard
// to case, a missing port read as the scheme's default (80 for http and ws,
// 443 for https and wss). A URL that is invalid or has no host matches
// nothing, not even itself. The one rule for where credentials may go.
bool sameOrigin(const QUrl& a, const QUrl& b);

} // namespace velorune
