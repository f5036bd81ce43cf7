/*
 * Picks the text to show for a stored failure by rethrowing it and sorting it by type: an HTTP
 * failure gives its response body if that holds anything, else its message, and other exceptions
 * give a description.
 */
#include "core/network/http_failure_text.h"

#include "core/network/http/http_exception.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velorune {

QString httpFailureBodyText(const std::exception_ptr& failure)
{
    try {
        // An exception_ptr can only be examined by rethrowing it. The pointer must hold an
        // exception, since rethrowing a null one is undefined behaviour.
        std::rethrow_exception(failure);
    } catch (const HttpException& error) {
        if (const std::optional<HttpResponse>& response = error.response()) {
            if (const QJsonValue* json = std::get_if<QJsonValue>(&response->data)) {
                if (json->isObject())
                    return QString::fromUtf8(QJsonDocument(json->toObject()).toJson(QJsonDocument::Compact));
                if (json->isArray())
                    return QString::fromUtf8(QJsonDocument(json->toArray()).toJson(QJsonDocument::Compact));
                // A JSON null still counts as a body. An undefined value, an empty text and empty
                // bytes fall through to the message.
                if (!json->isUndefined())
                    return jsonValueText(*json);
            } else if (const QString* text = std::get_if<QString>(&response->data); text && !text->isEmpty()) {
                return *text;
            } else if (const QByteArray* bytes = std::get_if<QByteArray>(&response->data); bytes && !bytes->isEmpty()) {
                return QString::fromUtf8(*bytes);
            }
        }
        return error.message();
    } catch (const std::exception& error) {
        return describeException(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace velorune
