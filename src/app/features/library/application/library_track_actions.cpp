#include "features/library/application/library_track_actions.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/util/text_codec.h"
#include "core/widgets/app_scope.h"
#include "features/library/domain/track_groups.h"
#include "features/player/application/player_controller.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace velorune {

LibraryTrackActions::LibraryTrackActions(ProviderContainer& container, AppScope* scope)
    : m_container(container)
    , m_scope(scope)
{
}

QString LibraryTrackActions::detailsLocation(const Track& track)
{
    return QStringLiteral("/tracks/") + encodeUriComponent(track.id) + QStringLiteral("/details");
}

QString LibraryTrackActions::lyricsLocation(const Track& track)
{
    return QStringLiteral("/library-lyrics/") + encodeUriComponent(track.id);
}

QString LibraryTrackActions::scrapeLocation(const Track& track)
{
    return QStringLiteral("/tracks/") + encodeUriComponent(track.id) + QStringLiteral("/scrape");
}

void LibraryTrackActions::playTracks(const QList<Track>& tracks, int start) const
{
    if (tracks.isEmpty())
        return;
    const int index = std::clamp(start, 0, int(tracks.size()) - 1);
    Q_UNUSED(index);
    notify(AppLocalizations::of().isChinese() ? QStringLiteral("播放功能尚未提供。")
                                              : QStringLiteral("Playback is not available yet."));
}

void LibraryTrackActions::run(const QString& action, const Track& track) const
{
    if (action == QLatin1String("playNow")) {
        playTracks({track}, 0);
    } else if (action == QLatin1String("viewAlbum")) {
        if (hasAlbumName(track))
            push(groupLocation(TrackGroupType::album, track.album->trimmed()), track);
    } else if (action == QLatin1String("viewArtist")) {
        if (hasArtistName(track))
            push(groupLocation(TrackGroupType::artist, track.artist->trimmed()), track);
    } else if (action == QLatin1String("information")) {
        push(detailsLocation(track), track);
    } else if (action == QLatin1String("lyrics")) {
        push(lyricsLocation(track), track);
    } else if (action == QLatin1String("scrape")) {
        push(scrapeLocation(track), track);
    } else {
        notify(AppLocalizations::of().isChinese() ? QStringLiteral("此操作尚未提供。")
                                                  : QStringLiteral("This action is not available yet."));
    }
}

void LibraryTrackActions::push(const QString& location, const Track& track) const
{
    if (const std::shared_ptr<AppRouter> router = m_container.read(routerProvider))
        router->push(location, QVariant::fromValue(track));
}

void LibraryTrackActions::go(const QString& location) const
{
    if (const std::shared_ptr<AppRouter> router = m_container.read(routerProvider))
        router->go(location);
}

void LibraryTrackActions::notify(const QString& text) const
{
    if (m_scope)
        m_scope->showMessage(text);
}

} // namespace velorune
