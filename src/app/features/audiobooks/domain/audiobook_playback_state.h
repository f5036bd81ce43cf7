#pragma once

#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/domain/audiobook_records.h"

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
    // The position as last confirmed; every operation writes both.
    std::chrono::microseconds actualPosition{0};
    // The length of the current chapter's track.
    std::chrono::microseconds duration{0};
    // Buffered, clamped to the chapter's length.
    std::chrono::microseconds buffer{0};
    // Playback is wanted (set at once by play and pause).
    bool isPlaying = false;
    bool isLoading = false;
    bool isBuffering = false;
    // An opened or sought position not yet confirmed by the backend.
    bool isSeeking = false;
    std::optional<QString> audioFormat;
    std::optional<qint64> sampleRateHz;
    std::optional<double> bitrateKbps;
    // The current stream is a transcoded timestamp stream.
    bool isTranscoding = true;
    int generation = 0;
    double rate = 1.0;
    double volume = 100.0;
    std::optional<QString> error;
    // The user's stored skip rules of the open book.
    std::optional<BookPlaybackRules> playbackRules;
    qint64 effectiveIntroSkipMs = 0;
    qint64 effectiveOutroSkipMs = 0;
    // The chapter opened past a skipped intro of this many seconds.
    std::optional<qint64> skippedIntroSeconds;

    // Absent fields keep their value. The flags clear a field even when a
    // value is given: clearAudioMetadata audioFormat and bitrateKbps (to the
    // given value or none), clearSampleRate sampleRateHz (likewise),
    // clearError and clearSkippedNotice to none whatever is given.
    struct Changes {
        std::optional<AudiobookDetail> detail;
        std::optional<int> chapterIndex;
        std::optional<std::chrono::microseconds> position;
        std::optional<std::chrono::microseconds> actualPosition;
        std::optional<std::chrono::microseconds> duration;
        std::optional<std::chrono::microseconds> buffer;
        std::optional<bool> isPlaying;
        std::optional<bool> isLoading;
        std::optional<bool> isBuffering;
        std::optional<bool> isSeeking;
        std::optional<QString> audioFormat;
        std::optional<qint64> sampleRateHz;
        std::optional<double> bitrateKbps;
        std::optional<bool> isTranscoding;
        std::optional<int> generation;
        std::optional<double> rate;
        std::optional<double> volume;
        std::optional<QString> error;
        std::optional<BookPlaybackRules> playbackRules;
        std::optional<qint64> effectiveIntroSkipMs;
        std::optional<qint64> effectiveOutroSkipMs;
        std::optional<qint64> skippedIntroSeconds;
        bool clearAudioMetadata = false;
        bool clearSampleRate = false;
        bool clearError = false;
        bool clearSkippedNotice = false;
    };
    AudiobookPlaybackState copyWith(const Changes& changes) const;

    // The chapter at chapterIndex, or null.
    const AudiobookChapter* currentChapter() const;
    // The chapter's length: its stretch of the track, else the track's
    // length, else the length the chapter records.
    std::chrono::microseconds chapterDuration() const;
    // The position from the chapter's start, within 0 .. chapterDuration.
    std::chrono::microseconds chapterPosition() const;
    // The buffer within 0 .. chapterDuration.
    std::chrono::microseconds chapterBuffer() const;

    // Views publish only what changed.
    bool operator==(const AudiobookPlaybackState&) const = default;
};

} // namespace velorune
