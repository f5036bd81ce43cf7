#pragma once

// The failure kinds the application raises itself. Each carries a fixed English
// text that screens and logs show as it is.

#include <QString>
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

// Human text of any caught exception, for logs and error panels.
inline QString describeException(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

} // namespace velorune
