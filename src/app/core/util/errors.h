#pragma once

// The failure kinds the application raises itself. Each carries a fixed English
// text that screens and logs show as it is.

#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <string>

namespace velorune {

// The base keeps the text as QString too, so UI code needs no conversion.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// An operation called in a state that does not allow it.
class StateError : public AppException {
public:
    using AppException::AppException;
};

// A bad argument; a value out of its range.
class ArgumentError : public AppException {
public:
    using AppException::AppException;
};

class RangeError : public ArgumentError {
public:
    using ArgumentError::ArgumentError;
};

// Text or bytes that do not have the expected form.
class FormatError : public AppException {
public:
    using AppException::AppException;
};

// A stored value of another type than the one asked for.
class TypeError : public AppException {
public:
    using AppException::AppException;
};

// A wait that ran out of time (see withTimeout).
class TimeoutError : public AppException {
public:
    explicit TimeoutError(const QString& message = QStringLiteral("Operation timed out"))
        : AppException(message) {}
};

// A failure reported by the host program over a method channel: its code, its
// message when it sent one, and its details.
class PlatformException : public AppException {
public:
    explicit PlatformException(QString code, std::optional<QString> message = std::nullopt,
                               QVariant details = {})
        : AppException(message && !message->isEmpty() ? code + QStringLiteral(": ") + *message : code)
        , m_code(std::move(code))
        , m_platformMessage(std::move(message))
        , m_details(std::move(details))
    {
    }
    const QString& code() const noexcept { return m_code; }
    const std::optional<QString>& platformMessage() const noexcept { return m_platformMessage; }
    const QVariant& details() const noexcept { return m_details; }

private:
    QString m_code;
    std::optional<QString> m_platformMessage;
    QVariant m_details;
};

// The host program has no handler for a channel or for one of its methods.
class MissingPluginException : public AppException {
public:
    MissingPluginException(const QString& method, const QString& channel)
        : AppException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel))
    {
    }
};

// Human text of any caught exception, for logs and error panels.
inline QString describeException(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

} // namespace velorune
