/*
 * Backs the downloads page and the cards in its list. The page model copies an overview into plain
 * fields for the texts and the usage bar, and keeps only track ids as rows. Each card has its own
 * model that follows the task of its id, so a progress change can update a card without rebuilding
 * the list. Commands go to the downloads controller as detached coroutines, and those that report
 * back check that the model still lives after waiting. The free functions turn byte counts,
 * durations and raw failure messages into display text.
 */
#include "features/offline/presentation/offline_downloads_page_model.h"

#include "core/async/detached.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/offline/data/offline_file_system.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/application/track_queue_player.h"
#include "core/network/http/http_exception.h"
#include "l10n/api_error_l10n.h"
#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velorune {

namespace {

QString failureText(const std::exception_ptr& failure)
{
    return detail::describeError(failure);
}

QString statusLabel(OfflineDownloadStatus status)
{
    switch (status) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("等待下载");
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("下载中");
    case OfflineDownloadStatus::paused:
        return QStringLiteral("已暂停");
    case OfflineDownloadStatus::failed:
        return QStringLiteral("下载失败");
    case OfflineDownloadStatus::completed:
        break;
    }
    return QStringLiteral("已下载");
}

} // namespace

// The unit is chosen before rounding: 1023 gives "1023 B" and 1536 gives "1.5 KB", while 1048575
// is still below the next limit and reads "1024.0 KB".
QString formatOfflineBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return QString::number(double(bytes) / 1048576, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1073741824, 'f', 1) + QStringLiteral(" GB");
}

QString offlineDownloadFailureText(const QString& message)
{
    return offlineDownloadFailureText(message, AppLocalizations::of());
}

// Recognises a failure by the wording of its stored message and returns a localized text. The
// tests run from top to bottom and the first match wins. Rewording a message where it is produced
// therefore drops it to the unknown text unless the pattern here changes with it.
QString offlineDownloadFailureText(const QString& message, const AppLocalizations& l10n)
{
    // Both expressions are built once and must match the whole message, so text before or after
    // the sentence makes them fail.
    static const QRegularExpression quota(QRegularExpression::anchoredPattern(
        QStringLiteral("Offline cache quota exceeded: (\\d+) bytes used, (\\d+) additional bytes requested, (\\d+) byte limit\\.")));
    static const QRegularExpression status(QRegularExpression::anchoredPattern(
        QStringLiteral("OfflineDownloadException: Media server returned HTTP (\\d+)\\.")));
    if (const QRegularExpressionMatch found = quota.match(message); found.hasMatch()) {
        const qint64 used = found.captured(1).toLongLong();
        const qint64 requested = found.captured(2).toLongLong();
        const qint64 limit = found.captured(3).toLongLong();
        // With 900 bytes used, 300 requested and a limit of 1000, the texts are "300 B", "100 B"
        // free and "1000 B". If more is used than the limit allows, the free part is shown as 0
        // instead of a negative number.
        return l10n.text(u"offline.failure.quota")
            .arg(formatOfflineBytes(requested), formatOfflineBytes(std::max<qint64>(0, limit - used)),
                 formatOfflineBytes(limit));
    }
    if (const QRegularExpressionMatch found = status.match(message); found.hasMatch())
        return l10n.text(u"offline.failure.status").arg(found.captured(1));
    if (message.startsWith(QLatin1String("OfflineIntegrityException")))
        return l10n.text(u"offline.failure.integrity");
    if (message == QLatin1String("OfflineDownloadException: Cannot enforce a cache quota without Content-Length.")
        || message == QLatin1String("OfflineDownloadException: Invalid Content-Range response."))
        return l10n.text(u"offline.failure.answer");
    // An empty answer means that the message is not about a proxy sign-in, and the search goes on.
    if (const std::optional<QString> proxy = ApiErrorL10n::localizedProxySignIn(message, l10n))
        return *proxy;
    if (message.startsWith(QLatin1String("OfflineDownloadException: Download ended at "))
        || message.startsWith(QLatin1String("OfflineDownloadException: Download stalled")))
        return l10n.text(u"offline.failure.network");
    // Comparing with the output of httpFailureMessage keeps these wordings in one place; a new
    // kind has to be added to this list to be recognised.
    for (const HttpFailureKind kind : {HttpFailureKind::connectionTimeout, HttpFailureKind::receiveTimeout,
                                       HttpFailureKind::connectionError, HttpFailureKind::unknown,
                                       HttpFailureKind::badResponse, HttpFailureKind::cancel}) {
        if (message == httpFailureMessage(kind))
            return l10n.text(u"offline.failure.network");
    }
    if (message.startsWith(QLatin1String("The server answered with status "))
        || message.startsWith(QLatin1String("The server did not send the head of its answer")))
        return l10n.text(u"offline.failure.network");
    return l10n.text(u"offline.failure.unknown");
}

