/*
 * Matches a request, already split into decoded path segments, to a handler and builds the answers
 * that handlers return. Patterns are split once, when a route is added; dispatch() compares them
 * with the request segment by segment and runs the best match while it holds the state's mutex.
 * The route list has no lock of its own, so routes must be added before requests are served.
 */
#include "router.h"

#include "standin_state.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <exception>
#include <mutex>

namespace velorune::standin {

QStringList RouteRequest::queryValues(const QString& key) const
{
    // Repeats keep the order they were sent in: "a=1&a=2" gives "1", "2". An absent key gives an
    // empty list.
    QStringList values;
    for (const auto& [name, value] : query) {
        if (name == key)
            values.append(value);
    }
    return values;
}

bool RouteRequest::hasQuery(const QString& key) const
{
    // Tells "?flag" from a key that was not sent, which queryValue() cannot, as it gives empty
    // text for both.
    for (const auto& item : query) {
        if (item.first == key)
            return true;
    }
    return false;
}

std::optional<QJsonObject> RouteRequest::jsonObject() const
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(body, &error);
    // An empty body fails to parse and an array is no object, so both give nullopt, while "{}"
    // gives an empty object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// With a charset the HTTP library sends a JSON answer as it is: otherwise it
// compresses it for a client that accepts that (brotli at its slowest
// setting took seconds for megabytes), a cost no real server has and one a
// test would blame on the client.
constexpr const char* kJsonType = "application/json; charset=utf-8";

Response Response::json(const QJsonObject& object, int status)
{
    return data(QJsonDocument(object).toJson(QJsonDocument::Compact), kJsonType, status);
}

Response Response::json(const QJsonArray& array, int status)
{
    return data(QJsonDocument(array).toJson(QJsonDocument::Compact), kJsonType, status);
}

Response Response::error(int status, const QString& message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

Response Response::data(QByteArray body, QByteArray contentType, int status)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

Response Response::empty(int status)
{
    Response response;
    response.status = status;
    return response;
}

Response& Response::withHeader(QByteArray name, QByteArray value)
{
    headers.append({std::move(name), std::move(value)});
    return *this;
}

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QStringList Router::splitPattern(const QString& pattern)
{
    // "/a/b" splits into "", "a" and "b", and the leading blank goes. A trailing slash leaves an
    // empty last segment, so "/a" and "/a/" are different paths.
    QStringList segments = pattern.split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    return segments;
}

void Router::add(const QString& method, const QString& pattern, Handler handler)
{
    m_routes.push_back({method.toUpper(), splitPattern(pattern), std::move(handler)});
}

bool Router::matches(const Route& route, const QStringList& segments, QHash<QString, QString>* params)
{
    if (route.segments.size() != segments.size())
        return false;
    // Collected aside, so that a mismatch in a later segment leaves the caller's `params`
    // untouched.
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& expected = route.segments.at(i);
        // A name needs at least one character, so "{}" is compared as literal text.
        if (expected.size() > 2 && expected.startsWith(QLatin1Char('{')) && expected.endsWith(QLatin1Char('}'))) {
            if (segments.at(i).isEmpty())
                return false;
            found.insert(expected.mid(1, expected.size() - 2), segments.at(i));
        } else if (expected != segments.at(i)) {
            return false;
        }
    }
    if (params)
        *params = std::move(found);
    return true;
}

Response Router::dispatch(RouteRequest& request, StandinState& state) const
{
    const QString method = request.method == QLatin1String("HEAD") ? QStringLiteral("GET") : request.method;
    bool pathKnown = false;
    const Route* best = nullptr;
    QHash<QString, QString> bestParams;
    for (const Route& route : m_routes) {
        QHash<QString, QString> params;
        if (!matches(route, request.segments, &params))
            continue;
        // Noted before the method is compared, which is what separates a 405 from a 404 below.
        pathKnown = true;
        // A literal segment beats a {parameter}: "/tracks/ids" before "/tracks/{id}".
        if (route.method == method && (!best || params.size() < bestParams.size())) {
            // The count must be strictly smaller to replace an earlier find, so on a tie the route
            // added first stays.
            best = &route;
            bestParams = std::move(params);
        }
    }
    if (!best) {
        return pathKnown ? Response::error(405, QStringLiteral("method not allowed"))
                         : Response::error(404, QStringLiteral("not found"));
    }
    request.params = std::move(bestParams);
    try {
        // Handlers run one at a time, so they may read and change the state freely.
        std::scoped_lock lock(state.mutex);
        return best->handler(request, state);
    } catch (const std::exception& e) {
        return Response::error(500, QString::fromUtf8(e.what()));
    } catch (...) {
        return Response::error(500, QStringLiteral("internal error"));
    }
}

} // namespace velorune::standin
