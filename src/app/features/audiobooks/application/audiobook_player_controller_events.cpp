// The audiobook player's guards, the backend's events, the chapter's end,
// progress reports and listening time.

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/diagnostics/redact.h"
#include "features/audiobooks/application/audiobook_player_controller_impl.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/data/audio_player_backend.h"

#include <algorithm>

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Turns the audio backend's events into published player state, decides when a chapter has ended
// or a stream has failed, and sends progress and listening time. Position events drive most of it:
// they settle a pending seek, clear timers, count listening and test the chapter boundary.
// Doubtful conditions wait in one-shot guards, whose callbacks compare the operation and
// generation they captured with the current ones, so an outdated timer does nothing. The boundary
// test and the stream's own end meet in requestAdvance, where two flags keep a second advance from
// starting. Coroutines copy the alive token and test it after a wait, before they touch members
// again.
constexpr milliseconds kPositionGuard{6000};
constexpr milliseconds kStartGuard{10000};
constexpr milliseconds kPauseConfirm{1400};
constexpr milliseconds kCompletionWait{700};
constexpr milliseconds kErrorConfirm{1500};
constexpr milliseconds kErrorConfirmWhileLoading{10000};
// How far a new stream's first position may lie from its target.
constexpr qint64 kSeekTolerance = 1000;
// How far past the target a playing stream may already be.
constexpr qint64 kSeekRunAhead = 15000;
// Longer jumps between two positions count no listening time.
constexpr qint64 kListenJumpLimit = 12000;
constexpr qint64 kListenFlushAt = 10000;
constexpr qint64 kListenMinimum = 1000;

// A stream that ends this far before the chapter's known end broke off.
constexpr qint64 kEarlyEndMs = 5000;
// Reopenings of a broken stream at the last confirmed position before the
// chapter fails there.
constexpr int kStreamRetries = 2;
// Played this far past the last reopening, a later break has its retries again.
constexpr qint64 kRetriesRenewAfterMs = 10000;

const QString kPositionTimeout = QStringLiteral("播放位置同步超时，请重试");
const QString kStreamBroken = QStringLiteral("章节音频在结束前中断，请检查网络连接");
const QString kNoStart = QStringLiteral("章节音频未能开始播放，请检查网络或媒体文件");
const QString kPlaybackFailed = QStringLiteral("播放失败，请检查服务器连接");

// Truncates toward zero: 1999 microseconds become 1 ms.
qint64 wholeMs(microseconds value)
{
    return std::chrono::duration_cast<milliseconds>(value).count();
}

} // namespace

// ---- guards -------------------------------------------------------------------

void AudiobookPlayerController::Impl::cancelAllGuards()
{
    positionGuard.cancel();
    startGuard.cancel();
    pauseConfirm.cancel();
    completionTimer.cancel();
    errorTimer.cancel();
    // The fields go together with their timers because the event handlers read them directly: a
    // leftover seek target would make onPosition go on dropping positions with no timer left to
    // lift it.
    errorCandidate.reset();
    pendingSeekTargetMs.reset();
    pendingSeekOperation.reset();
    pendingSeekPlays = false;
    startGuardPositionMs.reset();
}

void AudiobookPlayerController::Impl::cancelBackendError()
{
    errorTimer.cancel();
    errorCandidate.reset();
}

void AudiobookPlayerController::Impl::armPositionGuard(qint64 target, int operation, bool plays)
{
    // From here until a position near the target arrives or the guard fires, onPosition drops
    // whatever lies outside the accepted range.
    pendingSeekTargetMs = target;
    pendingSeekOperation = operation;
    pendingSeekPlays = plays;
    arm(positionGuard, kPositionGuard, [this, target, operation] {
        if (disposed || operationId != operation || pendingSeekTargetMs != target)
            return;
        // Clearing the target also lifts the filter in onPosition, so after a timeout the next
        // position is taken wherever it lies. Playback is not stopped; only the seek is reported
        // as failed.
        pendingSeekTargetMs.reset();
        pendingSeekOperation.reset();
        pendingSeekPlays = false;
        publish({.isSeeking = false, .error = kPositionTimeout});
    });
}