QString formatOfflineDuration(qint64 seconds)
{
    const qint64 whole = std::max<qint64>(0, seconds);
    // Minutes are not split into hours: 125 seconds gives "2:05" and 3725 gives "62:05". A
    // negative length was raised to 0 above and gives "0:00".
    return QString::number(whole / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The page ------------------------------------------------------------------------

OfflineDownloadsPageModel::OfflineDownloadsPageModel(QObject* parent)
    : ViewModel(parent)
    , m_tasks({{"trackId", [](const QString& id) { return QVariant(id); }}})
{
}

OfflineDownloadsPageModel::~OfflineDownloadsPageModel() = default;

void OfflineDownloadsPageModel::onAttached()
{
    // The same function takes the present value and every later change, so both fill the fields in
    // the same way.
    const auto show = [this](const AsyncValue<OfflineDownloadsOverview>& next) {
        next.when(
            [this](const OfflineDownloadsOverview& overview) {
                m_phase = QStringLiteral("data");
                m_errorText.clear();
                m_ready = overview.isReady;
                m_quotaBytes = overview.quotaBytes;
                m_usedBytes = overview.usedBytes;
                m_directoryPath = overview.directoryPath;
                const std::optional<QString> source =
                    ref().read(offlineDownloadDirectoryStoreProvider)->readMigrationSource();
                // A recorded source that is the current directory leaves nothing to move, so it
                // does not count.
                m_hasMigrationSource = source && !isSameOfflineDirectory(*source, overview.directoryPath);
                showTrackIds(overview.trackIds);
            },
            [this](const std::exception_ptr&, const QString& error) {
                // Error and loading change the phase but leave the last numbers and rows in place;
                // only new data replaces them.
                m_phase = QStringLiteral("error");
                m_errorText = error;
            },
            [this] { m_phase = QStringLiteral("loading"); });
        // One signal follows after all fields are set, so a reader never sees half of an overview.
        Q_EMIT overviewChanged();
    };
    // watch() hands back the current value, which is shown at once; later ones arrive through the
    // callback.
    show(ref().watch(offlineDownloadsOverviewProvider, show));
    const auto showDirectory = [this](const AsyncValue<OfflineDownloadDirectory>& next) {
        // A value that comes together with an error is ignored, which clears the notice.
        const std::optional<QString> unavailable =
            next.value() && !next.hasError() ? next.value()->unavailableChoice : std::nullopt;
        if (unavailable != m_unavailableChoice) {
            m_unavailableChoice = unavailable;
            Q_EMIT overviewChanged();
        }
    };
    showDirectory(ref().watch(offlineDownloadDirectoryProvider, showDirectory));
}

// Both lists are sorted: rows leave and arrive in place.
void OfflineDownloadsPageModel::showTrackIds(const QStringList& ids)
{
    // Walks both lists side by side; the rows before "row" always equal the ids before "next".
    // With rows a, c, d and ids a, b, d, the a stays, b is inserted before c, c is removed and d
    // stays. Surviving rows are not recreated. The ids must be sorted by QString's own comparison,
    // the one used below.
    int row = 0;
    qsizetype next = 0;
    while (row < m_tasks.size() || next < ids.size()) {
        // The rows are used up, so all remaining ids go to the end in one step.
        if (row >= m_tasks.size()) {
            m_tasks.append(ids.mid(next));
            return;
        }
        // The ids are used up, so every row still left is gone from the overview.
        if (next >= ids.size()) {
            m_tasks.remove(row, int(m_tasks.size()) - row);
            return;
        }
        const QString& shown = m_tasks.at(row);
        if (shown == ids[next]) {
            ++row;
            ++next;
        } else if (shown < ids[next]) {
            // Neither index moves: the next row slides into this place and is compared with the
            // same id.
            m_tasks.remove(row);
        } else {
            // Collects the whole run of new ids that belong before the shown row, to insert them
            // at once. The first of them is already known to be smaller, so the run is never empty
            // and the loop advances.
            qsizetype end = next;
            while (end < ids.size() && ids[end] < shown)
                ++end;
            m_tasks.insert(row, ids.mid(next, end - next));
            row += int(end - next);
            next = end;
        }
    }
}

QString OfflineDownloadsPageModel::usageText() const
{
    return formatOfflineBytes(m_usedBytes) + QStringLiteral(" / ") + formatOfflineBytes(m_quotaBytes);
}

double OfflineDownloadsPageModel::usedFraction() const
{
    // A quota of zero or less counts as full, which also avoids dividing by zero.
    if (m_quotaBytes <= 0)
        return 1;
    return std::clamp(double(m_usedBytes) / double(m_quotaBytes), 0.0, 1.0);
}

QString OfflineDownloadsPageModel::directoryText() const
{
    if (m_directoryPath.isEmpty())
        return QStringLiteral("使用应用存储");
    if (isAndroidSafPath(m_directoryPath))
        return readableAndroidSafPath(m_directoryPath);
    return m_directoryPath;
}

bool OfflineDownloadsPageModel::transferShown() const
{
    // A directory picked through Android's storage access framework offers the transfer even
    // without a recorded source; other directories need one.
    return m_ready && (m_hasMigrationSource || isAndroidSafPath(m_directoryPath));
}

QString OfflineDownloadsPageModel::directoryNotice() const
{
    return m_unavailableChoice ? AppLocalizations::of().text(u"offline.directoryUnavailable").arg(*m_unavailableChoice)
                               : QString();
}

QString OfflineDownloadsPageModel::transferLabel() const
{
    // The last counts remain stored after a transfer ends, so the flag has to be tested too.
    if (m_transferring && m_progress)
        return QStringLiteral("正在转移 %1/%2").arg(m_progress->first).arg(m_progress->second);
    return QStringLiteral("一键转移已有下载");
}

QString OfflineDownloadsPageModel::formatBytes(double bytes) const
{
    return formatOfflineBytes(qint64(std::llround(bytes)));
}

void OfflineDownloadsPageModel::say(const QString& text)
{
    // The signal is sent even when there is no app scope to show the text.
    if (AppScope* app = scope())
        app->showMessage(text);
    Q_EMIT message(text);
}

void OfflineDownloadsPageModel::setQuota(double bytes)
{
    // Infinity and NaN have no meaningful rounded value, so they are refused before llround.
    if (!isAttached() || !std::isfinite(bytes))
        return;
    const qint64 whole = qint64(std::llround(bytes));
    const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
    runDetached(downloads->setQuotaBytes(whole), QStringLiteral("download quota"));
}

void OfflineDownloadsPageModel::chooseDirectory()
{
    // The directory cannot be changed during a transfer, because the transfer moves files into the
    // current one.
    if (isAttached() && !m_transferring)
        runDetached(runChoice(), QStringLiteral("download directory choice"));
}

QCoro::Task<void> OfflineDownloadsPageModel::runChoice()
{
    const LivenessToken alive = liveness();
    bool taken = false;
    try {
        const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
        auto choosing = downloads->selectDownloadDirectory();
        taken = co_await choosing;
    } catch (...) {
        // An exception and a refused directory lead to the same message below.
        taken = false;
    }
    if (alive && !taken)
        say(QStringLiteral("无法使用该目录，请在系统选择器中重新授权读写。"));
}

void OfflineDownloadsPageModel::transfer()
{
    // runTransfer() sets the flag before its first wait, and a QCoro task starts running when
    // called. A second press therefore already finds it set.
    if (isAttached() && !m_transferring)
        runDetached(runTransfer(), QStringLiteral("download transfer"));
}

QCoro::Task<void> OfflineDownloadsPageModel::runTransfer()
{
    const LivenessToken alive = liveness();
    m_transferring = true;
    // Clears the counts of an earlier transfer so that the label does not start with them.
    m_progress.reset();
    Q_EMIT transferChanged();
    std::optional<QString> text;
    try {
        const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
        // The callback carries its own copy of the token, since the controller may still report
        // progress after the page is gone.
        auto transferring = downloads->transferDownloadsToCurrentDirectory(
            [this, alive](const OfflineCacheTransferProgress& progress) {
                if (!alive)
                    return;
                m_progress = std::pair(progress.done, progress.total);
                Q_EMIT transferChanged();
            });
        const OfflineCacheTransferResult result = co_await transferring;
        if (result.movedEntries + result.movedPartials == 0) {
            text = QStringLiteral("旧下载位置中没有可转移的内容。");
        } else {
            // Three entries and two partials read "已转移 3 首歌曲，2 个未完成任务。"; without partials the
            // middle part is left out.
            text = QStringLiteral("已转移 ") + QString::number(result.movedEntries) + QStringLiteral(" 首歌曲");
            if (result.movedPartials != 0)
                *text += QStringLiteral("，") + QString::number(result.movedPartials) + QStringLiteral(" 个未完成任务");
            *text += QStringLiteral("。");
        }
    } catch (...) {
        text = QStringLiteral("转移失败，旧文件已保留：") + failureText(std::current_exception());
    }
    if (!alive)
        co_return;
    // The text is set on every path, by the result or by the catch. Since no exception gets past
    // that catch, the flag is also cleared after a failure, and the button works again.
    say(*text);
    m_transferring = false;
    Q_EMIT transferChanged();
}

// A task card ---------------------------------------------------------------------

OfflineDownloadTaskModel::OfflineDownloadTaskModel(QObject* parent)
    : ViewModel(parent)
{
}

OfflineDownloadTaskModel::~OfflineDownloadTaskModel() = default;

void OfflineDownloadTaskModel::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    // Without attachment the id only waits; onAttached calls follow() for it.
    if (isAttached())
        follow();
}

void OfflineDownloadTaskModel::onAttached()
{
    // The call returns the present address, and the callback stores later ones in the same field.
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& url) {
        m_serverBaseUrl = url;
        Q_EMIT serverBaseUrlChanged();
    });
    Q_EMIT serverBaseUrlChanged();
    follow();
}

