/*
 * Builds the exception for an unusable health answer, its message put together from the failure's
 * name and, when given, the reported status.
 */
#include "core/config/server_health_check_exception.h"

namespace velorune {
namespace {

QString messageFor(ServerHealthCheckFailure failure, const std::optional<QString>& status)
{
    QString text = QStringLiteral("Server health check failed: ") + toName(failure);
    if (status)
        text += QStringLiteral(" (status: ") + *status + QChar(')');
    return text;
}

} // namespace

QString toName(ServerHealthCheckFailure failure)
{
    switch (failure) {
    case ServerHealthCheckFailure::fnosRelayAuthRequired:
        return QStringLiteral("fnosRelayAuthRequired");
    case ServerHealthCheckFailure::unexpectedStatus:
        return QStringLiteral("unexpectedStatus");
    case ServerHealthCheckFailure::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("invalidResponse");
}

// The base class is initialised before the members, so the message reads `status` before it is
// moved into m_status.
ServerHealthCheckException::ServerHealthCheckException(ServerHealthCheckFailure failure,
                                                       std::optional<QString> status)
    : AppException(messageFor(failure, status))
    , m_failure(failure)
    , m_status(std::move(status))
{
}

} // namespace velorune
