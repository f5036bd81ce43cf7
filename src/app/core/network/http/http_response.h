#pragma once

#include "core/network/http/http_headers.h"
#include "core/network/http/http_request.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <variant>

namespace velorune {

// The body of an answer: nothing (a streamed body, or none at all), decoded
// JSON, raw bytes or text, depending on the response type and Content-Type.
using HttpResponseData = std::variant<std::monostate, QJsonValue, QByteArray, QString>;

struct HttpResponse {
    int status = 0;
    QString statusMessage;
    HttpHeaders headers;
    HttpResponseData data;
    HttpRequest request; // the request that produced it, as last sent
    QUrl url;            // the final URL, after followed redirects

    bool hasJson() const { return std::holds_alternative<QJsonValue>(data); }
    // The decoded JSON; undefined when the body was not decoded as JSON.
    QJsonValue json() const;
    // The body when kept as bytes; empty otherwise.
    QByteArray bytes() const;
    // The body when kept as text; empty otherwise.
    QString text() const;
};

// Decodes a body for a response type. For json: a Content-Type containing
// "json" (any case) and a non-empty body that parses gives JSON; any other
// body is kept as text. Stream bodies are decoded as json (error bodies only
// ever reach here).
HttpResponseData decodeResponseBody(const QByteArray& body, const QString& contentType,
                                    HttpResponseType type);

} // namespace velorune