void OfflineDownloadTaskModel::follow()
{
    // The old subscription ends first, so the previous track cannot write into a card that now
    // stands for another one.
    m_subscription.close();
    const auto show = [this](const std::optional<OfflineDownloadTask>& next) {
        if (next == m_task)
            return;
        m_task = next;
        Q_EMIT taskChanged();
    };
    if (m_trackId.isEmpty()) {
        // A card without an id drops its old task, so its texts become empty.
        show(std::nullopt);
        return;
    }
    m_subscription = container().listen(
        offlineDownloadTaskProvider(m_trackId),
        [show](const std::optional<OfflineDownloadTask>*, const std::optional<OfflineDownloadTask>& next) { show(next); },
        ListenOptions{true, {}});
}

QString OfflineDownloadTaskModel::title() const
{
    return m_task ? m_task->trackSnapshot().displayTitle() : QString();
}

QString OfflineDownloadTaskModel::details() const
{
    if (!m_task)
        return {};
    // Blank or missing names are not added, so no separator is left hanging when only one is
    // known.
    QStringList parts;
    if (const auto artist = m_task->trackSnapshot().displayArtist())
        parts.append(*artist);
    if (const auto album = m_task->trackSnapshot().displayAlbum())
        parts.append(*album);
    return parts.join(QStringLiteral(" · "));
}

