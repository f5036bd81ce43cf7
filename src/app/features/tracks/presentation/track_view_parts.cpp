#include "features/tracks/presentation/track_view_parts.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"

#include <QTimerEvent>
#include <algorithm>

namespace velorune {

TrackMenuEntries::TrackMenuEntries(QObject* parent)
    : ViewModel(parent)
    , m_entries({{"actionName", [](const TrackMenuEntry& e) { return QVariant(toName(e.action)); }},
                 {"iconName", [](const TrackMenuEntry& e) { return QVariant(e.icon); }},
                 {"label", [](const TrackMenuEntry& e) { return QVariant(e.label); }},
                 {"available", [](const TrackMenuEntry& e) { return QVariant(e.enabled); }},
                 {"dividerBefore", [](const TrackMenuEntry& e) { return QVariant(e.dividerBefore); }}},
                this)
{
    refresh();
}

void TrackMenuEntries::refresh()
{
    Track track;
    track.artist = m_artist;
    track.album = m_album;
    const TrackMenuOptions options{m_favorite, m_showDownloadButton, m_canDeleteDownload};
    m_entries.replace(trackMenuEntries(track, options, AppLocalizations::of()));
}

void TrackMenuEntries::hideTrack(const QString& trackId)
{
    if (!isAttached())
        return;
    runDetached(hide(trackId), QStringLiteral("hide track"));
}

QCoro::Task<void> TrackMenuEntries::hide(QString trackId)
{
    const LivenessToken alive = liveness();
    ProviderContainer& c = container();
    QString failure;
    try {
        const std::shared_ptr<TracksApi> api = c.read(tracksApiProvider);
        auto task = api->hideTrack(trackId);
        co_await task;
    } catch (...) {
        failure = ApiError::fromObject(std::current_exception()).message();
    }
    if (!alive)
        co_return;
    if (!failure.isNull()) {
        const QString text = QStringLiteral("隐藏歌曲失败：") + failure;
        if (AppScope* app = scope())
            app->showMessage(text);
        Q_EMIT hideFailed(text);
        co_return;
    }
    c.invalidate(tracksProvider);
    c.invalidate(hiddenTracksProvider);
    c.invalidate(paginatedTracksProvider);
    if (AppScope* app = scope())
        app->showMessage(QStringLiteral("已从我的曲库隐藏"), 4000);
    Q_EMIT hidden(trackId);
}

namespace {
constexpr int kArtworkSettleMs = 250;
} // namespace

TrackArtworkSource::TrackArtworkSource(QObject* parent)
    : ViewModel(parent)
{
}

TrackArtworkSource::~TrackArtworkSource() = default;

void TrackArtworkSource::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    changed();
}

void TrackArtworkSource::setServerBaseUrl(const QString& url)
{
    if (url == m_serverBaseUrl)
        return;
    m_serverBaseUrl = url;
    changed();
}

void TrackArtworkSource::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    changed();
}

void TrackArtworkSource::setDevicePixelRatio(double ratio)
{
    if (ratio == m_devicePixelRatio)
        return;
    m_devicePixelRatio = ratio;
    changed();
}

void TrackArtworkSource::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    changed();
}

// A view made for a page that opens asks at once; a list that scrolls reuses
// views it already has.
void TrackArtworkSource::onAttached()
{
    lookUp();
}

void TrackArtworkSource::changed()
{
    Q_EMIT requestChanged();
    if (isAttached())
        settle();
}

QString TrackArtworkSource::requestKey() const
{
    if (!m_active || m_trackId.isEmpty() || m_serverBaseUrl.isEmpty())
        return {};
    const QString url = trackArtworkUrl(m_serverBaseUrl, m_trackId, bucket());
    return url.isEmpty() ? QString() : m_trackId + QLatin1Char('\n') + url;
}

// A row that only flies past while the list scrolls asks for nothing: every
// lookup keeps its cache entry alive for minutes and may start a download.
// So after a change the lookup waits until the request has stayed the same
// for a moment.
void TrackArtworkSource::settle()
{
    const QString key = requestKey();
    if (!key.isEmpty() && key == m_requested)
        return;
    m_lookup.close();
    m_requested.clear();
    setSource({});
    if (key.isEmpty())
        m_settle.stop();
    else
        m_settle.start(kArtworkSettleMs, this);
}

