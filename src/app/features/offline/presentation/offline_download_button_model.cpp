/*
 * Turns the download task of one track into what a button shows, and a press into the matching
 * controller call. Once attached, the model listens to the loading flag of all downloads and to
 * the single task of its track. Both listeners store what they receive and signal a change only
 * when it differs. Action, icon, tooltip and progress are computed from that stored task on each
 * read. A press starts a detached coroutine, whose success is not announced here; only a failure
 * produces a message.
 */
#include "features/offline/presentation/offline_download_button_model.h"

#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"

#include <algorithm>

namespace velorune {

OfflineDownloadButtonModel::OfflineDownloadButtonModel(QObject* parent)
    : ViewModel(parent)
{
    // The tooltip is looked up in the current language on each read, so a language switch has to
    // make bindings read it again.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &OfflineDownloadButtonModel::stateChanged);
}

OfflineDownloadButtonModel::~OfflineDownloadButtonModel() = default;

void OfflineDownloadButtonModel::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    // Before attachment the id is only stored; onAttached starts following it.
    if (isAttached())
        follow();
    else
        Q_EMIT stateChanged();
}

void OfflineDownloadButtonModel::onAttached()
{
    // Selecting just the loading flag keeps progress changes of other downloads from reaching this
    // button.
    m_loadingSubscription = container().listen(
        offlineDownloadsProvider.select([](const AsyncValue<OfflineDownloadsState>& state) { return state.isLoading(); }),
        [this](const bool*, const bool& loading) {
            if (loading == m_loading)
                return;
            m_loading = loading;
            Q_EMIT stateChanged();
        },
        ListenOptions{true, {}});
    follow();
}

void OfflineDownloadButtonModel::follow()
{
    // Closing comes first so that the former track's task can no longer reach show() under the new
    // id. It also leaves an empty id without a subscription.
    m_taskSubscription.close();
    if (m_trackId.isEmpty()) {
        show(std::nullopt);
        return;
    }
    m_taskSubscription = container().listen(
        offlineDownloadTaskProvider(m_trackId),
        [this](const std::optional<OfflineDownloadTask>*, const std::optional<OfflineDownloadTask>& next) { show(next); },
        ListenOptions{true, {}});
}

void OfflineDownloadButtonModel::show(std::optional<OfflineDownloadTask> task)
{
    // An equal task ends here, so bindings are not evaluated again for nothing.
    if (task == m_task)
        return;
    m_task = std::move(task);
    Q_EMIT stateChanged();
}

bool OfflineDownloadButtonModel::available() const
{
    // A known task can be acted on even during loading. Without one, loading means that the track
    // may yet turn out to have a task, so offering a download would be premature.
    return m_task || !m_loading;
}

QString OfflineDownloadButtonModel::action() const
{
    if (!m_task)
        return QStringLiteral("download");
    switch (m_task->status()) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("cancel");
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("pause");
    case OfflineDownloadStatus::paused:
    case OfflineDownloadStatus::failed:
        return QStringLiteral("resume");
    // Completed leaves the switch and shares the return below it. With no default branch, a
    // compiler can warn when a new status is not handled.
    case OfflineDownloadStatus::completed:
        break;
    }
    return QStringLiteral("stored");
}

QString OfflineDownloadButtonModel::icon() const
{
    if (!m_task)
        return QStringLiteral("download");
    switch (m_task->status()) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("hourglass_top");
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("pause");
    case OfflineDownloadStatus::paused:
        return QStringLiteral("play_circle_outline");
    case OfflineDownloadStatus::failed:
        return QStringLiteral("refresh");
    case OfflineDownloadStatus::completed:
        break;
    }
    return QStringLiteral("download_done");
}

QString OfflineDownloadButtonModel::toolTip() const
{
    const AppLocalizations& l10n = AppLocalizations::of();
    if (!m_task)
        return l10n.text(u"offline.button.download");
    switch (m_task->status()) {
    case OfflineDownloadStatus::queued:
        return l10n.text(u"offline.button.queued");
    case OfflineDownloadStatus::downloading:
        return l10n.text(u"offline.button.downloading");
    case OfflineDownloadStatus::paused:
        return l10n.text(u"offline.button.paused");
    case OfflineDownloadStatus::failed:
        return l10n.text(u"offline.button.failed");
    case OfflineDownloadStatus::completed:
        break;
    }
    return l10n.text(u"offline.button.stored");
}

double OfflineDownloadButtonModel::progress() const
{
    // This test also keeps the division below from meeting a zero or negative size.
    if (!m_task || !m_task->totalBytes() || *m_task->totalBytes() <= 0)
        return -1;
    // 512 of 2048 bytes gives 0.25. A count beyond the expected size is held at 1.
    return std::clamp(double(m_task->downloadedBytes()) / double(*m_task->totalBytes()), 0.0, 1.0);
}

void OfflineDownloadButtonModel::press()
{
    // The action is fixed at the moment of the press and handed to run(), so a status change
    // during the work cannot turn it into another one.
    const QString shown = action();
    if (!isAttached() || m_trackId.isEmpty() || !available())
        return;
    // A stored track stays as it is; the press says so.
    if (shown == QStringLiteral("stored")) {
        // action() answers "stored" only when there is a task, so reading m_task is valid here.
        const QString text =
            AppLocalizations::of().text(u"tracks.downloadStored").arg(m_task->trackSnapshot().displayTitle());
        if (AppScope* app = scope())
            app->showMessage(text);
        Q_EMIT told(text);
        return;
    }
    runDetached(run(shown, m_trackId), QStringLiteral("offline download button"));
}

// Both texts are taken by value because the coroutine outlives the call in press(); references
// could dangle after the first wait.
QCoro::Task<void> OfflineDownloadButtonModel::run(QString action, QString trackId)
{
    // The token is taken before any wait, since the model may be destroyed while the coroutine is
    // suspended.
    const LivenessToken alive = liveness();
    ProviderContainer& c = container();
    std::optional<QString> failure;
    try {
        // The shared pointer keeps the controller alive across the waits below.
        const std::shared_ptr<OfflineDownloadsController> downloads = c.read(offlineDownloadsProvider.notifier());
        if (action == QStringLiteral("download")) {
            // The menu knows the track by id: the download takes the whole record.
            auto loading = c.read(trackByIdProvider(trackId).future());
            // A failure to load the record throws here, before any download starts, and is
            // reported like a failed download.
            const Track track = co_await loading;
            auto task = downloads->downloadTrack(track);
            co_await task;
        } else if (action == QStringLiteral("cancel")) {
            auto task = downloads->cancel(trackId);
            co_await task;
        } else if (action == QStringLiteral("pause")) {
            auto task = downloads->pause(trackId);
            co_await task;
        } else {
            // Only "resume" is left for this branch, because press() returns early for "stored".
            auto task = downloads->resume(trackId);
            co_await task;
        }
    } catch (...) {
        failure = ApiError::fromObject(std::current_exception()).toString();
    }
    // Liveness is tested before scope() and the signal, which both need the model to exist.
    if (!alive || !failure)
        co_return;
    const QString text = QStringLiteral("离线下载操作失败：") + *failure;
    if (AppScope* app = scope())
        app->showMessage(text);
    Q_EMIT failed(text);
}

} // namespace velorune