void AudiobookPlayerController::Impl::armStartGuard(Step s, qint64 position)
{
    startGuardPositionMs = position;
    arm(startGuard, kStartGuard, [this, s] {
        if (disposed || currentGeneration != s.generation || operationId != s.operation || !current.isPlaying)
            return;
        // onPosition cancels this guard at the first forward movement, so it normally fires only
        // when nothing moved. With a start at 60000, an actual position of 60500 still counts as
        // not started, 60501 does not.
        if (startGuardPositionMs && std::abs(wholeMs(current.actualPosition) - *startGuardPositionMs) <= 500)
            applyFailureDetached(kNoStart);
    });
}

void AudiobookPlayerController::Impl::armPauseConfirm(Step s, qint64 position)
{
    // A pause may be followed by a few late positions, so up to 700 ms of run-on is tolerated.
    // Paused at 30000, a position of 30700 after the wait is accepted; 30701 has the stream opened
    // again.
    arm(pauseConfirm, kPauseConfirm, [this, s, position] {
        if (disposed || current.isPlaying || operationId != s.operation || currentGeneration != s.generation)
            return;
        // The backend kept playing: the stream is opened again, paused.
        if (wholeMs(current.actualPosition) > position + 700)
            runDetached(reopenAtLastPosition(false), QStringLiteral("audiobook pause"));
    });
}

QCoro::Task<void> AudiobookPlayerController::Impl::reopenAtLastPosition(bool play)
{
    // The copied token outlives the controller, so it can still be read after a wait when the
    // members cannot.
    const auto token = alive;
    const AudiobookChapter* chapter = current.currentChapter();
    // Only while the state still wants what the reopening gives.
    if (!chapter || current.isPlaying != play || disposed)
        co_return;
    // A copy, since the publish and the waits below may replace the state the pointer was taken
    // from.
    const AudiobookChapter opened = *chapter;
    // Raising the operation makes every Step captured earlier stale, which disarms older guards
    // and any reopening still waiting. The generation stays, as the chapter is the same.
    const Step s{++operationId, currentGeneration};
    // This local hides the member q. It must be read before the new stream delivers positions of
    // its own.
    const qint64 q = wholeMs(current.actualPosition);
    if (play) {
        // onPosition measures from this mark whether the stream has played far enough to earn its
        // retries back.
        retryPositionMs = q;
        cancelBackendError();
    }
    publish({.isPlaying = play, .isLoading = true, .isBuffering = true, .isSeeking = true});
    // The text is carried out of the handler because co_await is not allowed inside a catch block.
    std::optional<QString> failure;
    try {
        auto selecting = selectStream(opened.trackId, q, opened.isStrm());
        const AudiobookStreamSelection selection = co_await selecting;
        // Selecting may take long: a newer operation, or a play or pause pressed meanwhile, makes
        // this stream unwanted and it is given up silently.
        if (!*token || stale(s) || current.isPlaying != play)
            co_return;
        auto opening = openStream(selection, play, s, q);
        co_await opening;
    } catch (...) {
        failure = audiobookFailureText(std::current_exception());
    }
    if (failure && *token && !stale(s)) {
        const QString prefix = play ? QStringLiteral("无法播放当前章节：") : QStringLiteral("无法暂停当前章节：");
        auto failing = applyFailure(prefix + *failure);
        co_await failing;
    }
}

void AudiobookPlayerController::Impl::armCompletionCandidate()
{
    // A candidate exists only while the state wants to play but the backend has stopped, with no
    // loading, seeking or buffering to explain it. leftChapterStart keeps a stream that has not
    // got going from passing as a finished one.
    if (!current.isPlaying || backendPlaying || !leftChapterStart || advanceRequested || advanceInFlight
        || current.isLoading || current.isSeeking || current.isBuffering || !current.currentChapter())
        return;
    const Step s = step();
    const qint64 furthest = furthestPositionMs;
    arm(completionTimer, kCompletionWait, [this, s, furthest] {
        // Everything is tested again, since the wait may have brought a seek or a resume. Progress
        // of more than 250 ms also refutes the end: with 90000 captured, 90251 means the stream
        // was still moving.
        if (disposed || stale(s) || !current.isPlaying || current.isLoading || current.isSeeking || current.isBuffering
            || backendPlaying || advanceRequested || advanceInFlight || furthestPositionMs > furthest + 250)
            return;
        endOfStream();
    });
}

