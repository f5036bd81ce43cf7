/*
 * Runs HTTP requests as coroutines: a request passes the interceptors' request hooks, goes to the
 * network, follows redirects and comes back through the response or the error hooks. HttpClient is
 * a thin handle on a shared HttpClientCore, whose fetch drives the hooks and whose send drives the
 * network hops. Each hop is one HttpExchange, which waits in ConnectionSlots for a place at its
 * origin and stays listed in inFlight until it ends, so that a forced close can abort it. A
 * request re-sent from within a hook is known by the mark in its extras, which counts only while
 * that hook runs. The shared state has no locks, so a client must be used from one thread.
 */
#include "core/network/http/http_client.h"

#include "core/network/http/http_connections.h"
#include "core/network/http/http_exchange.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace velorune {

// The extras key for the number of the hook a request was last handed to; fetch looks it up to
// tell a re-send from a fresh request.
const QString HttpClient::hookMarkExtra = QStringLiteral("http_client_hook_mark");

namespace {

// Leaves the deletion to the event loop, so an object released while one of its own signals is
// being delivered is not destroyed under it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

constexpr int kMaxRedirects = 5;

// Requests at once to one origin; the client queues the rest itself, so that
// a request's connect timer runs only once it has a connection.
constexpr int kConnectionsPerOrigin = 6;

// What an answer's head may take when the request sets no receive time-out
// (the shared client's deadline for a whole request).
constexpr std::chrono::milliseconds kHeadWithoutReceiveTimeout{120'000};

// The time from sending until the answer's head is whole: what the
// request's own time-outs give a head that comes at once, so no answer that
// came in time before comes too late now.
std::chrono::milliseconds headDeadlineFor(std::chrono::milliseconds connect, std::chrono::milliseconds receive)
{
    // A connect time-out of 8 s and a receive time-out of 15 s give 23 s; with a receive time-out
    // of 0 it is 8 + 120 = 128 s. A negative connect time-out counts as 0.
    return std::max(connect, std::chrono::milliseconds(0))
        + (receive.count() > 0 ? receive : kHeadWithoutReceiveTimeout);
}

// The requests of one pool, per origin: at most kConnectionsPerOrigin
// requests are with the network, the others wait in order.
class ConnectionSlots {
public:
    // Sends at once while the origin has a place free; otherwise the exchange queues and release()
    // sends it later. The queue holds QPointers, so an exchange destroyed while it waits leaves a
    // null entry and not a dangling one.
    void enter(detail::HttpExchange* exchange, const QUrl& url)
    {
        const QString key = detail::httpOriginKey(url);
        // Creates the entry, with active 0, on an origin's first request; release() erases it with
        // the last place given back.
        Origin& origin = m_origins[key];
        if (origin.active < kConnectionsPerOrigin) {
            ++origin.active;
            sendHolding(exchange, key);
            return;
        }
        origin.waiting.push_back(exchange);
    }

private:
    struct Origin {
        int active = 0;
        std::deque<QPointer<detail::HttpExchange>> waiting;
    };

    void sendHolding(detail::HttpExchange* exchange, const QString& key)
    {
        // The callback and its timer can fire after this object is gone. They capture the key by
        // value and check the weak pointer before they touch a member.
        exchange->send([this, alive = std::weak_ptr<bool>(m_alive), key] {
            // On the next turn of the event loop: a connection just put back
            // has shown by then what came after its answer.
            QTimer::singleShot(0, [this, alive, key] {
                if (!alive.expired())
                    release(key);
            });
        });
    }

    // The freed connection passes to the first waiter still waiting.
    void release(const QString& key)
    {
        const auto found = m_origins.find(key);
        if (found == m_origins.end())
            return;
        Origin& origin = found.value();
        while (!origin.waiting.empty()) {
            const QPointer<detail::HttpExchange> next = origin.waiting.front();
            origin.waiting.pop_front();
            // Exchanges deleted or finished while they queued are dropped without using up the
            // place.
            if (next && !next->isDone()) {
                // active stays unchanged here, since one holder replaces another. With 6 active
                // and 1 waiting, the first release leaves 6 and the second 5.
                sendHolding(next, key);
                return;
            }
        }
        if (--origin.active <= 0)
            m_origins.erase(found);
    }

    QHash<QString, Origin> m_origins;
    // Only its lifetime matters, the value is not read: weak pointers to it expire when the slots
    // are destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Headers a followed redirect may carry to another origin; everything else
// (Authorization, Cookie, token headers) stays with the origin it was meant for.
bool crossesOrigins(const QString& name)
{
    // A list of what may pass, so a header not named here, such as a newly introduced token
    // header, is held back without a change to this function.
    static const QStringList kSafe = {
        QStringLiteral("Accept"),        QStringLiteral("Accept-Language"),
        QStringLiteral("Cache-Control"), QStringLiteral("Content-Type"),
        QStringLiteral("If-Modified-Since"), QStringLiteral("If-None-Match"),
        QStringLiteral("Range"),         QStringLiteral("User-Agent"),
    };
    return kSafe.contains(name, Qt::CaseInsensitive);
}

bool isHttpUrl(const QUrl& url)
{
    // A relative URL, as a path without a base URL gives, has no host and is refused here. QUrl
    // keeps schemes in lower case, so the comparison can be exact.
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool isRedirectStatus(int status)
{
    // Other 3xx statuses, such as 304, are not followed and go on to be judged like an ordinary
    // answer.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray encodeJson(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: write them as the only element of an array and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value})
                                   .toJson(QJsonDocument::Compact);
    // The text abc is wrapped as ["abc"], 7 bytes, and mid(1, 5) leaves "abc" with its quotes. An
    // undefined value was made null above and comes out as null.
    return wrapped.mid(1, wrapped.size() - 2);
}

HttpHeaders toHeaders(const detail::HttpExchange::RawHeaders& raw)
{
    HttpHeaders headers;
    // Mirrors what send does with outgoing headers: names in Latin-1, values in UTF-8.
    for (const auto& [name, value] : raw)
        headers.set(QString::fromLatin1(name), QString::fromUtf8(value));
    return headers;
}

// A hook is handed a request, a response or a failure; the request in it
// carries the hook's mark while the hook runs.
void setHookMark(HttpRequest& request, qulonglong mark)
{
    request.extras.insert(HttpClient::hookMarkExtra, mark);
}

void setHookMark(HttpResponse& response, qulonglong mark)
{
    setHookMark(response.request, mark);
}

void setHookMark(HttpException& error, qulonglong mark)
{
    // Marks a copy of the failure's request and puts it back whole through setRequest.
    HttpRequest marked = error.request();
    setHookMark(marked, mark);
    error.setRequest(std::move(marked));
}

} // namespace

namespace detail {

// Owned jointly by the HttpClient handles and the coroutines at work, so a fetch outlives the
// handle it was started on.
struct HttpClientCore : std::enable_shared_from_this<HttpClientCore> {
    HttpClientOptions options;
    std::unique_ptr<HttpConnections, DeleteLater> connections;
    ConnectionSlots connectionSlots;
    // Made on the first media request.
    std::unique_ptr<HttpConnections, DeleteLater> mediaConnections;
    // Places are counted per pool: six media requests to an origin do not hold up its ordinary
    // requests.
    ConnectionSlots mediaSlots;
    QList<std::shared_ptr<HttpInterceptor>> interceptors;
    QList<QPointer<HttpExchange>> inFlight;
    // The marks of the hooks running at this moment.
    QSet<qulonglong> openMarks;
    // Grows with each hook, so marks begin at 1 and are not reused; one left in an old request's
    // extras cannot match a later hook.
    qulonglong lastMark = 0;
    bool closed = false;
    // Set only together with closed. closed alone refuses new requests, while this one stops
    // re-sends and requests under way too.
    bool forceClosed = false;

    explicit HttpClientCore(HttpClientOptions opts)
        : options(std::move(opts)), connections(new HttpConnections)
    {
    }

    // Sends the exchange over its pool's connections, once one is free.
    void enter(HttpExchange* exchange, HttpConnectionPool pool, const QUrl& url)
    {
        (pool == HttpConnectionPool::media ? mediaSlots : connectionSlots).enter(exchange, url);
    }

    HttpConnections* connectionsFor(HttpConnectionPool pool)
    {
        if (pool == HttpConnectionPool::media) {
            if (!mediaConnections)
                mediaConnections.reset(new HttpConnections);
            return mediaConnections.get();
        }
        return connections.get();
    }

    bool isOpenMark(const QVariant& mark) const
    {
        // An absent extra arrives as an invalid QVariant and is no mark.
        return mark.isValid() && openMarks.contains(mark.toULongLong());
    }

    qulonglong openMark()
    {
        const auto mark = ++lastMark;
        openMarks.insert(mark);
        return mark;
    }

    // Static, with the core passed by value: the coroutine's frame then owns a share of it, where
    // a member coroutine would hold only a bare this pointer.
    static QCoro::Task<HttpResponse> fetch(std::shared_ptr<HttpClientCore> core, HttpRequest request);
    static QCoro::Task<HttpResponse> send(std::shared_ptr<HttpClientCore> core, HttpRequest request);
    static QCoro::Task<void> runHook(std::shared_ptr<HttpInterceptor> interceptor,
                                     HttpInterceptor::Hook hook, bool unqueued,
                                     std::function<QCoro::Task<void>()> call,
                                     HttpHookHandler& handler);
    template<class Subject, class Handler>
    static QCoro::Task<std::optional<HttpResponse>> passHook(
        std::shared_ptr<HttpClientCore> core, std::shared_ptr<HttpInterceptor> interceptor,
        HttpInterceptor::Hook hook, QCoro::Task<void> (HttpInterceptor::*call)(Subject, Handler&), bool resent,
        Subject& subject);

    // What a hook passed on with next().
    static HttpRequest& passedOn(HttpRequestHandler& handler) { return *handler.m_request; }
    static HttpResponse& passedOn(HttpResponseHandler& handler) { return *handler.m_response; }
    static HttpException& passedOn(HttpErrorHandler& handler) { return *handler.m_error; }
};

// Runs the hook and sorts out what it throws. An HttpException from a hook that has not decided
// yet counts as a reject() with that failure; one thrown after a decision, like an exception of
// another type, goes on to passHook as it is.
QCoro::Task<void> HttpClientCore::runHook(std::shared_ptr<HttpInterceptor> interceptor,
                                          HttpInterceptor::Hook hook, bool unqueued,
                                          std::function<QCoro::Task<void>()> call,
                                          HttpHookHandler& handler)
{
    std::exception_ptr failure;
    try {
        // The hook that re-sent the request is awaiting it; scheduled behind that hook, the
        // re-send would wait for it in turn and neither would finish.
        if (unqueued)
            co_await call();
        else
            co_await interceptor->schedule(hook, std::move(call));
    } catch (const HttpException& error) {
        if (handler.decision() == HttpHookHandler::Decision::none) {
            handler.m_error = error;
            handler.decide(HttpHookHandler::Decision::reject);
        } else {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Runs one interceptor's hook (`call`) for `subject`, the request, response
// or failure on its way through the hooks: next() replaces subject,
// resolve() gives the response to end with, reject() throws.
template<class Subject, class Handler>
QCoro::Task<std::optional<HttpResponse>> HttpClientCore::passHook(
    std::shared_ptr<HttpClientCore> core, std::shared_ptr<HttpInterceptor> interceptor, HttpInterceptor::Hook hook,
    QCoro::Task<void> (HttpInterceptor::*call)(Subject, Handler&), bool resent, Subject& subject)
{
    // Receives the hook's decision. The hook refers to it by reference, so it lives in this frame
    // until the hook has been awaited.
    Handler handler(core);
    const auto mark = core->openMark();
    // Marked before the hook gets its copy, so that a request it takes from there and sends again
    // carries the mark along.
    setHookMark(subject, mark);
    std::exception_ptr failure;
    try {
        auto running = runHook(interceptor, hook, resent, [&] { return ((*interceptor).*call)(subject, handler); },
                               handler);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the rethrow, so the mark ends on both paths. Left open, it would let a later
    // request with the same extras pass as a re-send, past the queue and a closed client.
    core->openMarks.remove(mark);
    if (failure)
        std::rethrow_exception(failure);
    switch (handler.decision()) {
    // The hook got subject by value, so without next() its changes are lost and the subject goes
    // on as it was.
    case HttpHookHandler::Decision::none:
        break;
    case HttpHookHandler::Decision::next:
        subject = std::move(passedOn(handler));
        break;
    case HttpHookHandler::Decision::resolve:
        co_return std::move(*handler.m_response);
    case HttpHookHandler::Decision::reject:
        throw std::move(*handler.m_error);
    }
    co_return std::nullopt;
}

QCoro::Task<HttpResponse> HttpClientCore::fetch(std::shared_ptr<HttpClientCore> core, HttpRequest request)
{
    // A request handed to a hook that is still running is a re-send from that
    // hook: its own hooks must not queue behind it.
    const bool resent = core->isOpenMark(request.extras.value(HttpClient::hookMarkExtra));
    // A re-send may still go out after a plain close, because the request it serves was accepted
    // before it.
    if (core->closed && !resent)
        throw StateError(QStringLiteral("The HTTP client is closed."));
    // A re-send belongs to a request in flight, which a forced close cancels.
    if (core->forceClosed) {
        throw HttpException(HttpFailureKind::cancel, request, httpFailureMessage(HttpFailureKind::cancel),
                            httpClientClosedReason());
    }

    // Defaults are filled in ahead of the hooks, so interceptors see the base URL and headers that
    // will be used.
    if (request.baseUrl.isEmpty())
        request.baseUrl = core->options.baseUrl;
    if (!core->options.headers.isEmpty()) {
        // The client's headers go in first, so that the request's own value for the same name
        // wins.
        HttpHeaders headers = core->options.headers;
        for (const auto& [name, value] : request.headers.fields())
            headers.set(name, value);
        request.headers = std::move(headers);
    }

    // A copy, since addInterceptor may run while this coroutine is suspended; the request and the
    // answer then meet the same interceptors.
    const auto interceptors = core->interceptors;
    using Hook = HttpInterceptor::Hook;

    // A hook that resolves or rejects ends fetch right here: nothing is sent, and neither response
    // nor error hooks run, because only failures of send are caught below.
    for (const auto& interceptor : interceptors) {
        auto step = passHook(core, interceptor, Hook::request, &HttpInterceptor::onRequest, resent, request);
        auto resolved = co_await step;
        if (resolved)
            co_return std::move(*resolved);
    }

    std::optional<HttpResponse> response;
    std::optional<HttpException> error;
    // The failure is carried out of the handler because co_await is not allowed in a catch block
    // and the error hooks must be awaited. Exceptions of other types leave fetch without passing
    // those hooks.
    try {
        response = co_await send(core, request);
    } catch (const HttpException& failure) {
        error = failure;
    }

    if (response) {
        // Response hooks run in the same order as the request hooks. One that rejects throws
        // straight to the caller, without the error hooks.
        for (const auto& interceptor : interceptors) {
            auto step = passHook(core, interceptor, Hook::response, &HttpInterceptor::onResponse, resent, *response);
            auto resolved = co_await step;
            if (resolved)
                co_return std::move(*resolved);
        }
        co_return std::move(*response);
    }

    // Each hook gets the failure as the one before it passed it on. If none resolves, the last
    // form is thrown.
    for (const auto& interceptor : interceptors) {
        auto step = passHook(core, interceptor, Hook::error, &HttpInterceptor::onError, resent, *error);
        auto resolved = co_await step;
        if (resolved)
            co_return std::move(*resolved);
    }
    throw std::move(*error);
}

// Each turn of the loop is one hop with the current url, method, headers and body, which a
// redirect rewrites. The request itself stays as it was given, so responses and failures carry the
// original one.
QCoro::Task<HttpResponse> HttpClientCore::send(std::shared_ptr<HttpClientCore> core, HttpRequest request)
{
    const auto& options = core->options;
    const QUrl firstUrl = request.url();
    if (!isHttpUrl(firstUrl)) {
        throw HttpException(HttpFailureKind::unknown, request,
                            QStringLiteral("The request URL is not a valid http or https URL."),
                            QStringLiteral("invalid URL"));
    }
    // Asked again although fetch has checked: the client may have been force-closed while the
    // request hooks were suspended, when this request was not yet in inFlight to be aborted.
    if (core->forceClosed) {
        throw HttpException(HttpFailureKind::cancel, request, httpFailureMessage(HttpFailureKind::cancel),
                            httpClientClosedReason());
    }
    // A token cancelled earlier has already sent its one signal, so an exchange that only listened
    // for it would not be stopped.
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        throw HttpException(HttpFailureKind::cancel, request, httpFailureMessage(HttpFailureKind::cancel),
                            request.cancelToken->reason());
    }

    const HttpStatusPredicate accept = request.acceptStatus ? request.acceptStatus
        : options.acceptStatus                               ? options.acceptStatus
                                                             : HttpStatusPredicate(&isSuccessStatus);
    const bool follow = request.redirects ? *request.redirects == HttpRedirectPolicy::follow
                                          : options.followRedirects;
    const HttpResponseType type = request.responseType.value_or(options.responseType);
    const bool streaming = type == HttpResponseType::stream;
    // The client's bounds are for answers it holds; a stream has its own.
    const qint64 maxBodyBytes = request.maxResponseBytes.value_or(streaming ? 0 : options.maxResponseBytes);
    const std::chrono::milliseconds deadline = request.deadline.value_or(
        streaming ? std::chrono::milliseconds(0) : options.deadline);
    // One clock for all hops: the deadline bounds the chain of redirects as a whole.
    QElapsedTimer elapsed;
    elapsed.start();

    QUrl url = firstUrl;
    QByteArray method = request.method.toUpper();
    HttpHeaders headers = request.headers;
    std::optional<QByteArray> body;
    if (const auto* json = std::get_if<QJsonValue>(&request.body)) {
        body = encodeJson(*json);
        if (!headers.contains(QStringLiteral("Content-Type")))
            headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    } else if (const auto* raw = std::get_if<HttpRawBody>(&request.body)) {
        body = raw->bytes;
        if (!headers.contains(QStringLiteral("Content-Type")) && !raw->contentType.isEmpty())
            headers.set(QStringLiteral("Content-Type"), QString::fromLatin1(raw->contentType));
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // Say outright that there is no body; some servers wait for one otherwise.
        body = QByteArray();
    }

    // A server answered an earlier hop (a redirect): the request has reached one.
    bool answeredBefore = false;
    for (int redirects = 0;; ++redirects) {
        // Zero means no deadline, so a used-up one must not arrive as zero. With a deadline of 120
        // s and 50 s spent on earlier hops 70 s remain; with 121 s spent the floor gives 1 ms.
        std::chrono::milliseconds remaining{0};
        if (deadline.count() > 0) {
            // At least a moment, so that the last redirect fails like any other late answer.
            remaining = std::max(deadline - std::chrono::milliseconds(elapsed.elapsed()), std::chrono::milliseconds(1));
        }
        detail::HttpExchange::RawHeaders rawHeaders;
        for (const auto& [name, value] : headers.fields())
            rawHeaders.append({name.toLatin1(), value.toUtf8()});
        const std::chrono::milliseconds connectTimeout = request.connectTimeout.value_or(options.connectTimeout);
        const std::chrono::milliseconds receiveTimeout = request.receiveTimeout.value_or(options.receiveTimeout);
        const std::chrono::milliseconds headDeadline = headDeadlineFor(connectTimeout, receiveTimeout);

        // The body is copied in, not moved, because a 307 or 308 sends it again on the next hop;
        // the raw headers are rebuilt each time and can be moved.
        detail::HttpExchange::Setup setup{
            .url = url,
            .method = method,
            .headers = std::move(rawHeaders),
            .body = body,
            .sentOnce = request.sentOnce,
            .connectTimeout = connectTimeout,
            .receiveTimeout = receiveTimeout,
            .headDeadline = headDeadline,
            .deadline = remaining,
            .maxBodyBytes = maxBodyBytes,
            .cancelToken = request.cancelToken,
            .accepted = accept,
            .streamBody = {},
            .headIsEnough = {},
            .onChunk = {},
            .channel = {},
        };
        if (follow) {
            // The body of a redirect that is followed is never read.
            setup.headIsEnough = [](int status, const detail::HttpExchange::RawHeaders& fields) {
                if (!isRedirectStatus(status))
                    return false;
                return std::any_of(fields.cbegin(), fields.cend(), [](const auto& field) {
                    return field.first.compare("location", Qt::CaseInsensitive) == 0 && !field.second.isEmpty();
                });
            };
        }
        if (streaming) {
            // An answer that is not accepted is not streamed but held, so that the failure can
            // carry its decoded body.
            setup.streamBody = [accept, follow](int status) {
                return accept(status) && !(follow && isRedirectStatus(status));
            };
            setup.onChunk = request.onChunk;
            setup.channel = request.streamChannel;
            if (setup.channel && !setup.cancelToken)
                setup.cancelToken = setup.channel->cancelToken();
        }

        std::unique_ptr<HttpExchange, HttpExchange::Deleter> exchange(
            new HttpExchange(core->connectionsFor(request.connectionPool), std::move(setup)));
        // Listed before it enters the slots, so a forced close also reaches an exchange that is
        // still waiting for a place.
        core->inFlight.append(exchange.get());
        exchange->start();
        core->enter(exchange.get(), request.connectionPool, url);
        co_await *exchange;
        core->inFlight.removeAll(exchange.get());
        // Also clears the entries of exchanges destroyed without their coroutine coming past this
        // point.
        core->inFlight.removeAll(nullptr);

        // Goes to the caller in its own type, ahead of the classification of the HTTP outcome.
        if (exchange->chunkError)
            std::rethrow_exception(exchange->chunkError);

        HttpResponse response;
        response.status = exchange->status.value_or(0);
        response.statusMessage = exchange->reasonPhrase;
        response.headers = toHeaders(exchange->headers);
        response.request = request;
        response.url = exchange->url;

        // A status alone is not enough: an abort or a network error can still follow the head, and
        // such an answer is not followed as a redirect.
        const bool answered = exchange->status && exchange->abortReason == HttpAbortReason::none
            && exchange->error == QNetworkReply::NoError;
        const QString location = response.headers.value(QStringLiteral("Location"));
        if (follow && answered && isRedirectStatus(response.status) && !location.isEmpty()) {
            // Resolved against the current hop, not the first URL: from /music/list, a Location of
            // "item" leads to /music/item.
            const QUrl next = url.resolved(QUrl(location));
            // Stays empty if the redirect may be followed. Going from https to http is refused,
            // since the rest would travel unencrypted; http to https is allowed.
            QString refusal;
            // redirects counts those already followed: at 4, 4 + 1 > 5 is false and the fifth is
            // followed; at 5 the sixth is refused.
            if (redirects + 1 > kMaxRedirects)
                refusal = QStringLiteral("Too many redirects.");
            else if (!isHttpUrl(next))
                refusal = QStringLiteral("The server redirected to an address that is not http or https.");
            else if (url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
                refusal = QStringLiteral("The server redirected from https to http.");
            if (!refusal.isEmpty())
                throw HttpException(HttpFailureKind::unknown, request, refusal, location);

            // What is dropped here stays dropped for the remaining hops, even if a later one leads
            // back to the first origin.
            if (!sameOrigin(url, next)) {
                HttpHeaders kept;
                for (const auto& [name, value] : headers.fields()) {
                    if (crossesOrigins(name))
                        kept.set(name, value);
                }
                headers = std::move(kept);
            }
            const int status = response.status;
            // A 303 turns all but HEAD into GET, while 301 and 302 do so only for POST: a PUT
            // answered with 302 is sent again as PUT with its body. 307 and 308 keep method and
            // body. Content-Type goes along with the body it described.
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
                headers.remove(QStringLiteral("Content-Type"));
            }
            url = next;
            answeredBefore = true;
            continue;
        }

        const auto kind = classifyHttpOutcome(exchange->error, exchange->status,
                                              exchange->status && accept(*exchange->status),
                                              exchange->abortReason);
        const QString contentType = response.headers.value(QStringLiteral("Content-Type"));
        // No failure kind means success. A streamed body has already been handed out in pieces, so
        // data stays unset for it.
        if (!kind) {
            if (!exchange->streamed)
                response.data = decodeResponseBody(exchange->body, contentType, type);
            co_return response;
        }
        // Only a refused status hands its response to the failure; time-outs, cancels and network
        // errors leave it empty.
        std::optional<HttpResponse> failedResponse;
        if (*kind == HttpFailureKind::badResponse) {
            response.data = decodeResponseBody(exchange->body, contentType, type);
            failedResponse = std::move(response);
        }
        QString errorText = exchange->abortReason != HttpAbortReason::none ? exchange->abortDetail
                                                                          : exchange->errorString;
        if (*kind == HttpFailureKind::cancel && core->forceClosed && errorText.isEmpty())
            errorText = httpClientClosedReason();
        // The general text for the kind, replaced below where the exchange knows a closer cause;
        // the first match wins, so the head's deadline is named before the whole one. Seconds are
        // written with three significant digits: 23000 ms gives 23 and 1500 ms gives 1.5. The
        // deadline named is the full one, not what was left for this hop.
        QString message = httpFailureMessage(*kind, exchange->status);
        if (exchange->abortReason == HttpAbortReason::tooLarge)
            message = QStringLiteral("The server's answer is larger than the %1 bytes allowed.").arg(exchange->exceededLimit);
        else if (exchange->abortReason == HttpAbortReason::proxySignIn)
            message = exchange->proxySignInMessage.isEmpty() ? httpProxySignInMessage() : exchange->proxySignInMessage;
        else if (exchange->headDeadlineExpired)
            message = QStringLiteral("The server did not send the head of its answer within %1 s.")
                          .arg(double(headDeadline.count()) / 1000.0, 0, 'g', 3);
        else if (exchange->deadlineExpired)
            message = QStringLiteral("The server did not answer completely within %1 s.")
                          .arg(double(deadline.count()) / 1000.0, 0, 'g', 3);
        HttpException failure(*kind, request, message, errorText, std::move(failedResponse));
        // True only if no earlier hop was answered and nothing of this one left, so a failure
        // after a redirect does not count as never sent.
        failure.setNeverSent(!answeredBefore && !exchange->requestLeft);
        throw failure;
    }
}

} // namespace detail

HttpClient::HttpClient(HttpClientOptions options)
    : d(std::make_shared<detail::HttpClientCore>(std::move(options)))
{
}

// A further handle on an existing core: options, interceptors and the closed state are shared with
// the other handles.
HttpClient::HttpClient(std::shared_ptr<detail::HttpClientCore> core) : d(std::move(core)) {}

const HttpClientOptions& HttpClient::options() const
{
    return d->options;
}

// Interceptors run in the order they were added, for answers as well as requests. One added now
// serves only requests whose fetch has yet to copy the list; null is ignored.
void HttpClient::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor)
{
    if (interceptor)
        d->interceptors.append(std::move(interceptor));
}

QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request) const
{
    // Not a coroutine itself: the work must not depend on this handle staying alive.
    return detail::HttpClientCore::fetch(d, std::move(request));
}

namespace {
HttpRequest withMethod(HttpRequest request, const char* method, const QString& path, HttpBody body = {})
{
    request.method = method;
    request.path = path;
    // An empty body argument leaves alone a body that the caller already set in the request.
    if (!std::holds_alternative<std::monostate>(body))
        request.body = std::move(body);
    return request;
}
} // namespace

QCoro::Task<HttpResponse> HttpClient::get(const QString& path, HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "GET", path));
}

QCoro::Task<HttpResponse> HttpClient::head(const QString& path, HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "HEAD", path));
}

