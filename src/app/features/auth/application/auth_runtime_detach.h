#pragma once

#include "core/state/provider.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace velorune {

// Ends the work that belongs to the signed-in account (the music player's
// queue, resume point and playback) before the account changes. The
// authentication controller awaits it before every change of account.
using AuthRuntimeDetach = std::function<QCoro::Task<void>()>;

struct AuthRuntimeDetachDefaults {
    static constexpr std::chrono::milliseconds timeout{8000};
};

// `detach` waited for at most `timeout`; a time-out or failure is logged and
// swallowed, so an account change never hangs on, or fails for, the player.
AuthRuntimeDetach boundedAuthRuntimeDetach(AuthRuntimeDetach detach,
                                           std::chrono::milliseconds timeout = AuthRuntimeDetachDefaults::timeout);

// Does nothing until the application entry binds it to the music player.
extern const Provider<AuthRuntimeDetach> authRuntimeDetachProvider;

} // namespace velorune
