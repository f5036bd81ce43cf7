#pragma once

#include "core/util/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace velorune {

// A NAS sign-in that failed on the NAS's side or in the exchange itself. The
// message is shown to the user as it is; the NAS's error number comes with it
// when the NAS sent one.
class FnosAuthException : public AppException {
public:
    explicit FnosAuthException(const QString& message, std::optional<qint64> errnoCode = std::nullopt);

    std::optional<qint64> errnoCode() const noexcept { return m_errnoCode; }

    // "FnosAuthException: <message> (errno: <errno, or null>)"
    QString toString() const;

    // The text a log line carries for a failure: toString() for this type,
    // DiagLog::errorText for any other.
    static QString logText(const std::exception_ptr& error);

private:
    std::optional<qint64> m_errnoCode;
};

} // namespace velorune
