#pragma once

#include "core/util/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace velorune {

class HttpException;

// The one failure type of every REST client: a message and, when a response
// arrived, its HTTP status. Clients catch whatever failed and throw
// ApiError::fromObject of it, so callers handle one type.
class ApiError : public AppException {
public:
    explicit ApiError(const QString& message, std::optional<int> statusCode = std::nullopt);

    std::optional<int> statusCode() const noexcept { return m_statusCode; }

    // The message, then " (" status ")" when a status is known.
    QString toString() const;

    // An HTTP client failure through fromHttpException; an ApiError unchanged;
    // anything else with its text and no status.
    static ApiError fromObject(const std::exception& error);
    static ApiError fromObject(const std::exception_ptr& error);

    // Status of the response (none without one). Message, by preference: the
    // JSON object body's text member "message", else its text member "error",
    // else the failure's own text, else "Network request failed".
    static ApiError fromHttpException(const HttpException& error);

private:
    std::optional<int> m_statusCode;
};

} // namespace velorune
