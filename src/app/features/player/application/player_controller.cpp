/*
 * Publishes the player's state after transport commands and an account change. A change replaces
 * the whole snapshot through setState, and no body awaits anything, so a task ends with its state
 * already published.
 */
#include "features/player/application/player_controller.h"

namespace velorune {

QCoro::Task<void> PlayerController::play()
{
    co_return;
}

QCoro::Task<void> PlayerController::pause()
{
    // Without this guard, a stopped or completed player would turn into a paused one.
    if (state().isPlaying())
        setState(state().copyWith({.status = PlaybackStatus::paused}));
    co_return;
}

QCoro::Task<void> PlayerController::previous()
{
    co_return;
}

QCoro::Task<void> PlayerController::next()
{
    co_return;
}

QCoro::Task<void> PlayerController::stop()
{
    setState(state().copyWith({.status = PlaybackStatus::stopped, .position = std::chrono::microseconds(0)}));
    co_return;
}

QCoro::Task<void> PlayerController::restorePlaybackProgress()
{
    co_return;
}

QCoro::Task<void> PlayerController::detachSessionRuntime()
{
    // The play mode survives every reset.
    PlaybackState reset;
    reset.playbackMode = state().playbackMode;
    setState(reset);
    co_return;
}

const NotifierProvider<PlayerController> playerControllerProvider(QStringLiteral("playerControllerProvider"));

} // namespace velorune
