/*
 * Mirrors the player's queue as list rows and passes actions on those rows back to the player.
 * Each playback state goes through apply, where syncRows turns the change of ids into row inserts,
 * removals or moves and then refreshes rows whose record changed. Play, remove, move and clear
 * only ask the player; the rows follow with the state it publishes. For rows without a record,
 * hydrate asks the player, m_requested keeps an id from being asked for twice, and m_failed
 * collects ids that did not come until the retry timer releases them.
 */
#include "features/player/presentation/queue/queue_panel_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/util/errors.h"
#include "features/playback/application/player_controller.h"
#include "features/player/presentation/player_presentation.h"
#include "features/player/presentation/queue/queue_rules.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/media_library_strings.h"
#include "l10n/track_l10n.h"

#include <QTimer>

#include <algorithm>

namespace velorune {

// ---- rules -----------------------------------------------------------------

int currentQueueIndex(const PlaybackState& state)
{
    if (!state.currentTrack)
        return -1;
    const QStringList ids = state.effectiveQueueTrackIds();
    const QString& id = state.currentTrack->id;
    // The index counts only while it points at the current track. This matters for a track queued
    // twice: in a, b, a with index 2 the answer is 2, where a search would give 0.
    if (state.currentIndex >= 0 && state.currentIndex < ids.size() && ids.at(state.currentIndex) == id)
        return state.currentIndex;
    // Falls back to the first entry with that id, or -1 when the queue does not hold it.
    return int(ids.indexOf(id));
}

CastQueue castQueueFor(const PlaybackState& state, const Track& track)
{
    CastQueue cast{state.queue, 0};
    // A track that is already loaded needs no insertion; its first place in the list is used.
    for (int i = 0; i < cast.tracks.size(); ++i) {
        if (cast.tracks.at(i).id == track.id) {
            cast.index = i;
            return cast;
        }
    }
    // Not loaded: in after the loaded entries that stand before its own.
    const QStringList ids = state.effectiveQueueTrackIds();
    const int entry = state.currentTrack && state.currentTrack->id == track.id ? currentQueueIndex(state)
                                                                               : int(ids.indexOf(track.id));
    // An entry at 0 or not found (-1) has nothing before it, so the track goes to the front.
    const QStringList before = entry > 0 ? ids.mid(0, entry) : QStringList();
    int at = 0;
    // Stops at the first loaded track that does not stand before the entry. With ids a, b, c, d,
    // of which a and d are loaded, c goes in at 1 and gives a, c, d.
    while (at < cast.tracks.size() && before.contains(cast.tracks.at(at).id))
        ++at;
    cast.tracks.insert(at, track);
    cast.index = at;
    return cast;
}

QueueRemoval queueAfterRemoving(const PlaybackState& state, int index)
{
    QStringList ids = state.effectiveQueueTrackIds();
    // An index outside the queue changes nothing and keeps the current track as the start.
    if (index < 0 || index >= ids.size())
        return {ids, state.currentTrack ? state.currentTrack->id : QString()};
    ids.removeAt(index);
    // The empty result is what removeAt takes as the sign to clear the queue.
    if (ids.isEmpty())
        return {};
    int current = 0;
    if (state.currentTrack) {
        // If the current track is still queued it stays current. Removing b from a, b, c while b
        // plays makes c current; removing c while c plays clamps 2 to 1 and makes b current.
        current = int(ids.indexOf(state.currentTrack->id));
        // The current entry went: the one that moved into its place plays.
        if (current < 0)
            current = std::clamp(index, 0, int(ids.size()) - 1);
    }
    // Copied out before the list is moved into the result.
    const QString initial = ids.at(current);
    return {std::move(ids), initial};
}

double queueRevealOffset(int row, double viewportHeight, double maxOffset, double rowHeight)
{
    // Puts the middle of the row 42% down the viewport: row 10 at height 60 in a viewport of 500
    // gives 600 + 30 - 210 = 420.
    const double target = row * rowHeight + rowHeight / 2.0 - 0.42 * viewportHeight;
    // A negative maxOffset is raised to 0 first, because a clamp needs its upper bound at or above
    // the lower.
    return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

// ---- model -----------------------------------------------------------------

namespace {

bool sameEntry(const QueueEntry& a, const QueueEntry& b)
{
    // After this test the records are both there or both missing, so one check is enough below.
    if (a.trackId != b.trackId || bool(a.track) != bool(b.track))
        return false;
    // Title and artist are the only record fields the rows show. The artwork depends on the id and
    // the base URL, and setBaseUrl announces the latter.
    return !a.track || (a.track->title == b.track->title && a.track->artist == b.track->artist);
}

QVariant titleOf(const QueueEntry& entry)
{
    return entry.track ? TrackL10n::localizedTitle(*entry.track) : QStringLiteral("Loading…");
}

QVariant artworkUrlOf(const QueueEntry& entry)
{
    if (!entry.baseUrl)
        return QString();
    // An address that cannot be built leaves the row without artwork instead of throwing into the
    // view that reads the role.
    try {
        return buildArtworkUrl(*entry.baseUrl, entry.trackId);
    } catch (const ArgumentError&) {
        return QString();
    }
}

QVariant artistOf(const QueueEntry& entry)
{
    return entry.track ? TrackL10n::localizedArtist(*entry.track) : QString();
}

} // namespace

QueuePanelModel::QueuePanelModel(QObject* parent)
    : ViewModel(parent)
    , m_entries({{"trackId", [](const QueueEntry& e) { return QVariant(e.trackId); }},
                 {"title", titleOf},
                 {"artist", artistOf},
                 {"artworkUrl", artworkUrlOf},
                 {"loaded", [](const QueueEntry& e) { return QVariant(bool(e.track)); }}},
                this)
{
    m_retry = new QTimer(this);
    // One shot per round: fetched starts the timer again only when records are still missing.
    m_retry->setSingleShot(true);
    m_retry->setInterval(kHydrationRetryInterval);
    connect(m_retry, &QTimer::timeout, this, &QueuePanelModel::retry);
    // The summary's words and the rows' placeholders follow the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        Q_EMIT countChanged();
        // An empty list has no first or last row to name.
        if (count() > 0)
            Q_EMIT m_entries.dataChanged(m_entries.index(0), m_entries.index(count() - 1));
    });
}

