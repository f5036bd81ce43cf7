#pragma once

// The signed-in user's listening summary of one calendar year, as the server
// reports it.

#include "features/tracks/domain/track.h"

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringView>

#include <optional>

namespace velorune {

// Listening on one day.
struct ListeningHeatmapEntry {
    QDate date;
    qint64 count = 0;
};

// One of the year's most played tracks.
struct RankedTrack {
    Track track;
    qint64 playCount = 0;

    // An entry of the ranking: its "track" object, or the entry itself, with
    // the id taken from "track_id" or "id" when the track has none.
    static RankedTrack fromJson(const QJsonObject& element);
};

struct ListeningReport {
    qint64 year = 0;
    qint64 totalListeningSeconds = 0;
    qint64 playCount = 0;
    qint64 activeDays = 0;
    qint64 songCount = 0;
    qint64 albumCount = 0;
    QList<ListeningHeatmapEntry> heatmap;   // in the server's order
    QList<RankedTrack> topTracks;           // in the server's order

    bool hasListeningHistory() const;

    // Any body: a "data" object is the report, another object is read as it
    // is, anything else gives a report of zeros for `requestedYear`. Every
    // field accepts several keys; missing or malformed numbers, dates and
    // lists take their defaults. A ranked track whose title is not a text
    // fails the reading (TypeError).
    static ListeningReport fromJson(const QJsonValue& body, qint64 requestedYear);
};

// A calendar day written "YYYY-MM-DD" (ASCII digits, blanks around it
// ignored) that exists; none for anything else ("2024-02-30", "2024-13-01").
std::optional<QDate> parseServerDate(QStringView text);

} // namespace velorune
