#pragma once

// The runs a controller has in progress, one per track: each run's pause
// control and the outcome that settles when the run has ended. A track has
// an entry exactly while its run is in progress.

#include "core/async/shared_outcome.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>

namespace velorune {

class OfflineDownloadControl;

class OfflineRunTable {
public:
    // A new control registered for the track; null when a run of the track
    // is still in progress (nothing is registered then).
    std::shared_ptr<OfflineDownloadControl> begin(const QString& trackId);
    // Removes the track's registration if it is still this control's, and
    // wakes whoever waits for the run.
    void end(const QString& trackId, const std::shared_ptr<OfflineDownloadControl>& control);

    bool isRunning(const QString& trackId) const { return m_runs.contains(trackId); }
    std::shared_ptr<OfflineDownloadControl> control(const QString& trackId) const;
    int size() const { return int(m_runs.size()); }

    // Fires the track's control, if any.
    void pause(const QString& trackId);
    // Fires every control that has not fired.
    void pauseAll();
    // Fires the control of every other track.
    void pauseAllBut(const QString& trackId);
    // Until the track's run (if any) has ended.
    QCoro::Task<void> waitFor(QString trackId);
    // Until every run registered now has ended.
    QCoro::Task<void> waitForAll();

private:
    struct Run {
        std::shared_ptr<OfflineDownloadControl> control;
        SharedOutcome<void> ended;
    };
    QHash<QString, Run> m_runs;
};

} // namespace velorune