QCoro::Task<HttpResponse> HttpClient::post(const QString& path, HttpBody body, HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "POST", path, std::move(body)));
}

QCoro::Task<HttpResponse> HttpClient::put(const QString& path, HttpBody body, HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "PUT", path, std::move(body)));
}

QCoro::Task<HttpResponse> HttpClient::patch(const QString& path, HttpBody body, HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "PATCH", path, std::move(body)));
}

QCoro::Task<HttpResponse> HttpClient::deleteResource(const QString& path, HttpBody body,
                                                     HttpRequest request) const
{
    return fetch(withMethod(std::move(request), "DELETE", path, std::move(body)));
}

// Without force, requests in flight run to their end, re-sends included, and only new ones are
// refused. With force they are aborted as cancelled.
void HttpClient::close(bool force)
{
    d->closed = true;
    // Kept connections close now; those in use close when their answer ends.
    d->connections->closeAll();
    if (d->mediaConnections)
        d->mediaConnections->closeAll();
    if (!force)
        return;
    // Set before the aborts, so that a hook which answers the cancel with a re-send is stopped in
    // fetch.
    d->forceClosed = true;
    // Walks a copy, because an abort can wake the waiting coroutine, which removes its own entry
    // from the list.
    const auto inFlight = d->inFlight;
    for (const auto& exchange : inFlight) {
        if (exchange)
            exchange->abort(HttpAbortReason::cancel, httpClientClosedReason());
    }
}

bool HttpClient::isClosed() const
{
    return d->closed;
}

} // namespace velorune
