#include "core/network/http/http_client.h"
#include "http_test_support.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using standin::Fault;

namespace {

// The QTRY macros return as soon as their condition holds, so this limit costs time only when a
// test is about to fail.
constexpr int kInterceptorWaitMs = 5000;

// A request sent without the extra gives an empty string, which equals none of the names the hooks
// compare with.
QString nameOf(const HttpRequest& request)
{
    return request.extras.value(QStringLiteral("name")).toString();
}

// Request hooks that log and wait on a gate per request (by the extra "name").
template<class Base>
class GatedRequestHooks : public Base {
public:
    // One entry before the wait and one after it, so two requests inside the hook together show up
    // as two "start" lines with no "end" between them.
    QStringList log;
    // onRequest looks its gate up with at(), which throws for an unknown name, so a gate has to be
    // here before its request is started.
    std::map<QString, std::unique_ptr<Gate>> gates;

    QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler) override
    {
        const QString name = nameOf(request);
        log << QStringLiteral("start ") + name;
        // The coroutine is suspended here until the gate opens. Whether another request's hook may
        // start meanwhile is up to Base, which is the one thing the two order tests vary.
        co_await gates.at(name)->wait();
        log << QStringLiteral("end ") + name;
        handler.next(std::move(request));
    }
};

// Error hooks that stay busy a little and count how many run at once.
class BusyErrorHooks : public QueuedInterceptor {
public:
    int running = 0;
    // The highest value `running` ever reached; it stays at 1 as long as no two hooks overlap.
    int mostAtOnce = 0;
    int calls = 0;

    QCoro::Task<void> onError(HttpException error, HttpErrorHandler& handler) override
    {
        ++calls;
        // Counted before the wait, so a second hook entering while the first one sleeps would
        // raise `running` to 2 and leave that mark here.
        mostAtOnce = std::max(mostAtOnce, ++running);
        // The sleep hands control back to the event loop. Without such a suspension point no
        // second hook could get in, queue or no queue, and the count would prove nothing.
        co_await QCoro::sleepFor(20ms);
        --running;
        handler.next(std::move(error));
    }
};

// Re-sends a failed request once, to another path, from its error hook.
class ResendingErrorHook : public QueuedInterceptor {
public:
    // Set by the test before the first fetch; it decides whether the re-send succeeds or fails
    // again.
    QString retryPath;
    // Paths of the failures in the order the hook saw them, those of re-sent requests included.
    QStringList errorsSeen;

    // The re-send goes through the same client, and so through this same queued interceptor, while
    // this call is still waiting for it. If that inner failure had to queue behind the outer one,
    // neither would ever finish.
    QCoro::Task<void> onError(HttpException error, HttpErrorHandler& handler) override
    {
        errorsSeen << error.request().path;
        // The mark travels in the extras of the re-sent request, so its own failure is passed on
        // here. Without this check a retry path that fails would be re-sent again and again.
        if (error.request().extras.value(QStringLiteral("retried")).toBool()) {
            handler.next(std::move(error));
            co_return;
        }
        // A copy, so everything except the mark and the path stays as the caller set it.
        HttpRequest retry = error.request();
        retry.extras.insert(QStringLiteral("retried"), true);
        retry.path = retryPath;
        // A failing re-send throws its HttpException, which rejects with it.
        handler.resolve(co_await handler.client().fetch(std::move(retry)));
    }
};

// Hooks given as functions, for one-off behaviour.
class ScriptedHooks : public HttpInterceptor {
public:
    // An empty function means the default behaviour of HttpInterceptor. The functions are kept as
    // members because a coroutine lambda's captures live in the lambda object and not in the
    // coroutine's frame, so that object has to outlast every running call.
    std::function<QCoro::Task<void>(HttpRequest, HttpRequestHandler&)> request;
    std::function<QCoro::Task<void>(HttpResponse, HttpResponseHandler&)> response;
    std::function<QCoro::Task<void>(HttpException, HttpErrorHandler&)> error;
    // The counters also include calls that fall back to the default hook, so a test can use an
    // unscripted object as a plain probe.
    int requestCalls = 0;
    int responseCalls = 0;
    int errorCalls = 0;

