/*
 * Connects a library page to the track workflow. attach has to come first: until then playTracks
 * and run do nothing, and no favourites arrive. After it, each favourites update is copied into
 * the page's own set, and both playing and menu actions go through a workflow taken from the
 * screen part at the time of the call.
 */
#include "features/tracks/presentation/library_track_workflow.h"

#include "core/async/detached.h"
#include "core/state/state.h"
#include "features/collections/application/collections_controller.h"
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
    if (m_container)
        return;
    m_container = &container;
    m_ui.setContainer(&container);
    // The callback uses this object, so the subscription is held as its last member, which is
    // destroyed before the ids the callback writes.
    m_favorites = container.listen(
        favoriteTrackIdsProvider,
        [this](const QSet<QString>*, const QSet<QString>& ids) {
            // Set and counter change before the signal, because bindings read both again when it
            // arrives.
            m_favoriteIds = ids;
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
    if (!m_container || tracks.isEmpty())
        return;
    const TrackWorkflow workflow = m_ui.workflow();
    runDetached(workflow.playTracks(tracks, start), QStringLiteral("play tracks"));
}

void LibraryTrackWorkflow::run(const QString& action, const Track& track)
{
    const std::optional<TrackMenuAction> chosen = trackMenuActionFromName(action);
    if (!m_container || !chosen)
        return;
    const TrackWorkflow workflow = m_ui.workflow();
    const QString what = QStringLiteral("track action ") + action;
    // Hiding is done by the menu itself; no page here lists downloads.
    velorune::runTrackMenuAction(workflow, *chosen, track, what);
}

} // namespace velorune
