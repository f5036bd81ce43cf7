/*
 * Three of these providers each forward one call to the watched management API, so they are built
 * again when that API changes. The start-up refresh is a coroutine: it polls the status through
 * the same API and, once no scan runs, invalidates the two track-list providers. Each normal way
 * out returns 0, since the invalidation is the effect and the number carries nothing.
 */
#include "features/management/application/library_admin_providers.h"

#include "features/management/data/library_event_stream.h"
#include "features/management/data/library_management_api.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"

namespace velorune {

const FutureProvider<LibraryStatus> libraryStatusProvider = FutureProvider<LibraryStatus>::autoDispose(
    QStringLiteral("libraryStatusProvider"),
    [](Ref& ref) { return ref.watch(libraryManagementApiProvider)->fetchStatus(); });

const FutureProvider<LibraryWatchStatus> libraryWatchStatusProvider = FutureProvider<LibraryWatchStatus>::autoDispose(
    QStringLiteral("libraryWatchStatusProvider"),
    [](Ref& ref) { return ref.watch(libraryManagementApiProvider)->fetchWatchStatus(); });

const FutureProvider<QList<LibrarySummary>> adminLibrariesProvider =
    FutureProvider<QList<LibrarySummary>>::autoDispose(
        QStringLiteral("adminLibrariesProvider"),
        [](Ref& ref) { return ref.watch(libraryManagementApiProvider)->fetchLibraries(); });

const Provider<std::chrono::milliseconds> libraryScanPollDelayProvider(
    QStringLiteral("libraryScanPollDelayProvider"), [](Ref&) { return std::chrono::milliseconds(1000); });

const FutureProvider<int> initialLibraryScanRefreshProvider = FutureProvider<int>::autoDispose(
    QStringLiteral("initialLibraryScanRefreshProvider"), [](Ref& ref) -> QCoro::Task<int> {
        const std::shared_ptr<LibraryManagementApi> api = ref.watch(libraryManagementApiProvider);
        const std::chrono::milliseconds pollDelay = ref.watch(libraryScanPollDelayProvider);
        // Taken before the first co_await: after a suspension, ref may be used only while this
        // build still lives.
        const LivenessToken alive = ref.liveness();
        HttpCancelToken cancel;
        ref.onDispose([cancel]() mutable { cancel.cancel(); });
        auto reading = api->fetchStatus(cancel);
        LibraryStatus status = co_await reading;
        // Reads that give scanning, scanning, idle cost two waits and three requests.
        while (status.scanning) {
            auto waiting = waitUnlessCancelled(pollDelay, cancel);
            co_await waiting;
            // The wait returns normally when it is cancelled too, so both are checked before
            // another read.
            if (!alive || cancel.isCancelled())
                co_return 0;
            auto again = api->fetchStatus(cancel);
            status = co_await again;
        }
        // Also reached without a wait when the first read shows no scan.
        if (alive && !cancel.isCancelled() && status.lastScannedAt) {
            ref.invalidate(tracksProvider);
            ref.invalidate(paginatedTracksProvider);
        }
        co_return 0;
    });

} // namespace velorune
