/*
 * Turns a failed NAS sign-in into text, keeping the NAS's error number even when the error arrives
 * as a bare exception_ptr.
 */
#include "core/network/nas/fnos_auth_exception.h"

#include "core/diagnostics/diag_log.h"

namespace velorune {

FnosAuthException::FnosAuthException(const QString& message, std::optional<qint64> errnoCode)
    : AppException(message)
    , m_errnoCode(errnoCode)
{
}

QString FnosAuthException::toString() const
{
    const QString code = m_errnoCode ? QString::number(*m_errnoCode) : QStringLiteral("null");
    return QStringLiteral("FnosAuthException: ") + message() + QStringLiteral(" (errno: ") + code + QLatin1Char(')');
}

QString FnosAuthException::logText(const std::exception_ptr& error)
{
    // Rethrowing brings back the concrete type; a null pointer, which must not be rethrown, goes
    // straight to the generic text.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const FnosAuthException& e) {
        return e.toString();
    } catch (...) {
    }
    return DiagLog::errorText(error);
}

} // namespace velorune
