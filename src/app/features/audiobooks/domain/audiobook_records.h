#pragma once

// What the server says about a user's listening: positions, continue
// listening, bookmarks, skip rules, scrape candidates and plug-ins, and the
// yearly report. Read as the book records are (audiobook_detail.h).

#include "core/util/json_read.h"
#include "features/audiobooks/domain/audiobook_detail.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

class OrderedJsonObject;

struct AudiobookProgress {
    QString currentTrackId;
    // Inside that track.
    qint64 positionMs = 0;
    std::optional<QDateTime> updatedAt;
    // Not in the JSON: the server's own clock when it answered (its "Date"
    // header), so that updatedAt can be aged on the server's clock.
    std::optional<QDateTime> answeredAt;

    static AudiobookProgress fromJson(const QJsonObject& json);
};

// Whether the server's saved place is newer than a position this device
// made at `madeAt` (its own clock, read now as `deviceNow`) and has not sent.
// With the server's answer time both ages are measured on one clock each (the
// server's place on the server's, the device's on the device's), so a skewed
// device clock does not decide; without it the two times are compared as
// they are. A position without its time loses to any dated place.
bool audiobookServerPlaceIsNewer(const AudiobookProgress& server, const std::optional<QDateTime>& madeAt,
                                 const QDateTime& deviceNow);

// A place in a book that this device reported: a position inside one of its
// tracks, and when the server answered that it took that report (this
// device's clock); none while the report may still reach the server (on its
// way, or sent without such an answer).
struct AudiobookPlace {
    QString trackId;
    qint64 positionMs = 0;
    std::optional<QDateTime> answeredAt;
};

// Whether the server's saved place outranks a place this device made at
// `madeAt` and has not sent. The server holding one of this device's earlier
// reports of the book (`earlier`) is that report arriving late, never newer:
// one that may still reach the server, whenever the server dates it, and one
// the server took, as long as it is dated before that answer. The same place
// saved after that answer is another device's, and like any other place it is
// weighed by audiobookServerPlaceIsNewer; only when the server's answer
// carried its time (`answeredAt`), else it stays this device's.
bool audiobookServerPlaceOutranks(const AudiobookProgress& server, const std::optional<QDateTime>& madeAt,
                                  const QDateTime& deviceNow, const QList<AudiobookPlace>& earlier);

struct AudiobookContinueItem {
    Audiobook book;
    AudiobookProgress progress;
    qint64 currentChapterIndex = -1;
    QString currentChapterTitle;
    qint64 chapterPositionMs = 0;
    qint64 chapterDurationMs = 0;

    static AudiobookContinueItem fromJson(const QJsonObject& json);
};

struct AudiobookBookmark {
    QString id;
    QString trackId;
    // Inside the track.
    qint64 positionMs = 0;
    QString chapterTitle;
    qint64 chapterPositionMs = 0;

    static AudiobookBookmark fromJson(const QJsonObject& json);
};

// A bookmark in the list of all the user's bookmarks.
struct AudiobookUserBookmark {
    Audiobook book;
    AudiobookBookmark bookmark;
    qint64 chapterIndex = -1;

    static AudiobookUserBookmark fromJson(const QJsonObject& json);
};

// A user's intro and outro skips for one book, or (ids empty) their default.
struct BookPlaybackRules {
    QString userId;
    QString bookId;
    qint64 introSkipMs = 0;
    qint64 outroSkipMs = 0;
    bool keepFirstIntro = false;

    // Whether the rules skip anything or keep the first intro.
    bool setsAnything() const { return introSkipMs > 0 || outroSkipMs > 0 || keepFirstIntro; }

    // Also reads the device's own form of the default rules ("introSeconds",
    // "outroSeconds").
    static BookPlaybackRules fromJson(const QJsonObject& json);
    // "user_id", "book_id", "intro_skip_ms", "outro_skip_ms", "keep_first_intro".
    OrderedJsonObject toJson() const;

    // The player's state compares itself before it is published.
    bool operator==(const BookPlaybackRules&) const = default;
};

// One metadata candidate a scrape plug-in found for a book.
struct AudiobookSearchMatch {
    QString title;
    QString author;
    QString narrator;
    QString coverUrl;
    QString description;
    qint64 publishedYear = 0;
    QStringList series;
    QStringList genres;
    QStringList tags;
    double confidence = 0;
    QStringList reasons;

    static AudiobookSearchMatch fromJson(const QJsonObject& json);
    // Eleven keys; "publishedYear" alone in camel case.
    OrderedJsonObject toJson() const;
};

// A scrape plug-in for books (administrators).
struct AudiobookProvider {
    QString id;
    QString displayName = QStringLiteral("有声书插件");
    bool enabled = false;
    QString healthStatus = QStringLiteral("unknown");
    QString adapter;

    static AudiobookProvider fromJson(const QJsonObject& json);

    bool operator==(const AudiobookProvider&) const = default;
};

struct AudiobookReportDay {
    // 1 January 1970, local time, when the server gives none.
    QDateTime date;
    qint64 listenedMs = 0;

    static AudiobookReportDay fromJson(const QJsonObject& json);
};

struct AudiobookReportBook {
    QString title;
    qint64 listenedMs = 0;
    qint64 plays = 0;

    static AudiobookReportBook fromJson(const QJsonObject& json);
};

struct AudiobookReportChapter {
    qint64 chapterIndex = 0;
    QString title;
    qint64 listenedMs = 0;

    static AudiobookReportChapter fromJson(const QJsonObject& json);
};

// One calendar year of audiobook listening. Every key also comes with
// capitalised words ("TotalListenedMS").
struct AudiobookReport {
    qint64 totalListenedMs = 0;
    qint64 totalPlays = 0;
    qint64 listeningDays = 0;
    qint64 uniqueBooks = 0;
    qint64 uniqueChapters = 0;
    qint64 finishedBooks = 0;
    QList<AudiobookReportDay> heatmap;
    QList<AudiobookReportBook> topBooks;
    QList<AudiobookReportChapter> topChapters;

    bool hasHistory() const { return totalListenedMs > 0 || totalPlays > 0 || !heatmap.isEmpty(); }

    static AudiobookReport fromJson(const QJsonObject& json);
};

// Each map element of a list read by its record's reader, in order; a value
// that is not a list fails (absent or null: empty).
template<class Record>
QList<Record> readAudiobookRecords(const QJsonValue& value, QStringView field)
{
    QList<Record> records;
    for (const QJsonObject& element : readObjectList(value, field))
        records.append(Record::fromJson(element));
    return records;
}

} // namespace velorune
