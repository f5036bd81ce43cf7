/*
 * Feeds one playlist's page from three watched sources: the collections state gives the header and
 * phase, the playlist's tracks give the rows, and the server's own track load gives only the
 * unavailable notice. onAttached starts the watches with the id held at that moment, so the id has
 * to be set before. User actions check their preconditions and then start detached work through
 * the track workflow; deletion runs as a coroutine that may outlive the page.
 */
#include "features/collections/presentation/playlist_detail_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/server_base_url.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/media_library_strings.h"

namespace velorune {

PlaylistDetailPageModel::PlaylistDetailPageModel(QObject* parent)
    : ViewModel(parent)
    , m_tracksState(this)
    , m_tracks(this)
    , m_actions(this)
{
    // countText is built from localized strings when read, so a language change needs
    // playlistChanged to make bindings read it again.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlaylistDetailPageModel::playlistChanged);
}

PlaylistDetailPageModel::~PlaylistDetailPageModel() = default;

void PlaylistDetailPageModel::setPlaylistId(const QString& id)
{
    if (id == m_playlistId)
        return;
    m_playlistId = id;
    Q_EMIT playlistIdChanged();
}

QString PlaylistDetailPageModel::countText() const
{
    // Counts the playlist's ids, not the loaded rows: five ids with three loaded tracks still show
    // as five. Without a playlist the count is 0.
    return MediaLibraryStrings().trackCount(m_playlist ? m_playlist->trackIds.size() : 0);
}

void PlaylistDetailPageModel::onAttached()
{
    m_actions.attach(container());
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    // The first address is assigned directly from the return value, past the comparison in the
    // callback, so it is announced here.
    Q_EMIT serverBaseUrlChanged();
    // The watch hands back the current state and calls the lambda for later ones; passing both to
    // the same method gives the first display and the updates one path. The watches below follow
    // the same pattern.
    showCollections(ref().watch(collectionsControllerProvider,
                                [this](const AsyncValue<CollectionsState>& next) { showCollections(next); }));
    showTracks(ref().watch(playlistTracksProvider(m_playlistId),
                           [this](const AsyncValue<QList<Track>>& next) { showTracks(next); }));
    const auto showServer = [this](const AsyncValue<QList<Track>>& value) {
        if (value.hasError() != m_serverUnavailable) {
            m_serverUnavailable = value.hasError();
            Q_EMIT serverUnavailableChanged();
        }
    };
    showServer(ref().watch(playlistServerTracksProvider(m_playlistId), showServer));
}

void PlaylistDetailPageModel::showCollections(const AsyncValue<CollectionsState>& state)
{
    // The error is tested first, so it wins even if the state also carries a value.
    if (state.hasError()) {
        m_phase = QStringLiteral("error");
        m_playlist.reset();
    } else if (!state.value()) {
        m_phase = QStringLiteral("loading");
        m_playlist.reset();
    } else {
        m_playlist = state.value()->playlistById(m_playlistId);
        m_phase = m_playlist ? QStringLiteral("found") : QStringLiteral("missing");
    }
    Q_EMIT playlistChanged();
}

void PlaylistDetailPageModel::showTracks(const AsyncValue<QList<Track>>& value)
{
    m_tracksState.assign(value);
    // Without a value the rows stay as they were; only the load state in m_tracksState moves on.
    if (const QList<Track>* tracks = value.value()) {
        m_tracks.showList(*tracks, m_playlistId);
        Q_EMIT tracksChanged();
    }
}

void PlaylistDetailPageModel::playAll()
{
    // hasTrackIds is false without a playlist as well, so this one check covers both the
    // dereference and first() below.
    if (!isAttached() || !hasTrackIds())
        return;
    runDetached(m_actions.workflow().playTrackIds(m_playlist->trackIds, m_playlist->trackIds.first(), m_tracks.rows()),
                QStringLiteral("play playlist"));
}

void PlaylistDetailPageModel::play(int row)
{
    if (!isAttached() || !m_playlist || row < 0 || row >= m_tracks.size())
        return;
    // A row counts loaded tracks, not playlist ids, so the start is given by track id. With ids
    // [a, b, c] and b not loaded, row 1 is c, whereas index 1 of the ids would be b.
    runDetached(m_actions.workflow().playTrackIds(m_playlist->trackIds, m_tracks.at(row).id, m_tracks.rows()),
                QStringLiteral("play playlist track"));
}

void PlaylistDetailPageModel::removeTrack(int row)
{
    if (!isAttached() || !m_playlist || row < 0 || row >= m_tracks.size())
        return;
    runDetached(m_actions.workflow().removeTrackFromPlaylist(m_playlist->id, m_tracks.at(row)),
                QStringLiteral("remove from playlist"));
}

void PlaylistDetailPageModel::runAction(int row, const QString& action)
{
    if (!isAttached() || row < 0 || row >= m_tracks.size())
        return;
    m_actions.run(action, m_tracks.at(row));
}

void PlaylistDetailPageModel::deletePlaylist()
{
    if (isAttached() && m_playlist)
        runDetached(runDelete(m_playlist->id), QStringLiteral("delete playlist"));
}

// Takes the id by value so that the coroutine keeps its own copy: m_playlist can be reset or
// replaced while the confirmation is open.
QCoro::Task<void> PlaylistDetailPageModel::runDelete(QString playlistId)
{
    // Must be checked after each co_await before any member is used, since the page may be
    // destroyed while the coroutine is suspended.
    const LivenessToken alive = liveness();
    const MediaLibraryStrings texts;
    auto asking = m_actions.ui()->confirm(texts.deletePlaylist(), texts.deletePlaylistPrompt(), texts.deleteAction());
    const bool yes = co_await asking;
    if (!yes || !alive)
        co_return;
    // The shared pointer is held in the coroutine, so the controller stays alive through the
    // deletion even if the page goes away.
    const std::shared_ptr<CollectionsController> controller = ref().read(collectionsControllerProvider.notifier());
    try {
        auto deleting = controller->deletePlaylist(playlistId);
        co_await deleting;
    } catch (...) {
        // The log entry needs nothing from the page and is written in either case; the message
        // uses m_actions and so depends on the token.
        DiagLog::warn(QStringLiteral("collections"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
        if (alive)
            m_actions.workflow().showMessage(AppLocalizations::of().text(u"mediaLibrary.playlistUpdateFailed"));
        co_return;
    }
    if (!alive)
        co_return;
    // When pop reports that there was nothing to go back to, the router goes to the collections
    // page, so the user does not stay on a deleted playlist.
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider); router && !router->pop())
        router->go(QStringLiteral("/collections"));
}

void PlaylistDetailPageModel::retry()
{
    // Only the server's track load is invalidated; the collections state is left alone.
    if (isAttached())
        ref().invalidate(playlistServerTracksProvider(m_playlistId));
}

} // namespace velorune
