/*
 * Builds output track records from a book's chapters; the cast variant starts from the same
 * record, then replaces its length.
 */
#include "features/audiobooks/domain/audiobook_chapter_track.h"

namespace velorune {

Track audiobookChapterTrack(const Audiobook& book, const AudiobookChapter& chapter)
{
    Track track;
    track.id = chapter.trackId;
    track.title = chapter.title;
    track.artist = !book.author.isEmpty()     ? book.author
                   : !book.narrator.isEmpty() ? book.narrator
                                              : QStringLiteral("有声书");
    track.album = book.title;
    // Whole seconds, rounded down: a segment of 1999 ms gives 1.
    track.durationSeconds = chapter.segmentMs() / 1000;
    track.artworkUrl = book.coverSource;
    return track;
}

AudiobookChapterCast audiobookChapterCast(const AudiobookDetail& detail, qsizetype index)
{
    // `index` must lie inside the chapter list: at() does not handle others.
    const AudiobookChapter& chapter = detail.chapters.at(index);
    AudiobookChapterCast cast{audiobookChapterTrack(detail.book, chapter), detail.mediaStartMsAt(index)};
    // Counts to the file's end, not the chapter's: a 600000 ms file started at 200000 gives 400
    // seconds.
    cast.track.durationSeconds = chapter.durationMs > cast.startMs
        ? std::optional<qint64>((chapter.durationMs - cast.startMs) / 1000)
        : std::nullopt;
    return cast;
}

QList<Track> audiobookChapterTracks(const AudiobookDetail& detail)
{
    QList<Track> tracks;
    tracks.reserve(detail.chapters.size());
    for (const AudiobookChapter& chapter : detail.chapters)
        tracks.append(audiobookChapterTrack(detail.book, chapter));
    return tracks;
}

} // namespace velorune