bool AudiobookPlayerController::Impl::endedEarly() const
{
    // A plain stream has its length: the backend reports a break as an error.
    if (!current.currentChapter() || !current.isTranscoding)
        return false;
    const qint64 start = current.detail->mediaStartMsAt(current.chapterIndex);
    const qint64 end = current.detail->mediaEndMsAt(current.chapterIndex);
    if (end <= start)
        return false; // no known end: the stream's own end is the chapter's
    // The boundary follows checkChapterBoundary, so a stop near the skipped outro is no break. For
    // a chapter from 0 to 600000 with an outro of 20000 the boundary is 580000: a stream that got
    // to 574999 ended early, one that got to 575000 ended normally.
    const qint64 outro = outroSkipSuspended ? 0 : current.effectiveOutroSkipMs;
    const qint64 boundary = outro < 1 ? end : std::max(start, end - outro);
    return std::max(furthestPositionMs, wholeMs(current.actualPosition)) + kEarlyEndMs < boundary;
}

void AudiobookPlayerController::Impl::endOfStream()
{
    if (!endedEarly()) {
        requestAdvance();
        return;
    }
    // A stream sent without a length ends where its connection broke, and
    // says so as an ordinary end: the chapter is not over. The place is kept
    // and the stream opened again there; the chapter never moves on for it.
    completionTimer.cancel();
    // The first two breaks reopen the stream and the third fails the chapter, unless onPosition
    // has set the count back to zero in between.
    if (streamRetries >= kStreamRetries) {
        applyFailureDetached(kStreamBroken);
        return;
    }
    ++streamRetries;
    runDetached(reopenAtLastPosition(true), QStringLiteral("audiobook stream reopen"));
}

// ---- backend events -----------------------------------------------------------

bool AudiobookPlayerController::Impl::acceptsBackendEvent() const
{
    // The published state must belong to the current generation; while the two differ, an event
    // cannot be matched to the chapter shown. Events during a failure are dropped so they cannot
    // publish over it.
    return !disposed && !failing && current.generation == currentGeneration;
}

void AudiobookPlayerController::Impl::onPosition(microseconds position)
{
    if (!acceptsBackendEvent())
        return;
    // The backend counts from the start of its stream, which may begin inside the media. With an
    // origin of 90000, a backend position of 2000 means 92000.
    const qint64 abs = streamOriginMs + wholeMs(position);
    if (pendingSeekTargetMs) {
        if (pendingSeekOperation != operationId)
            return;
        const qint64 d = abs - *pendingSeekTargetMs;
        // For a target of 60000, a paused seek accepts 59000 to 61000. A playing one accepts up to
        // 75000, since the new stream may have run on before its first position arrives.
        const bool accepted = std::abs(d) <= kSeekTolerance || (pendingSeekPlays && d > 0 && d <= kSeekRunAhead);
        if (!accepted)
            return; // still the old stream
        positionGuard.cancel();
        pendingSeekTargetMs.reset();
        pendingSeekOperation.reset();
        pendingSeekPlays = false;
        publish({.isSeeking = false});
    }
    // Must be read before the publish below overwrites it; movement and listening time are both
    // measured from it.
    const qint64 previous = wholeMs(current.actualPosition);
    // The tick marks any error noted earlier as older than this position, so a pending error can
    // no longer be confirmed.
    ++positionTick;
    if (errorCandidate && errorCandidate->generation == currentGeneration && errorCandidate->operation == operationId)
        cancelBackendError();
    const bool moved = abs > previous;
    if (moved)
        completionTimer.cancel();
    publish({.position = milliseconds(abs),
             .actualPosition = milliseconds(abs),
             .isLoading = false,
             .isBuffering = false});
    furthestPositionMs = std::max(furthestPositionMs, abs);
    if (retryPositionMs && abs > *retryPositionMs + kRetriesRenewAfterMs) {
        streamRetries = 0;
        retryPositionMs.reset();
    }
    const qint64 start = current.detail ? current.detail->mediaStartMsAt(current.chapterIndex) : 0;
    // The furthest position is used, not the present one, so seeking back to the start does not
    // unset the flag.
    if (start + 500 < furthestPositionMs)
        leftChapterStart = true;
    if (moved) {
        startGuard.cancel();
        startGuardPositionMs.reset();
    }
    countListening(previous, abs);
    // Buckets are five seconds long: 12300 falls in bucket 2, and 15000 opens bucket 3. Any change
    // of bucket sends a report, so a jump backwards is reported too.
    const qint64 bucket = (abs / 1000) / 5;
    if (bucket != progressBucket) {
        progressBucket = bucket;
        runDetached(reportProgress(), QStringLiteral("audiobook progress"));
    }
    checkChapterBoundary(abs);
    if (current.isPlaying && !backendPlaying)
        armCompletionCandidate();
}

