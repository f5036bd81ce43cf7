#pragma once

// A book with its chapters. A chapter is a whole track of the library or a
// segment of a track that several chapters of the book share. The readers
// (fromJson) fail with TypeError when a number, list or object comes as
// another type; missing keys never fail.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velorune {

// Value equality is kept on the book records: the player's state compares
// itself before it is published again.
struct Audiobook {
    QString id;
    QString libraryId;
    QString relPath;
    QString title = QStringLiteral("未命名有声书");
    QString description;
    qint64 chapterCount = 0;
    qint64 skipIntroMs = 0;
    qint64 skipOutroMs = 0;
    QString author;
    QString narrator;
    // What the server's cover is made from; a changed source is a new cover.
    QString coverSource;

    static Audiobook fromJson(const QJsonObject& json);

    bool operator==(const Audiobook&) const = default;
};

struct AudiobookSeries {
    QString title;

    static AudiobookSeries fromJson(const QJsonObject& json);

    bool operator==(const AudiobookSeries&) const = default;
};

// One entry of the book list.
struct AudiobookSummary {
    Audiobook book;
    QList<AudiobookSeries> series;
    QString libraryName;

    static AudiobookSummary fromJson(const QJsonObject& json);

    bool operator==(const AudiobookSummary&) const = default;
};

struct AudiobookChapter {
    qint64 index = 0;
    QString title = QStringLiteral("未命名章节");
    // Milliseconds inside the chapter's track.
    qint64 startMs = 0;
    qint64 endMs = 0;
    // "extra" marks an extra; anything else counts as main text.
    QString chapterKind = QStringLiteral("main");
    QString trackId;
    // The length of the whole track.
    qint64 durationMs = 0;
    // Lower case, without a leading dot; none when neither the track nor its
    // file name gives one.
    std::optional<QString> extension;
    std::optional<qint64> sampleRateHz;

    // The chapter's track is a link file whose stream the server proxies.
    bool isStrm() const;
    // The chapter's stretch as its record gives it (outputs, the device
    // sheet, the chapter panel): end - start when the end lies after the
    // start, else the track's length - start when the start lies inside
    // the track, else the track's whole length.
    qint64 segmentMs() const;

    // Without normalising the end: AudiobookDetail::fromJson does that.
    static AudiobookChapter fromJson(const QJsonObject& json);

    bool operator==(const AudiobookChapter&) const = default;
};

// The extension of a chapter's track: a given one (not blank) with one
// leading dot removed, lower case; else from the file name's last dot; none
// when there is no usable one.
std::optional<QString> audiobookExtension(const std::optional<QString>& given,
                                          const std::optional<QString>& fileName);

struct AudiobookDetail : AudiobookSummary {
    // In the server's order; each end normalised by fromJson.
    QList<AudiobookChapter> chapters;

    // How many chapters lie on each track id (an empty id counts too).
    QHash<QString, int> chapterCountsByTrack() const;

    // Whether the chapter shares its track with another chapter of the book.
    bool sharesTrackAt(qsizetype index) const;
    // Where the chapter begins inside its track: 0 for a whole track.
    qint64 mediaStartMsAt(qsizetype index) const;
    // Where it ends: the track's length for a whole track, else the start
    // of the next later chapter on the same track that does not start
    // before it (the track's length for the last one). 0 outside the
    // chapter list.
    qint64 mediaEndMsAt(qsizetype index) const;
    // Never negative.
    qint64 chapterDurationMsAt(qsizetype index) const;
    // A mark at the same time as the next chapter on its track: it holds
    // nothing and is passed over.
    bool isEmptyMarkAt(qsizetype index) const;
    // The chapter to play for `index`: itself, else the nearest one in the
    // direction of `step` that is not an empty mark (index itself when none).
    qsizetype playableChapterFrom(qsizetype index, int step) const;
    // The chapter a position inside a track falls in: among the chapters on
    // that track, the one whose [mediaStart, mediaEnd) holds it, else the
    // last (in book order) that starts at or before it, else the first of
    // them; none when no chapter lies on the track.
    std::optional<qsizetype> chapterAtTrackPosition(const QString& trackId, qint64 positionMs) const;

    // The chapters' ends normalised: a chapter followed by a later-starting
    // one on the same track ends where that one starts; an end not after
    // the start becomes the track's length when the start lies inside it.
    static AudiobookDetail fromJson(const QJsonObject& json);

    bool operator==(const AudiobookDetail&) const = default;
};

} // namespace velorune
