#pragma once

// What the output devices' control pages share: the source repository line
// of their dialogs, and the run of one page action that ends in a message.

#include "core/async/liveness.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace velorune {

// The address of the companion services' source repository, shown in the
// pages' dialogs; empty in this build, and then the line is left out.
QString outputServicesRepositoryUrl();

// What an action ended with: its failure, or null once it ended well (a
// task cannot carry an exception_ptr itself).
struct ActionEnd {
    std::exception_ptr failure;
};
// Runs `action` to its end.
QCoro::Task<ActionEnd> failureOf(std::function<QCoro::Task<void>()> action);

// Runs `action` with `flag` set (cleared at the end); on success shows
// `success` for 2 s, on failure `failurePrefix` followed by the failure's
// text as an error. Nothing is shown and no flag touched once `alive` is
// gone.
QCoro::Task<void> runPageAction(LivenessToken alive, std::function<QCoro::Task<void>()> action,
                                std::function<void(bool)> flag, QString success, QString failurePrefix,
                                std::function<void(const QString&, int, bool)> show);

// Runs a volume change of a page's slider; on failure shows "音量设置失败："
// followed by the failure's text as an error and calls `refused`, so the
// slider shows again what the output plays. Nothing once `alive` is gone.
QCoro::Task<void> runVolumeChange(LivenessToken alive, std::function<QCoro::Task<void>()> action,
                                  std::function<void(const QString&, int, bool)> show, std::function<void()> refused);

} // namespace velorune
