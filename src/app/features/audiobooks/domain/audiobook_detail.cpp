/*
 * Works out where each chapter lies inside its track and turns the player's track-based times into
 * chapter-based ones. Whether a chapter shares its track decides first: a whole track runs from 0
 * to its length, while a shared one is bounded by the starts of the chapters after it. The
 * playback state builds its chapter length and position on those bounds, and falls back to the
 * length the player reports when the book gives none.
 */
#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"

#include <algorithm>

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;

bool AudiobookChapter::isStrm() const
{
    return extension.value_or(QString()).trimmed().toLower() == u"strm";
}

qint64 AudiobookChapter::segmentMs() const
{
    if (startMs < endMs)
        return endMs - startMs;
    if (startMs < durationMs)
        return durationMs - startMs;
    return durationMs;
}

QHash<QString, int> AudiobookDetail::chapterCountsByTrack() const
{
    QHash<QString, int> counts;
    for (const AudiobookChapter& chapter : chapters)
        ++counts[chapter.trackId];
    return counts;
}

// Scans the whole chapter list on each call, and the start and end lookups both call it, so a loop
// over them grows with the square of the chapter count.
bool AudiobookDetail::sharesTrackAt(qsizetype index) const
{
    if (index < 0 || index >= chapters.size())
        return false;
    const QString& track = chapters.at(index).trackId;
    return std::count_if(chapters.cbegin(), chapters.cend(),
                         [&](const AudiobookChapter& chapter) { return chapter.trackId == track; })
           > 1;
}

// A chapter alone on its track starts at 0 even when its record holds another startMs.
qint64 AudiobookDetail::mediaStartMsAt(qsizetype index) const
{
    if (!sharesTrackAt(index))
        return 0;
    return chapters.at(index).startMs;
}

// Chapters on one 120000 ms track starting at 0, 60000, 60000 and 90000 end at 60000, 60000, 90000
// and 120000. Later chapters that start earlier are passed over, so an out-of-order list cannot
// give an end before the start here.
qint64 AudiobookDetail::mediaEndMsAt(qsizetype index) const
{
    if (index < 0 || index >= chapters.size())
        return 0;
    const AudiobookChapter& chapter = chapters.at(index);
    if (!sharesTrackAt(index))
        return chapter.durationMs;
    // A later chapter at the same time takes the span: this one is empty.
    for (qsizetype later = index + 1; later < chapters.size(); ++later) {
        const AudiobookChapter& next = chapters.at(later);
        if (next.trackId == chapter.trackId && next.startMs >= chapter.startMs)
            return next.startMs;
    }
    return chapter.durationMs;
}

bool AudiobookDetail::isEmptyMarkAt(qsizetype index) const
{
    if (index < 0 || index >= chapters.size())
        return false;
    const AudiobookChapter& chapter = chapters.at(index);
    for (qsizetype later = index + 1; later < chapters.size(); ++later) {
        const AudiobookChapter& next = chapters.at(later);
        // The same test as in mediaEndMsAt, and the two must stay alike: a mark is empty when the
        // chapter that ends it also starts with it.
        if (next.trackId == chapter.trackId && next.startMs >= chapter.startMs)
            return next.startMs == chapter.startMs;
    }
    return false;
}

qsizetype AudiobookDetail::playableChapterFrom(qsizetype index, int step) const
{
    if (index < 0 || index >= chapters.size())
        return index;
    // A step of 0 searches forward. The search never turns round, so an empty mark with nothing
    // playable in that direction is returned itself.
    const int direction = step < 0 ? -1 : 1;
    for (qsizetype i = index; i >= 0 && i < chapters.size(); i += direction) {
        if (!isEmptyMarkAt(i))
            return i;
    }
    return index;
}

qint64 AudiobookDetail::chapterDurationMsAt(qsizetype index) const
{
    // A last chapter whose track length is unknown (0) would come out negative; as 0 it makes
    // chapterDuration look elsewhere.
    return std::max<qint64>(mediaEndMsAt(index) - mediaStartMsAt(index), 0);
}

std::optional<qsizetype> AudiobookDetail::chapterAtTrackPosition(const QString& trackId, qint64 positionMs) const
{
    std::optional<qsizetype> first;
    std::optional<qsizetype> lastStarted;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        if (chapters.at(i).trackId != trackId)
            continue;
        const qint64 start = mediaStartMsAt(i);
        // The end is excluded: with a boundary at 60000, position 60000 belongs to the later
        // chapter, and an empty mark never matches.
        if (positionMs >= start && positionMs < mediaEndMsAt(i))
            return i;
        if (!first)
            first = i;
        if (start <= positionMs)
            lastStarted = i;
    }
    // Reached for a position at or past the track's end, or when its length is unknown and no span
    // holds the position.
    return lastStarted ? lastStarted : first;
}

