/*
 * Mirrors the providers' state into members that QML reads as properties, and turns the page's
 * actions into controller calls and route changes. onAttached subscribes to the providers; from
 * then on player states go through applyState, which also moves the favourite subscription to a
 * new track, and collection changes go through readCollections. Controller tasks run detached, and
 * those that touch the model afterwards check a liveness token first. The library map is filled
 * only by the subscription openCollections makes and is emptied by closeCollections; both the
 * favourites hint and the tracks handed over for playing depend on it.
 */
#include "features/player/presentation/player_page_model.h"

#include "features/player/presentation/queue/queue_rules.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/navigation/domain/primary_navigation.h"
#include "features/playback/application/player_controller.h"
#include "features/player/presentation/player_presentation.h"
#include "features/player/presentation/queue/queue_rules.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/media_library_strings.h"
#include "l10n/track_l10n.h"

#include <QGuiApplication>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace velorune {

namespace {

// Makes a track id fit for a single path segment of a route.
QString encodedComponent(const QString& text)
{
    // "." and ".." would be read as path steps.
    if (text == QLatin1String("."))
        return QStringLiteral("%2E");
    if (text == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    // The listed marks stay as they are, while a slash or a space is escaped: "a/b c" becomes
    // "a%2Fb%20c". Dots are never escaped by this call, hence the two cases above.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!'()*"));
}

} // namespace

PlayerPageModel::PlayerPageModel(QObject* parent)
    : ViewModel(parent)
    , m_playlists({{"playlistId", [](const PlayerCollectionEntry& e) { return QVariant(e.id); }},
                   {"name", [](const PlayerCollectionEntry& e) { return QVariant(e.name); }},
                   {"trackCount", [](const PlayerCollectionEntry& e) { return QVariant(int(e.trackIds.size())); }}},
                  this)
{
    // Placeholders of a blank title or artist follow the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlayerPageModel::trackChanged);
    // favoritesSubtitle is worded in the current language, so its binding has to be read again
    // although the collections are the same.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlayerPageModel::collectionsChanged);
}

PlayerPageModel::~PlayerPageModel() = default;

void PlayerPageModel::onAttached()
{
    // Without a loaded configuration, or with an empty address in it, the default server address
    // is used.
    const auto baseUrlOf = [](const AsyncValue<ServerConfig>& config) {
        const ServerConfig* loaded = config.value();
        return loaded && !loaded->baseUrl.isEmpty() ? loaded->baseUrl : resolveDefaultServerUrl();
    };
    // watch returns the present value and calls back with later ones. The address is part of the
    // artwork URL built for a track without its own, so a new address is announced as
    // trackChanged.
    m_baseUrl = baseUrlOf(ref().watch(serverConfigControllerProvider, [this, baseUrlOf](const AsyncValue<ServerConfig>& next) {
        const QString baseUrl = baseUrlOf(next);
        if (baseUrl == m_baseUrl)
            return;
        m_baseUrl = baseUrl;
        Q_EMIT trackChanged();
    }));
    m_desktopLyrics = ref().watch(desktopLyricsControllerProvider, [this](const DesktopLyricsState& state) {
        if (state.enabled == m_desktopLyrics)
            return;
        m_desktopLyrics = state.enabled;
        Q_EMIT desktopLyricsChanged();
    }).enabled;
    // Both style providers share this one reader, which ignores which of them changed and reads
    // the two again.
    const auto readStyle = [this] {
        m_lyricsAlignment = int(ref().read(inAppLyricsTextAlignProvider));
        // The colour is stored as a 64-bit integer; its low 32 bits are taken as alpha, red,
        // green, blue. 0x80FF0000 gives red at alpha 128, and fromRgba is what keeps that alpha.
        m_lyricsColor = QColor::fromRgba(QRgb(quint32(ref().read(inAppLyricsColorArgbProvider))));
        Q_EMIT lyricsStyleChanged();
    };
    ref().watch(inAppLyricsTextAlignProvider, [readStyle](Qt::AlignmentFlag) { readStyle(); });
    ref().watch(inAppLyricsColorArgbProvider, [readStyle](qint64) { readStyle(); });
    // The values returned by the two watches above are dropped, so the first reading has to be
    // made here. The same holds for readCollections below.
    readStyle();
    ref().watch(collectionsControllerProvider, [this](const AsyncValue<CollectionsState>&) { readCollections(); });
    readCollections();
    applyState(ref().watch(playerControllerProvider, [this](const PlaybackState& state) { applyState(state); }));
    m_desktopLyricsController = ref().read(desktopLyricsControllerProvider.notifier());
    // The unique connection keeps a repeated onAttached from refreshing the lyrics status twice
    // per activation.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &PlayerPageModel::applicationStateChanged,
            Qt::UniqueConnection);
    // The server address and the lyrics switch were stored above without a signal, so bindings
    // evaluated before attaching are told to read again.
    Q_EMIT trackChanged();
    Q_EMIT playingChanged();
    Q_EMIT desktopLyricsChanged();
}

