// The audiobook player picks up the user's place: the most recent book set
// up paused at its saved position, another device's progress followed while
// idle, and continue-listening entries and bookmarks turned into openings.

#include "core/async/shared_outcome.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_player_controller_impl.h"
#include "features/audiobooks/data/audiobook_api.h"

#include <algorithm>

namespace velorune {

using std::chrono::milliseconds;

namespace {

constexpr qint64 kEndMarginMs = 250;

qint64 resumeMs(std::chrono::microseconds value)
{
    return std::chrono::duration_cast<milliseconds>(value).count();
}

// The chapter holding the position, -1 when no chapter lies on the track.
int chapterHolding(const AudiobookDetail& detail, const QString& trackId, qint64 positionMs)
{
    const std::optional<qsizetype> index = detail.chapterAtTrackPosition(trackId, positionMs);
    return index ? int(*index) : -1;
}

} // namespace

QCoro::Task<QList<AudiobookProgressReport>> AudiobookPlayerController::Impl::unsentPlaces()
{
    if (!deps.unsentProgress)
        co_return QList<AudiobookProgressReport>{};
    try {
        auto reading = deps.unsentProgress();
        co_return co_await reading;
    } catch (...) {
        co_return QList<AudiobookProgressReport>{};
    }
}

QCoro::Task<QList<AudiobookPlace>> AudiobookPlayerController::Impl::reportedPlaces(QString bookId)
{
    if (!deps.reportedPlaces)
        co_return QList<AudiobookPlace>{};
    try {
        auto reading = deps.reportedPlaces(std::move(bookId));
        co_return co_await reading;
    } catch (...) {
        co_return QList<AudiobookPlace>{};
    }
}

QCoro::Task<std::optional<AudiobookProgressReport>> AudiobookPlayerController::Impl::unsentProgress(QString bookId)
{
    auto reading = unsentPlaces();
    const QList<AudiobookProgressReport> places = co_await reading;
    for (const AudiobookProgressReport& place : places) {
        if (place.bookId == bookId)
            co_return place;
    }
    co_return std::nullopt;
}

std::optional<AudiobookProgressReport> AudiobookPlayerController::Impl::unsentWinning(
    const std::optional<AudiobookProgressReport>& unsent, const std::optional<AudiobookProgress>& server) const
{
    if (!unsent)
        return std::nullopt;
    const std::optional<QDateTime> made =
        unsent->madeAt ? std::optional<QDateTime>(unsent->madeAt->toDateTime()) : std::nullopt;
    if (server && audiobookServerPlaceOutranks(*server, made, now().toDateTime(), unsent->earlierPlaces))
        return std::nullopt;
    return unsent;
}

QCoro::Task<void> AudiobookPlayerController::restoreLastProgress(bool force)
{
    const auto impl = d;
    const auto alive = impl->alive;
    // Unforced, it also stands back for an opening already under way: the
    // user's choice is not overtaken by the book last heard.
    if (impl->disposed || (!force && (impl->current.detail || impl->openInFlight > 0)))
        co_return;
    while (impl->restoreInFlight) {
        // One restore at a time: later callers share it.
        const SharedOutcome<void> running = *impl->restoreInFlight;
        auto waiting = running.wait();
        co_await waiting;
        // A forced one (the mode switched) asks again when the one it shared
        // set up no book: that one may have listed the books before the
        // latest progress was saved.
        if (!*alive || impl->disposed || !force || impl->current.detail)
            co_return;
    }
    const SharedOutcome<void> mine;
    impl->restoreInFlight = mine;
    auto restoring = impl->restore();
    co_await restoring;
    if (*alive)
        impl->restoreInFlight.reset();
    SharedOutcome<void> settled = mine;
    settled.setValue();
}

QCoro::Task<void> AudiobookPlayerController::Impl::restore()
{
    const auto token = alive;
    const auto client = api();
    if (disposed || !client)
        co_return;
    const Step s{++operationId, currentGeneration};
    // A play, seek or opening meanwhile is the user's choice: it wins.
    const int actions = userActionSerial;
    const auto overtaken = [&] { return !*token || stale(s) || userActionSerial != actions; };
    try {
        auto listing = client->continueListening();
        const QList<AudiobookContinueItem> items = co_await listing;
        if (overtaken())
            co_return;
        auto checking = unsentPlaces();
        const QList<AudiobookProgressReport> unsent = co_await checking;
        if (overtaken())
            co_return;
        const auto found = std::find_if(items.begin(), items.end(), [](const AudiobookContinueItem& item) {
            return !item.progress.currentTrackId.trimmed().isEmpty();
        });
        // The most recent place of all may be this device's own report.
        QList<AudiobookPlace> foundReported;
        if (found != items.end() && !unsent.isEmpty()) {
            auto asking = reportedPlaces(found->book.id);
            foundReported = co_await asking;
            if (overtaken())
                co_return;
        }
        const auto serverPlaceOf = [&items](const QString& bookId) -> std::optional<AudiobookProgress> {
            for (const AudiobookContinueItem& item : items) {
                if (item.book.id == bookId)
                    return item.progress;
            }
            return std::nullopt;
        };
        // This device's newest unsent place that the server has nothing newer
        // over, neither in its book nor as the most recent place of all.
        std::optional<AudiobookProgressReport> device;
        for (const AudiobookProgressReport& place : unsent) {
            if (!unsentWinning(place, serverPlaceOf(place.bookId)))
                continue;
            if (found != items.end() && found->book.id != place.bookId) {
                // Its earlier places are of its own book.
                AudiobookProgressReport weighed = place;
                weighed.earlierPlaces = foundReported;
                if (!unsentWinning(weighed, found->progress))
                    continue;
            }
            if (!device || (place.madeAt && (!device->madeAt || *place.madeAt > *device->madeAt)))
                device = place;
        }
        QString bookId;
        QString trackId;
        qint64 positionMs = 0;
        int i = -1;
        if (device) {
            bookId = device->bookId;
            trackId = device->trackId;
            positionMs = device->positionMs;
        } else if (found != items.end()) {
            bookId = found->book.id;
            trackId = found->progress.currentTrackId;
            positionMs = found->progress.positionMs;
            i = int(found->currentChapterIndex);
        } else {
            co_return;
        }
        auto loading = client->book(bookId);
        const AudiobookDetail detail = co_await loading;
        if (overtaken())
            co_return;
        if (i < 0 || i >= detail.chapters.size())
            i = chapterHolding(detail, trackId, positionMs);
        if (i < 0)
            co_return;
        i = int(detail.playableChapterFrom(i, 1));
        const AudiobookChapter& chapter = detail.chapters.at(i);
        const qint64 start = detail.mediaStartMsAt(i);
        const qint64 end = detail.mediaEndMsAt(i);
        const qint64 upper = start < end ? end - kEndMarginMs : std::max(start, chapter.durationMs - kEndMarginMs);
        // A segment shorter than the margin restores at its start.
        const qint64 p = upper < start ? start : std::clamp(positionMs, start, upper);

        streamOriginMs = 0;
        progressBucket = p / 5000;
        furthestPositionMs = p;
        leftChapterStart = false;
        advanceRequested = false;
        pausedAtChapterEnd = false;
        reopenOnPlay = false;
        pendingRestoreOpen = true;
        // Already saved (or waiting in the outbox): a pause here sends nothing.
        lastReported = AudiobookProgressReport{detail.book.id, chapter.trackId, p, chapter.durationMs, std::nullopt};
        ++currentGeneration;
        AudiobookPlaybackState next = current;
        next.detail = detail;
        next.chapterIndex = i;
        next.position = milliseconds(p);
        next.actualPosition = milliseconds(p);
        next.duration = milliseconds(chapter.durationMs);
        next.isPlaying = false;
        next.isLoading = false;
        next.isBuffering = false;
        next.isSeeking = false;
        next.generation = currentGeneration;
        next.error.reset();
        set(std::move(next));
    } catch (...) {
        // A restore fails silently; the player stays as it was.
    }
}

QCoro::Task<void> AudiobookPlayerController::refreshRemoteProgress()
{
    const auto impl = d;
    const auto alive = impl->alive;
    const AudiobookPlaybackState before = impl->current;
    const auto client = impl->api();
    if (impl->disposed || !before.detail || before.isPlaying || before.isSeeking || before.isLoading || !client)
        co_return;
    const AudiobookDetail detail = *before.detail;
    std::optional<AudiobookProgress> progress;
    try {
        auto reading = client->progress(detail.book.id);
        progress = co_await reading;
    } catch (...) {
        co_return;
    }
    if (!*alive)
        co_return;
    auto checking = impl->unsentProgress(detail.book.id);
    const std::optional<AudiobookProgressReport> stored = co_await checking;
    const std::optional<AudiobookProgressReport> unsent = impl->unsentWinning(stored, progress);
    if (!*alive || impl->disposed)
        co_return;
    QString trackId;
    qint64 positionMs = 0;
    if (unsent) {
        // This device's own newer position, not yet on the server.
        trackId = unsent->trackId;
        positionMs = unsent->positionMs;
    } else {
        if (!progress || progress->currentTrackId.isEmpty())
            co_return;
        // This device's last report is newer (aged on each side's own
        // clock), and so is any of its reports the server holds.
        if (impl->lastProgressSavedAt) {
            auto asking = impl->reportedPlaces(detail.book.id);
            const QList<AudiobookPlace> reported = co_await asking;
            if (!*alive || impl->disposed)
                co_return;
            if (!audiobookServerPlaceOutranks(*progress, impl->lastProgressSavedAt->toDateTime(),
                                              impl->now().toDateTime(), reported))
                co_return;
        }
        trackId = progress->currentTrackId;
        positionMs = progress->positionMs;
    }
    const AudiobookPlaybackState now = impl->current;
    if (now.isPlaying || now.isSeeking || !now.detail || now.detail->book.id != detail.book.id)
        co_return;
    const int i = chapterHolding(detail, trackId, positionMs);
    if (i < 0)
        co_return;
    if (i == now.chapterIndex && std::abs(resumeMs(now.position) - positionMs) < 1000)
        co_return;
    auto opening = open(detail, i, positionMs, false);
    co_await opening;
    // That place is saved already: an idle pause does not send it back.
    const AudiobookPlaybackState opened = impl->current;
    if (*alive && !unsent && opened.currentChapter() && opened.detail->book.id == detail.book.id)
        impl->lastReported = AudiobookProgressReport{detail.book.id, opened.currentChapter()->trackId,
                                                     resumeMs(opened.position), 0, std::nullopt};
}

QCoro::Task<AudiobookPlaybackTarget> AudiobookPlayerController::resumeTargetOf(AudiobookDetail detail,
                                                                           std::optional<AudiobookProgress> server,
                                                                           int serverChapterIndex)
{
    const auto impl = d;
    const AudiobookPlaybackState open = impl->current;
    if (open.currentChapter() && open.detail->book.id == detail.book.id && !impl->disposed) {
        // The player holds the book: its own place is the newest.
        co_return AudiobookPlaybackTarget{std::move(detail), open.chapterIndex, resumeMs(open.position)};
    }
    auto checking = impl->unsentProgress(detail.book.id);
    const std::optional<AudiobookProgressReport> stored = co_await checking;
    const std::optional<AudiobookProgressReport> unsent = impl->unsentWinning(stored, server);
    if (unsent) {
        const int i = chapterHolding(detail, unsent->trackId, unsent->positionMs);
        co_return AudiobookPlaybackTarget{std::move(detail), std::max(i, 0), unsent->positionMs};
    }
    if (!server || server->currentTrackId.trimmed().isEmpty())
        co_return AudiobookPlaybackTarget{std::move(detail), 0, std::nullopt};
    int i = serverChapterIndex;
    if (i < 0)
        i = chapterHolding(detail, server->currentTrackId, server->positionMs);
    // An index beyond the list is passed on: the opening takes the last chapter.
    co_return AudiobookPlaybackTarget{std::move(detail), std::max(i, 0), server->positionMs};
}

QCoro::Task<AudiobookPlaybackTarget> AudiobookPlayerController::resolveResumeTarget(AudiobookContinueItem item)
{
    const auto client = d->api();
    if (!client)
        throw StateError(QStringLiteral("No audiobook client"));
    auto loading = client->book(item.book.id);
    AudiobookDetail detail = co_await loading;
    auto resolving = resumeTargetOf(std::move(detail), item.progress, int(item.currentChapterIndex));
    co_return co_await resolving;
}

QCoro::Task<AudiobookPlaybackTarget> AudiobookPlayerController::resolveBookmarkTarget(AudiobookUserBookmark bookmark)
{
    const auto client = d->api();
    if (!client)
        throw StateError(QStringLiteral("No audiobook client"));
    auto loading = client->book(bookmark.book.id);
    AudiobookDetail detail = co_await loading;
    int i = int(bookmark.chapterIndex);
    if (i < 0 || i >= detail.chapters.size())
        i = chapterHolding(detail, bookmark.bookmark.trackId, bookmark.bookmark.positionMs);
    co_return AudiobookPlaybackTarget{std::move(detail), std::max(i, 0), bookmark.bookmark.positionMs};
}

QCoro::Task<void> AudiobookPlayerController::openTarget(AudiobookPlaybackTarget target)
{
    auto opening = open(std::move(target.detail), target.chapterIndex, target.absolutePositionMs, true);
    co_await opening;
}

} // namespace velorune
