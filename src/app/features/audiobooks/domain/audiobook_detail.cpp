#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"

#include <algorithm>

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;

bool AudiobookDetail::sharesTrackAt(int index) const
{
    if (index < 0 || index >= chapters.size())
        return false;
    const QString& track = chapters.at(index).trackId;
    return std::count_if(chapters.cbegin(), chapters.cend(),
                         [&](const AudiobookChapter& chapter) { return chapter.trackId == track; })
           > 1;
}

qint64 AudiobookDetail::mediaStartMsAt(int index) const
{
    if (!sharesTrackAt(index))
        return 0;
    return chapters.at(index).startMs;
}

qint64 AudiobookDetail::mediaEndMsAt(int index) const
{
    if (index < 0 || index >= chapters.size())
        return 0;
    const AudiobookChapter& chapter = chapters.at(index);
    if (!sharesTrackAt(index))
        return chapter.durationMs;
    for (int later = index + 1; later < chapters.size(); ++later) {
        const AudiobookChapter& next = chapters.at(later);
        if (next.trackId == chapter.trackId && next.startMs > chapter.startMs)
            return next.startMs;
    }
    return chapter.durationMs;
}

qint64 AudiobookDetail::chapterDurationMsAt(int index) const
{
    return std::max<qint64>(mediaEndMsAt(index) - mediaStartMsAt(index), 0);
}

const AudiobookChapter* AudiobookPlaybackState::currentChapter() const
{
    if (!detail || chapterIndex < 0 || chapterIndex >= detail->chapters.size())
        return nullptr;
    return &detail->chapters.at(chapterIndex);
}

microseconds AudiobookPlaybackState::chapterDuration() const
{
    const AudiobookChapter* chapter = currentChapter();
    if (!chapter)
        return duration;
    qint64 ms = detail->chapterDurationMsAt(chapterIndex);
    if (ms < 1)
        ms = std::chrono::duration_cast<milliseconds>(duration).count();
    if (ms < 1)
        ms = chapter->durationMs;
    return milliseconds(std::max<qint64>(ms, 0));
}

microseconds AudiobookPlaybackState::chapterPosition() const
{
    if (!currentChapter())
        return position;
    const microseconds start = milliseconds(detail->mediaStartMsAt(chapterIndex));
    return std::clamp(position - start, microseconds(0), chapterDuration());
}

} // namespace velorune
