#pragma once

// The audiobook player's working state, shared by its two source files.

#include "core/async/shared_outcome.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"

#include <QPointer>

namespace velorune {

struct AudiobookPlayerController::Impl {
    // A one-shot timer of the injected scheduler; arming cancels the last.
    struct Guard {
        std::unique_ptr<SleepTimerTask> task;
        void cancel()
        {
            if (task) {
                task->cancel();
                task.reset();
            }
        }
        bool armed() const { return task != nullptr; }
    };

    // What an asynchronous step captured when it began.
    struct Step {
        int operation = 0;
        int generation = 0;
    };

    struct ErrorCandidate {
        int generation = 0;
        int operation = 0;
        qint64 positionTick = 0;
        QString message;
    };

    explicit Impl(AudiobookPlayerController* owner) : q(owner) {}

    AudiobookPlayerController* q;
    // False once the controller is gone: steps check it after every wait.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    AudiobookPlayerDependencies deps;
    bool bound = false;
    // Bound to the application's container (not injected): made anew for
    // another account.
    bool fromContainer = false;
    std::unique_ptr<QObject> subscriptions;

    int currentGeneration = 0;
    int operationId = 0;
    bool disposed = false;
    bool failing = false;
    AsyncSerialQueue backendQueue;
    qint64 streamOriginMs = 0;
    qint64 seekNonce = 0;
    bool seekStreamSupported = false;
    std::optional<BookPlaybackRules> bookRules;
    std::optional<BookPlaybackRules> defaultRules;
    bool pendingRestoreOpen = false;
    // Openings started and not yet ended.
    int openInFlight = 0;
    std::optional<SharedOutcome<void>> restoreInFlight;
    std::optional<Instant> lastProgressSavedAt;
    qint64 progressBucket = -1;
    qint64 pendingListenedMs = 0;
    std::optional<Instant> lastListenTick;
    qint64 furthestPositionMs = 0;
    qint64 positionTick = 0;
    bool leftChapterStart = false;
    bool advanceRequested = false;
    bool advanceInFlight = false;
    bool backendPlaying = false;
    bool outroSkipSuspended = false;
    std::optional<int> stopAfterChapterIndex;
    // Raised by every pause: an open that waited meanwhile opens paused.
    int pauseSerial = 0;
    // A failure stopped the stream: play opens the chapter again.
    bool reopenOnPlay = false;
    // The automatic move paused at a chapter's end: play moves on.
    bool pausedAtChapterEnd = false;
    // The place last reported, or set up by a restore or another device's
    // progress: the same place is not reported again.
    std::optional<AudiobookProgressReport> lastReported;
    // Raised by play, seekChapter and open: a restore under way gives up.
    int userActionSerial = 0;
    // Reopenings of a stream that broke off before the chapter's end, and
    // where the last one began.
    int streamRetries = 0;
    std::optional<qint64> retryPositionMs;

    Guard positionGuard;
    Guard startGuard;
    Guard pauseConfirm;
    Guard completionTimer;
    Guard errorTimer;
    std::optional<qint64> pendingSeekTargetMs;
    std::optional<int> pendingSeekOperation;
    bool pendingSeekPlays = false;
    std::optional<qint64> startGuardPositionMs;
    std::optional<ErrorCandidate> errorCandidate;

    // ---- helpers
    // The state as last published (readable also while the provider goes away).
    AudiobookPlaybackState current;
    const AudiobookPlaybackState& state() const { return current; }
    void set(AudiobookPlaybackState next)
    {
        current = next;
        if (!disposed)
            q->setState(std::move(next));
    }
    void publish(const AudiobookPlaybackState::Changes& changes) { set(current.copyWith(changes)); }
    Step step() const { return {operationId, currentGeneration}; }
    bool stale(const Step& s) const
    {
        return disposed || s.operation != operationId || s.generation != currentGeneration;
    }
    Instant now() const { return deps.clock ? deps.clock() : Instant::now(); }
    SleepTimerScheduler& scheduler();
    void arm(Guard& guard, std::chrono::milliseconds delay, std::function<void()> fire);
    bool outputActive() const { return deps.outputs && deps.outputs->isExternalOutputActive(); }
    std::shared_ptr<AudiobookApi> api() const { return deps.api ? deps.api() : nullptr; }

    void bindFromContainer();
    void followContainer();
    // The outputs' auto-push switches (audiobook_player_outputs.cpp).
    void listenToOutputConfigurations();
    void subscribe();
    void loadDefaultRules();

    // ---- opening and streams (audiobook_player_controller.cpp)
    QCoro::Task<AudiobookStreamSelection> selectStream(QString trackId, qint64 startMs, bool strm);
    QCoro::Task<bool> supportsSeekStream();
    QCoro::Task<void> openStream(AudiobookStreamSelection selection, bool autoplay, Step s, qint64 p);
    QCoro::Task<void> onBackendQueue(std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> applyFailure(QString message);
    void applyFailureDetached(const QString& message);
    std::pair<qint64, qint64> effectiveSkips(const AudiobookDetail& detail, int index,
                                            const BookPlaybackRules& rules) const;

    // ---- guards, events, reports (audiobook_player_controller_events.cpp)
    void cancelAllGuards();
    void cancelBackendError();
    void armPositionGuard(qint64 target, int operation, bool plays);
    void armStartGuard(Step s, qint64 position);
    void armPauseConfirm(Step s, qint64 position);
    void armCompletionCandidate();
    // The stream ended: the chapter's end, or a break well before it.
    void endOfStream();
    bool endedEarly() const;
    // A new stream at the last confirmed position, playing or paused as the
    // state wants (given as `play`).
    QCoro::Task<void> reopenAtLastPosition(bool play);
    void onPosition(std::chrono::microseconds position);
    void onPlaying(bool playing);
    void onBuffering(bool buffering);
    void onCompleted(bool completed);
    void onError(const QString& message);
    void onDuration(std::chrono::microseconds duration);
    void onBuffer(std::chrono::microseconds buffer);
    void onBitrate(std::optional<double> bitsPerSecond);
    void onCodec(std::optional<QString> codec);
    void onSampleRate(std::optional<qint64> sampleRateHz);
    bool acceptsBackendEvent() const;
    void countListening(qint64 previousMs, qint64 absMs);
    void checkChapterBoundary(qint64 absMs);
    void requestAdvance();
    QCoro::Task<void> advance();
    QCoro::Task<void> pauseAtChapterEnd();
    QCoro::Task<void> reportProgress();
    bool alreadyReported(const AudiobookProgressReport& report) const;
    // The place of `state` (another book's, left by an opening).
    QCoro::Task<void> reportProgressOf(AudiobookPlaybackState state);
    QCoro::Task<void> flushListening();
    void startReports();

    // ---- resume (audiobook_player_resume.cpp)
    QCoro::Task<void> restore();
    QCoro::Task<std::optional<AudiobookProgressReport>> unsentProgress(QString bookId);
    QCoro::Task<QList<AudiobookProgressReport>> unsentPlaces();
    // This device's reports of the book that left the outbox (none on a failure).
    QCoro::Task<QList<AudiobookPlace>> reportedPlaces(QString bookId);
    // The unsent place unless the server's is newer.
    std::optional<AudiobookProgressReport> unsentWinning(const std::optional<AudiobookProgressReport>& unsent,
                                                         const std::optional<AudiobookProgress>& server) const;
};

// The text of a failure as the player shows it, secrets redacted.
QString audiobookFailureText(const std::exception_ptr& error);

} // namespace velorune