void TrackArtworkSource::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_settle.timerId()) {
        ViewModel::timerEvent(event);
        return;
    }
    m_settle.stop();
    lookUp();
}

void TrackArtworkSource::lookUp()
{
    const QString key = requestKey();
    if (key.isEmpty() || key == m_requested)
        return;
    const int size = bucket();
    const ArtworkCacheRequest request{trackArtworkUrl(m_serverBaseUrl, m_trackId, size), m_trackId, size};
    m_requested = key;
    const auto apply = [this](const AsyncValue<std::optional<QUrl>>& value) {
        const std::optional<QUrl>* file = value.value();
        setSource(file && *file && !value.error() ? **file : QUrl());
    };
    m_lookup = container().listen(
        artworkImageUriProvider(request),
        [apply](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) { apply(next); },
        ListenOptions{true, {}});
}

void TrackArtworkSource::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

OfflineDownloadButtonModel::OfflineDownloadButtonModel(QObject* parent)
    : ViewModel(parent)
{
}

OfflineDownloadButtonModel::~OfflineDownloadButtonModel() = default;

void OfflineDownloadButtonModel::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    show(m_state);
}

void OfflineDownloadButtonModel::onAttached()
{
    show(ref().watch(offlineDownloadsProvider, [this](const OfflineDownloadsState& next) { show(next); }));
}

void OfflineDownloadButtonModel::show(const OfflineDownloadsState& state)
{
    m_state = state;
    const OfflineDownloadTask* task = m_trackId.isEmpty() ? nullptr : state.taskFor(m_trackId);
    std::optional<OfflineDownloadTask> next = task ? std::optional(*task) : std::nullopt;
    if (next == m_task)
        return;
    m_task = std::move(next);
    Q_EMIT stateChanged();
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
    case OfflineDownloadStatus::completed:
        break;
    }
    return QStringLiteral("none");
}

QString OfflineDownloadButtonModel::icon() const
{
    if (!m_task)
        return QStringLiteral("download");
    switch (m_task->status()) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("hourglass_empty");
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
    // Chinese in both languages, but for the finished download.
    if (!m_task)
        return QStringLiteral("下载到本地");
    switch (m_task->status()) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("等待下载，点击取消");
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("下载中，点击暂停");
    case OfflineDownloadStatus::paused:
        return QStringLiteral("已暂停，点击继续");
    case OfflineDownloadStatus::failed:
        return QStringLiteral("下载失败，点击重试");
    case OfflineDownloadStatus::completed:
        break;
    }
    return QStringLiteral("Downloaded");
}

double OfflineDownloadButtonModel::progress() const
{
    if (!m_task || !m_task->totalBytes() || *m_task->totalBytes() <= 0)
        return -1;
    return std::clamp(double(m_task->downloadedBytes()) / double(*m_task->totalBytes()), 0.0, 1.0);
}

void OfflineDownloadButtonModel::press()
{
    const QString shown = action();
    if (!isAttached() || m_trackId.isEmpty() || shown == QStringLiteral("none"))
        return;
    runDetached(run(shown, m_trackId), QStringLiteral("offline download button"));
}

QCoro::Task<void> OfflineDownloadButtonModel::run(QString action, QString trackId)
{
    const LivenessToken alive = liveness();
    ProviderContainer& c = container();
    std::optional<QString> failure;
    try {
        const std::shared_ptr<OfflineDownloadsController> downloads = c.read(offlineDownloadsProvider.notifier());
        if (action == QStringLiteral("download")) {
            // The menu knows the track by id: the download takes the whole record.
            auto loading = c.read(trackByIdProvider(trackId).future());
            const Track track = co_await loading;
            auto task = downloads->downloadTrack(track);
            co_await task;
        } else if (action == QStringLiteral("cancel")) {
            auto task = downloads->deleteDownload(trackId);
            co_await task;
        } else if (action == QStringLiteral("pause")) {
            auto task = downloads->pause(trackId);
            co_await task;
        } else {
            auto task = downloads->resume(trackId);
            co_await task;
        }
    } catch (...) {
        failure = ApiError::fromObject(std::current_exception()).toString();
    }
    if (!alive || !failure)
        co_return;
    const QString text = QStringLiteral("离线下载操作失败：") + *failure;
    if (AppScope* app = scope())
        app->showMessage(text);
    Q_EMIT failed(text);
}

} // namespace velorune
