/*
 * Turns whatever a request failed with into an ApiError that holds a message and, if known, the
 * HTTP status. The exception_ptr overload of fromObject rethrows to find the type and hands the
 * caught exception to the other overload, which sends HTTP failures on to fromHttpException. That
 * one looks into the JSON body through bodyText before it settles for the failure's own text.
 */
#include "core/network/api_error.h"

#include "core/network/http/http_exception.h"

#include <QJsonObject>
#include <QJsonValue>

namespace velorune {
namespace {

const QString kNetworkRequestFailed = QStringLiteral("Network request failed");

// Returns nullopt alike for no response, a body that is not a JSON object and a member that is not
// text, so the caller can try one member after another.
std::optional<QString> bodyText(const HttpException& error, const QString& member)
{
    const auto& response = error.response();
    if (!response || !response->hasJson())
        return std::nullopt;
    const QJsonValue body = response->json();
    if (!body.isObject())
        return std::nullopt;
    const QJsonValue value = body.toObject().value(member);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

ApiError::ApiError(const QString& message, std::optional<int> statusCode)
    : AppException(message), m_statusCode(statusCode)
{
}

QString ApiError::toString() const
{
    if (!m_statusCode)
        return message();
    // "Not found" with status 404 gives "Not found (404)".
    return message() + QStringLiteral(" (") + QString::number(*m_statusCode) + QChar(')');
}

ApiError ApiError::fromObject(const std::exception& error)
{
    if (const auto* http = dynamic_cast<const HttpException*>(&error))
        return fromHttpException(*http);
    if (const auto* api = dynamic_cast<const ApiError*>(&error))
        return *api;
    return ApiError(describeException(error));
}

ApiError ApiError::fromObject(const std::exception_ptr& error)
{
    if (!error)
        return ApiError(QStringLiteral("Unknown error"));
    // Rethrowing is the standard way to reach the object behind an exception_ptr; the last handler
    // takes what does not derive from std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return fromObject(e);
    } catch (...) {
        return ApiError(QStringLiteral("Unknown error"));
    }
}

ApiError ApiError::fromHttpException(const HttpException& error)
{
    QString message;
    if (auto text = bodyText(error, QStringLiteral("message")))
        message = *text;
    else if (auto text = bodyText(error, QStringLiteral("error")))
        message = *text;
    else if (!error.message().isEmpty())
        message = error.message();
    else
        message = kNetworkRequestFailed;
    return ApiError(message, error.status());
}

} // namespace velorune
