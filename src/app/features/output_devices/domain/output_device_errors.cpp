/*
 * Builds the text forms of output device failures and turns a caught exception into text for the
 * screens.
 */
#include "features/output_devices/domain/output_device_errors.h"

namespace velorune {

// The base class is initialised first, so the text is formatted before the message is moved into
// its member.
AirPlayException::AirPlayException(QString message, std::optional<int> status)
    : AppException(QStringLiteral("AirPlayException: %1 (status: %2)")
                       .arg(message, status ? QString::number(*status) : QStringLiteral("null")))
    , m_errorMessage(std::move(message))
    , m_status(status)
{
}

OutputDeviceError::OutputDeviceError(QString message)
    : AppException(QStringLiteral("Exception: ") + message)
    , m_errorMessage(std::move(message))
{
}

QString failureText(const std::exception_ptr& failure)
{
    try {
        // Rethrowing recovers the exception's type. The pointer must not be null; anything not
        // derived from std::exception gets the fixed text.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describeException(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace velorune
