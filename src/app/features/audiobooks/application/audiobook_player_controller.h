#pragma once

#include "core/state/notifier.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace velorune {

// The audiobook player as the application frame, the navigation and the
// desktop's media controls drive it: a book with its chapters, the current
// chapter and the position inside its track. Until the audiobook player has
// an audio engine nothing is heard; its state moves as the operations say.
class AudiobookPlayerController : public Notifier<AudiobookPlaybackState> {
public:
    AudiobookPlaybackState build() override { return {}; }

    bool isPlaying() const { return state().isPlaying; }

    // Opens the chapter (the index clamped into the list) at its start, or
    // at a position inside its track. A book without chapters opens nothing.
    virtual QCoro::Task<void> open(AudiobookDetail detail, int chapterIndex,
                                   std::optional<qint64> absolutePositionMs = std::nullopt, bool autoplay = true);
    virtual QCoro::Task<void> play();
    virtual QCoro::Task<void> pause();
    QCoro::Task<void> togglePlayback();
    // The chapter before or after the current one, playing if this one was;
    // nothing at either end of the book.
    virtual QCoro::Task<void> previous();
    virtual QCoro::Task<void> next();
    // A position inside the current chapter, kept 250 ms before its end
    // when its length is known; nothing without a chapter or while loading.
    virtual QCoro::Task<void> seekChapter(std::chrono::microseconds target);
    // seekChapter from the chapter position moved by the offset.
    QCoro::Task<void> skip(std::chrono::microseconds offset);
    // While idle, re-opens the current book at the server's newer progress.
    virtual QCoro::Task<void> refreshRemoteProgress();

private:
    QCoro::Task<void> moveChapter(int step);
};

extern const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider;

} // namespace velorune