bool OfflineDownloadTaskModel::hasArtwork() const
{
    return m_task && m_task->trackSnapshot().artworkUrl && !m_task->trackSnapshot().artworkUrl->isEmpty();
}

double OfflineDownloadTaskModel::progress() const
{
    // An unknown or zero size gives -1 instead of a division by zero.
    if (!m_task || !m_task->totalBytes() || *m_task->totalBytes() == 0)
        return -1;
    return std::clamp(double(m_task->downloadedBytes()) / double(*m_task->totalBytes()), 0.0, 1.0);
}

QString OfflineDownloadTaskModel::statusText() const
{
    if (!m_task)
        return {};
    // A running download of 1572864 out of 4194304 bytes and 185 seconds reads "下载中 · 1.5 MB / 4.0
    // MB · 3:05". Size and length are left out when unknown.
    QString text = statusLabel(m_task->status()) + QStringLiteral(" · ") + formatOfflineBytes(m_task->downloadedBytes());
    if (m_task->totalBytes())
        text += QStringLiteral(" / ") + formatOfflineBytes(*m_task->totalBytes());
    if (m_task->trackSnapshot().durationSeconds)
        text += QStringLiteral(" · ") + formatOfflineDuration(*m_task->trackSnapshot().durationSeconds);
    return text;
}

