/*
 * Carries out the menu actions of a track by name: playing, queueing, opening related pages or
 * showing a message. Player calls are asynchronous, so they run as detached coroutines that take
 * the player, router and liveness token along and consult the token before touching the interface.
 * The lookups go through the provider container on each call, so no player or router is stored
 * here.
 */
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
#include "l10n/media_library_strings.h"

#include <algorithm>

namespace velorune {

namespace {

const QString kPlayerLocation = QStringLiteral("/player");

// The parameters are taken by value because the coroutine outlives the call that started it. If
// the page disappears while the queue is being set, the queue change stands and only the jump to
// the player is dropped.
QCoro::Task<void> queueThenOpen(std::shared_ptr<PlayerController> player, QList<Track> tracks, int start,
                                std::shared_ptr<AppRouter> router, LivenessToken shown)
{
    auto task = player->setQueue(std::move(tracks), start);
    co_await task;
    if (shown && router)
        router->push(kPlayerLocation);
}

QCoro::Task<void> selectThenOpen(std::shared_ptr<PlayerController> player, Track track,
                                 std::shared_ptr<AppRouter> router, LivenessToken shown)
{
    auto task = player->select(std::move(track));
    co_await task;
    if (shown && router)
        router->push(kPlayerLocation);
}

QCoro::Task<void> queueAndTell(std::shared_ptr<PlayerController> player, Track track, bool next,
                               QPointer<AppScope> scope, LivenessToken shown)
{
    auto task = next ? player->playNext(std::move(track)) : player->addToQueue(std::move(track));
    const bool changed = co_await task;
    // Both checks are needed: the token covers the page that asked, and the QPointer turns null
    // once the scope object is deleted.
    if (!shown || !scope)
        co_return;
    const MediaLibraryStrings texts;
    // An unchanged queue means the track is already playing for "play next", and already queued
    // for "add to queue".
    scope->showMessage(next ? (changed ? texts.queuedNext() : texts.alreadyPlaying())
                            : (changed ? texts.addedToQueue() : texts.alreadyInQueue()));
}

} // namespace

LibraryTrackActions::LibraryTrackActions(ProviderContainer& container, AppScope* scope, LivenessToken shown)
    : m_container(container)
    , m_scope(scope)
    , m_shown(std::move(shown))
{
}

QString LibraryTrackActions::detailsLocation(const Track& track)
{
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb" instead of adding a
    // level to the route.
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
    // An outside index is pulled to the nearest track: of 10 tracks, 12 becomes 9 and -1 becomes
    // 0. The empty list has to be turned away first, as the upper bound would be -1, below the
    // lower one.
    const int index = std::clamp(start, 0, int(tracks.size()) - 1);
    runDetached(queueThenOpen(m_container.read(playerControllerProvider.notifier()), tracks, index,
                              m_container.read(routerProvider), m_shown),
                QStringLiteral("play tracks"));
}

void LibraryTrackActions::enqueue(const Track& track, bool next) const
{
    const std::shared_ptr<PlayerController> player = m_container.read(playerControllerProvider.notifier());
    // With no current track there is nothing to queue behind, so the track plays at once and the
    // player opens. This cannot loop, because "playNow" does not come back to enqueue().
    if (!player->currentTrack()) {
        run(QStringLiteral("playNow"), track);
        return;
    }
    runDetached(queueAndTell(player, track, next, m_scope, m_shown),
                next ? QStringLiteral("play next") : QStringLiteral("add to queue"));
}

// The action names are matched exactly, and an unknown one shows a message. Album and artist
// actions do nothing for a track lacking that name; the test also protects the dereference of the
// field.
void LibraryTrackActions::run(const QString& action, const Track& track) const
{
    if (action == QLatin1String("playNow")) {
        runDetached(selectThenOpen(m_container.read(playerControllerProvider.notifier()), track,
                                   m_container.read(routerProvider), m_shown),
                    QStringLiteral("play now"));
    } else if (action == QLatin1String("playNext")) {
        enqueue(track, true);
    } else if (action == QLatin1String("addToQueue")) {
        enqueue(track, false);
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

// The track travels with the location as route data, so the target page can receive it along with
// the address.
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

// A scope that is missing or already deleted makes this a no-op.
void LibraryTrackActions::notify(const QString& text) const
{
    if (m_scope)
        m_scope->showMessage(text);
}

} // namespace velorune
