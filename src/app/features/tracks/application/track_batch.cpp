/*
 * Awaits one action at a time and sorts its outcome into one of three counters, which add up to
 * the count when the run ends.
 */
#include "features/tracks/application/track_batch.h"

#include "core/diagnostics/diag_log.h"

#include <exception>

namespace velorune {

QCoro::Task<TrackBatchResult> runTrackBatchSequentially(qsizetype count,
                                                        std::function<QCoro::Task<bool>(qsizetype index)> action)
{
    TrackBatchResult result;
    for (qsizetype index = 0; index < count; ++index) {
        bool succeeded = false;
        try {
            auto task = action(index);
            // Awaiting inside the try catches a throw from the running task as well as one from
            // the call that made it.
            succeeded = co_await task;
        } catch (...) {
            ++result.failed;
            DiagLog::warn(QStringLiteral("tracks"), QStringLiteral("fallback_after_error"),
                          {.error = DiagLog::errorText(std::current_exception())});
            continue;
        }
        if (succeeded)
            ++result.succeeded;
        else
            ++result.skipped;
    }
    co_return result;
}

} // namespace velorune
