/*
 * Records what a hook decided and controls when its call runs. A hook calls one method of its
 * handler, which first claims the single decision and then stores the request, response or error
 * that goes with it. The default hooks hand their input on through next(). The plain schedule()
 * awaits a call directly, while the queued one puts it in the serial queue for its kind of hook.
 */
#include "core/network/http/http_interceptor.h"

#include "core/async/serial_queue.h"
#include "core/network/http/http_client.h"

namespace velorune {

HttpHookHandler::HttpHookHandler(std::shared_ptr<detail::HttpClientCore> core) : m_core(std::move(core)) {}

HttpClient HttpHookHandler::client() const
{
    return HttpClient(m_core);
}

void HttpHookHandler::decide(Decision decision)
{
    // A second decision throws before the calling method stores its value, so the first decision
    // and its value stay as they were.
    if (m_decision != Decision::none)
        throw StateError(QStringLiteral("The hook has already passed the request on."));
    m_decision = decision;
}

void HttpRequestHandler::next(HttpRequest request)
{
    decide(Decision::next);
    m_request = std::move(request);
}

void HttpRequestHandler::resolve(HttpResponse response)
{
    decide(Decision::resolve);
    m_response = std::move(response);
}

void HttpRequestHandler::reject(HttpException error)
{
    decide(Decision::reject);
    m_error = std::move(error);
}

void HttpResponseHandler::next(HttpResponse response)
{
    decide(Decision::next);
    m_response = std::move(response);
}

void HttpResponseHandler::resolve(HttpResponse response)
{
    decide(Decision::resolve);
    m_response = std::move(response);
}

void HttpResponseHandler::reject(HttpException error)
{
    decide(Decision::reject);
    m_error = std::move(error);
}

void HttpErrorHandler::next(HttpException error)
{
    decide(Decision::next);
    m_error = std::move(error);
}

void HttpErrorHandler::resolve(HttpResponse response)
{
    decide(Decision::resolve);
    m_response = std::move(response);
}

void HttpErrorHandler::reject(HttpException error)
{
    decide(Decision::reject);
    m_error = std::move(error);
}

HttpInterceptor::~HttpInterceptor() = default;

QCoro::Task<void> HttpInterceptor::onRequest(HttpRequest request, HttpRequestHandler& handler)
{
    handler.next(std::move(request));
    co_return;
}

QCoro::Task<void> HttpInterceptor::onResponse(HttpResponse response, HttpResponseHandler& handler)
{
    handler.next(std::move(response));
    co_return;
}

QCoro::Task<void> HttpInterceptor::onError(HttpException error, HttpErrorHandler& handler)
{
    handler.next(std::move(error));
    co_return;
}

QCoro::Task<void> HttpInterceptor::schedule(Hook, std::function<QCoro::Task<void>()> call)
{
    // The coroutine's own `call` keeps the captures alive until the awaited task ends; an
    // exception passes on to whoever awaits this one.
    co_await call();
}

// With a queue per kind, an error hook can run while a request hook still holds its own queue.
struct QueuedInterceptor::Queues {
    AsyncSerialQueue request;
    AsyncSerialQueue response;
    AsyncSerialQueue error;
};

QueuedInterceptor::QueuedInterceptor() : m_queues(std::make_unique<Queues>()) {}

// Defaulted here because unique_ptr can only delete Queues where the type is complete.
QueuedInterceptor::~QueuedInterceptor() = default;

QCoro::Task<void> QueuedInterceptor::schedule(Hook hook, std::function<QCoro::Task<void>()> call)
{
    switch (hook) {
    case Hook::request:
        return m_queues->request.enqueue<void>(std::move(call));
    case Hook::response:
        return m_queues->response.enqueue<void>(std::move(call));
    case Hook::error:
        break;
    }
    return m_queues->error.enqueue<void>(std::move(call));
}

} // namespace velorune
