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

namespace velorune {

TrackMenuEntries::TrackMenuEntries(QObject* parent)
    : ViewModel(parent)
    , m_entries({{"actionName", [](const TrackMenuEntry& e) { return QVariant(toName(e.action)); }},
                 {"glyph", [](const TrackMenuEntry& e) { return QVariant(e.icon); }},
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

void TrackArtworkSource::onAttached()
{
    lookUp();
}

void TrackArtworkSource::changed()
{
    Q_EMIT requestChanged();
    if (isAttached())
        lookUp();
}

void TrackArtworkSource::lookUp()
{
    if (m_trackId.isEmpty() || m_serverBaseUrl.isEmpty()) {
        m_lookup.close();
        m_requested.clear();
        setSource({});
        return;
    }
    const int size = bucket();
    const ArtworkCacheRequest request{trackArtworkUrl(m_serverBaseUrl, m_trackId, size), m_trackId, size};
    const QString key = m_trackId + QLatin1Char('\n') + request.url;
    if (key == m_requested)
        return;
    m_requested = key;
    setSource({});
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

} // namespace velorune