    QCoro::Task<void> onRequest(HttpRequest r, HttpRequestHandler& h) override
    {
        // This override is no coroutine itself: it counts at the moment of the call and hands on
        // the task that the script or the base made.
        ++requestCalls;
        return request ? request(std::move(r), h) : HttpInterceptor::onRequest(std::move(r), h);
    }
    QCoro::Task<void> onResponse(HttpResponse r, HttpResponseHandler& h) override
    {
        ++responseCalls;
        return response ? response(std::move(r), h) : HttpInterceptor::onResponse(std::move(r), h);
    }
    QCoro::Task<void> onError(HttpException e, HttpErrorHandler& h) override
    {
        ++errorCalls;
        return error ? error(std::move(e), h) : HttpInterceptor::onError(std::move(e), h);
    }
};

// The "source" field in the body lets a test tell an answer made by a hook from one that came from
// the server.
HttpResponse cannedResponse(const HttpRequest& request, const QString& source)
{
    return HttpResponse{.status = 200, .data = QJsonValue(QJsonObject{{"source", source}}), .request = request};
}

} // namespace

class HttpInterceptorTest : public StandinServerTest {
    Q_OBJECT

    template<class Base>
    void checkRequestHookOrder(const QStringList& whileFirstWaits, const QStringList& expected)
    {
        // Sends three requests with their gates shut, compares the log, then opens the gates and
        // compares the log again. Base decides the outcome, so both kinds of interceptor go
        // through exactly the same steps.
        auto hooks = std::make_shared<GatedRequestHooks<Base>>();
        const QStringList names = {"A", "B", "C"};
        for (const auto& name : names)
            hooks->gates[name] = std::make_unique<Gate>();
        auto client = makeClient();
        client.addInterceptor(hooks);

        QList<std::shared_ptr<PendingFetch>> pending;
        for (const auto& name : names)
            pending << startFetch(client.get(QStringLiteral("/healthz"), {.extras = {{"name", name}}}));
        // Nothing spins the event loop between the fetches and this line, so the check relies on
        // startFetch() having brought each request to its gate, or into the queue, by the time it
        // returns.
        QCOMPARE(hooks->log, whileFirstWaits);

        // Opened last to first: only hooks running at the same time can end out of order.
        hooks->gates.at("C")->open();
        // With queued hooks B and C have not started yet when their gates open, so this relies on
        // a gate staying open for a wait that begins later.
        hooks->gates.at("B")->open();
        hooks->gates.at("A")->open();
        for (const auto& p : pending) {
            QTRY_VERIFY_WITH_TIMEOUT(p->done, kInterceptorWaitMs);
            QVERIFY(p->response);
        }
        QCOMPARE(hooks->log, expected);
    }

private slots:
    void queuedHooksRunOneAtATimeInArrivalOrder()
    {
        // Only A has started while its gate is shut. C's gate opens first, and still C comes last,
        // because each hook begins after the one before it has ended.
        checkRequestHookOrder<QueuedInterceptor>(
            {"start A"}, {"start A", "end A", "start B", "end B", "start C", "end C"});
    }

    void plainHooksRunConcurrently()
    {
        // All three are waiting at once, so they end in the order the gates open: C, B, A.
        checkRequestHookOrder<HttpInterceptor>(
            {"start A", "start B", "start C"}, {"start A", "start B", "start C", "end C", "end B", "end A"});
    }

    void queuedErrorHooksNeverOverlap()
    {
        m_server->setFault("GET", "/fail", Fault{.status = 500, .body = QByteArray("{}")});
        auto hooks = std::make_shared<BusyErrorHooks>();
        auto client = makeClient();
        client.addInterceptor(hooks);

        // All four are in flight before the first wait, so their errors can reach the hook while
        // it is still busy with an earlier one.
        QList<std::shared_ptr<PendingFetch>> pending;
        for (int i = 0; i < 4; ++i)
            pending << startFetch(client.get(QStringLiteral("/fail")));
        for (const auto& p : pending) {
            QTRY_VERIFY_WITH_TIMEOUT(p->done, kInterceptorWaitMs);
            QVERIFY(p->failure);
            // The hook only passes the error on with next(), so each caller still gets the status
            // the server sent.
            QCOMPARE(p->failure->status(), std::optional<int>(500));
        }
        QCOMPARE(hooks->calls, 4);
        QCOMPARE(hooks->mostAtOnce, 1);
    }