void AudiobookPlayerController::Impl::onPlaying(bool playing)
{
    if (!acceptsBackendEvent())
        return;
    backendPlaying = playing;
    if (playing) {
        completionTimer.cancel();
    } else if (!current.isPlaying) {
        // Without this, the first position after a resume would count the pause as listening time.
        lastListenTick.reset();
    } else {
        armCompletionCandidate();
    }
}

void AudiobookPlayerController::Impl::onBuffering(bool buffering)
{
    if (!acceptsBackendEvent())
        return;
    publish({.isBuffering = buffering});
    if (buffering)
        completionTimer.cancel();
    else if (current.isPlaying && !backendPlaying)
        armCompletionCandidate();
}

void AudiobookPlayerController::Impl::onCompleted(bool completed)
{
    if (!completed || !acceptsBackendEvent())
        return;
    // An end signalled while a stream is loading or seeking may come from the stream being
    // replaced, so it must not move the chapter on.
    if (!current.isPlaying || current.isLoading || current.isSeeking || advanceInFlight || advanceRequested
        || !leftChapterStart || !current.currentChapter())
        return;
    endOfStream();
}

void AudiobookPlayerController::Impl::onError(const QString& message)
{
    if (!acceptsBackendEvent())
        return;
    // An error is only a candidate at first: a position of the same operation clears it in
    // onPosition. The tick taken here lets the timer see whether playback went on.
    errorCandidate = ErrorCandidate{currentGeneration, operationId, positionTick,
                                    message.isEmpty() ? kPlaybackFailed : message};
    const milliseconds delay =
        current.isLoading || current.isSeeking || current.isBuffering ? kErrorConfirmWhileLoading : kErrorConfirm;
    const ErrorCandidate candidate = *errorCandidate;
    arm(errorTimer, delay, [this, candidate] {
        if (!errorCandidate || errorCandidate->generation != candidate.generation
            || errorCandidate->operation != candidate.operation || errorCandidate->positionTick != candidate.positionTick
            || errorCandidate->message != candidate.message)
            return; // another candidate took its place
        errorCandidate.reset();
        // The error counts only if no newer operation began and no position arrived since. The
        // message is redacted here because it is about to be shown.
        if (candidate.generation == currentGeneration && candidate.operation == operationId
            && candidate.positionTick >= positionTick)
            applyFailureDetached(redactSecrets(candidate.message));
    });
}

void AudiobookPlayerController::Impl::onDuration(microseconds duration)
{
    if (disposed || current.generation != currentGeneration || duration <= microseconds(0))
        return;
    microseconds total = duration;
    // A stream opened at an offset reports only what remains: an origin of 90000 and a duration of
    // 510000 give 600000.
    if (streamOriginMs > 0)
        total = milliseconds(streamOriginMs) + duration;
    // A timestamp stream never replaces a known track length.
    if (current.duration == microseconds(0) || streamOriginMs < 1)
        publish({.duration = total});
}

void AudiobookPlayerController::Impl::onBuffer(microseconds buffer)
{
    if (disposed || current.generation != currentGeneration)
        return;
    const microseconds length = current.chapterDuration();
    const microseconds clamped =
        length == microseconds(0) ? microseconds(0) : std::clamp(buffer, microseconds(0), length);
    publish({.buffer = milliseconds(wholeMs(clamped))});
}

void AudiobookPlayerController::Impl::onBitrate(std::optional<double> bitsPerSecond)
{
    if (disposed || !bitsPerSecond || *bitsPerSecond <= 0)
        return;
    publish({.bitrateKbps = *bitsPerSecond / 1000.0});
}

