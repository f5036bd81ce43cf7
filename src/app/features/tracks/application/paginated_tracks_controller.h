#pragma once

#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "features/tracks/data/tracks_api_records.h"
#include "features/tracks/domain/track.h"
#include "features/tracks/domain/track_initials.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace velorune {

// The published state of the all-tracks list: a window of the server's
// sorted and filtered result.
struct PaginatedTracksState {
    QList<Track> tracks;          // the loaded window, in server order
    qint64 total = 0;             // the server's count for the query
    QString query;
    QString sort = QStringLiteral("title");
    QString order = QStringLiteral("asc");
    QString libraryId = QStringLiteral("all");
    qint64 offset = 0;            // position of tracks.first() in the full result
    bool isLoadingMore = false;
    bool isFallback = false;      // the server does not page: tracks is the whole list
    // The last page asked for failed: the server's first page of the query
    // (the local preview stays), the page after the window or the one
    // before it. Scrolling does not ask for it again; the controller does
    // after the waits of pageRetryTimingsProvider, then only a retry does.
    bool firstPageFailed = false;
    bool nextPageFailed = false;
    bool previousPageFailed = false;

    PaginatedTracksState copyWith(std::optional<bool> isLoadingMore) const;
};

// Identifies one cached page.
struct TrackPageCacheKey {
    QString libraryId;
    QString query;
    QString sort;
    QString order;
    qint64 offset = 0;

    bool operator==(const TrackPageCacheKey&) const = default;
};

size_t qHash(const TrackPageCacheKey& key, size_t seed = 0) noexcept;

// The waits before a failed page is asked for again by itself, one attempt
// per wait; after the last only the user's retry asks (tests shorten them).
struct PageRetryTimings {
    QList<std::chrono::milliseconds> delays{std::chrono::seconds(2), std::chrono::seconds(8),
                                            std::chrono::seconds(30)};
    bool operator==(const PageRetryTimings&) const = default;
};
extern const Provider<PageRetryTimings> pageRetryTimingsProvider;

// Owns the all-tracks window: pages of 100 from the tracks API, the last 24
// pages fetched kept in a cache, pages merged by track id, and the result of
// any operation that a newer one overtook dropped (the operation counter).
//
// The window holds at most kWindowCapacity tracks: a page appended past that
// drops the earliest tracks (offset moves on), a page prepended drops the
// last ones. A view keeps the rows in view in place as it does when pages
// are prepended; scrolling back loads the dropped pages again (from the
// cache while they are in it). So memory does not grow with the library.
//
// The controller remembers the last query, sort and order it was given;
// build (the first one, and every rebuild after an invalidation or a change
// of the selected library) and refresh load with them. Every rebuild empties
// the page cache and moves the operation counter; a change of library
// publishes a loading state without the previous library's tracks.
class PaginatedTracksController final : public AsyncNotifier<PaginatedTracksState> {
public:
    static constexpr qint64 kPageSize = 100;
    static constexpr int kCacheCapacity = 24;
    static constexpr qint64 kWindowCapacity = kCacheCapacity * kPageSize;

    QCoro::Task<PaginatedTracksState> build() override;

    // Shows the loaded tracks filtered and sorted locally at once, then the
    // server's first page for the new query. Does nothing when the query,
    // sort and order are those shown.
    QCoro::Task<void> updateQuery(QString query, QString sort, QString order);
    // Appends the next page; nothing while the last attempt there failed.
    QCoro::Task<void> loadMore();
    // Prepends the page before the window; true when it did. Nothing while
    // the last attempt there failed.
    QCoro::Task<bool> loadPrevious();
    // The user's retry of a failed page (the first page of the query, else
    // the next one, or the previous one): at once, with the automatic
    // attempts counted afresh.
    QCoro::Task<void> retryNext();
    QCoro::Task<bool> retryPrevious();
    // Jumps to a letter's first track; answers the id of the track to show
    // first, or none when the jump did not happen.
    QCoro::Task<std::optional<QString>> loadAtInitialAnchor(TrackInitialCount count);
    // Empties the cache and loads the first page again.
    QCoro::Task<void> refresh();

private:
    // Where a page failed; indexes m_retries.
    enum class PageEnd { first, next, previous };
    struct EndRetry {
        int failures = 0; // automatic attempts made since the last success
        int serial = 0;   // moved by every failure and reset: an older wait ends unheard
    };

    struct PageQuery {
        QString libraryId;
        QString query;
        QString sort;
        QString order;
    };

    QString currentLibrary() const;
    void clearCache();
    // The page from the cache (made the newest) or from the server (stored
    // unless it is the fallback list). Stored even when the asking operation
    // was overtaken, as long as the controller lives.
    QCoro::Task<TracksPageResult> cachedPage(TrackPageCacheKey key);
    QCoro::Task<PaginatedTracksState> firstPage(PageQuery page);
    QCoro::Task<void> loadNext(bool retrying);
    QCoro::Task<bool> loadBefore(bool retrying);
    // The query's first page again after it failed; the preview stays.
    QCoro::Task<void> reloadQuery();
    // After a failure at `end`: the next automatic attempt after its wait,
    // none once they are used up.
    void scheduleRetry(PageEnd end);
    void retryLater(PageEnd end, int serial);
    // A new window: no attempt pending, the counts afresh.
    void resetRetries();
    EndRetry& retryOf(PageEnd end) { return m_retries.at(std::size_t(end)); }

    int m_operation = 0;
    int m_cacheGeneration = 0; // moved on every emptying of the cache
    QHash<TrackPageCacheKey, TracksPageResult> m_cache;
    QList<TrackPageCacheKey> m_recency; // oldest first
    std::array<EndRetry, 3> m_retries{};
    QString m_query;
    QString m_sort = QStringLiteral("title");
    QString m_order = QStringLiteral("asc");
};

// Disposed, with its cache and counter, when nothing watches it.
extern const AsyncNotifierProvider<PaginatedTracksController> paginatedTracksProvider;

// Two lists merged: all of the first, then the tracks of the second whose ids
// are in neither the first nor already appended.
QList<Track> mergeTracksById(const QList<Track>& first, const QList<Track>& second);

} // namespace velorune