    void hookKindsQueueSeparately()
    {
        // A request whose error hook is held up does not hold up another
        // request's request and response hooks.
        m_server->setFault("GET", "/fail", Fault{.status = 404, .body = QByteArray("{}")});
        // Its gate stays shut until the test opens it, which keeps the interceptor's error hook
        // occupied for as long as the test needs.
        class HeldErrorHook : public QueuedInterceptor {
        public:
            Gate gate;
            // Tells the test that the error hook is now being held up.
            bool entered = false;
            QCoro::Task<void> onError(HttpException error, HttpErrorHandler& handler) override
            {
                entered = true;
                co_await gate.wait();
                handler.next(std::move(error));
            }
        };
        auto hooks = std::make_shared<HeldErrorHook>();
        auto client = makeClient();
        client.addInterceptor(hooks);

        auto failing = startFetch(client.get(QStringLiteral("/fail")));
        // The second request may start only once the error hook is occupied; sent earlier, it
        // could pass before there was anything to wait behind.
        QTRY_VERIFY_WITH_TIMEOUT(hooks->entered, kInterceptorWaitMs);
        auto passing = startFetch(client.get(QStringLiteral("/healthz")));
        QTRY_VERIFY_WITH_TIMEOUT(passing->done, kInterceptorWaitMs);
        QVERIFY(passing->response);
        // The first request must still be held at this point, otherwise the second one's success
        // would not show that the two kinds of hook are independent.
        QVERIFY(!failing->done);

        hooks->gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(failing->done, kInterceptorWaitMs);
        QCOMPARE(failing->failure->status(), std::optional<int>(404));
    }

    void errorHookResendsWithoutDeadlock_data()
    {
        QTest::addColumn<bool>("resendFails");
        QTest::newRow("re-send succeeds") << false;
        QTest::newRow("re-send fails too") << true;
    }

    // Runs once for each data row. The retry path leads either to an answer or to a second fault,
    // so the hook's inner fetch both returns and throws while another error is waiting.
    void errorHookResendsWithoutDeadlock()
    {
        QFETCH(bool, resendFails);
        // The two faults differ in status and body, so the checks below can tell the first failure
        // from that of the re-send.
        m_server->setFault("GET", "/fail", Fault{.status = 500, .body = QByteArray(R"({"error":"first"})")});
        m_server->setFault("GET", "/other", Fault{.status = 503, .body = QByteArray(R"({"error":"second"})")});
        auto hooks = std::make_shared<ResendingErrorHook>();
        hooks->retryPath = resendFails ? QStringLiteral("/other") : QStringLiteral("/healthz");
        auto client = makeClient();
        client.addInterceptor(hooks);

        // Two at once: the second one's error waits in the queue behind the first.
        const auto first = startFetch(client.get(QStringLiteral("/fail")));
        const auto second = startFetch(client.get(QStringLiteral("/fail")));
        for (const auto& pending : {first, second}) {
            QTRY_VERIFY_WITH_TIMEOUT(pending->done, kInterceptorWaitMs);
            if (resendFails) {
                QVERIFY(pending->failure);
                QCOMPARE(pending->failure->status(), std::optional<int>(503));
                // The caller receives the failure of the re-send, path included, and not the error
                // the hook was first given.
                QCOMPARE(pending->failure->request().path, QStringLiteral("/other"));
                QCOMPARE(pending->failure->response()->json()[QStringLiteral("error")].toString(),
                         QStringLiteral("second"));
            } else {
                QVERIFY(pending->response);
                QCOMPARE(pending->response->status, 200);
                QCOMPARE(pending->response->request.path, QStringLiteral("/healthz"));
            }
        }
        // Re-sends go to another path, so this stays at the two requests the test itself made.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/fail")).size(), 2);
        QCOMPARE(m_server->requestsTo(hooks->retryPath).size(), 2); // one re-send each, no more
        // The re-sent request's own failure went through the hook as well.
        QCOMPARE(hooks->errorsSeen.count(QStringLiteral("/other")), resendFails ? 2 : 0);
    }