// Takes over a player state but signals only what the page would show differently, since player
// states may change for reasons the page doesn't display.
void PlayerPageModel::applyState(const PlaybackState& state)
{
    const bool playing = state.status == PlaybackStatus::playing;
    if (playing != m_playing) {
        m_playing = playing;
        Q_EMIT playingChanged();
    }
    // These are the fields that count as a change. A property built on another field of the track
    // would go stale unless that field is added here.
    const auto shown = [](const Track& a, const Track& b) {
        return a.id == b.id && a.title == b.title && a.artist == b.artist && a.album == b.album
            && a.artworkUrl == b.artworkUrl;
    };
    // The has_value comparison comes first, so when m_track holds a track the state does too and
    // both can be dereferenced. Two empty states count as the same.
    const bool same = state.currentTrack.has_value() == m_track.has_value()
        && (!m_track || shown(*state.currentTrack, *m_track));
    if (same)
        return;
    // The id is taken before m_track is overwritten. A changed title under the same id emits
    // trackChanged but keeps the favourite subscription and the open sheet's request.
    const QString before = trackId();
    m_track = state.currentTrack;
    Q_EMIT trackChanged();
    if (trackId() != before) {
        followFavorite();
        // The output sheet opened here offers the track the player moved on
        // to (its header named the track it was opened with).
        if (m_castSheetOpen && m_track && isAttached()) {
            const CastQueue cast = castQueueFor(state, *m_track);
            ref().read(castDeviceSheetRequestsProvider)
                ->update(CastSheetRequest{*m_track, cast.tracks, std::max(cast.index, 0), {}, 0});
        }
    }
}

void PlayerPageModel::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && m_desktopLyricsController)
        runDetached(m_desktopLyricsController->refreshStatus(), QStringLiteral("desktop lyrics status"));
}

// Binds m_favorite to the current track's favourite provider. It must run whenever the track id
// changes, or the heart would keep following the previous track.
void PlayerPageModel::followFavorite()
{
    // The old subscription is let go first, so that a late value for the previous track can't be
    // taken for the new one.
    m_favoriteSubscription = ProviderSubscription();
    const auto setFavorite = [this](bool favorite) {
        if (favorite == m_favorite)
            return;
        m_favorite = favorite;
        Q_EMIT favoriteChanged();
    };
    // With no track there is nothing to listen to, and the flag falls back to false.
    if (!m_track) {
        setFavorite(false);
        return;
    }
    m_favoriteSubscription = container().listen(
        isFavoriteTrackProvider(m_track->id), [setFavorite](const bool*, const bool& next) { setFavorite(next); },
        ListenOptions{true, {}});
}

void PlayerPageModel::readCollections()
{
    const AsyncValue<CollectionsState> value = ref().read(collectionsControllerProvider);
    // An error yields empty collections even if the value still carries earlier data.
    const CollectionsState state = value.value() && !value.hasError() ? *value.value() : CollectionsState{};
    m_favoriteIds = state.favoriteTrackIds;
    QList<PlayerCollectionEntry> entries;
    for (const Playlist& playlist : state.playlists)
        entries.append({playlist.id, playlist.name, playlist.trackIds});
    // Rows are replaced only when an id, a name or the list of track ids differs, the order of the
    // ids included.
    if (entries != m_playlists.rows())
        m_playlists.replace(entries);
    // With the library map empty, as before the collections sheet is first opened, no favourite
    // counts as known.
    bool known = false;
    for (const QString& id : std::as_const(m_favoriteIds))
        known = known || m_library.contains(id);
    m_favoritesKnown = known;
    // Emitted on each call, since this also runs after a library load, when favoritesKnown may
    // change although the collections didn't.
    Q_EMIT collectionsChanged();
}

