/*
 * Serves a sorted, filtered track list as a sliding window that grows at either end, is cut at the
 * opposite one and can jump to a letter. Page requests go through a cache to the tracks API,
 * except when a jump has to check again. Each operation takes a new number from a shared counter,
 * and after a wait it calls setData or setState only if the controller still lives and the number
 * is unchanged. A failed end raises a flag that blocks ordinary loading there until a timed or
 * explicit retry. Paging and jumping do nothing until the state holds data.
 */
#include "features/tracks/application/paginated_tracks_controller.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/util/text_parse.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/domain/track_sorting.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>

namespace velorune {
namespace {

using TracksState = PaginatedTracksState;

const QString kModule = QStringLiteral("tracks");

void logWarning(const QString& action, const std::exception_ptr& error)
{
    DiagLog::warn(kModule, action, {.error = DiagLog::errorText(error)});
}

TrackPageRequest requestFor(const TrackPageCacheKey& key)
{
    TrackPageRequest request;
    request.limit = PaginatedTracksController::kPageSize;
    request.offset = key.offset;
    request.query = key.query;
    request.sort = key.sort;
    request.order = key.order;
    request.libraryId = key.libraryId;
    return request;
}

// Library, query, sort and order come from the given state, not from the controller's remembered
// query, so a page added to a window belongs to the same result as the tracks already in it.
TrackPageCacheKey keyAt(const TracksState& state, qint64 offset)
{
    return TrackPageCacheKey{state.libraryId, state.query, state.sort, state.order, offset};
}

// The loaded tracks that match a new query, sorted locally, while the
// server's answer is on its way.
QList<Track> localPreview(const QList<Track>& tracks, const QString& query, const QString& sort, const QString& order)
{
    // Sorting pairs of key and position lower-cases each key once instead of at every comparison,
    // and copies the tracks only when their order is known.
    struct Entry {
        QString key;
        qsizetype position;
    };
    const QList<Track> matching = filterTracksByQuery(tracks, query);
    std::vector<Entry> entries;
    entries.reserve(std::size_t(matching.size()));
    for (qsizetype i = 0; i < matching.size(); ++i) {
        const Track& track = matching.at(i);
        // A sort other than artist or album uses the title. A missing artist or album gives an
        // empty key, which comes first in ascending order and last in descending.
        QString key = track.title;
        if (sort == QLatin1String("artist"))
            key = track.artist.value_or(QString());
        else if (sort == QLatin1String("album"))
            key = track.album.value_or(QString());
        entries.push_back({key.toLower(), i});
    }
    const bool descending = order == QLatin1String("desc");
    // Tracks with equal keys keep their loaded order in both directions, because descending turns
    // the comparison round instead of reversing the sorted result.
    std::stable_sort(entries.begin(), entries.end(), [descending](const Entry& a, const Entry& b) {
        const int compared = a.key.compare(b.key, Qt::CaseSensitive);
        return descending ? compared > 0 : compared < 0;
    });
    QList<Track> preview;
    preview.reserve(matching.size());
    for (const Entry& entry : entries)
        preview.append(matching.at(entry.position));
    return preview;
}

// Past the window's capacity, drops tracks from the front (moving the
// offset) or from the end. From the front it drops whole pages, so the
// offset stays on the grid of the pages it was loaded in: a short last page
// would otherwise move it off that grid, and every page loaded back from
// there would miss the cache.
void trimWindow(TracksState& state, bool fromFront)
{
    // A fallback list is never paged, so tracks cut from it could not be loaded back by scrolling.
    if (state.isFallback)
        return;
    constexpr qint64 page = PaginatedTracksController::kPageSize;
    const qint64 excess = state.tracks.size() - PaginatedTracksController::kWindowCapacity;
    if (excess <= 0)
        return;
    if (fromFront) {
        // Rounds the excess up to whole pages: 2450 tracks are 50 over 2400, so (50 + 99) / 100 *
        // 100 drops 100, which leaves 2350 and moves the offset on by 100. The minimum keeps the
        // removal within the list.
        const qint64 dropped = std::min<qint64>(state.tracks.size(), (excess + page - 1) / page * page);
        state.tracks.remove(0, dropped);
        state.offset += dropped;
    } else {
        // No rounding is needed at this end: the offset stays, and the next request starts 2400
        // tracks after it, a whole number of pages.
        state.tracks.resize(PaginatedTracksController::kWindowCapacity);
    }
}

} // namespace

PaginatedTracksState PaginatedTracksState::copyWith(std::optional<bool> loadingMore) const
{
    PaginatedTracksState copy = *this;
    if (loadingMore)
        copy.isLoadingMore = *loadingMore;
    return copy;
}

size_t qHash(const TrackPageCacheKey& key, size_t seed) noexcept
{
    // Mixes in the same five fields that the key's equality compares. Pages of one list differ
    // only in their offset, so without it they would all collide.
    return qHashMulti(seed, key.libraryId, key.query, key.sort, key.order, key.offset);
}

// The ids of the first list are recorded before the second is scanned, so pages that overlap add a
// shared track once: [a, b] with [b, c, c] gives [a, b, c]. Repeats already inside the first list
// stay.
QList<Track> mergeTracksById(const QList<Track>& first, const QList<Track>& second)
{
    QSet<QString> seen;
    seen.reserve(first.size() + second.size());
    for (const Track& track : first)
        seen.insert(track.id);
    QList<Track> merged = first;
    for (const Track& track : second) {
        if (!seen.contains(track.id)) {
            seen.insert(track.id);
            merged.append(track);
        }
    }
    return merged;
}

QString PaginatedTracksController::currentLibrary() const
{
    const QString id = ref().read(currentLibraryIdProvider);
    // A blank id becomes "all" here, so both forms lead to the same cache keys.
    return isBlank(id) ? CurrentLibraryController::allLibraries : id;
}

void PaginatedTracksController::clearCache()
{
    // The map and the recency list must hold the same keys, because eviction takes a key from the
    // list to find the page to remove.
    m_cache.clear();
    m_recency.clear();
    ++m_cacheGeneration;
}

QCoro::Task<TracksPageResult> PaginatedTracksController::cachedPage(TrackPageCacheKey key)
{
    const auto hit = m_cache.constFind(key);
    if (hit != m_cache.cend()) {
        TracksPageResult cached = *hit;
        m_recency.removeOne(key);
        m_recency.append(key);
        co_return cached;
    }
    // Taken before the wait, during which the controller can be disposed. The condition after the
    // wait tests it first, so no member is read once the controller is gone.
    const auto alive = liveness();
    const int generation = m_cacheGeneration;
    const std::shared_ptr<TracksApi> api = ref().read(tracksApiProvider);
    const TrackPageRequest request = requestFor(key);
    auto task = api->fetchTracksPage(request);
    TracksPageResult result = co_await task;
    // A page asked for before the cache was emptied may be stale: not kept.
    if (alive && generation == m_cacheGeneration && !result.isFallback) {
        m_cache.insert(key, result);
        // Two operations can wait for the same page at once and both store it; removing the key
        // first keeps it in the list only once.
        m_recency.removeOne(key);
        m_recency.append(key);
        // The front holds the key unused for longest, as a hit moves its key to the back. Storing
        // a 25th page therefore evicts that one.
        while (m_recency.size() > kCacheCapacity)
            m_cache.remove(m_recency.takeFirst());
    }
    co_return result;
}

QCoro::Task<PaginatedTracksState> PaginatedTracksController::firstPage(PageQuery page)
{
    try {
        auto task = cachedPage(TrackPageCacheKey{page.libraryId, page.query, page.sort, page.order, 0});
        const TracksPageResult result = co_await task;
        // Starts from a new state, so the three failure flags are false. After the wait only local
        // values are used, which is why no liveness check is needed here.
        TracksState state;
        state.tracks = result.list.tracks;
        state.total = result.list.total;
        state.query = page.query;
        state.sort = page.sort;
        state.order = page.order;
        state.libraryId = page.libraryId;
        state.offset = 0;
        state.isLoadingMore = false;
        state.isFallback = result.isFallback;
        co_return state;
    } catch (...) {
        logWarning(QStringLiteral("page_fetch_failed"), std::current_exception());
        // Thrown on after logging, because each caller shows a failure differently: build and
        // refresh end in an error, while updateQuery and reloadQuery keep the preview.
        throw;
    }
}

QCoro::Task<PaginatedTracksState> PaginatedTracksController::build()
{
    // The only place that watches the selected library. The other methods go through
    // currentLibrary, which reads it without subscribing.
    const QString watched = ref().watch(currentLibraryIdProvider);
    const QString libraryId = isBlank(watched) ? CurrentLibraryController::allLibraries : watched;
    const int operation = ++m_operation;
    resetRetries();
    // What was cached may be what the invalidation was about.
    clearCache();
    {
        const AsyncValue<TracksState> shown = state();
        // Another library's tracks are never shown while this one loads.
        if (shown.value() && shown.value()->libraryId != libraryId)
            setState(AsyncValue<TracksState>::loading());
    }
    const auto alive = liveness();
    const PageQuery page{libraryId, m_query, m_sort, m_order};
    std::optional<TracksState> loaded;
    std::exception_ptr failure;
    try {
        auto task = firstPage(page);
        loaded = co_await task;
    } catch (...) {
        // Held back instead of thrown at once: a newer operation may have published a list by now,
        // and that list must win over this error.
        failure = std::current_exception();
    }
    if (alive && operation != m_operation) {
        // An operation begun since published what the list shows now.
        if (std::optional<TracksState> newer = state().value())
            co_return *newer;
    }
    // Reached also by an overtaken build when the state has no value to return; its own result or
    // error then stands.
    if (failure)
        std::rethrow_exception(failure);
    co_return *loaded;
}

QCoro::Task<void> PaginatedTracksController::updateQuery(QString query, QString sort, QString order)
{
    const std::optional<TracksState> loaded = state().value();
    // The preview published below already carries the new query, so a repeated call stops here
    // while the first page is on its way, and also after that page failed.
    if (loaded && loaded->query == query && loaded->sort == sort && loaded->order == order)
        co_return;
    const int operation = ++m_operation;
    // Stored before the wait, so a build or refresh that begins meanwhile loads the new query.
    m_query = query;
    m_sort = sort;
    m_order = order;

    TracksState preview;
    // For a changed query, 200 loaded tracks of 5000 that filter down to 12 give a total of 12,
    // and loadNext then stops at 0 + 12 >= 12.
    preview.tracks = loaded ? localPreview(loaded->tracks, query, sort, order) : QList<Track>{};
    // Filtered here, the preview holds all it knows of: it counts what it
    // shows, not the library (the heading said "294 tracks" over the few
    // found), and no page lies beyond it to load while the server's first
    // page is on its way (a load there overtook that page for good).
    preview.total = loaded && loaded->query == query ? loaded->total : preview.tracks.size();
    preview.query = query;
    preview.sort = sort;
    preview.order = order;
    preview.libraryId = loaded ? loaded->libraryId : currentLibrary();
    preview.offset = 0;
    preview.isLoadingMore = false;
    preview.isFallback = loaded && loaded->isFallback;
    setData(preview);

    resetRetries();
    const auto alive = liveness();
    try {
        auto task = firstPage(PageQuery{currentLibrary(), query, sort, order});
        const TracksState page = co_await task;
        if (alive && operation == m_operation)
            setData(page);
        co_return;
    } catch (...) {
        logWarning(QStringLiteral("fallback_after_error"), std::current_exception());
    }
    if (alive && operation == m_operation) {
        // While this flag is set neither end loads, since the place of a track in the local
        // preview says nothing about its place in the server's result.
        preview.firstPageFailed = true;
        setData(preview);
        scheduleRetry(PageEnd::first);
    }
}

QCoro::Task<void> PaginatedTracksController::loadMore()
{
    return loadNext(false);
}

QCoro::Task<bool> PaginatedTracksController::loadPrevious()
{
    return loadBefore(false);
}

QCoro::Task<void> PaginatedTracksController::retryNext()
{
    const std::optional<TracksState> shown = state().value();
    if (!shown)
        co_return;
    // The first page takes precedence, as loadNext refuses to run while firstPageFailed is set.
    const PageEnd end = shown->firstPageFailed ? PageEnd::first : PageEnd::next;
    retryOf(end).failures = 0;
    // Makes a timer already running for this end do nothing when it fires, so the page is not
    // asked for twice.
    ++retryOf(end).serial;
    if (end == PageEnd::first) {
        auto task = reloadQuery();
        co_await task;
    } else {
        auto task = loadNext(true);
        co_await task;
    }
}

QCoro::Task<bool> PaginatedTracksController::retryPrevious()
{
    retryOf(PageEnd::previous).failures = 0;
    ++retryOf(PageEnd::previous).serial;
    return loadBefore(true);
}

void PaginatedTracksController::resetRetries()
{
    for (EndRetry& retry : m_retries) {
        retry.failures = 0;
        ++retry.serial;
    }
}

void PaginatedTracksController::scheduleRetry(PageEnd end)
{
    EndRetry& retry = retryOf(end);
    // Moved even when no attempt is left, so at most one pending timer per end can still act.
    const int serial = ++retry.serial;
    const QList<std::chrono::milliseconds> delays = ref().read(pageRetryTimingsProvider).delays;
    if (retry.failures >= delays.size())
        return;
    // With the default waits, counts of 0, 1 and 2 pick 2, 8 and 30 seconds. The count is then 3,
    // the size of the list, and the next failure schedules nothing.
    const std::chrono::milliseconds wait = delays.at(retry.failures++);
    const auto alive = liveness();
    // The timer is not bound to the controller's lifetime, so its handler tests liveness before it
    // calls a method.
    QTimer::singleShot(wait, [this, alive, end, serial] {
        if (alive)
            retryLater(end, serial);
    });
}

void PaginatedTracksController::retryLater(PageEnd end, int serial)
{
    if (retryOf(end).serial != serial)
        return;
    // The list may have changed during the wait, so the end must still be marked as failed. A
    // failed next page also waits for the first page, whose answer replaces the whole window.
    const std::optional<TracksState> shown = state().value();
    const bool failed = shown
        && (end == PageEnd::first      ? shown->firstPageFailed
                : end == PageEnd::next ? shown->nextPageFailed && !shown->firstPageFailed
                                       : shown->previousPageFailed);
    if (!failed)
        return;
    if (shown->isLoadingMore) {
        // The other end is on its way: this attempt waits as long again.
        --retryOf(end).failures;
        // After the 8 second wait was chosen the count stands at 2; taken back to 1, it picks 8
        // seconds again and leaves the 30 second attempt unused.
        scheduleRetry(end);
        return;
    }
    switch (end) {
    case PageEnd::first:
        runDetached(reloadQuery(), QStringLiteral("tracks query again"));
        break;
    case PageEnd::next:
        runDetached(loadNext(true), QStringLiteral("next tracks page again"));
        break;
    case PageEnd::previous:
        runDetached(loadBefore(true), QStringLiteral("previous tracks page again"));
        break;
    }
}

QCoro::Task<void> PaginatedTracksController::loadNext(bool retrying)
{
    const AsyncValue<TracksState> current = state();
    if (current.kind() != AsyncValue<TracksState>::Kind::Data)
        co_return;
    const TracksState old = *current.value();
    // The sum is the position just after the window: offset 200 with 300 tracks reaches 500, so
    // with a total of 500 there is no next page.
    if (old.isLoadingMore || old.isFallback || old.firstPageFailed || old.offset + old.tracks.size() >= old.total)
        co_return;
    // A failed page waits for its retry: asked for at once again, a page
    // the server keeps refusing was asked for many times a second.
    if (old.nextPageFailed && !retrying)
        co_return;
    const int operation = ++m_operation;
    TracksState loading = old.copyWith(true);
    loading.nextPageFailed = false;
    setData(loading);
    const auto alive = liveness();
    try {
        auto task = cachedPage(keyAt(old, old.offset + old.tracks.size()));
        const TracksPageResult page = co_await task;
        if (!alive || operation != m_operation)
            co_return;
        // Building on the state from before the wait is valid because the unchanged number shows
        // that no other operation has begun since.
        TracksState next = old;
        next.tracks = mergeTracksById(old.tracks, page.list.tracks);
        next.total = page.list.total;
        next.isLoadingMore = false;
        next.isFallback = page.isFallback;
        next.nextPageFailed = false;
        const qint64 offsetBefore = next.offset;
        trimWindow(next, true);
        // The page before the window is another one now.
        if (next.offset != offsetBefore)
            next.previousPageFailed = false;
        retryOf(PageEnd::next).failures = 0;
        setData(next);
        co_return;
    } catch (...) {
        logWarning(QStringLiteral("fallback_after_error"), std::current_exception());
    }
    if (alive && operation == m_operation) {
        // The copy from before the request brings back its tracks and total, so a failure changes
        // only the flag for this end.
        TracksState failed = old.copyWith(false);
        failed.nextPageFailed = true;
        setData(failed);
        scheduleRetry(PageEnd::next);
    }
}

QCoro::Task<bool> PaginatedTracksController::loadBefore(bool retrying)
{
    const AsyncValue<TracksState> current = state();
    if (current.kind() != AsyncValue<TracksState>::Kind::Data)
        co_return false;
    const TracksState old = *current.value();
    if (old.isLoadingMore || old.isFallback || old.firstPageFailed || old.offset <= 0)
        co_return false;
    if (old.previousPageFailed && !retrying)
        co_return false;
    const int operation = ++m_operation;
    TracksState loading = old.copyWith(true);
    loading.previousPageFailed = false;
    setData(loading);
    const auto alive = liveness();
    // Near the start the step is cut short: offset 40 gives 0, not -60. A full page from there
    // shares 60 positions with the window, and the merge drops the repeated ids.
    const qint64 offset = std::max<qint64>(0, old.offset - kPageSize);
    try {
        auto task = cachedPage(keyAt(old, offset));
        const TracksPageResult page = co_await task;
        if (!alive || operation != m_operation)
            co_return false;
        TracksState next = old;
        // The fetched page comes first, which puts its tracks on top and keeps its copy of a track
        // that both lists hold.
        next.tracks = mergeTracksById(page.list.tracks, old.tracks);
        next.total = page.list.total;
        next.offset = offset;
        next.isLoadingMore = false;
        next.isFallback = page.isFallback;
        next.previousPageFailed = false;
        const qsizetype sizeBefore = next.tracks.size();
        trimWindow(next, false);
        // The page after the window is another one now.
        if (next.tracks.size() != sizeBefore)
            next.nextPageFailed = false;
        retryOf(PageEnd::previous).failures = 0;
        setData(next);
        co_return true;
    } catch (...) {
        logWarning(QStringLiteral("load_previous_failed"), std::current_exception());
    }
    if (alive && operation == m_operation) {
        TracksState failed = old.copyWith(false);
        failed.previousPageFailed = true;
        setData(failed);
        scheduleRetry(PageEnd::previous);
    }
    co_return false;
}

QCoro::Task<void> PaginatedTracksController::reloadQuery()
{
    const AsyncValue<TracksState> current = state();
    if (current.kind() != AsyncValue<TracksState>::Kind::Data)
        co_return;
    const TracksState old = *current.value();
    // The loading state published below clears the flag, so a second retry arriving during the
    // request ends here.
    if (!old.firstPageFailed || old.isLoadingMore)
        co_return;
    const int operation = ++m_operation;
    TracksState loading = old.copyWith(true);
    loading.firstPageFailed = false;
    setData(loading);
    const auto alive = liveness();
    try {
        auto task = firstPage(PageQuery{currentLibrary(), m_query, m_sort, m_order});
        const TracksState page = co_await task;
        if (alive && operation == m_operation) {
            retryOf(PageEnd::first).failures = 0;
            setData(page);
        }
        co_return;
    } catch (...) {
        logWarning(QStringLiteral("fallback_after_error"), std::current_exception());
    }
    if (alive && operation == m_operation) {
        // The earlier copy still has firstPageFailed set, so publishing it marks the failure again
        // and lets the next attempt pass the check at the top.
        setData(old.copyWith(false));
        scheduleRetry(PageEnd::first);
    }
}

// The count's offset chooses a page, and its track id confirms that this page still begins with
// the letter's first track. On a mismatch the initials are fetched again and one more page is
// tried. If the letter is gone or that page does not match either, the earlier window is put back
// and the answer is none.
QCoro::Task<std::optional<QString>> PaginatedTracksController::loadAtInitialAnchor(TrackInitialCount count)
{
    const AsyncValue<TracksState> current = state();
    if (current.kind() != AsyncValue<TracksState>::Kind::Data)
        co_return std::nullopt;
    const TracksState old = *current.value();
    if (old.isFallback)
        co_return std::nullopt;
    const int operation = ++m_operation;
    qint64 offset = std::max<qint64>(0, count.offset.value_or(0));
    std::optional<QString> anchor = count.trackId;
    const QString letter = count.initial;
    setData(old.copyWith(true));
    const auto alive = liveness();
    // Holds the anchor by reference, so the same test serves the new id once the initials are read
    // again. It dereferences the anchor, so callers must first check that there is one.
    const auto startsWithAnchor = [&anchor](const TracksPageResult& page) {
        return !page.list.tracks.isEmpty() && page.list.tracks.first().id == *anchor;
    };
    try {
        auto task = cachedPage(keyAt(old, offset));
        TracksPageResult page = co_await task;
        if (!alive || operation != m_operation)
            co_return std::nullopt;

        // Without an id there is nothing to compare, and the page at the given offset is accepted
        // as it is.
        if (anchor && !anchor->isEmpty() && !startsWithAnchor(page)) {
            // The library changed since the initials were read: ask again.
            const std::shared_ptr<TracksApi> api = ref().read(tracksApiProvider);
            auto initialsTask = api->fetchTrackInitials(old.libraryId, old.order, old.query, old.sort);
            const TrackInitialsResponse fresh = co_await initialsTask;
            if (!alive || operation != m_operation)
                co_return std::nullopt;
            const auto entry = std::find_if(fresh.initials.cbegin(), fresh.initials.cend(),
                                            [&letter](const TrackInitialCount& c) { return c.initial == letter; });
            if (entry == fresh.initials.cend()) {
                setData(old.copyWith(false));
                co_return std::nullopt;
            }
            offset = std::max<qint64>(0, entry->offset.value_or(offset));
            anchor = entry->trackId;
            const TrackPageRequest request = requestFor(keyAt(old, offset));
            // Asks the API directly, because the cache may hold this offset from before the
            // library changed. This page is not stored in the cache either.
            auto pageTask = api->fetchTracksPage(request);
            page = co_await pageTask;
            if (!alive || operation != m_operation)
                co_return std::nullopt;
            if (anchor && !anchor->isEmpty() && !startsWithAnchor(page)) {
                setData(old.copyWith(false));
                co_return std::nullopt;
            }
        }
        if (!anchor || anchor->isEmpty()) {
            // With no id given, the page's first track becomes the answer; a page without tracks
            // leaves it empty.
            anchor = page.list.tracks.isEmpty() ? std::nullopt : std::optional<QString>(page.list.tracks.first().id);
        }
        TracksState next = old;
        next.tracks = page.list.tracks;
        next.total = page.list.total;
        // A fallback list holds everything from the first track on, whatever offset was asked for.
        next.offset = page.isFallback ? 0 : offset;
        next.isLoadingMore = false;
        next.isFallback = page.isFallback;
        // A window of its own: neither end has been asked for.
        next.firstPageFailed = next.nextPageFailed = next.previousPageFailed = false;
        // Timers started for the old window must not act on the new one, whose offset and ends
        // differ.
        resetRetries();
        setData(next);
        const std::optional<QString> answer = anchor;
        co_return answer;
    } catch (...) {
        logWarning(QStringLiteral("jump_to_offset_failed"), std::current_exception());
    }
    if (alive && operation == m_operation)
        setData(old.copyWith(false));
    co_return std::nullopt;
}

QCoro::Task<void> PaginatedTracksController::refresh()
{
    const int operation = ++m_operation;
    resetRetries();
    // Emptied before the request, or the first page would come straight back from the cache.
    // Moving the cache generation also keeps answers still on their way from being stored.
    clearCache();
    setState(AsyncValue<TracksState>::loading());
    const auto alive = liveness();
    const PageQuery page{currentLibrary(), m_query, m_sort, m_order};
    AsyncValue<TracksState> result;
    try {
        auto task = firstPage(page);
        result = AsyncValue<TracksState>::data(co_await task);
    } catch (...) {
        // The error becomes the state, since the loading state set above has already taken the
        // place of the list; it is published only if no newer operation has begun.
        result = AsyncValue<TracksState>::error(std::current_exception());
    }
    if (alive && operation == m_operation)
        setState(result);
}

// Read anew for each attempt. An empty list turns automatic retries off, because a count of 0
// already equals its size.
const Provider<PageRetryTimings> pageRetryTimingsProvider(QStringLiteral("pageRetryTimingsProvider"),
                                                          [](Ref&) { return PageRetryTimings{}; });

const AsyncNotifierProvider<PaginatedTracksController> paginatedTracksProvider =
    AsyncNotifierProvider<PaginatedTracksController>::autoDispose(QStringLiteral("paginatedTracksProvider"));

} // namespace velorune