QString OfflineDownloadTaskModel::action() const
{
    if (!m_task)
        return {};
    switch (m_task->status()) {
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("pause");
    // A queued task offers "resume" here, whereas the download button offers to cancel it.
    case OfflineDownloadStatus::queued:
    case OfflineDownloadStatus::paused:
    case OfflineDownloadStatus::failed:
        return QStringLiteral("resume");
    case OfflineDownloadStatus::completed:
        break;
    }
    return {};
}

QString OfflineDownloadTaskModel::errorMessage() const
{
    return m_task && m_task->errorMessage() ? offlineDownloadFailureText(*m_task->errorMessage()) : QString();
}

// Any word other than "pause" and "resume" deletes the download, so a new operation needs its own
// branch before the last one.
void OfflineDownloadTaskModel::run(const QString& operation)
{
    if (!isAttached() || m_trackId.isEmpty())
        return;
    const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
    if (operation == u"pause")
        runDetached(downloads->pause(m_trackId), QStringLiteral("download pause"));
    else if (operation == u"resume")
        runDetached(downloads->resume(m_trackId), QStringLiteral("download resume"));
    else
        runDetached(downloads->deleteDownload(m_trackId), QStringLiteral("download delete"));
}

void OfflineDownloadTaskModel::pause()
{
    run(QStringLiteral("pause"));
}

void OfflineDownloadTaskModel::resume()
{
    run(QStringLiteral("resume"));
}

void OfflineDownloadTaskModel::remove()
{
    run(QStringLiteral("delete"));
}

void OfflineDownloadTaskModel::play()
{
    if (!isAttached() || !completed())
        return;
    // The track is rebuilt from the stored snapshot, so playing needs no request for its metadata.
    // It carries only the id and the snapshot's fields.
    const Track track = m_task->trackSnapshot().toTrack(m_trackId);
    runDetached(ref().read(trackQueuePlayerProvider)->select(track), QStringLiteral("downloaded track"));
}

} // namespace velorune
