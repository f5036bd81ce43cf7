/*
 * Backs two view elements: one builds the rows of a track's menu and hides a track on the server,
 * the other turns a track, server, size and pixel ratio into a local artwork file. Both reach the
 * application's state through the provider container and do so only once attached. The menu reads
 * that state when refresh() is called, while the artwork keeps a subscription and replaces it
 * after its request has changed and settled.
 */
#include "features/tracks/presentation/track_view_parts.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/offline/application/offline_downloads_controller.h"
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
    // Gives the menu its rows from the default property values, before any view calls refresh().
    refresh();
}

// Setting a property does not rebuild the rows, so a view sets them all and then calls this.
void TrackMenuEntries::refresh()
{
    // Assigning the strings makes both optionals hold a value even when empty; the blank-name
    // checks in trackMenuEntries still disable those entries.
    Track track;
    track.artist = m_artist;
    track.album = m_album;
    // Filled by position: the order must match the fields of TrackMenuOptions, and swapped flags
    // would still compile.
    TrackMenuOptions options{m_favorite, m_showDownloadButton, m_canDeleteDownload};
    if (isAttached() && !m_trackId.isEmpty()) {
        // A single read, not a subscription, so an open menu shows the state as of the last
        // refresh().
        if (const std::optional<OfflineDownloadTask> task = container().read(offlineDownloadTaskProvider(m_trackId))) {
            switch (task->status()) {
            case OfflineDownloadStatus::completed:
                options.download = TrackDownloadState::stored;
                break;
            case OfflineDownloadStatus::queued:
            case OfflineDownloadStatus::downloading:
                options.download = TrackDownloadState::running;
                break;
            // The state stays none, so the menu offers the plain download entry again.
            case OfflineDownloadStatus::paused:
            case OfflineDownloadStatus::failed:
                break;
            }
        }
    }
    m_entries.replace(trackMenuEntries(track, options, AppLocalizations::of()));
}

void TrackMenuEntries::hideTrack(const QString& trackId)
{
    if (!isAttached())
        return;
    runDetached(hide(trackId), QStringLiteral("hide track"));
}

// The id is taken by value because the coroutine can outlive the caller's string.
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
    // The object may be gone after the await, so this check comes before scope(), the container
    // and the signals are used.
    if (!alive)
        co_return;
    // A null string means that nothing was thrown.
    if (!failure.isNull()) {
        const QString text = QStringLiteral("隐藏歌曲失败：") + failure;
        if (AppScope* app = scope())
            app->showMessage(text);
        Q_EMIT hideFailed(text);
        co_return;
    }
    // The lists are invalidated before hidden() is emitted, so its handlers run after the old
    // results were marked stale.
    c.invalidate(tracksProvider);
    c.invalidate(hiddenTracksProvider);
    c.invalidate(paginatedTracksProvider);
    if (AppScope* app = scope())
        app->showMessage(QStringLiteral("已从我的曲库隐藏"), 4000);
    Q_EMIT hidden(trackId);
}

namespace {
// Milliseconds a request must stay unchanged before settle() lets it be looked up.
constexpr int kArtworkSettleMs = 250;
} // namespace

TrackArtworkSource::TrackArtworkSource(QObject* parent)
    : ViewModel(parent)
{
}

TrackArtworkSource::~TrackArtworkSource() = default;

void TrackArtworkSource::setTrackId(const QString& id)
{
    // As in the other setters, an equal value is ignored, so it neither notifies nor restarts the
    // wait.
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
    // Properties set before attaching only emitted their signal, so this one lookup covers them
    // together.
    lookUp();
}

void TrackArtworkSource::changed()
{
    Q_EMIT requestChanged();
    if (isAttached())
        settle();
}

// An empty key means there is nothing to ask for. The address holds the bucket rather than the
// exact size, so going from 58 to 60 at ratio 1 stays at 128 and keeps the key.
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
    // The old subscription ends before the source is cleared, so a late result for the previous
    // track cannot appear in a reused view. Clearing m_requested lets the next lookUp() ask again,
    // even for the former key.
    m_lookup.close();
    m_requested.clear();
    setSource({});
    // Starting a running QBasicTimer restarts it, so a steady stream of changes keeps postponing
    // the lookup.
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
    // QBasicTimer repeats until stopped, and one lookup per wait is wanted.
    m_settle.stop();
    lookUp();
}

void TrackArtworkSource::lookUp()
{
    const QString key = requestKey();
    // A request already being watched keeps its subscription.
    if (key.isEmpty() || key == m_requested)
        return;
    const int size = bucket();
    const ArtworkCacheRequest request{trackArtworkUrl(m_serverBaseUrl, m_trackId, size), m_trackId, size};
    m_requested = key;
    const auto apply = [this](const AsyncValue<std::optional<QUrl>>& value) {
        const std::optional<QUrl>* file = value.value();
        // The source is empty unless there is a value, it holds a URL and no error comes with it.
        setSource(file && *file && !value.error() ? **file : QUrl());
    };
    m_lookup = container().listen(
        artworkImageUriProvider(request),
        [apply](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) { apply(next); },
        ListenOptions{true, {}});
}

void TrackArtworkSource::setSource(const QUrl& source)
{
    // Repeated clearing by settle() therefore does not notify the view again.
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

} // namespace velorune
