/*
 * Runs a page's asynchronous action and turns its end into a message. failureOf() catches what the
 * action throws and returns it as a value, so runPageAction() and runVolumeChange() can check the
 * liveness token before they call back into the page. The first reports success and failure alike,
 * the second failure only.
 */
#include "features/output_devices/presentation/output_page_support.h"

#include "features/output_devices/domain/output_device_errors.h"

#include <exception>

namespace velorune {

namespace {
constexpr int kSuccessMs = 2000;
constexpr int kFailureMs = 4000;
} // namespace

QString outputServicesRepositoryUrl()
{
    return QString();
}

QCoro::Task<ActionEnd> failureOf(std::function<QCoro::Task<void>()> action)
{
    std::exception_ptr failure;
    try {
        // The call itself stands inside the try, so an exception thrown before a task is returned
        // is caught too.
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ActionEnd{failure};
}

QCoro::Task<void> runPageAction(LivenessToken alive, std::function<QCoro::Task<void>()> action,
                                std::function<void(bool)> flag, QString success, QString failurePrefix,
                                std::function<void(const QString&, int, bool)> show)
{
    flag(true);
    auto running = failureOf(std::move(action));
    const ActionEnd end = co_await running;
    const std::exception_ptr failure = end.failure;
    // The callbacks may capture the page, which can be gone after the wait, so this check must
    // come before each of them.
    if (!alive)
        co_return;
    if (failure)
        show(failurePrefix + failureText(failure), kFailureMs, true);
    else
        show(success, kSuccessMs, false);
    flag(false);
}

QCoro::Task<void> runVolumeChange(LivenessToken alive, std::function<QCoro::Task<void>()> action,
                                  std::function<void(const QString&, int, bool)> show, std::function<void()> refused)
{
    auto running = failureOf(std::move(action));
    const ActionEnd end = co_await running;
    const std::exception_ptr failure = end.failure;
    if (!alive || !failure)
        co_return;
    show(QStringLiteral("音量设置失败：") + failureText(failure), kFailureMs, true);
    refused();
}

} // namespace velorune
