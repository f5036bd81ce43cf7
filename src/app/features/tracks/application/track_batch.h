#pragma once

// Every action on several selected tracks runs one item after another.

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <utility>

namespace velorune {

struct TrackBatchResult {
    int succeeded = 0; // the action answered true
    int skipped = 0;   // it answered false
    int failed = 0;    // it threw

    bool operator==(const TrackBatchResult&) const = default;
};

// Runs action(0), action(1), ... action(count - 1), each after the previous
// one finished. A failure is counted, logged as a warning (tracks,
// fallback_after_error) and the run goes on; nothing is undone.
QCoro::Task<TrackBatchResult> runTrackBatchSequentially(qsizetype count,
                                                        std::function<QCoro::Task<bool>(qsizetype index)> action);

// The same over a list of items; each item is handed to the action by value.
template<class T>
QCoro::Task<TrackBatchResult> runTrackBatchSequentially(QList<T> items, std::function<QCoro::Task<bool>(T item)> action)
{
    const qsizetype count = items.size();
    return runTrackBatchSequentially(count, [items = std::move(items), action = std::move(action)](qsizetype index) {
        return action(items.at(index));
    });
}

} // namespace velorune
