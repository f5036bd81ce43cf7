#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <vector>

namespace velorune {

using VoidTasks = std::vector<QCoro::Task<void>>;

// Awaits every task (all of them run to their end), then passes on the first
// failure. For writes that belong together, such as several preference keys.
QCoro::Task<void> awaitAll(VoidTasks tasks);

} // namespace velorune
