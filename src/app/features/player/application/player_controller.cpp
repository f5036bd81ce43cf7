#include "features/player/application/player_controller.h"

namespace velorune {

QCoro::Task<void> PlayerController::play()
{
    co_return;
}

QCoro::Task<void> PlayerController::pause()
{
    if (state().isPlaying())
        setState({.status = PlaybackStatus::paused});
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
    setState({.status = PlaybackStatus::stopped});
    co_return;
}

QCoro::Task<void> PlayerController::restorePlaybackProgress()
{
    co_return;
}

QCoro::Task<void> PlayerController::detachSessionRuntime()
{
    setState({});
    co_return;
}

const NotifierProvider<PlayerController> playerControllerProvider(QStringLiteral("playerControllerProvider"));

} // namespace velorune
