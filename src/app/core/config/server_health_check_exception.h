/*
 * Carries the reason for refusing a health answer as a typed value beside the message text, so a
 * catcher can branch on failure() instead of parsing words.
 */
#pragma once

#include "core/util/errors.h"

#include <QString>

#include <optional>

namespace velorune {

enum class ServerHealthCheckFailure { fnosRelayAuthRequired, unexpectedStatus, invalidResponse };

QString toName(ServerHealthCheckFailure failure);

// A health answer that arrived but does not show a usable server.
class ServerHealthCheckException : public AppException {
public:
    explicit ServerHealthCheckException(ServerHealthCheckFailure failure,
                                        std::optional<QString> status = std::nullopt);

    ServerHealthCheckFailure failure() const noexcept { return m_failure; }
    // Empty when the thrower gave no status; the reference is valid only while the exception
    // object lives.
    const std::optional<QString>& status() const noexcept { return m_status; }

private:
    ServerHealthCheckFailure m_failure;
    std::optional<QString> m_status;
};

} // namespace velorune
