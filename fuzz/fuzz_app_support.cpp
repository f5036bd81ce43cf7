/*
 * Turns raw fuzzer bytes into the inputs the app's readers take: a decoded JSON body, a client
 * that answers with that body, or a preference map. The direct body and the client's answer both
 * go through decodeResponseBody as application/json, so they differ only when a request asks for
 * another response type.
 */
#include "fuzz_app_support.h"

#include "fuzz_support.h"

#include "core/network/http/http_client.h"
#include "core/network/http/http_interceptor.h"
#include "core/network/http/http_response.h"
#include "core/util/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velorune::fuzz {
namespace {

// Ends a request in onRequest by resolving the handler with a built response instead of passing
// the request on.
class AnsweringInterceptor final : public HttpInterceptor {
public:
    explicit AnsweringInterceptor(QByteArray body) : m_body(std::move(body)) {}

    QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler) override
    {
        HttpResponse response;
        response.status = 200;
        response.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        // The request's own response type wins; JSON applies only when it names none.
        response.data = decodeResponseBody(m_body, QStringLiteral("application/json"), request.responseType.value_or(HttpResponseType::json));
        // Copied, not moved, because the next line still reads the request.
        response.request = request;
        response.url = request.url();
        handler.resolve(std::move(response));
        co_return;
    }

private:
    QByteArray m_body;
};

} // namespace

std::optional<QJsonValue> serverJson(const QByteArray& body)
{
    HttpResponseData data = decodeResponseBody(body, QStringLiteral("application/json"), HttpResponseType::json);
    if (auto* json = std::get_if<QJsonValue>(&data))
        return *json;
    return std::nullopt;
}

std::optional<QJsonValue> serverJsonInput(const std::uint8_t* data, std::size_t size)
{
    ensureApplication();
    return serverJson(inputBytes(data, size));
}

std::shared_ptr<HttpClient> answeringClient(const QByteArray& body)
{
    auto client = std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = QStringLiteral("http://127.0.0.1:9")});
    client->addInterceptor(std::make_shared<AnsweringInterceptor>(body));
    return client;
}

PreferenceMap preferencesFromJson(const QByteArray& text)
{
    PreferenceMap values;
    // Malformed text parses to a null document, whose object is empty, so the loop adds nothing.
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString()) {
            values.insert(it.key(), value.toString());
        } else if (value.isBool()) {
            // This test must precede isDouble, which is true for integers too: 3 would otherwise
            // be stored as the double 3.0.
            values.insert(it.key(), value.toBool());
        } else if (isJsonInt(value)) {
            values.insert(it.key(), value.toInteger());
        } else if (value.isDouble()) {
            values.insert(it.key(), value.toDouble());
        } else if (value.isArray()) {
            QStringList list;
            // An item that is not a string becomes an empty one and keeps its place: ["a", 1]
            // gives "a" and "".
            for (const QJsonValue item : value.toArray())
                list.append(item.toString());
            values.insert(it.key(), list);
        }
    }
    return values;
}

} // namespace velorune::fuzz
