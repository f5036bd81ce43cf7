/*
 * Builds the exception for a failed XiaoAi bridge call, composing its message once at construction
 * so that toString() can return the stored text.
 */
#include "features/output_devices/domain/xiaoai_bridge_exception.h"

namespace velorune {

namespace {

QString textForm(const QString& error, std::optional<int> status)
{
    const QString statusText = status ? QString::number(*status) : QStringLiteral("null");
    return QStringLiteral("XiaoAiBridgeException: %1 (status: %2)").arg(error, statusText);
}

} // namespace

// The base class is built first and textForm() reads `error` there, so the move into m_error must
// stay after it.
XiaoAiBridgeException::XiaoAiBridgeException(QString error, std::optional<int> status)
    : AppException(textForm(error, status))
    , m_error(std::move(error))
    , m_status(status)
{
}

QString XiaoAiBridgeException::toString() const
{
    return message();
}

} // namespace velorune
