#pragma once

#include "standin-server/standin_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace velorune::standin {

struct StandinState;

// A request as a route handler sees it: the recorded request plus the path
// split into decoded segments and the values of the pattern's {parameters}.
struct RouteRequest : RecordedRequest {
    QStringList segments;                // decoded, so "%2F" stays inside its segment
    QHash<QString, QString> params;      // {name} -> value

    QString param(const QString& name) const { return params.value(name); }
    QStringList queryValues(const QString& key) const;
    bool hasQuery(const QString& key) const;
    bool isHead() const { return method == QLatin1String("HEAD"); }
    // The body as a JSON object; nullopt when it is not one.
    std::optional<QJsonObject> jsonObject() const;
};

// An answer. For HEAD requests the server sends the headers and Content-Length
// of the body but not the body itself.
struct Response {
    // A body made as it is sent rather than held: `read(offset, count)` gives
    // up to `count` bytes from `offset` of the body, an empty array at its
    // end, or nullopt to break the connection off there. Without a length
    // the body goes out chunked. The reader runs on the connection's worker
    // after the handler has returned, without the state's lock.
    struct Streamed {
        std::optional<qint64> length;
        std::function<std::optional<QByteArray>(qint64 offset, qint64 count)> read;
    };

    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;   // besides Content-Type/-Length
    // Sent this long after the handler ran, without holding the state's lock.
    std::chrono::milliseconds delay{0};
    std::optional<Streamed> streamed;               // in place of body
    // Made after `delay` under the state's lock, in place of this answer
    // (work that completes as it answers, such as a scan).
    std::function<Response(StandinState&)> then;
    // Makes the body on the connection's worker without the state's lock
    // (work that needs nothing of the state, such as drawing a picture):
    // concurrent requests are answered concurrently, as a server's files are.
    std::function<QByteArray()> makeBody;

    static Response json(const QJsonObject& object, int status = 200);
    static Response json(const QJsonArray& array, int status = 200);
    static Response error(int status, const QString& message);   // {"error": message}
    static Response data(QByteArray body, QByteArray contentType, int status = 200);
    static Response empty(int status = 204);

    Response& withHeader(QByteArray name, QByteArray value);
    QByteArray header(const QByteArray& name) const;   // case-insensitive, first match
};

// Routes by method and path pattern. Patterns are written without the server's
// path prefix, e.g. "/api/v1/tracks/{id}/stream"; a {name} segment matches one
// non-empty path segment. GET routes also answer HEAD.
class Router {
public:
    using Handler = std::function<Response(const RouteRequest&, StandinState&)>;

    void add(const QString& method, const QString& pattern, Handler handler);
    void get(const QString& pattern, Handler handler) { add(QStringLiteral("GET"), pattern, std::move(handler)); }
    void post(const QString& pattern, Handler handler) { add(QStringLiteral("POST"), pattern, std::move(handler)); }
    void put(const QString& pattern, Handler handler) { add(QStringLiteral("PUT"), pattern, std::move(handler)); }
    void patch(const QString& pattern, Handler handler) { add(QStringLiteral("PATCH"), pattern, std::move(handler)); }
    void del(const QString& pattern, Handler handler) { add(QStringLiteral("DELETE"), pattern, std::move(handler)); }

    // Finds the route, fills request.params and runs the handler. No route for
    // the path: 404; the path is known but not for this method: 405. A handler
    // that throws answers 500.
    Response dispatch(RouteRequest& request, StandinState& state) const;

    static QStringList splitPattern(const QString& pattern);

private:
    struct Route {
        QString method;
        QStringList segments;
        Handler handler;
    };
    static bool matches(const Route& route, const QStringList& segments, QHash<QString, QString>* params);

    std::vector<Route> m_routes;
};

} // namespace velorune::standin