QString PlayerPageModel::title() const
{
    return m_track ? TrackL10n::localizedTitle(*m_track) : QString();
}

QString PlayerPageModel::subtitle() const
{
    if (!m_track)
        return {};
    QString text = TrackL10n::localizedArtist(*m_track);
    // An album of blanks counts as none: "Artist · Album" shrinks to "Artist".
    if (m_track->album && !m_track->album->trimmed().isEmpty())
        text += QStringLiteral(" · ") + *m_track->album;
    return text;
}

QString PlayerPageModel::artworkUrl() const
{
    if (!m_track)
        return {};
    if (m_track->artworkUrl && !m_track->artworkUrl->trimmed().isEmpty())
        return *m_track->artworkUrl;
    // A blank artwork URL on the track leads here, to one built from the server address and the
    // track id. If the builder rejects them, the page gets an empty string instead of an
    // exception.
    try {
        return buildArtworkUrl(m_baseUrl, m_track->id);
    } catch (const ArgumentError&) {
        return {};
    }
}

void PlayerPageModel::toggleFavorite()
{
    if (!isAttached() || !m_track)
        return;
    const auto collections = ref().read(collectionsControllerProvider.notifier());
    // m_favorite decides the direction but isn't flipped here; it changes when the favourite
    // provider reports the new value.
    if (m_favorite)
        runDetached(collections->removeFavoriteTrack(m_track->id), QStringLiteral("player favourite remove"));
    else
        runDetached(collections->addFavoriteTrack(m_track->id), QStringLiteral("player favourite add"));
}

void PlayerPageModel::toggleDesktopLyrics()
{
    if (!isAttached())
        return;
    const auto controller = ref().read(desktopLyricsControllerProvider.notifier());
    // The switch goes by the provider's present state, not by the mirrored m_desktopLyrics.
    if (ref().read(desktopLyricsControllerProvider).enabled)
        runDetached(controller->disable(), QStringLiteral("desktop lyrics off"));
    else
        runDetached(controller->enable(), QStringLiteral("desktop lyrics on"));
}

void PlayerPageModel::pushToSpeaker()
{
    if (!isAttached() || !m_track || m_castSheetOpen)
        return;
    // The loaded queue and the track's place in it: an index into all the
    // queue's ids would start a device elsewhere while some are not loaded.
    const CastQueue cast = castQueueFor(ref().read(playerControllerProvider), *m_track);
    // Set before the sheet is requested: it turns away a second request, and tells applyState to
    // send the sheet each new track while it is open.
    m_castSheetOpen = true;
    auto showing = showCastDeviceSheet(ref().read(castDeviceSheetRequestsProvider), *m_track, cast.tracks, std::max(cast.index, 0));
    const LivenessToken alive = liveness();
    // The lambda captures nothing and gets its values as parameters, because parameters are copied
    // into the coroutine's frame while captures would vanish with the temporary lambda at the
    // first suspension. The model may be destroyed while the sheet is open, so self is used only
    // after the token is checked.
    runDetached(
        [](QCoro::Task<void> showing, LivenessToken alive, PlayerPageModel* self) -> QCoro::Task<void> {
            co_await showing;
            if (alive)
                self->m_castSheetOpen = false;
        }(std::move(showing), alive, this),
        QStringLiteral("player output sheet"));
}

void PlayerPageModel::castFromQueue(int panelIndex)
{
    if (!isAttached())
        return;
    const PlaybackState state = ref().read(playerControllerProvider);
    QList<Track> queue = state.queue;
    // The panel's index counts only when there is no current track; a negative one becomes 0.
    int index = std::max(panelIndex, 0);
    // The panel counts every queued id; the loaded queue may hold fewer, so
    // the current track's place in it is taken instead.
    if (state.currentTrack) {
        const CastQueue cast = castQueueFor(state, *state.currentTrack);
        queue = cast.tracks;
        index = std::max(cast.index, 0);
    }
    // m_castSheetOpen isn't set on this path, so applyState doesn't update a sheet opened here
    // when the track changes.
    runDetached(showCastDeviceSheet(ref().read(castDeviceSheetRequestsProvider), state.currentTrack, queue, index),
                QStringLiteral("queue output sheet"));
}

