#pragma once

#include "features/audiobooks/domain/audiobook_detail.h"

#include <chrono>
#include <optional>

namespace velorune {

// The audiobook player's state. Positions are inside the current chapter's
// track; the chapter getters measure from the chapter's own start.
struct AudiobookPlaybackState {
    std::optional<AudiobookDetail> detail;
    // -1 while no book is open.
    int chapterIndex = -1;
    std::chrono::microseconds position{0};
    // The length of the current chapter's track.
    std::chrono::microseconds duration{0};
    bool isPlaying = false;
    bool isLoading = false;
    bool isBuffering = false;
    bool isSeeking = false;

    // The chapter at chapterIndex, or null.
    const AudiobookChapter* currentChapter() const;
    // The chapter's length: its stretch of the track, else the track's
    // length, else the length the chapter records.
    std::chrono::microseconds chapterDuration() const;
    // The position from the chapter's start, within 0 .. chapterDuration.
    std::chrono::microseconds chapterPosition() const;

    bool operator==(const AudiobookPlaybackState&) const = default;
};

} // namespace velorune