void AudiobookPlayerController::Impl::onCodec(std::optional<QString> codec)
{
    if (disposed || !codec || codec->trimmed().isEmpty())
        return;
    // A codec name that cannot be normalized leaves the published format as it was.
    if (const std::optional<QString> format = normalizeAudioCodec(*codec))
        publish({.audioFormat = *format});
}

void AudiobookPlayerController::Impl::onSampleRate(std::optional<qint64> sampleRateHz)
{
    // A plain stream keeps the chapter's own rate.
    if (disposed || !current.isTranscoding || !sampleRateHz || *sampleRateHz <= 0)
        return;
    publish({.sampleRateHz = *sampleRateHz});
}

// ---- listening, the chapter's end --------------------------------------------

void AudiobookPlayerController::Impl::countListening(qint64 previousMs, qint64 absMs)
{
    const Instant now = this->now();
    // Positions only decide whether time counts; the amount comes from the clock. A pause, a
    // standstill, a step back or a jump above 12 seconds drops the tick, so counting restarts at
    // the next forward position.
    if (!current.isPlaying || absMs <= previousMs || absMs - previousMs > kListenJumpLimit) {
        lastListenTick.reset();
        return;
    }
    if (lastListenTick) {
        const qint64 elapsed = (now.microsecondsSinceEpoch - lastListenTick->microsecondsSinceEpoch) / 1000;
        // The clamp keeps a clock set backwards from subtracting time and a long gap between
        // events from adding more than 12 seconds.
        pendingListenedMs += std::clamp<qint64>(elapsed, 0, kListenJumpLimit);
    }
    lastListenTick = now;
    if (pendingListenedMs >= kListenFlushAt)
        runDetached(flushListening(), QStringLiteral("audiobook listening"));
}

void AudiobookPlayerController::Impl::checkChapterBoundary(qint64 abs)
{
    const bool open = current.currentChapter() != nullptr;
    const qint64 start = open ? current.detail->mediaStartMsAt(current.chapterIndex) : 0;
    qint64 end = open ? current.detail->mediaEndMsAt(current.chapterIndex) : 0;
    // Without a usable chapter range the track's duration serves as the end. If that does not lie
    // past the start either, the end becomes 0 and the check below returns.
    if (start >= end) {
        end = wholeMs(current.duration);
        if (start >= end)
            end = 0;
    }
    if (advanceInFlight || advanceRequested || current.isSeeking || !current.isPlaying || !leftChapterStart || !open
        || start >= end)
        return;
    const qint64 outro = outroSkipSuspended ? 0 : current.effectiveOutroSkipMs;
    // An outro longer than the chapter cannot put the boundary before its start. With an end of
    // 600000 and an outro of 20000 the boundary is 580000, and the advance begins at 579950.
    const qint64 boundary = outro < 1 ? end : std::max(start, end - outro);
    // The suspension ends once playback is more than two seconds clear of both the intro and the
    // outro.
    if (outroSkipSuspended && abs > start + current.effectiveIntroSkipMs + 2000
        && abs < end - current.effectiveOutroSkipMs - 2000)
        outroSkipSuspended = false; // from the next position on
    if (abs + 50 >= boundary)
        requestAdvance();
}

void AudiobookPlayerController::Impl::requestAdvance()
{
    if (advanceInFlight || advanceRequested)
        return;
    completionTimer.cancel();
    // Both flags are set before the coroutine runs, so further positions or an end signal arriving
    // meanwhile return at the check above.
    advanceRequested = true;
    advanceInFlight = true;
    runDetached(advance(), QStringLiteral("audiobook advance"));
}

QCoro::Task<void> AudiobookPlayerController::Impl::advance()
{
    const auto token = alive;
    // A copy, because opening the next chapter replaces current while this coroutine still needs
    // the old detail and index.
    const AudiobookPlaybackState s = current;
    if (s.detail && !disposed) {
        // The reports go first, while current still names the chapter that just ended.
        startReports();
        try {
            if (stopAfterChapterIndex && *stopAfterChapterIndex == s.chapterIndex) {
                // The stop request is used up here, so it holds for one chapter end only.
                stopAfterChapterIndex.reset();
                auto pausing = pauseAtChapterEnd();
                co_await pausing;
            } else if (s.chapterIndex + 1 < s.detail->chapters.size()) {
                auto opening = q->open(*s.detail, s.chapterIndex + 1, std::nullopt, true);
                co_await opening;
            } else {
                auto pausing = pauseAtChapterEnd();
                co_await pausing;
            }
        } catch (...) {
        }
    }
    // Reached after a failed move too, since the exception is swallowed above.
    if (*token)
        advanceInFlight = false;
}