void PlayerPageModel::switchMode()
{
    if (isAttached())
        showTracksAfterModeSwitch(togglePlayerMode(ref()), liveness(), ref().read(routerProvider));
}

void PlayerPageModel::openLyricsPage()
{
    if (!isAttached() || !m_track)
        return;
    if (const auto router = ref().read(routerProvider))
        router->push(QStringLiteral("/player/lyrics/") + encodedComponent(m_track->id));
}

void PlayerPageModel::openTrackDetails()
{
    if (!isAttached() || !m_track)
        return;
    if (const auto router = ref().read(routerProvider)) {
        // The track itself travels with the route, next to its id in the path.
        router->push(QStringLiteral("/tracks/") + encodedComponent(m_track->id) + QStringLiteral("/details"),
                     QVariant::fromValue(*m_track));
    }
}

void PlayerPageModel::closeToLibrary()
{
    if (!isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->popOr(QStringLiteral("/"));
}

void PlayerPageModel::openDestination(const QString& name)
{
    // An unknown name gives no destination, and the call does nothing.
    const auto destination = playerNavigationDestinationFromName(name);
    if (!isAttached() || !destination)
        return;
    if (const auto router = ref().read(routerProvider))
        router->go(routeOf(*destination));
}

void PlayerPageModel::openUtility(const QString& route)
{
    if (!isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->push(route);
}

void PlayerPageModel::openCollections()
{
    if (!isAttached())
        return;
    // Subscribing anew on each opening replaces any earlier subscription.
    m_librarySubscription = container().listen(
        tracksProvider,
        [this](const AsyncValue<TrackList>*, const AsyncValue<TrackList>& next) {
            // The map is emptied before the result is looked at, so a load without a value or with
            // an error leaves no tracks from the previous one.
            m_library.clear();
            if (const TrackList* list = next.value(); list && !next.error()) {
                for (const Track& track : list->tracks)
                    m_library.insert(track.id, track);
            }
            // Run after the map is rebuilt, because favoritesKnown is worked out from it.
            readCollections();
        },
        ListenOptions{true, {}});
}

void PlayerPageModel::closeCollections()
{
    // The subscription goes before the map, so that no later result fills it again.
    m_librarySubscription = ProviderSubscription();
    m_library.clear();
}

void PlayerPageModel::playFavorites()
{
    playTrackIds(m_favoriteIds);
}

void PlayerPageModel::playPlaylist(int index)
{
    // The index comes from QML, so one outside the rows is ignored.
    if (index >= 0 && index < m_playlists.size())
        playTrackIds(m_playlists.at(index).trackIds);
}

void PlayerPageModel::playTrackIds(const QStringList& ids)
{
    if (!isAttached() || ids.isEmpty())
        return;
    // Collects the tracks already loaded, in the order of the ids. With ids a, b, c and a library
    // holding a and c, the player gets all three ids, a as the one to start with, and a and c as
    // known tracks.
    QList<Track> known;
    for (const QString& id : ids) {
        if (const auto it = m_library.constFind(id); it != m_library.cend())
            known.append(*it);
    }
    auto setting = ref().read(playerControllerProvider.notifier())->setQueueTrackIds(ids, ids.first(), known);
    // The player may answer after the model is gone, so the signal is sent only if the token still
    // holds.
    const LivenessToken alive = liveness();
    runDetached(
        [](QCoro::Task<void> setting, LivenessToken alive, PlayerPageModel* self) -> QCoro::Task<void> {
            // A refused queue leaves the sheet open.
            co_await setting;
            if (alive)
                Q_EMIT self->played();
        }(std::move(setting), alive, this),
        QStringLiteral("player collections play"));
}

QString PlayerPageModel::favoritesSubtitle() const
{
    // The count is used twice: to choose the text's key and to fill in its number.
    const int count = favoriteCount();
    return AppLocalizations::of().text(countedKey(u"player.favoritesSubtitle", count)).arg(count);
}

QString PlayerPageModel::playlistSubtitle(int trackCount, const QString& locale) const
{
    return MediaLibraryStrings(lookupAppLocalizations(locale)).trackCount(trackCount);
}

} // namespace velorune
