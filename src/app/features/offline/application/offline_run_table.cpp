/*
 * Tracks the runs in progress by track id, pairing the control that pauses a run with the outcome
 * its waiters sleep on. A caller takes a control from begin, does its work and hands the same
 * control back to end, which settles the outcome. Pausing only signals a run; to know that it has
 * stopped, wait as well.
 */
#include "features/offline/application/offline_run_table.h"

#include "features/offline/data/offline_download_manager.h"

#include <QList>

namespace velorune {

std::shared_ptr<OfflineDownloadControl> OfflineRunTable::begin(const QString& trackId)
{
    if (m_runs.contains(trackId))
        return nullptr;
    auto control = std::make_shared<OfflineDownloadControl>();
    m_runs.insert(trackId, Run{control, SharedOutcome<void>()});
    return control;
}

void OfflineRunTable::end(const QString& trackId, const std::shared_ptr<OfflineDownloadControl>& control)
{
    const auto found = m_runs.constFind(trackId);
    // The control identifies the run, so a late end from an earlier run cannot remove a newer run
    // of the same track.
    if (found == m_runs.constEnd() || found->control != control)
        return;
    // Copied out because the erase destroys the entry. Erasing comes first so that code woken by
    // the outcome already finds the track free to begin again.
    SharedOutcome<void> ended = found->ended;
    m_runs.erase(found);
    ended.setValue();
}

std::shared_ptr<OfflineDownloadControl> OfflineRunTable::control(const QString& trackId) const
{
    const auto found = m_runs.constFind(trackId);
    return found == m_runs.constEnd() ? nullptr : found->control;
}

void OfflineRunTable::pause(const QString& trackId)
{
    if (const auto control = this->control(trackId))
        control->pause();
}

void OfflineRunTable::pauseAll()
{
    pauseAllBut(QString());
}

void OfflineRunTable::pauseAllBut(const QString& trackId)
{
    // Copied first: a pause may end a run, and its end edits the table.
    QList<std::shared_ptr<OfflineDownloadControl>> controls;
    for (auto run = m_runs.cbegin(); run != m_runs.cend(); ++run) {
        // An empty id excepts no track, which is how pauseAll uses this.
        if (trackId.isEmpty() || run.key() != trackId)
            controls.append(run->control);
    }
    for (const auto& control : std::as_const(controls)) {
        if (!control->isPaused())
            control->pause();
    }
}

QCoro::Task<void> OfflineRunTable::waitFor(QString trackId)
{
    const auto found = m_runs.constFind(trackId);
    if (found == m_runs.constEnd())
        co_return;
    // A copy, since end erases the entry while this waits.
    const SharedOutcome<void> ended = found->ended;
    co_await ended.wait();
}

QCoro::Task<void> OfflineRunTable::waitForAll()
{
    // Runs that begin during these waits are not in the list and are not waited for.
    QList<SharedOutcome<void>> pending;
    for (const Run& run : std::as_const(m_runs))
        pending.append(run.ended);
    for (const SharedOutcome<void>& ended : std::as_const(pending))
        co_await ended.wait();
}

} // namespace velorune