const AudiobookChapter* AudiobookPlaybackState::currentChapter() const
{
    if (!detail || chapterIndex < 0 || chapterIndex >= detail->chapters.size())
        return nullptr;
    // Points into the detail's own list, so it must not be kept after that detail is replaced.
    return &detail->chapters.at(chapterIndex);
}

microseconds AudiobookPlaybackState::chapterDuration() const
{
    const AudiobookChapter* chapter = currentChapter();
    if (!chapter)
        return duration;
    qint64 ms = detail->chapterDurationMsAt(chapterIndex);
    if (ms < 1) {
        // No length in the answer: the track's as the stream tells it, from
        // the chapter's start on.
        const qint64 track = std::chrono::duration_cast<milliseconds>(duration).count();
        const qint64 start = detail->mediaStartMsAt(chapterIndex);
        // A 300000 ms stream with the chapter at 200000 leaves 100000. A start not inside the
        // stream gives the whole stream length.
        ms = track > start ? track - start : track;
    }
    if (ms < 1)
        ms = chapter->durationMs;
    return milliseconds(std::max<qint64>(ms, 0));
}

microseconds AudiobookPlaybackState::chapterBuffer() const
{
    return std::clamp(buffer, microseconds(0), chapterDuration());
}

AudiobookPlaybackState AudiobookPlaybackState::copyWith(const Changes& c) const
{
    // Starts from a full copy, so a change left unset keeps the present value; emptying an
    // optional field needs its clear flag.
    AudiobookPlaybackState next = *this;
    if (c.detail)
        next.detail = c.detail;
    next.chapterIndex = c.chapterIndex.value_or(chapterIndex);
    next.position = c.position.value_or(position);
    next.actualPosition = c.actualPosition.value_or(actualPosition);
    next.duration = c.duration.value_or(duration);
    next.buffer = c.buffer.value_or(buffer);
    next.isPlaying = c.isPlaying.value_or(isPlaying);
    next.isLoading = c.isLoading.value_or(isLoading);
    next.isBuffering = c.isBuffering.value_or(isBuffering);
    next.isSeeking = c.isSeeking.value_or(isSeeking);
    // With the flag both fields are taken as given: an unset one is emptied, a set one still
    // arrives.
    if (c.clearAudioMetadata) {
        next.audioFormat = c.audioFormat;
        next.bitrateKbps = c.bitrateKbps;
    } else {
        if (c.audioFormat)
            next.audioFormat = c.audioFormat;
        if (c.bitrateKbps)
            next.bitrateKbps = c.bitrateKbps;
    }
    if (c.clearSampleRate)
        next.sampleRateHz = c.sampleRateHz;
    else if (c.sampleRateHz)
        next.sampleRateHz = c.sampleRateHz;
    next.isTranscoding = c.isTranscoding.value_or(isTranscoding);
    next.generation = c.generation.value_or(generation);
    next.rate = c.rate.value_or(rate);
    next.volume = c.volume.value_or(volume);
    // Clearing wins here: an error given in the same change is dropped, unlike a sample rate given
    // with clearSampleRate.
    if (c.clearError)
        next.error.reset();
    else if (c.error)
        next.error = c.error;
    if (c.playbackRules)
        next.playbackRules = c.playbackRules;
    next.effectiveIntroSkipMs = c.effectiveIntroSkipMs.value_or(effectiveIntroSkipMs);
    next.effectiveOutroSkipMs = c.effectiveOutroSkipMs.value_or(effectiveOutroSkipMs);
    if (c.clearSkippedNotice)
        next.skippedIntroSeconds.reset();
    else if (c.skippedIntroSeconds)
        next.skippedIntroSeconds = c.skippedIntroSeconds;
    return next;
}

microseconds AudiobookPlaybackState::chapterPosition() const
{
    if (!currentChapter())
        return position;
    const microseconds start = milliseconds(detail->mediaStartMsAt(chapterIndex));
    // Position 250 s in a chapter starting at 200 s gives 50 s; before the start it gives 0. clamp
    // needs an upper bound not below 0, which chapterDuration ensures once there is a chapter.
    return std::clamp(position - start, microseconds(0), chapterDuration());
}

} // namespace velorune
