#pragma once

#include "core/state/provider.h"

#include <QDateTime>

#include <chrono>
#include <functional>

namespace velorune {

// The authentication controller's timing and clock; tests shorten them.
struct AuthControllerSettings {
    // The next media token refresh after a successful one.
    std::chrono::milliseconds mediaTokenRefreshInterval{std::chrono::seconds(240)};
    // The next media token refresh after a failed one.
    std::chrono::milliseconds mediaTokenRetryDelay{std::chrono::seconds(30)};
    // The period of the NAS token refresh.
    std::chrono::milliseconds fnosTokenRefreshInterval{std::chrono::seconds(1800)};
    // How long the server's sign-out may run in the background.
    std::chrono::milliseconds logoutTimeout{std::chrono::seconds(2)};
    // The current time; empty: the system clock. Sessions store it in UTC.
    std::function<QDateTime()> clock;
};

extern const Provider<AuthControllerSettings> authControllerSettingsProvider;

} // namespace velorune
