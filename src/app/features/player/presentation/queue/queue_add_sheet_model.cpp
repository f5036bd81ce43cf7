/*
 * Lists the library tracks that can still be queued and hands a chosen one to the player. The
 * library, the favourite ids and the playback state are watched; a relevant change in one of them
 * rebuilds the candidates and then filters them, while typing only repeats the filter. Appending
 * does not touch the rows: a track leaves the list once the playback state reports its id as
 * queued.
 */
#include "features/player/presentation/queue/queue_add_sheet_model.h"

#include "core/async/detached.h"
#include "core/async/liveness.h"
#include "features/playback/application/player_controller.h"
#include "features/player/presentation/queue/queue_rules.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/track_l10n.h"

#include <QPointer>

#include <algorithm>

namespace velorune {

// ---- rules -----------------------------------------------------------------

QString queueAddQuery(const QString& text)
{
    // Lower-cased once here, because queueTrackMatches lowers only the track's side. "  Jazz "
    // becomes "jazz", and blanks alone become the empty query, which filters nothing.
    return text.trimmed().toLower();
}

bool queueTrackMatches(const Track& track, const QString& query)
{
    if (track.title.toLower().contains(query))
        return true;
    if (track.artist && track.artist->toLower().contains(query))
        return true;
    if (track.album && track.album->toLower().contains(query))
        return true;
    return std::any_of(track.genres.cbegin(), track.genres.cend(),
                       [&query](const QString& genre) { return genre.toLower().contains(query); });
}

QList<Track> queueAddCandidates(const QList<Track>& library, const QStringList& queuedIds,
                                const QSet<QString>& favourites)
{
    // A set keeps the lookup cheap for each library track, however long the queue is.
    const QSet<QString> queued(queuedIds.cbegin(), queuedIds.cend());
    QList<Track> candidates;
    for (const Track& track : library) {
        if (!queued.contains(track.id))
            candidates.append(track);
    }
    // Favourites come first, then titles by character code, so "Zebra" stands before "apple". The
    // stable sort keeps the library's order among equal titles.
    std::stable_sort(candidates.begin(), candidates.end(), [&favourites](const Track& a, const Track& b) {
        const bool favA = favourites.contains(a.id);
        const bool favB = favourites.contains(b.id);
        if (favA != favB)
            return favA;
        return QString::compare(a.title, b.title, Qt::CaseSensitive) < 0;
    });
    return candidates;
}

// ---- model -----------------------------------------------------------------

QueueAddSheetModel::QueueAddSheetModel(QObject* parent)
    : ViewModel(parent)
    , m_shown({{"trackId", [](const QueueAddCandidate& c) { return QVariant(c.track.id); }},
               {"title", [](const QueueAddCandidate& c) { return QVariant(TrackL10n::localizedTitle(c.track)); }},
               {"artist", [](const QueueAddCandidate& c) { return QVariant(TrackL10n::localizedArtist(c.track)); }},
               {"favorite", [](const QueueAddCandidate& c) { return QVariant(c.favorite); }}},
              this)
{
    // The rows' placeholders follow the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        // An empty list has no first or last row to name in the signal.
        if (!m_shown.isEmpty())
            Q_EMIT m_shown.dataChanged(m_shown.index(0), m_shown.index(int(m_shown.size()) - 1));
    });
}

QueueAddSheetModel::~QueueAddSheetModel() = default;

void QueueAddSheetModel::onAttached()
{
    const auto libraryOf = [](const AsyncValue<TrackList>& value) {
        // The value is read only when the library is neither loading nor failed; otherwise the
        // list is empty.
        const TrackList* loaded = !value.isLoading() && !value.hasError() ? value.value() : nullptr;
        return loaded ? loaded->tracks : QList<Track>();
    };
    // The callback copies libraryOf because it runs after this function has returned.
    m_library = libraryOf(ref().watch(tracksProvider, [this, libraryOf](const AsyncValue<TrackList>& next) {
        m_library = libraryOf(next);
        rebuildCandidates();
    }));
    m_favorites = ref().watch(favoriteTrackIdsProvider, [this](const QSet<QString>& next) {
        if (next == m_favorites)
            return;
        m_favorites = next;
        rebuildCandidates();
    });
    m_state = ref().watch(playerControllerProvider, [this](const PlaybackState& state) {
        // The state is stored even when the queue is unchanged, since appendAt reads the current
        // track and the playing flag from it.
        m_state = state;
        const QStringList ids = state.effectiveQueueTrackIds();
        if (ids == m_queuedIds)
            return;
        m_queuedIds = ids;
        rebuildCandidates();
    });
    // The first values come as return values of the watches, so a single rebuild follows once all
    // three are in place.
    m_queuedIds = m_state.effectiveQueueTrackIds();
    rebuildCandidates();
}

void QueueAddSheetModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    // A trailing blank changes the text but not the query: "jazz" to "jazz " notifies the field
    // and leaves the rows alone.
    const QString query = queueAddQuery(text);
    if (query == m_query)
        return;
    m_query = query;
    rebuildShown();
}

void QueueAddSheetModel::rebuildCandidates()
{
    m_candidates = queueAddCandidates(m_library, m_queuedIds, m_favorites);
    rebuildShown();
    // Sent after the rows are replaced, so listeners find the new candidates and rows together.
    Q_EMIT listChanged();
}

void QueueAddSheetModel::rebuildShown()
{
    QList<QueueAddCandidate> rows;
    for (const Track& track : std::as_const(m_candidates)) {
        if (m_query.isEmpty() || queueTrackMatches(track, m_query))
            rows.append({track, m_favorites.contains(track.id)});
    }
    m_shown.replace(std::move(rows));
}

void QueueAddSheetModel::appendAt(int row)
{
    if (!isAttached() || row < 0 || row >= m_shown.size())
        return;
    // Copies, because m_shown and m_state may be replaced while the player works on the request.
    const Track track = m_shown.at(row).track;
    const PlaybackState state = m_state;
    QStringList ids = state.effectiveQueueTrackIds();
    ids.append(track.id);
    // The current track stays the one the queue starts from; with none, the added track takes that
    // place.
    const QString initial = state.currentTrack ? state.currentTrack->id : track.id;
    // The new track's record goes along, as the queue's own cache need not hold it.
    QList<Track> known{track};
    known.append(state.effectiveQueueTrackCache().values());
    const auto player = ref().read(playerControllerProvider.notifier());
    const QPointer<QueueAddSheetModel> self(this);
    const LivenessToken alive = liveness();
    // Everything is passed as parameters, which the coroutine copies into its frame. Captures
    // would live in the temporary lambda and be gone after the first suspension. The model is
    // touched after the wait only if both checks hold.
    runDetached(
        [](std::shared_ptr<PlayerController> player, QStringList ids, QString initial, QList<Track> known,
           bool autoplay, QPointer<QueueAddSheetModel> self, LivenessToken alive) -> QCoro::Task<void> {
            auto setting = player->setQueueTrackIds(std::move(ids), std::move(initial), std::move(known), autoplay);
            co_await setting;
            if (alive && self)
                Q_EMIT self->appended();
        }(player, std::move(ids), initial, std::move(known), state.isPlaying(), self, alive),
        QStringLiteral("queue add sheet append"));
}

} // namespace velorune
