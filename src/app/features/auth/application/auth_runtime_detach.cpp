/*
 * Wraps a detach callback in one that waits a bounded time and turns any exception into a log
 * entry, and provides a default built that way.
 */
#include "features/auth/application/auth_runtime_detach.h"

#include "core/async/timeout.h"
#include "core/diagnostics/diag_log.h"

#include <exception>

namespace velorune {

AuthRuntimeDetach boundedAuthRuntimeDetach(AuthRuntimeDetach detach, std::chrono::milliseconds timeout)
{
    return [detach = std::move(detach), timeout]() -> QCoro::Task<void> {
        // Copied into this frame: the function object may be replaced while we wait.
        const AuthRuntimeDetach inner = detach;
        // Carries the exception out of the handler; still null after it, the detach ended in time.
        std::exception_ptr failure;
        try {
            auto bounded = withTimeout(inner, timeout);
            co_await bounded;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            DiagLog::warn(QStringLiteral("auth"), QStringLiteral("runtime_detach_failed"),
                          {.error = DiagLog::errorText(failure)});
    };
}

const Provider<AuthRuntimeDetach> authRuntimeDetachProvider(
    QStringLiteral("authRuntimeDetachProvider"), [](Ref&) {
        // The default completes at once, so callers can await it without testing for an empty
        // function.
        return boundedAuthRuntimeDetach([]() -> QCoro::Task<void> { co_return; });
    });

} // namespace velorune