QueuePanelModel::~QueuePanelModel() = default;

void QueuePanelModel::onAttached()
{
    const auto baseUrlOf = [](const AsyncValue<ServerConfig>& config) {
        const ServerConfig* loaded = config.value();
        // A config with no value or an empty address falls back to the default server.
        return loaded && !loaded->baseUrl.isEmpty() ? loaded->baseUrl : resolveDefaultServerUrl();
    };
    // Set before the first apply, since a view may read artwork addresses as soon as the rows are
    // inserted.
    m_baseUrl = baseUrlOf(ref().watch(serverConfigControllerProvider, [this, baseUrlOf](const AsyncValue<ServerConfig>& next) {
        setBaseUrl(baseUrlOf(next));
    }));
    apply(ref().watch(playerControllerProvider, [this](const PlaybackState& state) { apply(state); }));
}

QString QueuePanelModel::summary() const
{
    return MediaLibraryStrings().queueSummary(count());
}

QueueEntry QueuePanelModel::entryFor(const QString& id, const QHash<QString, Track>& cache) const
{
    QueueEntry entry;
    entry.trackId = id;
    // A pointer to the member rather than a copy, so a new address reaches existing rows without
    // rebuilding them. Entries must not outlive the model.
    entry.baseUrl = &m_baseUrl;
    const auto found = cache.constFind(id);
    // Without a record the entry's track stays null, which the "loaded" role reports as false.
    if (found != cache.constEnd())
        entry.track = std::make_shared<const Track>(*found);
    return entry;
}



void QueuePanelModel::apply(const PlaybackState& state)
{
    // Kept for removeAt, which works out the new queue from the whole state.
    m_state = state;
    const int countBefore = count();
    syncRows(state.effectiveQueueTrackIds(), state.effectiveQueueTrackCache());
    // Replacing tracks without changing their number sends no count signal.
    if (count() != countBefore)
        Q_EMIT countChanged();
    // Looked up after the rows are in step, so listeners to currentChanged find the row the index
    // names.
    const int current = currentQueueIndex(state);
    if (current != m_currentIndex || state.isPlaying() != m_isPlaying) {
        m_currentIndex = current;
        m_isPlaying = state.isPlaying();
        Q_EMIT currentChanged();
    }
}

