#include "core/async/detached.h"

#include "core/util/errors.h"

#include <exception>

Q_LOGGING_CATEGORY(lcVeloruneAsync, "velorune.async")

namespace velorune {

namespace {

QCoro::Task<void> runAndLog(QCoro::Task<void> task, QString what)
{
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCWarning(lcVeloruneAsync).noquote() << what << "failed:" << describeException(error);
    } catch (...) {
        qCWarning(lcVeloruneAsync).noquote() << what << "failed with an unknown error";
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, QString what)
{
    // The runner frees itself when it ends; its Task handle is not needed.
    runAndLog(std::move(task), std::move(what));
}

} // namespace velorune
