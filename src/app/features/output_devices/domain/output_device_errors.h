#pragma once

// The failures of the output devices whose text forms their screens show.

#include "core/util/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace velorune {

// A refused or failed command of the AirPlay bridge: the bridge's or the HTTP
// client's message, and the HTTP status when an answer came.
class AirPlayException : public AppException {
public:
    AirPlayException(QString message, std::optional<int> status);

    const QString& errorMessage() const { return m_errorMessage; }
    std::optional<int> status() const { return m_status; }
    // "AirPlayException: <message> (status: <status>)", "null" for no status.
    QString toString() const { return message(); }

private:
    QString m_errorMessage;
    std::optional<int> m_status;
};

// A failure the output devices report with a message of their own; its text
// form is "Exception: " and the message.
class OutputDeviceError : public AppException {
public:
    explicit OutputDeviceError(QString message);

    const QString& errorMessage() const { return m_errorMessage; }
    QString toString() const { return message(); }

private:
    QString m_errorMessage;
};

// The text form of a failure caught with catch (...), as the screens show it
// after their own prefix.
QString failureText(const std::exception_ptr& failure);

} // namespace velorune
