/*
 * Builds the sleep timer for the music player and connects the two through the provider's Ref. A
 * listener on the player's state turns a track end into notifyCurrentTrackCompleted, which calls
 * back into pauseAfterCurrentTrack here. That callback does not pause; it arms the shared
 * PendingPause, and the same listener pauses once a playing state arrives.
 */
#include "features/playback/application/sleep_timer_provider.h"

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"

namespace velorune {

namespace {

std::optional<QString> currentTrackIdOf(const PlaybackState& state)
{
    return state.currentTrack ? std::optional<QString>(state.currentTrack->id) : std::nullopt;
}

bool hasEnded(PlaybackStatus status)
{
    return status == PlaybackStatus::completed || status == PlaybackStatus::idle || status == PlaybackStatus::stopped
           || status == PlaybackStatus::error;
}

// A track ended: the player publishes completed when nothing follows, and
// otherwise the finished track, still current, loading at its full length
// before it moves on.
bool finishedTrack(const PlaybackState* previous, const PlaybackState& next)
{
    if (next.status == PlaybackStatus::completed)
        return !previous || previous->status != PlaybackStatus::completed;
    if (next.status != PlaybackStatus::loading || !next.currentTrack || !previous || !previous->currentTrack)
        return false;
    // A length of 0 does not count as reached, or a track at 0 of 0 would look finished.
    const bool atEnd = next.duration > std::chrono::microseconds(0) && next.position >= next.duration;
    const bool wasAtEnd = previous->status == PlaybackStatus::loading && previous->duration > std::chrono::microseconds(0)
                          && previous->position >= previous->duration;
    // A 180 s track that goes from playing to loading at 180 s counts once; a repeat of that
    // loading state, or a different track, does not.
    return atEnd && !wasAtEnd && previous->currentTrack->id == next.currentTrack->id;
}

// The pause armed for the track after the waited one.
struct PendingPause {
    std::optional<QString> trackId;
};

} // namespace

const Provider<std::shared_ptr<SleepTimerController>> sleepTimerControllerProvider(
    QStringLiteral("sleepTimerControllerProvider"), [](Ref& ref) -> std::shared_ptr<SleepTimerController> {
        const Ref reader = ref;
        const auto pending = std::make_shared<PendingPause>();
        const auto pausePlayer = [reader]() -> QCoro::Task<void> {
            const auto player = reader.read(playerControllerProvider.notifier());
            auto pausing = player->pause();
            co_await pausing;
        };

        SleepTimerController::Callbacks callbacks;
        callbacks.pause = pausePlayer;
        callbacks.currentTrackId = [reader] { return currentTrackIdOf(reader.read(playerControllerProvider)); };
        callbacks.pauseAfterCurrentTrack = [reader, pending]() -> QCoro::Task<void> {
            // Only whether an id is set matters later; the listener does not compare it.
            pending->trackId = currentTrackIdOf(reader.read(playerControllerProvider));
            auto yielding = delay(std::chrono::milliseconds(0));
            // The status is read again after this wait, so the pause stays armed only if playback
            // has not ended, and a later manual play is not paused.
            co_await yielding;
            // The provider may go during the wait, so this check comes before the next read.
            if (!reader.mounted())
                co_return;
            if (hasEnded(reader.read(playerControllerProvider).status))
                pending->trackId.reset();
        };
        const auto controller = std::make_shared<SleepTimerController>(std::move(callbacks));

        // Weak, so the listener does not keep the controller alive.
        const std::weak_ptr<SleepTimerController> weak = controller;
        ref.listen(playerControllerProvider, [weak, pending, pausePlayer](const PlaybackState* previous,
                                                                            const PlaybackState& next) {
            const auto timer = weak.lock();
            if (!timer)
                return;
            if (finishedTrack(previous, next)) {
                runDetached(timer->notifyCurrentTrackCompleted(currentTrackIdOf(next)),
                            QStringLiteral("sleep timer track end"));
            }
            if (pending->trackId && next.status == PlaybackStatus::playing) {
                // Cleared before the pause starts, so another playing state in the meantime does
                // not ask for a second one.
                pending->trackId.reset();
                runDetached(pausePlayer(), QStringLiteral("sleep timer pause after track"));
            }
        });
        ref.onDispose([controller] { controller->dispose(); });
        return controller;
    });

} // namespace velorune