    void errorHookResolvesToAResponse()
    {
        m_server->setFault("GET", "/fail", Fault{.status = 500, .body = QByteArray("{}")});
        auto hooks = std::make_shared<ScriptedHooks>();
        hooks->error = [](HttpException error, HttpErrorHandler& handler) -> QCoro::Task<void> {
            // The response carries the failed request, and the caller sees an ordinary success
            // with status 200.
            handler.resolve(cannedResponse(error.request(), QStringLiteral("fallback")));
            // With no co_await in the body, co_return is what makes this lambda a coroutine;
            // without it the lambda would have to return a finished task itself.
            co_return;
        };
        auto later = std::make_shared<ScriptedHooks>(); // never reached once resolved
        auto client = makeClient();
        client.addInterceptor(hooks);
        client.addInterceptor(later);

        const auto result = startFetch(client.get(QStringLiteral("/fail")));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kInterceptorWaitMs);
        QVERIFY(result->response);
        QCOMPARE(result->response->json()[QStringLiteral("source")].toString(), QStringLiteral("fallback"));
        QCOMPARE(hooks->errorCalls, 1);
        QCOMPARE(later->errorCalls, 0);
    }

    void hooksRunInOrderAndPassChangesOn()
    {
        const auto appendTo = [](QString mark) {
            return [mark](HttpRequest request, HttpRequestHandler& handler) -> QCoro::Task<void> {
                // Appends to what earlier hooks left: the first makes it "1", the third makes it
                // "13". The reverse order would give "31".
                request.headers.set(QStringLiteral("X-Trail"), request.headers.value(QStringLiteral("X-Trail")) + mark);
                // The header shows the change to the server; the extra is kept with the request,
                // so response hooks and the caller can read it back from there.
                request.extras.insert(QStringLiteral("trail"), request.headers.value(QStringLiteral("X-Trail")));
                handler.next(std::move(request));
                co_return;
            };
        };
        auto first = std::make_shared<ScriptedHooks>();
        first->request = appendTo(QStringLiteral("1"));
        // A bare QueuedInterceptor in the middle checks that the default hooks pass requests and
        // responses on unchanged.
        auto second = std::make_shared<QueuedInterceptor>();
        auto third = std::make_shared<ScriptedHooks>();
        third->request = appendTo(QStringLiteral("3"));
        QString trailSeenByResponseHook;
        third->response = [&](HttpResponse response, HttpResponseHandler& handler) -> QCoro::Task<void> {
            trailSeenByResponseHook = response.request.extras.value(QStringLiteral("trail")).toString();
            handler.next(std::move(response));
            co_return;
        };
        auto client = makeClient();
        client.addInterceptor(first);
        client.addInterceptor(second);
        client.addInterceptor(third);

        const auto result = startFetch(client.get(QStringLiteral("/healthz")));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kInterceptorWaitMs);
        QVERIFY(result->response);
        // Both marks reached the wire, in the order in which the interceptors were added.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).first().header("x-trail"), QStringLiteral("13"));
        QCOMPARE(trailSeenByResponseHook, QStringLiteral("13"));
        QCOMPARE(result->response->request.extras.value(QStringLiteral("trail")).toString(), QStringLiteral("13"));
    }

    void requestHookCanAnswerOrRefuse()
    {
        auto hooks = std::make_shared<ScriptedHooks>();
        hooks->request = [](HttpRequest request, HttpRequestHandler& handler) -> QCoro::Task<void> {
            // The extra "name" picks the branch: "answer" resolves with a canned response, and any
            // other name is refused.
            if (nameOf(request) == QLatin1String("answer"))
                handler.resolve(cannedResponse(request, QStringLiteral("hook")));
            else
                handler.reject(HttpException(HttpFailureKind::cancel, request, QStringLiteral("refused")));
            co_return;
        };
        auto client = makeClient();
        client.addInterceptor(hooks);

        const auto answered = startFetch(client.get(QStringLiteral("/healthz"), {.extras = {{"name", "answer"}}}));
        QTRY_VERIFY_WITH_TIMEOUT(answered->done, kInterceptorWaitMs);
        QCOMPARE(answered->response->json()[QStringLiteral("source")].toString(), QStringLiteral("hook"));

        const auto refused = startFetch(client.get(QStringLiteral("/healthz"), {.extras = {{"name", "refuse"}}}));
        QTRY_VERIFY_WITH_TIMEOUT(refused->done, kInterceptorWaitMs);
        QCOMPARE(refused->failure->message(), QStringLiteral("refused"));

        // Both fetches ended inside the request hook, so nothing was sent to the server.
        QVERIFY(m_server->requests().isEmpty());
        // Resolving or rejecting from a request hook skips the response and error hooks, even
        // those of the interceptor that did it.
        QCOMPARE(hooks->responseCalls, 0);
        QCOMPARE(hooks->errorCalls, 0);
    }

    void responseHookCanRejectWithoutErrorHooks()
    {
        auto hooks = std::make_shared<ScriptedHooks>();
        hooks->response = [](HttpResponse response, HttpResponseHandler& handler) -> QCoro::Task<void> {
            // The response goes into the exception as its last argument, which is why the failure
            // below still reports status 200.
            handler.reject(HttpException(HttpFailureKind::badResponse, response.request,
                                         QStringLiteral("not what we wanted"), {}, response));
            co_return;
        };
        auto client = makeClient();
        client.addInterceptor(hooks);

        const auto result = startFetch(client.get(QStringLiteral("/healthz")));
        QTRY_VERIFY_WITH_TIMEOUT(result->done, kInterceptorWaitMs);
        QVERIFY(result->failure);
        QCOMPARE(result->failure->message(), QStringLiteral("not what we wanted"));
        QCOMPARE(result->failure->status(), std::optional<int>(200));
        // A rejection made by a response hook goes straight to the caller and is not offered to
        // the error hooks.
        QCOMPARE(hooks->errorCalls, 0);
    }

    void throwingHooks()
    {
        // An HttpException thrown by a hook rejects with it; anything else
        // reaches the caller as it is.
        m_server->setFault("GET", "/fail", Fault{.status = 500, .body = QByteArray("{}")});
        auto hooks = std::make_shared<ScriptedHooks>();
        hooks->error = [](HttpException error, HttpErrorHandler&) -> QCoro::Task<void> {
            throw HttpException(HttpFailureKind::unknown, error.request(), QStringLiteral("replaced"));
            // Not reached, but it makes the lambda a coroutine, so the exception is kept in the
            // task and comes out where that is awaited, and not at the call.
            co_return;
        };
        hooks->request = [](HttpRequest request, HttpRequestHandler& handler) -> QCoro::Task<void> {
            // The first fetch has no name and passes through to the server; only the second one
            // hits this throw.
            if (nameOf(request) == QLatin1String("broken"))
                throw std::runtime_error("hook bug");
            handler.next(std::move(request));
            co_return;
        };
        auto later = std::make_shared<ScriptedHooks>();
        auto client = makeClient();
        client.addInterceptor(hooks);
        client.addInterceptor(later);

        const auto replaced = startFetch(client.get(QStringLiteral("/fail")));
        QTRY_VERIFY_WITH_TIMEOUT(replaced->done, kInterceptorWaitMs);
        QCOMPARE(replaced->failure->message(), QStringLiteral("replaced"));
        // Throwing from an error hook ends the chain as a rejection does: the next interceptor is
        // not asked.
        QCOMPARE(later->errorCalls, 0);

        const auto broken = startFetch(client.get(QStringLiteral("/healthz"), {.extras = {{"name", "broken"}}}));
        QTRY_VERIFY_WITH_TIMEOUT(broken->done, kInterceptorWaitMs);
        QVERIFY(broken->otherFailure);
        // The failure is held as an exception pointer, so it has to be thrown again to check its
        // type.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(broken->otherFailure));
    }
};

#include "http_interceptor_test.moc"
VELORUNE_TEST_CLASS(HttpInterceptorTest)
