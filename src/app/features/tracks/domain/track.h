#pragma once

// The one record of a music track that the whole application passes around,
// and the list of tracks with the server's total count.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

// A track as the server describes it. It has no value equality: two records
// are the same track when their ids are equal, and every membership test
// compares ids.
struct Track {
    QString id;
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    QStringList genres;
    std::optional<qint64> durationSeconds;
    std::optional<qint64> sampleRateHz;
    std::optional<QString> streamUrl;
    std::optional<QString> artworkUrl;
    std::optional<QDateTime> addedAt;
    std::optional<QString> fileName;
    std::optional<QString> extension;  // lower case, without a leading dot
    std::optional<QString> format;
    std::optional<QString> path;
    std::optional<qint64> sizeBytes;
    std::optional<qint64> cueOffsetMs;
    std::optional<qint64> cueDurationMs;
    std::optional<QString> parentPath;

    // The title a track gets when the server gives none.
    static const QString untitled;

    // Reads one track object tolerantly (aliases, numbers as text). A text
    // field holding a number, list, object or boolean throws TypeError. A
    // missing id reads as the text "null": callers that read the server's
    // answers drop such objects first (hasId).
    static Track fromJson(const QJsonObject& json);

    // Whether the object names a track: its "id" is present, not null and
    // not blank in its text form.
    static bool hasId(const QJsonObject& json);

    // The tolerant readers behind fromJson, for other readers of server JSON.
    // A JSON integer; another number truncated toward zero; an integer in
    // text (blanks around it ignored); none for anything else.
    static std::optional<qint64> intFromJson(const QJsonValue& value);
    // A text as a one-element list of its trimmed form; a list's texts,
    // trimmed; blank texts and other values dropped; never none.
    static QStringList stringsFromJson(const QJsonValue& value);
    // A non-blank ISO-8601 text, trimmed and parsed (local time without a zone).
    static std::optional<QDateTime> dateTimeFromJson(const QJsonValue& value);
};

// The answer of a request for a list of tracks.
struct TrackList {
    QList<Track> tracks;
    // The server's count of every track matching the request (more than
    // tracks.size() for one page); the number read when the server gives none.
    qint64 total = 0;

    // Any JSON body: a non-object reads as an empty list. Elements of
    // "tracks" that are not objects or have no id are skipped. A track that
    // fails to read fails the whole list.
    static TrackList fromJson(const QJsonValue& body);
};

} // namespace velorune
