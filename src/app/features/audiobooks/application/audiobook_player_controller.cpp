#include "features/audiobooks/application/audiobook_player_controller.h"

namespace velorune {

QCoro::Task<void> AudiobookPlayerController::play()
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerController::pause()
{
    setState({.isPlaying = false});
    co_return;
}

QCoro::Task<void> AudiobookPlayerController::previous()
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerController::next()
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerController::refreshRemoteProgress()
{
    co_return;
}

const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider(QStringLiteral("audiobookPlayerProvider"));

} // namespace velorune
