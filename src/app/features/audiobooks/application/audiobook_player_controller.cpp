#include "features/audiobooks/application/audiobook_player_controller.h"

#include <algorithm>

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The seek target stays this far before the chapter's end.
constexpr qint64 kEndMarginMs = 250;

} // namespace

QCoro::Task<void> AudiobookPlayerController::open(AudiobookDetail detail, int chapterIndex,
                                                  std::optional<qint64> absolutePositionMs, bool autoplay)
{
    if (detail.chapters.isEmpty())
        co_return;
    const int index = std::clamp(chapterIndex, 0, int(detail.chapters.size()) - 1);
    AudiobookPlaybackState next = state();
    const qint64 start = detail.mediaStartMsAt(index);
    next.position = milliseconds(absolutePositionMs.value_or(start));
    next.duration = milliseconds(detail.chapters.at(index).durationMs);
    next.chapterIndex = index;
    next.detail = std::move(detail);
    next.isPlaying = autoplay;
    next.isLoading = false;
    next.isBuffering = false;
    next.isSeeking = false;
    setState(std::move(next));
}

QCoro::Task<void> AudiobookPlayerController::play()
{
    AudiobookPlaybackState next = state();
    if (!next.currentChapter())
        co_return;
    next.isPlaying = true;
    setState(std::move(next));
}

QCoro::Task<void> AudiobookPlayerController::pause()
{
    AudiobookPlaybackState next = state();
    next.isPlaying = false;
    next.isBuffering = false;
    setState(std::move(next));
    co_return;
}

QCoro::Task<void> AudiobookPlayerController::togglePlayback()
{
    auto toggling = state().isPlaying ? pause() : play();
    co_await toggling;
}

QCoro::Task<void> AudiobookPlayerController::previous()
{
    return moveChapter(-1);
}

QCoro::Task<void> AudiobookPlayerController::next()
{
    return moveChapter(1);
}

QCoro::Task<void> AudiobookPlayerController::moveChapter(int step)
{
    const AudiobookPlaybackState current = state();
    if (!current.detail)
        co_return;
    const int index = current.chapterIndex + step;
    if (index < 0 || index >= current.detail->chapters.size())
        co_return;
    auto opening = open(*current.detail, index, std::nullopt, current.isPlaying);
    co_await opening;
}

QCoro::Task<void> AudiobookPlayerController::seekChapter(microseconds target)
{
    AudiobookPlaybackState next = state();
    if (!next.currentChapter() || next.isLoading)
        co_return;
    const qint64 length = std::chrono::duration_cast<milliseconds>(next.chapterDuration()).count();
    const qint64 start = next.detail->mediaStartMsAt(next.chapterIndex);
    const qint64 wanted = std::chrono::duration_cast<milliseconds>(target).count();
    const qint64 inside = length < 1 ? std::max<qint64>(wanted, 0)
                                     : std::clamp<qint64>(wanted, 0, std::max<qint64>(length - kEndMarginMs, 0));
    next.position = milliseconds(start + inside);
    setState(std::move(next));
}

QCoro::Task<void> AudiobookPlayerController::skip(microseconds offset)
{
    auto seeking = seekChapter(state().chapterPosition() + offset);
    co_await seeking;
}

QCoro::Task<void> AudiobookPlayerController::refreshRemoteProgress()
{
    co_return;
}

const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider(QStringLiteral("audiobookPlayerProvider"));

} // namespace velorune
