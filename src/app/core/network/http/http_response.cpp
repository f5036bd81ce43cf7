/*
 * Decodes a response body into one of the forms HttpResponseData can hold and hands back typed
 * copies. decodeResponseBody() chooses by response type, then by Content-Type; a JSON body that
 * does not parse falls through to text instead of raising an error. Asking an accessor for a form
 * that is not held gives an empty or undefined value.
 */
#include "core/network/http/http_response.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velorune {

QJsonValue HttpResponse::json() const
{
    if (const auto* value = std::get_if<QJsonValue>(&data))
        return *value;
    // Undefined, not null: a body of `null` decodes to a JSON null, and callers can tell the two
    // apart.
    return QJsonValue(QJsonValue::Undefined);
}

QByteArray HttpResponse::bytes() const
{
    if (const auto* value = std::get_if<QByteArray>(&data))
        return *value;
    return {};
}

QString HttpResponse::text() const
{
    if (const auto* value = std::get_if<QString>(&data))
        return *value;
    return {};
}

namespace {

// QJsonDocument only takes objects and arrays at the top; wrapping the body in
// an array lets scalars ("ok", 42, null) through as well.
std::optional<QJsonValue> parseJson(const QByteArray& body)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const auto array = document.array();
    // The wrapping would also let a list through: `1,2` becomes `[1,2]`, which parses but has two
    // elements.
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

} // namespace

HttpResponseData decodeResponseBody(const QByteArray& body, const QString& contentType,
                                    HttpResponseType type)
{
    switch (type) {
    case HttpResponseType::bytes:
        return body;
    case HttpResponseType::text:
        return QString::fromUtf8(body);
    case HttpResponseType::json:
    case HttpResponseType::stream:
        break;
    }
    if (contentType.contains(QLatin1String("json"), Qt::CaseInsensitive) && !body.trimmed().isEmpty()) {
        if (auto value = parseJson(body))
            return *value;
    }
    return QString::fromUtf8(body);
}

} // namespace velorune
