#pragma once

// A chapter as the track record that the outputs and the device sheet take:
// the chapter's track, its title, the book as artist and album, and the
// chapter's own length.

#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/tracks/domain/track.h"

#include <QList>

namespace velorune {


// id: the chapter's track; title: the chapter's; artist: the author, else
// the narrator, else "有声书"; album: the book's title; no genres; the
// segment's whole seconds; the book's cover source as artwork.
Track audiobookChapterTrack(const Audiobook& book, const AudiobookChapter& chapter);

// Every chapter of the book, in order.
QList<Track> audiobookChapterTracks(const AudiobookDetail& detail);

// A chapter handed over to a remote that plays it on its own: its track
// from where the player starts the chapter in its file (a whole file from
// its start), and the length the remote plays from there, to the file's end
// (none when the file's length is unknown).
struct AudiobookChapterCast {
    Track track;
    qint64 startMs = 0;
};
AudiobookChapterCast audiobookChapterCast(const AudiobookDetail& detail, qsizetype index);

} // namespace velorune
