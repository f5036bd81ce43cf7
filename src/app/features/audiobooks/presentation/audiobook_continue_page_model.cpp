/*
 * Turns two watched lists, the continue items and the user's bookmarks, into display rows for QML,
 * and acts on a row by its number. The raw records are kept beside the rows in the same order, so
 * that a row number finds its record. Resuming resolves the record to a playback target in a
 * detached coroutine and then opens the full player. Deleting calls the API and invalidates the
 * bookmark providers, so the list changes by being reloaded, not by an edit here. After an await,
 * the liveness token is checked before the page is used.
 */
#include "features/audiobooks/presentation/audiobook_continue_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/redact.h"
#include "core/network/http_failure_text.h"
#include "core/routing/router_provider.h"
#include "core/state/async_value.h"
#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/domain/audiobook_duration.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"

#include <algorithm>

namespace velorune {

namespace {

// Opens the target in the full player once `resolving` has found it; a
// failed resolution opens nothing and says nothing.
QCoro::Task<void> resumeWith(LivenessToken alive, std::shared_ptr<AudiobookPlayerController> player,
                             std::shared_ptr<AppRouter> router, QCoro::Task<AudiobookPlaybackTarget> resolving)
{
    // Optional, since the target is assigned inside the try and used after it.
    std::optional<AudiobookPlaybackTarget> target;
    try {
        target = co_await resolving;
    } catch (...) {
        co_return;
    }
    // The page may have gone while the target was being resolved.
    if (!alive)
        co_return;
    // The closure holds the player and the target itself, so it stays usable after this coroutine
    // has ended.
    launchAudiobookPlayer(alive, router, [player, target = std::move(*target)] {
        runDetached(player->openTarget(target), QStringLiteral("audiobook continue open"));
    });
}

} // namespace

QString audiobookChapterLine(qint64 chapterIndex, const QString& chapterTitle)
{
    // The two-argument arg fills both places in one pass, so a "%1" or "%2" inside a title stays
    // plain text. Index 11 reads as "第 12 章".
    return QStringLiteral("第 %1 章 · %2").arg(QString::number(chapterIndex + 1), chapterTitle);
}

QString audiobookBookmarkLine(const AudiobookUserBookmark& bookmark)
{
    return audiobookChapterLine(bookmark.chapterIndex, bookmark.bookmark.chapterTitle) + QStringLiteral(" · ")
           + formatAudiobookDuration(bookmark.bookmark.chapterPositionMs);
}

double audiobookContinueFraction(qint64 positionMs, qint64 lengthMs)
{
    if (lengthMs <= 0)
        return 0;
    // Converted before dividing, as whole numbers would give 0 for nearly every position: 30000 of
    // 120000 is 0.25. A position past the end, 90000 of 60000, is held at 1.
    return std::clamp(double(positionMs) / double(lengthMs), 0.0, 1.0);
}

QString audiobookContinueTime(qint64 positionMs, qint64 lengthMs)
{
    return formatAudiobookDuration(positionMs) + QStringLiteral(" / ") + formatAudiobookDuration(lengthMs);
}

// Both lists share this one role table; a role that doesn't apply to a row gives the field's
// default, 0 or an empty string.
AudiobookContinueRows::AudiobookContinueRows(QObject* parent)
    : ListModel({{"bookId", [](const AudiobookContinueRow& r) { return QVariant(r.bookId); }},
                 {"bookTitle", [](const AudiobookContinueRow& r) { return QVariant(r.bookTitle); }},
                 {"coverSource", [](const AudiobookContinueRow& r) { return QVariant(r.coverSource); }},
                 {"chapterLine", [](const AudiobookContinueRow& r) { return QVariant(r.chapterLine); }},
                 {"fraction", [](const AudiobookContinueRow& r) { return QVariant(r.fraction); }},
                 {"time", [](const AudiobookContinueRow& r) { return QVariant(r.time); }},
                 {"bookmarkId", [](const AudiobookContinueRow& r) { return QVariant(r.bookmarkId); }}},
                parent)
{
}

AudiobookContinuePageModel::AudiobookContinuePageModel(QObject* parent)
    : ViewModel(parent)
    , m_itemRows(this)
    , m_bookmarkRows(this)
{
}

AudiobookContinuePageModel::~AudiobookContinuePageModel() = default;

void AudiobookContinuePageModel::onAttached()
{
    // The value returned by watch is shown at once and later ones come through the callback, both
    // by the same method.
    showItems(ref().watch(audiobookContinueProvider,
                          [this](const AsyncValue<QList<AudiobookContinueItem>>& next) { showItems(next); }));
    showBookmarks(ref().watch(audiobookUserBookmarksProvider,
                              [this](const AsyncValue<QList<AudiobookUserBookmark>>& next) { showBookmarks(next); }));
}

void AudiobookContinuePageModel::showItems(const AsyncValue<QList<AudiobookContinueItem>>& value)
{
    const QList<AudiobookContinueItem>* items = audiobookCacheValue(value);
    QString phase = QStringLiteral("loading");
    // An error wins over a value that came with it. An empty list still reads as "ready" here,
    // unlike the bookmarks, which have a phase of their own for it.
    if (value.hasError())
        phase = QStringLiteral("error");
    else if (items)
        phase = QStringLiteral("ready");
    // While loading without a value, or on an error, the last rows and records both stay, so row
    // numbers go on matching.
    if (items && !value.hasError()) {
        // Replaced even when the rows turn out equal: a record may differ in something no row
        // shows, and resume() works from the record.
        m_items = *items;
        QList<AudiobookContinueRow> rows;
        for (const AudiobookContinueItem& item : *items) {
            rows.append({item.book.id, item.book.title, item.book.coverSource,
                         audiobookChapterLine(item.currentChapterIndex, item.currentChapterTitle),
                         audiobookContinueFraction(item.chapterPositionMs, item.chapterDurationMs),
                         audiobookContinueTime(item.chapterPositionMs, item.chapterDurationMs), QString()});
        }
        if (rows != m_itemRows.rows())
            m_itemRows.replace(std::move(rows));
    }
    // The rows are set before the phase, so whoever hears of "ready" finds them in place.
    if (phase != m_continuePhase) {
        m_continuePhase = phase;
        Q_EMIT phaseChanged();
    }
}

void AudiobookContinuePageModel::showBookmarks(const AsyncValue<QList<AudiobookUserBookmark>>& value)
{
    const QList<AudiobookUserBookmark>* marks = audiobookCacheValue(value);
    QString phase = QStringLiteral("loading");
    if (value.hasError())
        phase = QStringLiteral("error");
    else if (marks)
        phase = marks->isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    if (marks && !value.hasError()) {
        // Same order as the rows built below; resumeBookmark() indexes this list with the view's
        // row number.
        m_bookmarks = *marks;
        QList<AudiobookContinueRow> rows;
        for (const AudiobookUserBookmark& mark : *marks) {
            // No fraction or time for a bookmark: its position is already part of the chapter
            // line.
            rows.append({mark.book.id, mark.book.title, mark.book.coverSource, audiobookBookmarkLine(mark), 0,
                         QString(), mark.bookmark.id});
        }
        if (rows != m_bookmarkRows.rows())
            m_bookmarkRows.replace(std::move(rows));
    }
    if (phase != m_bookmarksPhase) {
        m_bookmarksPhase = phase;
        // The signal is shared by both phases, so bindings on continuePhase are evaluated again
        // too.
        Q_EMIT phaseChanged();
    }
}

void AudiobookContinuePageModel::retry()
{
    // Nothing is fetched here: the watch set up in onAttached() delivers the reloaded state to
    // showItems().
    if (isAttached())
        ref().invalidate(audiobookContinueProvider);
}

void AudiobookContinuePageModel::refreshBookmarks()
{
    if (isAttached())
        ref().invalidate(audiobookUserBookmarksProvider);
}

void AudiobookContinuePageModel::resume(int row)
{
    if (!isAttached() || row < 0 || row >= m_items.size())
        return;
    const auto player = ref().read(audiobookPlayerProvider.notifier());
    // The row number is turned into its record now and not looked up again after a wait.
    runDetached(resumeWith(liveness(), player, ref().read(routerProvider), player->resolveResumeTarget(m_items.at(row))),
                QStringLiteral("audiobook continue"));
}

void AudiobookContinuePageModel::resumeBookmark(int row)
{
    if (!isAttached() || row < 0 || row >= m_bookmarks.size())
        return;
    const auto player = ref().read(audiobookPlayerProvider.notifier());
    runDetached(
        resumeWith(liveness(), player, ref().read(routerProvider), player->resolveBookmarkTarget(m_bookmarks.at(row))),
        QStringLiteral("audiobook bookmark resume"));
}

void AudiobookContinuePageModel::deleteBookmark(const QString& bookId, const QString& bookmarkId)
{
    if (!isAttached())
        return;
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary closure at the first
    // suspension.
    runDetached(
        [](AudiobookContinuePageModel* self, LivenessToken alive, std::shared_ptr<AudiobookApi> api, QString bookId,
           QString bookmarkId) -> QCoro::Task<void> {
            // The container outlives the page: the lists are reloaded also
            // when the page went meanwhile.
            ProviderContainer& owner = self->container();
            try {
                auto deleting = api->deleteBookmark(bookId, bookmarkId);
                co_await deleting;
            } catch (...) {
                // Returning from here skips the invalidations, so a failed delete leaves the lists
                // as they are.
                if (alive)
                    self->showMessage(QStringLiteral("删除书签失败：")
                                      + redactSecrets(httpFailureBodyText(std::current_exception())));
                co_return;
            }
            // Reloads the list across books and the one kept for this book. The container was
            // fetched before the await because self may be gone by now.
            owner.invalidate(audiobookUserBookmarksProvider);
            owner.invalidate(audiobookBookmarksProvider(bookId));
            if (alive)
                self->showMessage(QStringLiteral("书签已删除"));
        }(this, liveness(), ref().read(audiobookApiProvider), bookId, bookmarkId),
        QStringLiteral("audiobook bookmark delete"));
}

void AudiobookContinuePageModel::showMessage(const QString& text)
{
    // Without a scope the message is dropped.
    if (AppScope* app = scope())
        app->showMessage(text, 4000);
}

} // namespace velorune