void QueuePanelModel::syncRows(const QStringList& ids, const QHash<QString, Track>& cache)
{
    // Asks whether both hashes share the same data, which is far cheaper than comparing the
    // records. An equal but separate hash only costs the row check at the end.
    const bool sameCache = cache.isSharedWith(m_cache);
    if (ids == m_ids && sameCache)
        return;
    // With the queue gone, ids asked for earlier are forgotten, so the same tracks can be
    // requested again when they are queued anew.
    if (ids.isEmpty()) {
        m_requested.clear();
        m_failed.clear();
    }

    // The old ids are needed for the comparison after m_ids is overwritten.
    const QStringList old = m_ids;
    m_ids = ids;
    m_cache = cache;
    if (old != ids) {
        const qsizetype n = old.size();
        const qsizetype m = ids.size();
        // Equal ids at both ends are skipped, so only the stretch between them changes. From a, b,
        // c, d to a, c, d, b the prefix is 1 and the suffix 0; b, c, d against c, d, b is one
        // entry moved down, from row 1 to row 3.
        qsizetype prefix = 0;
        while (prefix < n && prefix < m && old.at(prefix) == ids.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        // Bounded by what the prefix left over, so no entry is counted at both ends. From a, a to
        // a the prefix takes one, the suffix none, and one row is removed.
        while (suffix < n - prefix && suffix < m - prefix && old.at(n - 1 - suffix) == ids.at(m - 1 - suffix))
            ++suffix;
        const QStringList oldMiddle = old.mid(prefix, n - prefix - suffix);
        const QStringList newMiddle = ids.mid(prefix, m - prefix - suffix);
        const int at = int(prefix);
        const auto entriesOf = [this, &cache](const QStringList& slice) {
            QList<QueueEntry> entries;
            entries.reserve(slice.size());
            for (const QString& id : slice)
                entries.append(entryFor(id, cache));
            return entries;
        };
        const qsizetype len = oldMiddle.size();
        // Nothing left on the old side means a pure insertion: a, b to a, b, c inserts c at 2.
        if (oldMiddle.isEmpty()) {
            m_entries.insert(at, entriesOf(newMiddle));
        } else if (newMiddle.isEmpty()) {
            m_entries.remove(at, int(len));
        } else if (len == newMiddle.size() && len > 1 && oldMiddle.first() == newMiddle.last()
                   && oldMiddle.mid(1) == newMiddle.first(len - 1)) {
            // One entry moved down.
            m_entries.move(at, at + int(len) - 1);
        } else if (len == newMiddle.size() && len > 1 && oldMiddle.last() == newMiddle.first()
                   && oldMiddle.first(len - 1) == newMiddle.mid(1)) {
            // One entry moved up.
            m_entries.move(at + int(len) - 1, at);
        } else {
            // Any other change replaces just the middle stretch; the rows around it stay as they
            // are.
            m_entries.remove(at, int(len));
            m_entries.insert(at, entriesOf(newMiddle));
        }
    }
    // Records that arrived or changed: only those rows.
    for (int row = 0; row < m_entries.size(); ++row) {
        // Built from the row's own id, so rows that were just moved are checked at their new
        // place.
        QueueEntry next = entryFor(m_entries.at(row).trackId, cache);
        if (!sameEntry(next, m_entries.at(row)))
            m_entries.set(row, std::move(next));
    }
}

void QueuePanelModel::setBaseUrl(const QString& baseUrl)
{
    if (baseUrl == m_baseUrl)
        return;
    m_baseUrl = baseUrl;
    // The entries already point at the new address; the view only has to read the roles again.
    if (count() > 0)
        Q_EMIT m_entries.dataChanged(m_entries.index(0), m_entries.index(count() - 1));
}

void QueuePanelModel::playAt(int row)
{
    if (!isAttached() || row < 0 || row >= count())
        return;
    runDetached(ref().read(playerControllerProvider.notifier())->selectQueueIndex(row),
                QStringLiteral("queue panel play"));
}

void QueuePanelModel::removeAt(int row)
{
    if (!isAttached() || row < 0 || row >= count())
        return;
    const auto player = ref().read(playerControllerProvider.notifier());
    QueueRemoval removal = queueAfterRemoving(m_state, row);
    // Removing the last entry goes through clearQueue, as there is no track left to start from.
    if (removal.ids.isEmpty()) {
        runDetached(player->clearQueue(), QStringLiteral("queue panel clear"));
        return;
    }
    // Passing the current playing flag keeps a paused queue paused after the removal.
    runDetached(player->setQueueTrackIds(std::move(removal.ids), removal.initialTrackId,
                                         m_state.effectiveQueueTrackCache().values(), m_state.isPlaying()),
                QStringLiteral("queue panel remove"));
}

void QueuePanelModel::moveItem(int from, int to)
{
    if (!isAttached() || from == to || from < 0 || to < 0 || from >= count() || to >= count())
        return;
    runDetached(ref().read(playerControllerProvider.notifier())->moveQueueItem(from, to),
                QStringLiteral("queue panel move"));
}

void QueuePanelModel::clear()
{
    if (isAttached())
        runDetached(ref().read(playerControllerProvider.notifier())->clearQueue(), QStringLiteral("queue panel clear"));
}

void QueuePanelModel::hydrate(int row)
{
    if (!isAttached() || row < 0 || row >= count())
        return;
    const QueueEntry& entry = m_entries.at(row);
    // A row that has its record, or whose id was already asked for, starts no fetch, so repeated
    // calls for the same row cost little.
    if (entry.track || m_requested.contains(entry.trackId))
        return;
    // The player fetches the missing records within 8 entries either side.
    QStringList asked;
    // Cut to the queue's ends: row 3 of 100 covers rows 0 to 11. The reach must stay equal to the
    // player's, or ids would be marked as requested without being fetched.
    for (int i = std::max(0, row - 8); i <= std::min(count() - 1, row + 8); ++i) {
        if (!m_entries.at(i).track && !m_requested.contains(m_entries.at(i).trackId)) {
            // Marked inside the loop, so an id queued twice within the range is asked for once.
            m_requested.insert(m_entries.at(i).trackId);
            asked.append(m_entries.at(i).trackId);
        }
    }
    auto fetching = ref().read(playerControllerProvider.notifier())->hydrateQueueRange(row);
    // The task and the ids are parameters, so they live in the coroutine's frame while it waits.
    // The raw model pointer is used only after the liveness check.
    runDetached(
        [](QCoro::Task<void> fetching, LivenessToken alive, QueuePanelModel* self, QStringList asked) -> QCoro::Task<void> {
            co_await fetching;
            if (alive)
                self->fetched(asked);
        }(std::move(fetching), liveness(), this, asked),
        QStringLiteral("queue panel hydrate"));
}

int QueuePanelModel::retryInterval() const
{
    return m_retry->interval();
}

void QueuePanelModel::setRetryInterval(int interval)
{
    if (interval == m_retry->interval())
        return;
    m_retry->setInterval(interval);
    Q_EMIT retryIntervalChanged();
}

void QueuePanelModel::fetched(const QStringList& asked)
{
    // The player does not say why records did not come (offline, a server
    // error): those rows try again in a while, as long as the panel shows.
    for (const QString& id : asked) {
        // Ids that have left the queue meanwhile are dropped; only those still queued without a
        // record are tried again.
        if (!m_cache.contains(id) && m_ids.contains(id))
            m_failed.insert(id);
    }
    // A running timer is left alone, so further failures join the pending round instead of pushing
    // it back.
    if (!m_failed.isEmpty() && !m_retry->isActive())
        m_retry->start();
}

void QueuePanelModel::retry()
{
    // Must come before the signal: a hydrate call made in answer to it returns early for ids still
    // in m_requested.
    for (const QString& id : std::as_const(m_failed))
        m_requested.remove(id);
    m_failed.clear();
    Q_EMIT retryHydration();
}

double QueuePanelModel::revealOffset(int row, double viewportHeight, double maxOffset) const
{
    return queueRevealOffset(row, viewportHeight, maxOffset);
}

} // namespace velorune
