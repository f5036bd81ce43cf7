#include "features/audiobooks/application/audiobook_sleep_timer.h"

#include "core/async/detached.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"

namespace velorune {

std::optional<QString> audiobookSleepItemKey(const AudiobookPlaybackState& state)
{
    if (!state.detail || state.chapterIndex < 0)
        return std::nullopt;
    return state.detail->book.id + QLatin1Char(':') + QString::number(state.chapterIndex);
}

const Provider<std::shared_ptr<SleepTimerController>> audiobookSleepTimerControllerProvider(
    QStringLiteral("audiobookSleepTimerControllerProvider"), [](Ref& ref) -> std::shared_ptr<SleepTimerController> {
        const Ref reader = ref;
        const auto player = [reader] { return reader.read(audiobookPlayerProvider.notifier()); };

        SleepTimerController::Callbacks callbacks;
        callbacks.pause = [player]() -> QCoro::Task<void> {
            const auto books = player();
            auto pausing = books->pause();
            co_await pausing;
        };
        callbacks.pauseAfterCurrentTrack = [player]() -> QCoro::Task<void> {
            const auto books = player();
            // A timer that ends on a paused chapter leaves no stop behind:
            // it would otherwise stop that chapter at its end once more,
            // long after the timer.
            const AudiobookPlaybackState state = books->state();
            if (state.isPlaying || state.isLoading)
                books->stopAfterCurrentChapter();
            else
                books->clearStopAfterCurrentChapter();
            co_return;
        };
        // Asked at the deadline only: a chapter that is not playing then has
        // no end to wait for (paused overnight, it would stop the morning's
        // listening at its end), so the timer ends at once.
        callbacks.currentTrackId = [reader]() -> std::optional<QString> {
            const AudiobookPlaybackState state = reader.read(audiobookPlayerProvider);
            if (!state.isPlaying && !state.isLoading)
                return std::nullopt;
            return audiobookSleepItemKey(state);
        };
        callbacks.onCancel = [reader] {
            if (reader.mounted())
                reader.read(audiobookPlayerProvider.notifier())->clearStopAfterCurrentChapter();
        };
        const auto controller = std::make_shared<SleepTimerController>(std::move(callbacks));
        const std::weak_ptr<SleepTimerController> weak = controller;

        // Waiting for the chapter's end: the player stops there instead of
        // moving on, armed once per wait.
        const auto latch = std::make_shared<bool>(false);
        QObject::connect(controller.get(), &SleepTimerController::stateChanged, controller.get(), [weak, latch, reader] {
            const auto timer = weak.lock();
            if (!timer)
                return;
            if (!timer->state()->isWaitingForTrackEnd) {
                *latch = false;
                return;
            }
            if (*latch || !reader.mounted())
                return;
            *latch = true;
            reader.read(audiobookPlayerProvider.notifier())->stopAfterCurrentChapter();
        });

        ref.listen(audiobookPlayerProvider,
                   [weak](const AudiobookPlaybackState* previous, const AudiobookPlaybackState& next) {
                       const auto timer = weak.lock();
                       if (!timer || !previous)
                           return;
                       const std::optional<QString> before = audiobookSleepItemKey(*previous);
                       if (!before)
                           return;
                       const bool counts = before != audiobookSleepItemKey(next) || (previous->isPlaying && !next.isPlaying);
                       if (counts)
                           runDetached(timer->notifyCurrentTrackCompleted(before),
                                       QStringLiteral("audiobook sleep timer chapter end"));
                   });
        ref.onDispose([controller] { controller->dispose(); });
        return controller;
    });

} // namespace velorune
