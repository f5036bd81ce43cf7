#pragma once

// A book with its chapters, as far as the players and the desktop's media
// controls read it. A chapter is a whole track of the library or a segment
// of a track that several chapters of the book share.

#include <QList>
#include <QString>

namespace velorune {

struct Audiobook {
    QString id;
    QString title;
    QString author;
    QString narrator;
    // What the server's cover is made from; a changed source is a new cover.
    QString coverSource;

    bool operator==(const Audiobook&) const = default;
};

struct AudiobookChapter {
    int index = 0;
    QString title = QStringLiteral("未命名章节");
    // Milliseconds inside the chapter's track.
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString trackId;
    // The length of the whole track.
    qint64 durationMs = 0;

    bool operator==(const AudiobookChapter&) const = default;
};

struct AudiobookDetail {
    Audiobook book;
    QList<AudiobookChapter> chapters;

    // Whether the chapter shares its track with another chapter of the book.
    bool sharesTrackAt(int index) const;
    // Where the chapter begins inside its track: 0 for a whole track.
    qint64 mediaStartMsAt(int index) const;
    // Where it ends: the track's length for a whole track, else the start
    // of the next later chapter on the same track (the track's length for
    // the last one). 0 outside the chapter list.
    qint64 mediaEndMsAt(int index) const;
    // Never negative.
    qint64 chapterDurationMsAt(int index) const;

    bool operator==(const AudiobookDetail&) const = default;
};

} // namespace velorune
