#pragma once

#include "core/network/http/http_cancel_token.h"
#include "core/network/http/http_exception.h"
#include "core/network/http/http_headers.h"
#include "core/network/http/http_interceptor.h"
#include "core/network/http/http_request.h"
#include "core/network/http/http_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace velorune {

namespace detail {
struct HttpClientCore;
}

// What every request of a client gets unless it says otherwise.
struct HttpClientOptions {
    QString baseUrl;
    std::chrono::milliseconds connectTimeout{0}; // 0: none
    // The longest silence while the answer comes; 0: none. An answer's head
    // has both time-outs together (120 s for this one when it is 0), from
    // when the request has its connection, however its bytes come.
    std::chrono::milliseconds receiveTimeout{0};
    HttpHeaders headers;                         // sent with every request
    HttpStatusPredicate acceptStatus;            // empty: 200 to 299
    bool followRedirects = true;
    HttpResponseType responseType = HttpResponseType::json;
    // The largest answer body kept in memory (json, bytes, text); a larger one
    // fails the request as HttpFailureKind::unknown. 0: the client's own
    // ceiling (64 MiB). A refusal (a status not accepted) keeps at most its
    // first 64 KiB, for its message, and fails as it would with all of it.
    qint64 maxResponseBytes = 0;
    // The time a whole request may take, redirects and every byte of the
    // answer included, however steadily bytes arrive; when it runs out the
    // request fails as connectionTimeout (not connected yet) or
    // receiveTimeout. 0: none.
    std::chrono::milliseconds deadline{0};
    // Both bounds leave streamed bodies alone: a stream is bounded only by its
    // request's own maxResponseBytes and deadline.
};

// The HTTP client of the REST clients: HTTP/1.1 over connections of its own
// (kept per origin and proxy route for the next request), read by
// HttpResponseReader so that every answer's head is seen as soon as it
// arrives and every body is held to its bound, whatever the status. Each
// request goes through the proxy Qt's proxy query gives for its URL: plain
// http to an HTTP proxy as a whole URL, https through it by CONNECT, SOCKS
// as it is; a proxy's 407 fails the request with httpProxySignInMessage().
//
// Copies share one client (connections, interceptors, closed state); a request
// in flight keeps what it needs alive, so dropping every copy lets it finish.
// The client sends only what the request and its hooks put in: no cookie jar,
// no cached credentials, and a followed redirect to another origin carries no
// credential headers. TLS certificates are always verified.
//
// Failures are thrown as HttpException after the error hooks ran; a failing
// stream callback's exception and a failing hook's non-HTTP exception reach the
// caller as they are.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    const HttpClientOptions& options() const;

    void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);

    QCoro::Task<HttpResponse> fetch(HttpRequest request) const;

    QCoro::Task<HttpResponse> get(const QString& path, HttpRequest request = {}) const;
    QCoro::Task<HttpResponse> head(const QString& path, HttpRequest request = {}) const;
    QCoro::Task<HttpResponse> post(const QString& path, HttpBody body = {}, HttpRequest request = {}) const;
    QCoro::Task<HttpResponse> put(const QString& path, HttpBody body = {}, HttpRequest request = {}) const;
    QCoro::Task<HttpResponse> patch(const QString& path, HttpBody body = {}, HttpRequest request = {}) const;
    QCoro::Task<HttpResponse> deleteResource(const QString& path, HttpBody body = {},
                                             HttpRequest request = {}) const;

    // Refuses new requests (StateError) from now on. force: also cancels the
    // requests in flight (HttpFailureKind::cancel); otherwise they finish, and
    // re-sends from their hooks still go out.
    void close(bool force = false);
    bool isClosed() const;

    // The extra under which a request handed to a hook carries that hook call's mark.
    static const QString hookMarkExtra;

private:
    friend class HttpHookHandler;
    explicit HttpClient(std::shared_ptr<detail::HttpClientCore> core);

    std::shared_ptr<detail::HttpClientCore> d;
};

} // namespace velorune
