/*
 * Sends one hand-built request per data row through a small route table and compares status and
 * body, with no server or socket involved. The handlers made by answer() return a label followed
 * by the parameters they were given, so the body shows both which route won and what was bound.
 * The router and the state are built anew for each row, so nothing carries over.
 */
#include "standin-server/router.h"
#include "standin-server/standin_state.h"
#include "support/test_registry.h"

#include <QTest>
#include <stdexcept>

using velorune::standin::Response;
using velorune::standin::RouteRequest;
using velorune::standin::Router;
using velorune::standin::StandinState;

namespace {

// The segments count as already decoded. For "a/b" the joined path has one slash more than there
// are segment breaks, so only the segment list still shows that it is a single value.
RouteRequest requestFor(const QString& method, const QStringList& segments)
{
    RouteRequest request;
    request.method = method;
    request.segments = segments;
    request.path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    return request;
}

Router::Handler answer(const QByteArray& text)
{
    // The text is captured by value because the handler is called after answer() has returned.
    return [text](const RouteRequest& request, StandinState&) {
        QByteArray body = text;
        // With the text "stream" and id bound to t1 the body is "stream id=t1"; without parameters
        // it is the text alone.
        for (auto it = request.params.cbegin(); it != request.params.cend(); ++it)
            body += ' ' + it.key().toUtf8() + '=' + it.value().toUtf8();
        return Response::data(body, "text/plain");
    };
}

} // namespace

class StandinRouterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dispatch_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("literal") << "GET" << QStringList{"api", "v1", "tracks"} << 200 << QByteArray("list");
        QTest::newRow("parameter") << "GET" << QStringList{"api", "v1", "tracks", "t1", "stream"} << 200
                                   << QByteArray("stream id=t1");
        QTest::newRow("parameter keeps a decoded slash")
            << "GET" << QStringList{"api", "v1", "tracks", "a/b", "stream"} << 200 << QByteArray("stream id=a/b");
        QTest::newRow("literal beats parameter, whatever the order")
            << "GET" << QStringList{"api", "v1", "tracks", "ids"} << 200 << QByteArray("ids");
        QTest::newRow("parameter beside a literal")
            << "GET" << QStringList{"api", "v1", "tracks", "t7"} << 200 << QByteArray("one id=t7");
        QTest::newRow("HEAD reaches GET") << "HEAD" << QStringList{"api", "v1", "tracks"} << 200 << QByteArray("list");
        // The path is registered for GET and POST, so the answer is 405 and not 404.
        QTest::newRow("other method on a known path") << "DELETE" << QStringList{"api", "v1", "tracks"} << 405
                                                      << QByteArray(R"({"error":"method not allowed"})");
        // An empty segment does not bind to {id}, even though the number of segments fits.
        QTest::newRow("empty parameter") << "GET" << QStringList{"api", "v1", "tracks", "", "stream"} << 404
                                         << QByteArray(R"({"error":"not found"})");
        // The slash at the end adds an empty fourth segment, so this is neither the list nor a
        // track.
        QTest::newRow("trailing slash") << "GET" << QStringList{"api", "v1", "tracks", ""} << 404
                                        << QByteArray(R"({"error":"not found"})");
        // The text of the exception becomes the error in the JSON body.
        QTest::newRow("handler throws") << "POST" << QStringList{"api", "v1", "tracks"} << 500
                                        << QByteArray(R"({"error":"broken"})");
    }

    void dispatch()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, segments);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        Router router;
        // Registered before the literal "ids" on purpose: if the first match won, the "ids" row
        // would get "one id=ids".
        router.get(QStringLiteral("/api/v1/tracks/{id}"), answer("one"));
        router.get(QStringLiteral("/api/v1/tracks/ids"), answer("ids"));
        router.get(QStringLiteral("/api/v1/tracks"), answer("list"));
        router.get(QStringLiteral("/api/v1/tracks/{id}/stream"), answer("stream"));
        // The return type must be written out, since a lambda that only throws would otherwise
        // return void.
        router.post(QStringLiteral("/api/v1/tracks"), [](const RouteRequest&, StandinState&) -> Response {
            throw std::runtime_error("broken");
        });

        StandinState state;
        RouteRequest request = requestFor(method, segments);
        const Response response = router.dispatch(request, state);
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, body);
    }
};

#include "standin_router_test.moc"
VELORUNE_TEST_CLASS(StandinRouterTest)
