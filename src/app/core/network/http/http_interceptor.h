#pragma once

#include "core/network/http/http_exception.h"
#include "core/network/http/http_request.h"
#include "core/network/http/http_response.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

namespace detail {
struct HttpClientCore;
}

// What a hook decided. Each handler takes one decision; a hook that ends
// without one passes its input on unchanged, and a hook that throws an
// HttpException rejects with it. Any other exception ends the request with
// that exception, skipping the remaining hooks.
class HttpHookHandler {
public:
    enum class Decision { none, next, resolve, reject };

    Decision decision() const { return m_decision; }
    // The client the hook runs in, for re-sending a request. A request re-sent
    // from a hook is the one the hook got (or a copy of it, changed as needed):
    // it carries the hook's mark, so its own hooks do not queue behind the hook
    // that sent it.
    HttpClient client() const;

protected:
    explicit HttpHookHandler(std::shared_ptr<detail::HttpClientCore> core);
    void decide(Decision decision);

    std::optional<HttpRequest> m_request;
    std::optional<HttpResponse> m_response;
    std::optional<HttpException> m_error;

private:
    friend struct detail::HttpClientCore;
    std::shared_ptr<detail::HttpClientCore> m_core;
    Decision m_decision = Decision::none;
};

class HttpRequestHandler : public HttpHookHandler {
public:
    // On to the next request hook and then the network.
    void next(HttpRequest request);
    // Answers without sending; no response hook runs.
    void resolve(HttpResponse response);
    // Fails the request; no error hook runs.
    void reject(HttpException error);

private:
    friend struct detail::HttpClientCore;
    using HttpHookHandler::HttpHookHandler;
};

class HttpResponseHandler : public HttpHookHandler {
public:
    void next(HttpResponse response);
    // Ends with this response; the remaining response hooks are skipped.
    void resolve(HttpResponse response);
    // Fails the request; no error hook runs.
    void reject(HttpException error);

private:
    friend struct detail::HttpClientCore;
    using HttpHookHandler::HttpHookHandler;
};

class HttpErrorHandler : public HttpHookHandler {
public:
    // On to the next error hook with this (possibly replaced) failure.
    void next(HttpException error);
    // Turns the failure into this response; the remaining error hooks are skipped.
    void resolve(HttpResponse response);
    // Ends with this failure; the remaining error hooks are skipped.
    void reject(HttpException error);

private:
    friend struct detail::HttpClientCore;
    using HttpHookHandler::HttpHookHandler;
};

// Hooks around every request of a client, in the order interceptors were added.
// A plain interceptor runs the hooks of concurrent requests concurrently.
class HttpInterceptor {
public:
    enum class Hook { request, response, error };

    virtual ~HttpInterceptor();

    virtual QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler);
    virtual QCoro::Task<void> onResponse(HttpResponse response, HttpResponseHandler& handler);
    virtual QCoro::Task<void> onError(HttpException error, HttpErrorHandler& handler);

protected:
    // Runs one call of a hook. The plain interceptor starts it at once.
    virtual QCoro::Task<void> schedule(Hook hook, std::function<QCoro::Task<void>()> call);

private:
    friend struct detail::HttpClientCore;
};

// An interceptor whose hooks take their calls one at a time, in arrival order,
// with one queue per hook kind: a request's error hook starts only when the
// previous error hook call has finished, and likewise for the other two.
//
// Re-sending from a hook: the re-sent request runs all its hooks at once,
// without queueing, so it never waits behind the hook that sent it (which
// holds its queue until the re-send ends). The client knows a re-send by the
// mark it puts into the extras of the request handed to a hook.
class QueuedInterceptor : public HttpInterceptor {
public:
    QueuedInterceptor();
    ~QueuedInterceptor() override;

protected:
    QCoro::Task<void> schedule(Hook hook, std::function<QCoro::Task<void>()> call) override;

private:
    struct Queues;
    std::unique_ptr<Queues> m_queues;
};

} // namespace velorune
