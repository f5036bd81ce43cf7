// The music player's side of the audio engine: its events, the end of a
// track, stream recovery, reloads and seeks that reopen the stream.

#include "features/playback/application/player_controller_impl.h"

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/util/idle_memory_trim.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/playback/domain/track_stream.h"

namespace velorune {

using namespace std::chrono;
using namespace player_detail;

namespace player_detail {

// Lower-casing the message makes the search ignore case, and a single marker found inside it is
// enough: "HTTP error 401 Unauthorized" matches through "http error 401". handleError uses the
// answer to choose between reopening the stream and showing the error. The "playback ended early"
// texts that handleCompleted and handleAdvancedToNext put together rely on their marker here to
// reach the recovery.
bool isNetworkStreamError(const QString& message)
{
    // Built on the first call and kept. The entries have to be in lower case, because they are
    // compared with a lower-cased message and a capital in one of them would keep it from
    // matching.
    static const QStringList markers = {
        QStringLiteral("failed to resolve hostname"), QStringLiteral("failed to open"),
        QStringLiteral("error decoding audio"),       QStringLiteral("http error 401"),
        QStringLiteral("status code 401"),            QStringLiteral("unauthorized"),
        QStringLiteral("tcp:"),                       QStringLiteral("connection refused"),
        QStringLiteral("connection reset"),           QStringLiteral("timed out"),
        QStringLiteral("ffurl_read"),                 QStringLiteral("network is unreachable"),
        QStringLiteral("no route to host"),           QStringLiteral("temporary failure"),
        // A remote stream that broke off before its length (reset, closed or
        // stalled): the rest of the track is still to come.
        QStringLiteral("playback ended early"),
    };
    const QString lower = message.toLower();
    for (const QString& marker : markers) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

} // namespace player_detail

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// ---- events ---------------------------------------------------------------

void PlayerController::Impl::handlePosition(microseconds p)
{
    if (disposed || !lastState.currentTrack)
        return;
    // A position above zero shows that the reopened stream really plays, and only then are its
    // recovery attempts given back. Giving them back on a successful open would let a stream that
    // opens and breaks at once be reopened without end.
    if (p > microseconds(0) && recoveryAwaitingPosition) {
        recoveryAwaitingPosition = false;
        recoveryAttempts = 0;
    }
    if (p > microseconds(0) && !sourcePlays) {
        // Only a source that plays has a next worth reading ahead: one
        // that fails to open would hand the engine on to it.
        sourcePlays = true;
        schedulePrepareNext();
    }
    if (p > microseconds(0) && isStartupCurrent() && !loggedFirstPosition) {
        loggedFirstPosition = true;
        logStartupMilestone(QStringLiteral("first_position positionMs=%1").arg(duration_cast<milliseconds>(p).count()));
        // What starting it passed through: the engine's start, the stream's
        // opening, the queue it came with and that queue's written copy.
        requestIdleMemoryTrim();
    }
    // The engine counts from the start of the stream it has open, while the player shows a place
    // in the track. With a stream reopened at 90,000 ms, an engine position of 2 s becomes 92 s.
    const microseconds position = clampPosition(milliseconds(streamOriginMs) + p);
    // Until the engine gets near the seek target, its reports still tell of the old place and
    // would make the slider jump back, so they are dropped before they reach the state or the
    // resume point. A report somewhat past the target is accepted while playing, since playback
    // may have run on before the first report came.
    if (pendingSeekTarget) {
        const microseconds target = *pendingSeekTarget;
        const microseconds distance = position - target;
        const bool near = (distance < microseconds(0) ? -distance : distance) <= kSeekTargetTolerance;
        const bool aheadWhilePlaying = lastState.status == PlaybackStatus::playing && distance >= microseconds(0)
                                       && distance <= kSeekTargetAheadWhilePlaying;
        if (!near && !aheadWhilePlaying)
            return;
        pendingSeekTarget.reset();
    }
    // An engine that is not playing can report zero for a source it has just opened or stopped.
    // That zero must not replace a place already shown, such as a paused track standing at 1:20.
    if (lastState.status != PlaybackStatus::playing && p == microseconds(0) && lastState.position > microseconds(0))
        return;
    publishTick(lastState.copyWith({.position = position}));
    // A stopped player saved its point when it stopped; what the engine
    // reports afterwards is no place to resume from.
    if (!suppressResumeSnapshots && lastState.status != PlaybackStatus::stopped) {
        // Integer division turns the position into a bucket number, and a snapshot is saved when
        // the number differs from the last one saved. Several ticks inside a bucket cost one
        // write, and a seek back into an earlier bucket is saved too.
        const qint64 bucket = lastState.position / kResumeBucket;
        if (bucket != lastResumeBucket) {
            lastResumeBucket = bucket;
            runDetached(persistResumeSnapshot(), QStringLiteral("player resume snapshot"));
        }
    }
}

void PlayerController::Impl::handleDuration(microseconds reported)
{
    // Two lengths compete here, the record's and the engine's. For a plain, whole track the longer
    // one wins: with a record of 200 s, a report of 203 s is taken and one of 198 s is not. For a
    // transcoded stream or a segment the record's length stands whatever the engine says, unless
    // the record has none.
    if (disposed || !lastState.currentTrack || reported <= microseconds(0))
        return;
    if (isStartupCurrent() && !loggedFirstDuration) {
        loggedFirstDuration = true;
        logStartupMilestone(
            QStringLiteral("first_duration durationMs=%1").arg(duration_cast<milliseconds>(reported).count()));
    }
    const Track& track = *lastState.currentTrack;
    // The length the engine reports for a segment's source need not be the segment's own, so a CUE
    // segment or a track with a parent path is kept out of the comparison below.
    const bool segment = isCueSegment(track) || (track.parentPath && !track.parentPath->isEmpty());
    const microseconds known = trackDuration(track);
    microseconds next = known;
    if ((!lastState.isTranscoding && !segment) || known == microseconds(0))
        next = (known == microseconds(0) || known < reported) ? reported : known;
    // Position and buffer are fitted to the new length in the same patch, so that no published
    // state has them past the end. The upper bound cannot be zero here: a record without a length
    // takes the reported one, which was checked to be above zero.
    patch({.position = std::clamp(lastState.position, microseconds(0), next),
           .duration = next,
           .buffer = std::clamp(lastState.buffer, microseconds(0), next)});
}

void PlayerController::Impl::handleBuffer(microseconds b)
{
    // The buffer is shifted by the stream's origin just as the position is, so both lie on the
    // same scale. It is published at once when the player is paused or the engine is buffering,
    // because no position report may follow soon to carry it.
    if (disposed || !lastState.currentTrack)
        return;
    const PlaybackState next = lastState.copyWith({.buffer = clampPosition(milliseconds(streamOriginMs) + b)});
    // While it plays on, the next position report publishes it: a buffer
    // published on its own made a frame of its own beside the position's,
    // about one more a second for the playing page on a software renderer.
    if (lastState.status == PlaybackStatus::playing && !engineBuffering) {
        lastState = next;
        return;
    }
    publishTick(next);
}

void PlayerController::Impl::handleBuffering(bool buffering)
{
    // Kept before the checks below, so it follows the engine even when there is no track or the
    // report is not published. Recovery, a reopening seek and the gapless advance copy this field
    // into the state they publish when they finish.
    engineBuffering = buffering;
    if (disposed || !lastState.currentTrack)
        return;
    if (isStartupCurrent() && lastLoggedBuffering != buffering) {
        lastLoggedBuffering = buffering;
        logStartupMilestone(QStringLiteral("buffering=") + boolText(buffering));
        if (startupBufferingTimer)
            startupBufferingTimer->stop();
        if (buffering && !loggedFirstNonBuffering) {
            if (!startupBufferingTimer) {
                startupBufferingTimer = std::make_unique<QTimer>();
                startupBufferingTimer->setSingleShot(true);
                // The timer is sender and context at once, so destroying it also removes the
                // connection and the captured pointer is not used through it afterwards. The
                // conditions are asked again when it fires, because the operation may have changed
                // or the buffering ended meanwhile.
                QObject::connect(startupBufferingTimer.get(), &QTimer::timeout, startupBufferingTimer.get(), [this] {
                    if (isStartupCurrent() && lastLoggedBuffering == true && !loggedFirstNonBuffering)
                        logStartupMilestone(QStringLiteral("startup_buffering_sustained"));
                });
            }
            startupBufferingTimer->start(kSustainedBuffering);
        } else if (!buffering && !loggedFirstNonBuffering) {
            loggedFirstNonBuffering = true;
            logStartupMilestone(QStringLiteral("first_non_buffering"));
        }
    }
    // Buffering reports are not published while this flag is set; engineBuffering above still has
    // the latest value for whoever publishes next.
    if (openingAhead)
        return;
    patch({.isBuffering = buffering});
}

void PlayerController::Impl::handlePlaying(bool playing)
{
    // A report of not playing is ambiguous: it may be a pause or the first sign of the track's
    // end. Near the end it is held back for the completion to arrive. Marking the track paused at
    // once would make handleCompleted take the end as paused and move the queue on without
    // playing.
    if (disposed || !lastState.currentTrack)
        return;
    if (playing) {
        cancelPendingEofPauseConfirmation();
        patch({.status = PlaybackStatus::playing, .clearError = true});
        deps.listeningTracker->onPlaybackStarted(lastState.currentTrack->id);
        return;
    }
    if (lastState.status != PlaybackStatus::playing)
        return;
    if (isAtEofBoundary()) {
        trace(QStringLiteral("playing=false at EOF boundary trackId=%1 positionMs=%2 durationMs=%3; waiting for completed")
                  .arg(currentId())
                  .arg(duration_cast<milliseconds>(lastState.position).count())
                  .arg(duration_cast<milliseconds>(lastState.duration).count()));
        scheduleEofPauseConfirmation();
    } else {
        markPausedFromBackend();
    }
}

bool PlayerController::Impl::isAtEofBoundary() const
{
    // While an advance is under way, or the state is already completed or loading, a stop of the
    // engine counts as part of the end. Otherwise the distance to the end decides, and a track of
    // unknown length is not at its end by that measure.
    const PlaybackState& s = lastState;
    if (advancingAfterCompletion || s.status == PlaybackStatus::completed || s.status == PlaybackStatus::loading)
        return true;
    return s.duration > microseconds(0) && s.duration - s.position <= kEofBoundary;
}

void PlayerController::Impl::scheduleEofPauseConfirmation()
{
    // The fallback for an engine that stops near the end and reports no completion: when the wait
    // runs out, the stop is taken as a pause after all. Starting the timer again restarts the
    // wait, so repeated reports lead to one confirmation.
    if (!eofPauseConfirmationTimer) {
        eofPauseConfirmationTimer = std::make_unique<QTimer>();
        eofPauseConfirmationTimer->setSingleShot(true);
        QObject::connect(eofPauseConfirmationTimer.get(), &QTimer::timeout, eofPauseConfirmationTimer.get(), [this] {
            // A completion, an error or a pause may have been handled since the timer was started.
            // A status other than playing means the stop has already been accounted for.
            if (disposed || !lastState.currentTrack || lastState.status != PlaybackStatus::playing)
                return;
            trace(QStringLiteral("EOF completion was not received; treating playing=false as pause trackId=%1")
                      .arg(currentId()));
            markPausedFromBackend();
        });
    }
    eofPauseConfirmationTimer->start(kEofPauseConfirmation);
}

void PlayerController::Impl::cancelPendingEofPauseConfirmation()
{
    if (eofPauseConfirmationTimer)
        eofPauseConfirmationTimer->stop();
}

void PlayerController::Impl::markPausedFromBackend()
{
    // Both ways into a pause end here, straight from the report or after the wait near the end.
    // Stopping the timer first keeps a confirmation still waiting from telling the same pause a
    // second time.
    cancelPendingEofPauseConfirmation();
    patch({.status = PlaybackStatus::paused});
    deps.listeningTracker->onPlaybackPaused();
    runDetached(persistResumeSnapshot(), QStringLiteral("player resume snapshot on pause"));
}

// A remote stream sent without its length (one transcoded on the way) that
// the server ends cleanly ends without an error: only the track's own length
// shows it stopped early. The record may be a little off (an estimate of a
// variable bit rate file), so only an end well short of it counts; and an
// end again where the last early one was is the stream's real end. A stream
// sent with its size ends where the medium does, whatever the record says
// (the engine tells one that breaks off short of it as a failure): a CUE
// segment's too, which the server cuts out of its file. The engine says so
// with the end: asked earlier, the answer may not have come yet (a file
// played on to, whose length comes while the one before still plays out).
bool PlayerController::Impl::endedShortOfItsLength()
{
    if (playingLocalSource || !lastState.currentTrack)
        return false;
    const microseconds own = trackDuration(*lastState.currentTrack);
    const microseconds reached = lastState.position;
    // The margin is a tenth of the track but at least 2 s. A 240 s track has a margin of 24 s, so
    // an end at 200 s is early and one at 220 s is real; a 10 s track has 2 s, so its limit is 8
    // s.
    if (own <= 0us || reached >= own - std::max<microseconds>(2s, own / 10))
        return false;
    const Track& track = *lastState.currentTrack;
    // Plain means the untranscoded stream, opened from its beginning and not an STRM source. For
    // the others the engine's word on the length is not asked, and the record alone decides.
    const bool plain = !lastState.isTranscoding && streamOriginMs == 0 && !isStrmSource(track);
    if (plain && deps.backend->endedSourceHadItsLength())
        return false;
    const QString id = track.id;
    // An early end is reported again only when the stream got more than 1 s further than last
    // time. After an early end at 100 s, one at 100.5 s is accepted as the real end, while one at
    // 130 s is early again. This keeps a record that overstates the length from causing endless
    // reopening.
    if (earlyEndTrackId == id && reached <= earlyEndPosition + 1s)
        return false;
    // Answering true also stores the place, so asking twice about one end gives true and then
    // false. A caller has to ask once per end and act on that answer.
    earlyEndTrackId = id;
    earlyEndPosition = reached;
    return true;
}

void PlayerController::Impl::handleCompleted(bool completed)
{
    trace(QStringLiteral("handleCompleted completed=%1 trackId=%2 index=%3 mode=%4")
              .arg(boolText(completed), currentId())
              .arg(lastState.currentIndex)
              .arg(playbackModeText(lastState.playbackMode)));
    if (disposed || !completed)
        return;
    cancelPendingEofPauseConfirmation();
    // The first completion moves the state to loading or completed, or to recovery, so a repeated
    // report of the same end is refused here. So is one that arrives after a stop or an error.
    const PlaybackStatus status = lastState.status;
    if (!lastState.currentTrack || status == PlaybackStatus::loading || status == PlaybackStatus::completed
        || status == PlaybackStatus::stopped || status == PlaybackStatus::error)
        return;
    if (endedShortOfItsLength()) {
        // An early end is passed on as an engine error, worded so that isNetworkStreamError
        // recognises it. The stream is then reopened like one that broke off, and the queue does
        // not advance.
        handleError(QStringLiteral("playback ended early: the stream ended at %1 ms of %2 ms")
                        .arg(duration_cast<milliseconds>(lastState.position).count())
                        .arg(duration_cast<milliseconds>(trackDuration(*lastState.currentTrack)).count()));
        return;
    }
    // Decided before the state is patched, because the answer picks what is published: loading
    // keeps the player busy until the next track starts, and completed is the final state of a
    // queue that has run out.
    const bool advance = willAdvanceAfterCompletion();
    // Paused as the end came (the engine reached it before it heard of the
    // pause): the queue moves on and stays paused.
    const bool play = status != PlaybackStatus::paused;
    // A track that stays shows its end; one the queue goes on from keeps the
    // place it was heard to until the next one starts.
    patch({.status = advance ? PlaybackStatus::loading : PlaybackStatus::completed,
           .position = advance ? lastState.position : lastState.duration,
           .isBuffering = false});
    // The tracker hears of the end before the advance starts, while the track that ended is still
    // the current one.
    deps.listeningTracker->onPlaybackCompleted();
    if (advance) {
        trace(QStringLiteral("autoAdvance pending trackId=%1 index=%2; keeping foreground service through loading")
                  .arg(currentId())
                  .arg(lastState.currentIndex));
    } else {
        trace(QStringLiteral("queue completed trackId=%1; no automatic successor, foreground service may stop")
                  .arg(currentId()));
    }
    runDetached(advanceAfterCompletion(play), QStringLiteral("player advance after completion"));
}

bool PlayerController::Impl::willAdvanceAfterCompletion() const
{
    // This has to agree with advanceAfterCompletion: a yes without a move would leave the player
    // in loading. The modes other than sequential go on from any place, if need be by restarting
    // the same track. In sequential mode with five entries, index 3 goes on and index 4 ends the
    // queue.
    const int length = int(lastState.effectiveQueueTrackIds().size());
    if (!lastState.currentTrack || length == 0)
        return false;
    if (lastState.playbackMode != PlaybackMode::sequential)
        return true;
    return resolvedCurrentIndex() < length - 1;
}

QCoro::Task<void> PlayerController::Impl::advanceAfterCompletion(bool play)
{
    // The player can be destroyed while this coroutine waits. The token outlives it and is checked
    // after a wait before members are touched again.
    const auto alive = this->alive.token();
    trace(QStringLiteral("advanceAfterCompletion start trackId=%1 mode=%2")
              .arg(currentId(), playbackModeText(lastState.playbackMode)));
    if (disposed || !lastState.currentTrack || advancingAfterCompletion)
        co_return;
    // The flag refuses a second advance while this one runs, and isAtEofBoundary reads it so that
    // the engine's stop between two tracks is not taken for a pause.
    advancingAfterCompletion = true;
    // Clears the flag on every way out, exceptions included. Without it one failed advance would
    // block the later ones; the token keeps it from writing to a player that is gone.
    struct Clear {
        Impl* impl;
        LivenessToken alive;
        ~Clear()
        {
            if (alive)
                impl->advancingAfterCompletion = false;
        }
    } clear{this, alive};
    const int length = int(lastState.effectiveQueueTrackIds().size());
    switch (lastState.playbackMode) {
    case PlaybackMode::sequential:
        if (resolvedCurrentIndex() < length - 1) {
            auto moving = moveToNext(play);
            co_await moving;
            if (!alive)
                co_return;
            // If the track just moved to failed to open, the state is now an error and this goes
            // on to the following ones. When the track opened well, it returns at once.
            auto skipping = skipFailedAutomaticTrack();
            co_await skipping;
        }
        break;
    case PlaybackMode::repeatOne: {
        auto restarting = restartCurrentTrack(play);
        co_await restarting;
        break;
    }
    case PlaybackMode::shuffle:
    case PlaybackMode::repeatAll:
        // With a single entry there is no other track to move to, so the same one starts over, as
        // in repeatOne.
        if (length > 1) {
            auto moving = moveToNext(play);
            co_await moving;
        } else {
            auto restarting = restartCurrentTrack(play);
            co_await restarting;
        }
        break;
    }
}

QCoro::Task<void> PlayerController::Impl::skipFailedAutomaticTrack()
{
    const auto alive = this->alive.token();
    // The number of attempts is bounded, so a queue in which nothing can be opened comes to rest
    // on an error instead of being run through. The loop ends early as soon as a track leaves the
    // error state.
    for (int attempt = 1; attempt <= kMaxSkippedFailedTracks; ++attempt) {
        if (!alive || disposed || lastState.status != PlaybackStatus::error)
            co_return;
        trace(QStringLiteral("automatic advance skipping failed trackId=%1 attempt=%2").arg(currentId()).arg(attempt));
        const int length = int(lastState.effectiveQueueTrackIds().size());
        const int current = resolvedCurrentIndex();
        // Left empty when there is nowhere to go. In a queue of ten at index 9, repeatAll gives 0
        // and sequential gives nothing, which ends the skipping with the last error still shown.
        std::optional<int> target;
        if (lastState.playbackMode == PlaybackMode::shuffle)
            target = nextShuffleIndex(length, current);
        else if (current < length - 1)
            target = current + 1;
        else if (lastState.playbackMode == PlaybackMode::repeatAll && length > 1)
            target = 0;
        if (!target || *target == current)
            co_return;
        // next() recomputes the index itself; a shuffle pick is replayed
        // from the history it was just written to.
        if (lastState.playbackMode == PlaybackMode::shuffle && shuffleCursor > 0)
            --shuffleCursor;
        auto moving = q->next();
        co_await moving;
    }
}

QCoro::Task<void> PlayerController::Impl::restartCurrentTrack(bool play)
{
    const auto alive = this->alive.token();
    if (disposed || !lastState.currentTrack)
        co_return;
    // A transcoded stream is opened again instead of being sought in. During an advance the status
    // is loading, which is why loading counts as playing here.
    if (lastState.isTranscoding) {
        const PlaybackStatus status = lastState.status;
        auto reloading =
            reloadCurrentSource(play && (status == PlaybackStatus::playing || status == PlaybackStatus::loading));
        co_await reloading;
        co_return;
    }
    // Raising the generation makes operations begun earlier end silently, and lets this one notice
    // when a newer one has taken over.
    const quint64 generation = ++operationGeneration;
    try {
        // Backend operations wait for their turn, so the generation is checked inside, when the
        // turn comes, and again between the seek and the play. The seek goes first so that
        // playback resumes from the beginning and not from the end just reached.
        auto restarting = runBackendOperation([this, generation, play]() -> QCoro::Task<void> {
            const auto alive = this->alive.token();
            if (!isCurrent(generation))
                co_return;
            auto seeking = deps.backend->seek(microseconds(0));
            co_await seeking;
            if (!alive || !isCurrent(generation) || !play)
                co_return;
            auto playing = deps.backend->play();
            co_await playing;
        });
        co_await restarting;
        if (!alive || !isCurrent(generation))
            co_return;
        // Published after the engine has carried out both steps. If one of them throws, the state
        // is left for setOperationError to change.
        patch({.status = play ? PlaybackStatus::playing : PlaybackStatus::paused,
               .position = microseconds(0),
               .isBuffering = false,
               .clearError = true});
        if (!play)
            co_return;
        // While another output plays the music, the local engine runs on silently, and that output
        // is told of the restart as of a newly started track.
        if (isExternalOutputActive() && lastState.currentTrack) {
            setBackendVolume(0);
            notifyExternalTrackStarted(*lastState.currentTrack);
        }
        if (lastState.currentTrack)
            deps.listeningTracker->onPlaybackStarted(lastState.currentTrack->id);
    } catch (...) {
        if (alive)
            setOperationError(generation, std::current_exception());
    }
}

QCoro::Task<void> PlayerController::reloadCurrentRemoteSource()
{
    // Only a playing track goes on playing after the reload; a paused one is reopened paused.
    auto reloading = d->reloadCurrentSource(d->lastState.status == PlaybackStatus::playing);
    co_await reloading;
}

QCoro::Task<void> PlayerController::Impl::reloadCurrentSource(bool play)
{
    // A local copy has no stream URL to renew, so there is nothing to do for it.
    if (disposed || !lastState.currentTrack || playingLocalSource)
        co_return;
    const QStringList ids = lastState.effectiveQueueTrackIds();
    const int index = resolvedCurrentIndex();
    if (ids.isEmpty() || index < 0 || index >= ids.size())
        co_return;
    // A record without a length does not make the point zero: the position
    // already keeps within what the engine reported.
    const microseconds own = trackDuration(*lastState.currentTrack);
    // With a record of 180 s, a position of 185 s is cut to 180 s. With a record without a length
    // the 185 s are kept, where a clamp to zero would throw the listener back to the start.
    const microseconds resume = own > microseconds(0) ? std::clamp(lastState.position, microseconds(0), own)
                                                      : std::max(lastState.position, microseconds(0));
    auto selecting = selectQueueTrack({.autoplay = play,
                                       .index = index,
                                       .resetShuffle = false,
                                       .forceReload = true,
                                       .queueTrackIds = ids,
                                       .resumePosition = resume});
    co_await selecting;
}

QCoro::Task<void> PlayerController::Impl::streamInsteadOfLocalCopy(bool play)
{
    const QStringList ids = lastState.effectiveQueueTrackIds();
    const int index = resolvedCurrentIndex();
    if (disposed || !lastState.currentTrack || index < 0 || index >= ids.size())
        co_return;
    // The local copy is not opened again meanwhile.
    playingLocalSource = false;
    // The same index is selected again: forceReload because the track is already the current one,
    // and streamOnly so that the lookup does not come back with the copy that just failed.
    auto selecting = selectQueueTrack({.autoplay = play,
                                       .index = index,
                                       .resetShuffle = false,
                                       .forceReload = true,
                                       .streamOnly = true,
                                       .queueTrackIds = ids});
    co_await selecting;
}

void PlayerController::Impl::handleError(const QString& message)
{
    trace(QStringLiteral("backend error trackId=%1 index=%2 queueLength=%3 message=%4")
              .arg(currentId())
              .arg(lastState.currentIndex)
              .arg(lastState.effectiveQueueTrackIds().size())
              .arg(message));
    // An error takes one of three ways, tried in order: a local copy that did not play yet is
    // replaced by the stream, a network failure of a stream is recovered within its limit, and
    // whatever is left is shown. A blank message is dropped.
    if (disposed || message.trimmed().isEmpty())
        return;
    // A local copy handed over ahead (or opened) that is gone or unreadable
    // by now (deleted, the cache cleared, the folder moved): the stream
    // plays in its place, unless there is none to play.
    if (playingLocalSource && !sourcePlays && lastState.currentTrack
        && !(deps.isOfflineAuthenticated && deps.isOfflineAuthenticated())) {
        const PlaybackStatus status = lastState.status;
        trace(QStringLiteral("local copy failed to load; streaming trackId=%1").arg(currentId()));
        runDetached(streamInsteadOfLocalCopy(status == PlaybackStatus::playing || status == PlaybackStatus::loading),
                    QStringLiteral("player stream for a local copy"));
        return;
    }
    if (isNetworkStreamError(message) && !playingLocalSource && lastState.currentTrack) {
        const QString id = lastState.currentTrack->id;
        // The attempts belong to one track. A different track starts with the full number,
        // whatever the one before used up.
        if (recoveryTrackId != id) {
            recoveryTrackId = id;
            recoveryAttempts = 0;
        }
        // Further errors while the stream is being reopened belong to the recovery already
        // running. Starting another would raise the generation and cut that one off.
        if (recoveringFromNetworkError)
            return;
        if (recoveryAttempts < kMaxNetworkRecoveries) {
            // Counted before the recovery starts, so the first attempt has number 1 and runs
            // without a delay. Once the limit is reached the code falls through to setError.
            ++recoveryAttempts;
            runDetached(recoverFromNetworkError(recoveryAttempts, message), QStringLiteral("player stream recovery"));
            return;
        }
    }
    setError(message);
}

QCoro::Task<void> PlayerController::Impl::recoverFromNetworkError(int attempt, QString message)
{
    const auto alive = this->alive.token();
    const quint64 generation = ++operationGeneration;
    if (!lastState.currentTrack)
        co_return;
    recoveringFromNetworkError = true;
    recoveryAwaitingPosition = false;
    // Set when the catch block starts a further attempt. That attempt then owns
    // recoveringFromNetworkError, and this coroutine must not clear it on its way out, or errors
    // during the retry would start a recovery beside it.
    bool handedOver = false;
    struct Clear {
        Impl* impl;
        LivenessToken alive;
        bool* handedOver;
        ~Clear()
        {
            if (alive && !*handedOver)
                impl->recoveringFromNetworkError = false;
        }
    } clear{this, alive, &handedOver};

    // A pause asked for while a track loaded, or while the stream is
    // reopened, holds: the reopened stream opens paused.
    if (lastState.status == PlaybackStatus::playing)
        pauseRequestedWhileLoading = false;
    // Loading counts as playing because an earlier attempt has already put the state there.
    // Without it a second attempt would open the track paused.
    const bool wasPlaying =
        lastState.status == PlaybackStatus::playing || lastState.status == PlaybackStatus::loading;
    // A function and not a value, as it is asked twice: when the stream is opened and when the
    // result is published. A pause requested between the two is respected.
    const auto playOn = [this, wasPlaying] { return wasPlaying && !pauseRequestedWhileLoading; };
    const bool keepPosition = !lastState.isTranscoding;
    // A transcoded stream starts again at zero, a plain one returns to the place it was heard to.
    // The value is taken before the waits below, during which the state may change.
    const microseconds resume = keepPosition ? lastState.position : microseconds(0);
    patch({.status = PlaybackStatus::loading, .isBuffering = true, .clearError = true});
    try {
        if (attempt > 1) {
            auto waiting = delay(kSecondRecoveryDelay);
            co_await waiting;
            if (!alive)
                co_return;
        }
        if (!isCurrent(generation))
            co_return;
        const Track track = *lastState.currentTrack;
        trace(QStringLiteral("playback recovery start trackId=%1 attempt=%2 positionMs=%3 remote=true")
                  .arg(track.id)
                  .arg(attempt)
                  .arg(duration_cast<milliseconds>(resume).count()));
        // The session is refreshed and the server endpoint looked for before the URL is built, so
        // the URL is not made from what held before them. A refresh that answers false does not
        // stop the recovery, but an exception ends this attempt in the catch block.
        bool refreshed = false;
        if (deps.refreshSession) {
            auto refreshing = deps.refreshSession();
            refreshed = co_await refreshing;
            if (!alive)
                co_return;
        }
        trace(QStringLiteral("playback recovery sessionRefresh=%1 trackId=%2")
                  .arg(refreshed ? QStringLiteral("ok") : QStringLiteral("skipped-or-failed"), track.id));
        if (deps.recoverServerEndpoint) {
            auto recovering = deps.recoverServerEndpoint();
            co_await recovering;
            if (!alive)
                co_return;
        }
        if (!isCurrent(generation))
            co_return;
        const QUrl uri = buildStreamUri(track);
        const bool seekBack = keepPosition && resume > microseconds(0);
        {
            auto opening = openForOperation(playOn(), generation, uri,
                                            seekBack ? std::optional<microseconds>(resume) : std::nullopt, std::nullopt);
            co_await opening;
            if (!alive)
                co_return;
        }
        if (!isCurrent(generation))
            co_return;
        if (seekBack) {
            // The place was already given to the opening, and this seek goes there once more. A
            // failure here is swallowed: a stream that plays from another place is better than
            // giving up a recovery that has opened it.
            try {
                auto seeking = runBackendOperation([this, generation, resume]() -> QCoro::Task<void> {
                    if (!isCurrent(generation))
                        co_return;
                    auto seeking = deps.backend->seek(resume);
                    co_await seeking;
                });
                co_await seeking;
            } catch (...) {
            }
            if (!alive)
                co_return;
        }
        if (isCurrent(generation)) {
            // Asked before the request is cleared in the next line; in the other order a pause
            // requested during the recovery would be lost.
            const bool playing = playOn();
            pauseRequestedWhileLoading = false;
            patch({.status = playing ? PlaybackStatus::playing : PlaybackStatus::paused,
                   .isBuffering = engineBuffering,
                   .clearError = true});
            // Opening alone does not prove the stream good. handlePosition waits for this flag and
            // a position above zero before it gives the attempts back.
            recoveryAwaitingPosition = true;
            schedulePrepareNext();
        }
    } catch (...) {
        if (!alive || !isCurrent(generation))
            co_return;
        // A failed reopening uses up an attempt like an engine error does. When none is left, the
        // message that started the recovery is shown, not the exception of the last attempt.
        if (recoveryAttempts < kMaxNetworkRecoveries) {
            ++recoveryAttempts;
            handedOver = true;
            runDetached(recoverFromNetworkError(recoveryAttempts, message), QStringLiteral("player stream recovery"));
        } else {
            setError(message);
        }
    }
}

void PlayerController::Impl::setError(const std::exception_ptr& error)
{
    // An exception held by pointer can only be sorted by type after it is thrown again. The
    // offline exception brings its own message, and the other types are turned into text by
    // errorTextOf.
    try {
        std::rethrow_exception(error);
    } catch (const OfflinePlaybackUnavailableException& offline) {
        setError(offline.message());
    } catch (...) {
        setError(errorTextOf(error));
    }
}

void PlayerController::Impl::setError(const QString& message)
{
    trace(QStringLiteral("playback error trackId=%1 index=%2 queueLength=%3 status=%4 errorType=%5 message=%6")
              .arg(currentId())
              .arg(resolvedCurrentIndex())
              .arg(lastState.effectiveQueueTrackIds().size())
              .arg(playbackStatusText(lastState.status), QStringLiteral("String"), message));
    if (disposed || !lastState.currentTrack)
        return;
    deps.listeningTracker->onPlaybackStopped();
    // Engine messages can quote the stream URL: its token is never shown.
    QString shown = redactAccessTokens(message);
    // When signed in offline, a failed stream has a simpler cause than the engine's message tells:
    // the track has no local copy. The exception is made here just for its wording and is not
    // thrown.
    if (!playingLocalSource && deps.isOfflineAuthenticated && deps.isOfflineAuthenticated())
        shown = OfflinePlaybackUnavailableException(*lastState.currentTrack).message();
    patch({.status = PlaybackStatus::error, .isBuffering = false, .errorMessage = shown});
}

void PlayerController::Impl::setOperationError(quint64 generation, const std::exception_ptr& error)
{
    // A failure that arrives after a newer operation has begun concerns a source nobody waits for
    // any more, so it must not put an error on the new track.
    if (!disposed && operationGeneration == generation)
        setError(error);
}

void PlayerController::Impl::handleAudioBitrate(std::optional<double> bitsPerSecond)
{
    if (disposed || !bitsPerSecond || *bitsPerSecond <= 0)
        return;
    // The engine reports bits per second and the state holds kilobits: 320,000 becomes 320.
    patch({.bitrateKbps = *bitsPerSecond / 1000.0});
}

void PlayerController::Impl::handleAudioCodec(std::optional<QString> codec)
{
    if (disposed || !codec || codec->trimmed().isEmpty())
        return;
    // An untranscoded track keeps the format it already has. With transcoding the stream's codec
    // differs from the file's, so the engine's report replaces it.
    if (!lastState.isTranscoding && lastState.audioFormat)
        return;
    if (const auto normalized = normalizeAudioFormat(*codec))
        patch({.audioFormat = *normalized});
}

void PlayerController::Impl::handleAudioSampleRate(std::optional<qint64> sampleRate)
{
    // Taken from the engine for transcoded streams alone; for others the sample rate already in
    // the state is left as it is.
    if (disposed || !lastState.isTranscoding || !sampleRate || *sampleRate <= 0)
        return;
    patch({.sampleRateHz = *sampleRate});
}

// ---- the next track, ahead of the end -------------------------------------

// Where the end of the current track goes on to, as the advance after it
// would go: the same track where it restarts.
std::optional<int> PlayerController::Impl::upcomingIndex()
{
    // The cases have to match advanceAfterCompletion, since the engine plays on to what is chosen
    // here. In repeatAll with five entries, index 4 gives (4 + 1) % 5 = 0. Shuffle only peeks, so
    // asking repeatedly leaves its history alone.
    const int length = int(lastState.effectiveQueueTrackIds().size());
    if (!lastState.currentTrack || length == 0)
        return std::nullopt;
    const int current = resolvedCurrentIndex();
    switch (lastState.playbackMode) {
    case PlaybackMode::sequential:
        return current < length - 1 ? std::optional<int>(current + 1) : std::nullopt;
    case PlaybackMode::repeatOne:
        return current;
    case PlaybackMode::repeatAll:
        return length > 1 ? (current + 1) % length : current;
    case PlaybackMode::shuffle:
        return length > 1 ? peekShuffleIndex(length, current) : current;
    }
    return std::nullopt;
}

void PlayerController::Impl::forgetPreparedNext()
{
    // Clears the player's own record and makes a preparation still waiting give up. The engine is
    // not told, unlike in invalidatePreparedNext.
    preparedNext.reset();
    ++prepareNonce;
}

void PlayerController::Impl::invalidatePreparedNext()
{
    if (disposed)
        return;
    // Raised even when the prepared track is kept, so a preparation begun before the change cannot
    // hand over a track chosen from the old order.
    ++prepareNonce;
    if (preparedNext) {
        const auto upcoming = upcomingIndex();
        const QStringList ids = lastState.effectiveQueueTrackIds();
        // When the change left the same track next, the engine keeps what it has read ahead and
        // only the index follows: with an earlier entry removed, a track prepared at 4 is now at
        // 3. Otherwise it is withdrawn and the choice made anew.
        if (upcoming && ids.value(*upcoming) == preparedNext->trackId) {
            preparedNext->index = *upcoming;   // the same track at another place
            return;
        }
        preparedNext.reset();
        deps.backend->prepareNext(std::nullopt);
    }
    schedulePrepareNext();
}

void PlayerController::Impl::schedulePrepareNext()
{
    if (disposed)
        return;
    if (!prepareTimer) {
        prepareTimer = std::make_unique<QTimer>();
        prepareTimer->setSingleShot(true);
        // An interval of zero fires once control is back in the event loop, so several requests
        // made in one go become one preparation. The nonce is raised at that moment, which ends an
        // older preparation still waiting.
        prepareTimer->setInterval(0);
        QObject::connect(prepareTimer.get(), &QTimer::timeout, prepareTimer.get(), [this] {
            runDetached(prepareNext(++prepareNonce), QStringLiteral("player next track"));
        });
    }
    prepareTimer->start();
}

QCoro::Task<void> PlayerController::Impl::prepareNext(quint64 nonce)
{
    const auto alive = this->alive.token();
    // Only while playing: a paused player (one restored at start) reads
    // nothing ahead.
    if (disposed || !lastState.currentTrack || lastState.status != PlaybackStatus::playing || !sourcePlays)
        co_return;
    const auto upcoming = upcomingIndex();
    const QStringList ids = lastState.effectiveQueueTrackIds();
    if (!upcoming) {
        // Nothing follows any more, for example at the last entry in sequential mode. The engine
        // is told to drop what it holds, or it would play on past the end of the queue.
        if (std::exchange(preparedNext, std::nullopt))
            deps.backend->prepareNext(std::nullopt);
        co_return;
    }
    const QString id = ids.at(*upcoming);
    // A recheck means the same track is still next but its local copy may have gone. It goes
    // through the lookup again, where a prepared track without this mark is left as it is.
    const bool recheck = preparedNext && preparedNext->trackId == id && preparedNext->recheck;
    if (preparedNext && preparedNext->trackId == id && !recheck) {
        preparedNext->index = *upcoming;
        co_return;
    }
    const quint64 generation = operationGeneration;
    const quint64 revision = queueRevision;
    // Checked again after each wait: a track handed over once the current
    // one has ended (or while it is paused, or stopped) would be played by
    // the engine on its own beside the advance that opens it.
    const auto stillWanted = [&] {
        // The liveness token comes first, so no member is read once the player is gone. The nonce
        // catches a newer preparation, the generation a newer operation and the revision a changed
        // queue.
        return alive && !disposed && nonce == prepareNonce && generation == operationGeneration
               && revision == queueRevision && lastState.status == PlaybackStatus::playing && sourcePlays;
    };
    std::optional<Track> track = trackCache.value(id);
    if (!track) {
        try {
            auto fetching = fetchTracks({id});
            const QList<Track> fetched = co_await fetching;
            if (!stillWanted())
                co_return;
            rememberTracks(fetched);
            track = trackCache.value(id);
        } catch (...) {
            // Opened the usual way at the end, which tells the failure.
            co_return;
        }
        if (!track)
            co_return;
    }
    std::optional<QString> localSource;
    {
        auto resolving = localSourceOf(id);
        localSource = co_await resolving;
    }
    if (!stillWanted())
        co_return;
    // Signed in offline, only a local copy can play, so nothing is handed over without one. A
    // track prepared earlier is withdrawn if the recheck finds its copy gone.
    if (!localSource && deps.isOfflineAuthenticated && deps.isOfflineAuthenticated()) {
        // Gone, with no stream to take its place: the end is an end.
        if (recheck && std::exchange(preparedNext, std::nullopt))
            deps.backend->prepareNext(std::nullopt);
        co_return;
    }
    const QUrl uri = sourceUri(*track, localSource);
    // The recheck found the same address, so what the engine holds is still right and is not read
    // again. A different one falls through and replaces it, for example the stream in place of a
    // removed copy.
    if (recheck && preparedNext && preparedNext->trackId == id && preparedNext->uri == uri) {
        preparedNext->recheck = false;
        co_return;
    }
    // The headers are set before the address is handed over, so that they are in place when the
    // engine opens it. Without a provider, or when it gives none, an empty list replaces earlier
    // ones.
    deps.backend->setHttpHeaders(deps.playbackHttpHeaders ? deps.playbackHttpHeaders().value_or(HttpHeaderList())
                                                          : HttpHeaderList());
    deps.backend->prepareNext(uri.toString(QUrl::FullyEncoded));
    preparedNext = PreparedNext{id, *upcoming, *track, uri, localSource.has_value()};
    if (localSource && deps.watchOfflineSources && !std::exchange(watchingOfflineSources, true))
        deps.watchOfflineSources();
}

// The engine played on from the end of the current track into the prepared
// one: the end and the start are told as an advance after completion tells
// them, without opening anything.
void PlayerController::Impl::handleAdvancedToNext()
{
    trace(QStringLiteral("handleCompleted completed=true trackId=%1 index=%2 mode=%3")
              .arg(currentId())
              .arg(lastState.currentIndex)
              .arg(playbackModeText(lastState.playbackMode)));
    if (disposed)
        return;
    cancelPendingEofPauseConfirmation();
    // Taken out and cleared in one step, and the nonce raised with it, so that a preparation still
    // waiting cannot hand over a track chosen for the one that has just ended.
    const auto prepared = std::exchange(preparedNext, std::nullopt);
    ++prepareNonce;
    const QStringList ids = lastState.effectiveQueueTrackIds();
    // Paused just as the engine went on (it heard of the pause after): the
    // next track is taken as it is, paused.
    const bool paused = lastState.status == PlaybackStatus::paused;
    const bool active = (lastState.status == PlaybackStatus::playing || paused) && lastState.currentTrack;
    // Worked out before the state changes below, since it depends on the track that ended and on
    // its place in the queue.
    const auto upcoming = active ? upcomingIndex() : std::nullopt;
    // What plays is what the player shows: the track the engine went on to,
    // also when the queue changed just as it did.
    int index = -1;
    // The expected place is preferred, and otherwise the track is searched for by its id. An index
    // of -1 remains when it left the queue, nothing was prepared, or the player was neither
    // playing nor paused.
    if (prepared && active)
        index = upcoming && ids.value(*upcoming) == prepared->trackId ? *upcoming : int(ids.indexOf(prepared->trackId));
    // The order matters: when the index is already negative, endedShortOfItsLength is not asked,
    // and handleCompleted can ask it for this end.
    if (index < 0 || endedShortOfItsLength()) {
        // The engine went on to what is no longer queued, or the stream
        // broke off: it stops, and the end is taken as any other.
        runDetached(stopBackend(), QStringLiteral("player stop after an unwanted advance"));
        // An early end goes straight to handleError. Through handleCompleted the question would be
        // put a second time, and as the first answer stored the place, the second would call it
        // the real end and skip the rest of the track.
        if (index < 0) {
            handleCompleted(true);
        } else {
            handleError(QStringLiteral("playback ended early: the stream ended at %1 ms of %2 ms")
                            .arg(duration_cast<milliseconds>(lastState.position).count())
                            .arg(duration_cast<milliseconds>(trackDuration(*lastState.currentTrack)).count()));
        }
        return;
    }

    // The end, as the advance after completion tells it.
    patch({.status = PlaybackStatus::loading, .isBuffering = false});
    deps.listeningTracker->onPlaybackCompleted();
    if (disposed)
        return;
    trace(QStringLiteral("autoAdvance pending trackId=%1 index=%2; keeping foreground service through loading")
              .arg(currentId())
              .arg(lastState.currentIndex));
    const int current = resolvedCurrentIndex();
    if (lastState.playbackMode == PlaybackMode::shuffle && index != current) {
        // Choosing the track only peeked at the shuffle order, so the pick is carried out now. If
        // the engine went on to a track other than the one now expected, the history starts over
        // from that track.
        if (upcoming == index)
            nextShuffleIndex(int(ids.size()), current);   // the history moves on to the pick
        else
            resetShuffleHistory(index, int(ids.size()));
    }

    // The start, as a selection step tells it.
    cancelTranscodedSeekRequests();
    // The cache may have received a newer record since the preparation; the copy kept with it
    // serves when the cache no longer has the track.
    const Track track = trackCache.value(prepared->trackId).value_or(prepared->track);
    trackCache.remember(track);
    // Operations begun for the track that ended now find an older generation and end without
    // touching the new one.
    const quint64 generation = ++operationGeneration;
    if (lastState.currentTrack && lastState.currentTrack->id != track.id)
        deps.listeningTracker->onPlaybackStopped();
    ++queueRevision;
    // These fields describe the source that plays now. sourcePlays goes back to false until the
    // new track reports a position above zero, which then schedules the next preparation. The
    // origin is zero because the prepared source starts at its beginning.
    playingLocalSource = prepared->local;
    sourcePlays = false;
    streamOriginMs = 0;
    recoveryAwaitingPosition = false;
    {
        // A new state and not a patch, so that position, buffer, error and format of the ended
        // track do not carry over. What has to survive, such as the playback mode, is copied
        // explicitly.
        PlaybackState fresh;
        fresh.currentTrack = track;
        fresh.queue = resolvedQueue(ids);
        fresh.queueTrackIds = ids;
        fresh.queueTrackCache = trackCache.snapshot();
        fresh.currentIndex = index;
        fresh.playbackMode = lastState.playbackMode;
        fresh.status = paused ? PlaybackStatus::paused : PlaybackStatus::playing;
        fresh.duration = trackDuration(track);
        fresh.isBuffering = engineBuffering;
        publish(fresh.copyWith(sourceMetadata(track, prepared->uri)));
    }
    trace(QStringLiteral("gapless advance trackId=%1 index=%2").arg(track.id).arg(index));
    beginStartupDiagnostics(generation, lastState.isTranscoding);
    runDetached(persistQueue(ids), QStringLiteral("player queue after an advance"));
    announceStartedTrack(track, !paused);
    // No position gives bucket -1, so the first tick of the new track saves a resume point even if
    // its bucket equals the last one of the old track.
    lastResumeBucket = -1;
    runDetached(persistResumeSnapshot(), QStringLiteral("player resume snapshot"));
    schedulePrepareNext();
}

// ---- seeks that reopen the stream -----------------------------------------

QCoro::Task<void> PlayerController::Impl::scheduleTranscodedSeek(microseconds target)
{
    if (disposed || !lastState.currentTrack)
        co_return;
    // An origin lookup still running belongs to an older target, and its answer is of no more use.
    if (deps.cancelStreamOriginRequests)
        deps.cancelStreamOriginRequests();
    if (transcodedSeekTimer)
        transcodedSeekTimer->stop();
    // A seek replaced by this one is settled as done. Its caller is waiting in this same method
    // and would otherwise not be released.
    if (transcodedSeekCompleter)
        transcodedSeekCompleter->setValue();
    const SharedOutcome<void> completer;
    transcodedSeekCompleter = completer;
    const quint64 nonce = ++transcodedSeekNonce;
    // From here handlePosition drops reports from the old place, while the patch shows the target
    // at once, before the stream has been reopened.
    pendingSeekTarget = target;
    patch({.position = target, .isBuffering = true, .clearError = true});
    if (!transcodedSeekTimer) {
        transcodedSeekTimer = std::make_unique<QTimer>();
        transcodedSeekTimer->setSingleShot(true);
    }
    // The handler holds the nonce and the outcome of one seek, so it is replaced for each new one.
    // Left connected, the older handlers would fire along with it.
    QObject::disconnect(transcodedSeekTimer.get(), &QTimer::timeout, nullptr, nullptr);
    QObject::connect(transcodedSeekTimer.get(), &QTimer::timeout, transcodedSeekTimer.get(), [this, nonce, completer] {
        runDetached(performTranscodedSeek(nonce, completer), QStringLiteral("player reopening seek"));
    });
    // Starting the timer again postpones the reopening. Dragging the slider through ten places in
    // quick succession stops and opens the stream once, for the last of them.
    transcodedSeekTimer->start(kTranscodedSeekDebounce);
    auto done = completer.wait();
    co_await done;
}

QCoro::Task<void> PlayerController::Impl::performTranscodedSeek(quint64 nonce, SharedOutcome<void> completer)
{
    const auto alive = this->alive.token();
    // A seek that was cancelled or replaced before its timer fired still has to settle its
    // outcome, or whoever waits for it would hang.
    if (!pendingSeekTarget || !lastState.currentTrack || disposed || nonce != transcodedSeekNonce) {
        completer.setValue();
        co_return;
    }
    const bool wasPlaying =
        lastState.status == PlaybackStatus::playing || lastState.status == PlaybackStatus::loading;
    const quint64 generation = ++operationGeneration;
    // True while this is still the latest seek and no newer operation has begun. It is asked after
    // the waits below, and the token comes first because the player may be gone by then.
    const auto current = [this, alive, nonce, generation] {
        return alive && !disposed && nonce == transcodedSeekNonce && generation == operationGeneration;
    };
    const Track track = *lastState.currentTrack;
    const qint64 startMs = duration_cast<milliseconds>(*pendingSeekTarget).count();
    try {
        const QUrl uri = buildStreamUri(track, startMs, qint64(nonce));
        {
            // The old stream is stopped before the new one is asked for, in its turn among the
            // backend operations. By then another seek may have come, so the check is repeated
            // inside.
            auto stopping = runBackendOperation([this, current]() -> QCoro::Task<void> {
                if (!current())
                    co_return;
                auto stopping = stopBackend();
                co_await stopping;
            });
            co_await stopping;
        }
        // The server may begin the stream at another place than asked. Finding out where is
        // optional: on a failure, or without the callback, the requested start is used.
        std::optional<qint64> probed;
        if (current() && deps.resolveStreamOriginMs) {
            try {
                auto probing = deps.resolveStreamOriginMs(uri.toString(QUrl::FullyEncoded));
                probed = co_await probing;
            } catch (...) {
                probed.reset();
            }
        }
        if (current()) {
            // For a target of 92,500 ms and a probe of 90,000 ms the origin is 90,000 ms, so an
            // engine position of 1 s shows as 91 s. A missing or negative answer gives 92,500 ms.
            const qint64 origin = probed && *probed >= 0 ? *probed : startMs;
            auto opening = openForOperation(wasPlaying, generation, uri, std::nullopt, origin);
            co_await opening;
        }
        if (current()) {
            // The place shown is where the stream really starts, which may differ from the target.
            // It is kept within the track's length.
            const microseconds position = std::clamp<microseconds>(milliseconds(streamOriginMs), microseconds(0),
                                                                   lastState.duration);
            pendingSeekTarget.reset();
            patch({.status = wasPlaying ? PlaybackStatus::playing : PlaybackStatus::paused,
                   .position = position,
                   .isBuffering = engineBuffering,
                   .clearError = true});
            if (wasPlaying)
                deps.listeningTracker->onPlaybackStarted(track.id);
            // The resume point is saved right here, so the bucket is set to match and the next
            // tick does not write the same place again.
            lastResumeBucket = position / kResumeBucket;
            runDetached(persistResumeSnapshot(), QStringLiteral("player resume snapshot after seek"));
            schedulePrepareNext();
        }
    } catch (...) {
        if (current()) {
            // The target has to go on failure too; otherwise handlePosition would go on dropping
            // reports far from a place that was not reached.
            pendingSeekTarget.reset();
            patch({.isBuffering = false});
            setOperationError(generation, std::current_exception());
        }
    }
    // The outcome is settled whichever way the seek went, as the caller waits for it. With the
    // player gone, only the coroutine's own copy may be used.
    if (alive)
        completeTranscodedSeek(completer);
    else
        completer.setValue();
}

void PlayerController::Impl::completeTranscodedSeek(SharedOutcome<void> completer)
{
    completer.setValue();
    // A newer seek may have put its own outcome into the member by now. That one is not settled
    // yet and stays; only a finished one is removed.
    if (transcodedSeekCompleter && transcodedSeekCompleter->isSettled())
        transcodedSeekCompleter.reset();
}

void PlayerController::Impl::cancelTranscodedSeekRequests()
{
    if (transcodedSeekTimer)
        transcodedSeekTimer->stop();
    if (deps.cancelStreamOriginRequests)
        deps.cancelStreamOriginRequests();
    // Stopping the timer does not reach a seek that is already reopening the stream. The raised
    // nonce does: its next check fails and it publishes nothing.
    ++transcodedSeekNonce;
    pendingSeekTarget.reset();
    if (transcodedSeekCompleter) {
        // The member is emptied before the outcome is settled. Code that resumes at that moment
        // may start a new seek, and it must not find the old outcome or have its own one cleared.
        SharedOutcome<void> completer = *transcodedSeekCompleter;
        transcodedSeekCompleter.reset();
        completer.setValue();
    }
}

} // namespace velorune
