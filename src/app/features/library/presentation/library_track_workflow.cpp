/*
 * Carries out track actions for the view-models that own it, by passing each one to the
 * TrackWorkflow obtained from m_ui. attach() has to come first: it supplies the container and
 * subscribes to the favourite ids, and until then playTracks() and run() do nothing. Actions whose
 * workflow call yields a task go through runDetached() with a descriptive label, while the others
 * are plain calls.
 */
#include "features/library/presentation/library_track_workflow.h"

#include "core/async/detached.h"
#include "core/state/state.h"
#include "features/tracks/application/collections_service.h"
#include "features/tracks/presentation/track_presentation.h"

namespace velorune {

LibraryTrackWorkflow::LibraryTrackWorkflow(QObject* parent)
    : QObject(parent)
    , m_ui(this)
{
}

LibraryTrackWorkflow::~LibraryTrackWorkflow() = default;

void LibraryTrackWorkflow::attach(ProviderContainer& container)
{
    // The first container wins; a repeated attach neither replaces it nor subscribes again. Only
    // its address is kept, so the container must outlive the use of this object.
    if (m_container)
        return;
    m_container = &container;
    m_ui.setContainer(&container);
    m_favorites = container.listen(
        favoriteTrackIdsProvider,
        [this](const QSet<QString>*, const QSet<QString>& ids) {
            m_favoriteIds = ids;
            // Goes up with every delivery, even if the ids are equal, and before the signal, so a
            // listener already sees the new set and number.
            ++m_favoritesRevision;
            Q_EMIT favoritesChanged();
        },
        ListenOptions{true, {}});
}

TrackWorkflow LibraryTrackWorkflow::workflow()
{
    return m_ui.workflow();
}

void LibraryTrackWorkflow::playTracks(const QList<Track>& tracks, int start)
{
    // An empty list is dropped here, so the workflow gets at least one track.
    if (!m_container || tracks.isEmpty())
        return;
    const TrackWorkflow workflow = m_ui.workflow();
    runDetached(workflow.playTracks(tracks, start), QStringLiteral("play tracks"));
}

void LibraryTrackWorkflow::run(const QString& action, const Track& track)
{
    // A name that matches no menu action gives an empty optional, and the call ends without
    // effect.
    const std::optional<TrackMenuAction> chosen = trackMenuActionFromName(action);
    if (!m_container || !chosen)
        return;
    const TrackWorkflow workflow = m_ui.workflow();
    const QString what = QStringLiteral("track action ") + action;
    // There is no default branch, so a compiler that checks enum switches can point out a newly
    // added action that isn't handled.
    switch (*chosen) {
    case TrackMenuAction::playNow:
        runDetached(workflow.playNow(track), what);
        break;
    case TrackMenuAction::playNext:
        runDetached(workflow.playNext(track), what);
        break;
    case TrackMenuAction::addToQueue:
        runDetached(workflow.addToQueue(track), what);
        break;
    case TrackMenuAction::addToPlaylist:
        runDetached(workflow.showPlaylistPicker(track), what);
        break;
    case TrackMenuAction::viewAlbum:
        workflow.viewAlbum(track);
        break;
    case TrackMenuAction::viewArtist:
        workflow.viewArtist(track);
        break;
    case TrackMenuAction::information:
        workflow.showInformation(track);
        break;
    case TrackMenuAction::toggleFavorite:
        runDetached(workflow.toggleFavorite(track), what);
        break;
    case TrackMenuAction::lyrics:
        workflow.showLyrics(track);
        break;
    case TrackMenuAction::scrape:
        workflow.scrapeMetadata(track);
        break;
    case TrackMenuAction::editMetadata:
        runDetached(workflow.editMetadata(track), what);
        break;
    case TrackMenuAction::download:
        runDetached(workflow.downloadTrack(track), what);
        break;
    case TrackMenuAction::pushToXiaoAi:
        runDetached(workflow.pushTrackToXiaoAi(track), what);
        break;
    case TrackMenuAction::hideFromLibrary: // the menu hides the track itself
    case TrackMenuAction::deleteDownload:  // no page here lists downloads
        break;
    }
}

} // namespace velorune