QCoro::Task<void> AudiobookPlayerController::Impl::pauseAtChapterEnd()
{
    const auto token = alive;
    const auto backend = deps.backend;
    if (backend) {
        // The pause goes through the queue so that it keeps its order among the other queued
        // backend steps.
        auto pausing = backendQueue.enqueue([backend]() -> QCoro::Task<void> {
            auto stopping = backend->pause();
            co_await stopping;
        });
        co_await pausing;
    }
    if (!*token || disposed)
        co_return;
    // Published only after the queued pause has finished, so the state does not claim a pause the
    // backend has yet to make.
    publish({.isPlaying = false, .isBuffering = false});
    pausedAtChapterEnd = true;
}

// ---- reports -------------------------------------------------------------------

void AudiobookPlayerController::Impl::startReports()
{
    runDetached(reportProgress(), QStringLiteral("audiobook progress"));
    runDetached(flushListening(), QStringLiteral("audiobook listening"));
}

namespace {

bool samePlace(const std::optional<AudiobookProgressReport>& a, const std::optional<AudiobookProgressReport>& b)
{
    if (!a || !b)
        return !a && !b;
    // Duration and time are left out: a later report of the same spot is still the same place. Two
    // empty reports count as equal, which reportProgressOf needs before the first one is stored.
    return a->bookId == b->bookId && a->trackId == b->trackId && a->positionMs == b->positionMs;
}

} // namespace

bool AudiobookPlayerController::Impl::alreadyReported(const AudiobookProgressReport& report) const
{
    return samePlace(lastReported, report);
}

QCoro::Task<void> AudiobookPlayerController::Impl::reportProgress()
{
    // The state is passed by value, so the report keeps this chapter and position even if current
    // changes while it is being stored.
    return reportProgressOf(current);
}

QCoro::Task<void> AudiobookPlayerController::Impl::reportProgressOf(AudiobookPlaybackState state)
{
    const AudiobookChapter* chapter = state.currentChapter();
    if (!chapter || !deps.reportProgress)
        co_return;
    const Instant made = now();
    AudiobookProgressReport report{state.detail->book.id, chapter->trackId, wholeMs(state.position),
                                   wholeMs(state.duration), made};
    // The same place again (an idle pause after a restore) would only
    // overwrite what another device saved since.
    if (alreadyReported(report))
        co_return;
    lastProgressSavedAt = made;
    const auto token = alive;
    // Remembered to notice a change during the wait: if lastReported names another place
    // afterwards, that newer mark is kept.
    const std::optional<AudiobookProgressReport> markedBefore = lastReported;
    try {
        auto storing = deps.reportProgress(report);
        co_await storing;
    } catch (...) {
        // Not stored: not marked, so the next report (a pause, the close)
        // stores it again.
        DiagLog::warn(QStringLiteral("audiobooks"), QStringLiteral("progress_not_stored"),
                      {.error = DiagLog::errorText(std::current_exception())});
        co_return;
    }
    // Unless a restore or another device's place was marked meanwhile.
    if (*token && samePlace(lastReported, markedBefore))
        lastReported = report;
}

QCoro::Task<void> AudiobookPlayerController::Impl::flushListening()
{
    const AudiobookChapter* chapter = current.currentChapter();
    // Less than a second is not sent but stays pending, to be added to later time.
    if (!chapter || pendingListenedMs < kListenMinimum || !deps.recordListening)
        co_return;
    const auto token = alive;
    const qint64 amount = pendingListenedMs;
    // Taken out before the wait, so a second flush cannot send the same time again. On failure it
    // is added back, not assigned: 10200 unsent and 300 counted meanwhile give 10500.
    pendingListenedMs = 0;
    AudiobookListeningEvent event =
        AudiobookListeningEvent::make(current.detail->book.id, current.chapterIndex, amount, chapter->trackId, now());
    try {
        auto storing = deps.recordListening(std::move(event));
        co_await storing;
    } catch (...) {
        if (*token)
            pendingListenedMs += amount;
    }
}

} // namespace velorune
