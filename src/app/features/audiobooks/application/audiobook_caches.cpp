/*
 * Holds the audiobook requests as cached futures, some single and some kept per book or year. Each
 * loader gets its client through accountApi(), which also ties the cache to the account, then
 * starts one request and returns its result. Nothing is caught here, so a failed request leaves
 * the loader as its exception.
 */
#include "features/audiobooks/application/audiobook_caches.h"

#include "features/audiobooks/application/audiobook_account.h"
#include "features/audiobooks/data/audiobook_api.h"

namespace velorune {

namespace {

// The client of the account signed in now; both are watched.
std::shared_ptr<AudiobookApi> accountApi(Ref& ref)
{
    // The value is dropped on purpose: the watch alone makes a cache load again when the account
    // changes.
    ref.watch(audiobookAccountProvider);
    return ref.watch(audiobookApiProvider);
}

} // namespace

const FutureProvider<QList<AudiobookSummary>> audiobookBooksProvider(
    QStringLiteral("audiobookBooksProvider"), [](Ref& ref) -> QCoro::Task<QList<AudiobookSummary>> {
        // The watches run before the loader first suspends, and the local shared pointer keeps
        // this client alive until the answer is in, even if the provider has moved on to another.
        const auto api = accountApi(ref);
        auto loading = api->books();
        co_return co_await loading;
    });

const ProviderFamily<FutureProvider<AudiobookDetail>, QString> audiobookDetailProvider =
    FutureProvider<AudiobookDetail>::family<QString>(
        QStringLiteral("audiobookDetailProvider"), [](Ref& ref, const QString& bookId) -> QCoro::Task<AudiobookDetail> {
            // `bookId` is a reference, used only to start the request and not after the wait.
            const auto api = accountApi(ref);
            auto loading = api->book(bookId);
            co_return co_await loading;
        });

const FutureProvider<QList<AudiobookContinueItem>> audiobookContinueProvider(
    QStringLiteral("audiobookContinueProvider"), [](Ref& ref) -> QCoro::Task<QList<AudiobookContinueItem>> {
        const auto api = accountApi(ref);
        auto loading = api->continueListening();
        co_return co_await loading;
    });

const ProviderFamily<FutureProvider<QList<AudiobookBookmark>>, QString> audiobookBookmarksProvider =
    FutureProvider<QList<AudiobookBookmark>>::family<QString>(
        QStringLiteral("audiobookBookmarksProvider"),
        [](Ref& ref, const QString& bookId) -> QCoro::Task<QList<AudiobookBookmark>> {
            const auto api = accountApi(ref);
            auto loading = api->bookmarks(bookId);
            co_return co_await loading;
        });

// Asked for without a book id and not linked to the per-book lists above: invalidating one leaves
// the other as it was.
const FutureProvider<QList<AudiobookUserBookmark>> audiobookUserBookmarksProvider(
    QStringLiteral("audiobookUserBookmarksProvider"), [](Ref& ref) -> QCoro::Task<QList<AudiobookUserBookmark>> {
        const auto api = accountApi(ref);
        auto loading = api->userBookmarks();
        co_return co_await loading;
    });

const FutureProvider<QList<AudiobookProvider>> audiobookProvidersProvider(
    QStringLiteral("audiobookProvidersProvider"), [](Ref& ref) -> QCoro::Task<QList<AudiobookProvider>> {
        const auto api = accountApi(ref);
        auto loading = api->providers();
        co_return co_await loading;
    });

// Keyed by year, so 2023 and 2024 are loaded and kept apart.
const ProviderFamily<FutureProvider<AudiobookReport>, int> audiobookReportProvider =
    FutureProvider<AudiobookReport>::family<int>(
        QStringLiteral("audiobookReportProvider"), [](Ref& ref, const int& year) -> QCoro::Task<AudiobookReport> {
            const auto api = accountApi(ref);
            auto loading = api->report(year);
            co_return co_await loading;
        });

} // namespace velorune
