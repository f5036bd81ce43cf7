/*
 * Turns the server's JSON into a listening report while tolerating alternative key names and
 * shapes. The report reader first picks the object to read, fills in the numbers, then hands the
 * heatmap and the ranking to helpers that skip entries they cannot use. Day texts from both
 * heatmap shapes pass through the same strict date parser.
 */
#include "features/reports/domain/listening_report.h"

#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonArray>

namespace velorune {
namespace {

std::optional<QDate> serverDate(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isString())
        return std::nullopt;
    return parseServerDate(value->toString());
}

// Takes an object such as {"2024-03-01": 5} or a list of objects that name their day and count. An
// entry without a readable day is dropped, while a readable day with an unreadable number in the
// object form stays with 0. Other values give an empty list.
QList<ListeningHeatmapEntry> heatmapFromJson(const QJsonValue& value)
{
    QList<ListeningHeatmapEntry> entries;
    if (value.isObject()) {
        // QJsonObject keeps its members in key order, which for day names is
        // the order of the days.
        const QJsonObject days = value.toObject();
        for (auto it = days.begin(); it != days.end(); ++it) {
            if (const std::optional<QDate> date = parseServerDate(it.key()))
                entries.append({*date, readInt(it.value()).value_or(0)});
        }
    } else if (value.isArray()) {
        for (const QJsonValue element : value.toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject day = element.toObject();
            const std::optional<QDate> date = serverDate(firstPresent(day, {"date", "day", "listened_at"}));
            if (date)
                entries.append({*date, readCount(day, {"play_count", "count", "plays", "value"})});
        }
    }
    return entries;
}

QList<RankedTrack> rankedTracksFromJson(const QJsonValue& value)
{
    QList<RankedTrack> tracks;
    if (!value.isArray())
        return tracks;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject())
            continue;
        RankedTrack ranked = RankedTrack::fromJson(element.toObject());
        // RankedTrack::fromJson puts a JSON null where it finds no id, so the text "null" is
        // refused here along with blank ids; such a row could not be tied to a track.
        if (ranked.track.id == QLatin1String("null") || isBlank(ranked.track.id))
            continue;
        tracks.append(std::move(ranked));
    }
    return tracks;
}

} // namespace

std::optional<QDate> parseServerDate(QStringView text)
{
    const QStringView day = trimTextView(text);
    // The size is tested first because a shorter text has no characters at 4 and 7 to look at.
    // "2024-3-1" fails here, as the zeros may not be left out.
    if (day.size() != 10 || day[4] != u'-' || day[7] != u'-')
        return std::nullopt;
    // Reads the digits by hand so that a sign or a blank inside a field gives -1: "2024-+3-01" has
    // the right length and dashes, but its month is refused.
    const auto number = [&day](qsizetype from, qsizetype length) -> int {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t digit = day[i].unicode();
            if (digit < u'0' || digit > u'9')
                return -1;
            value = value * 10 + (digit - u'0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int dayOfMonth = number(8, 2);
    if (year < 0 || month < 0 || dayOfMonth < 0)
        return std::nullopt;
    // QDate refuses what is no real day: month 13, 30 February, day 0.
    const QDate date(year, month, dayOfMonth);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

RankedTrack RankedTrack::fromJson(const QJsonObject& element)
{
    const QJsonValue wrapped = element.value(QLatin1String("track"));
    QJsonObject trackJson = wrapped.isObject() ? wrapped.toObject() : element;
    const QJsonValue id = trackJson.value(QLatin1String("id"));
    if (id.isUndefined() || id.isNull()) {
        // The entry is asked before the track object: {"track_id": 7, "track": {"title": "A"}}
        // gives the track the id 7. An id the track already has is left as it is.
        const std::optional<QJsonValue> fallback = firstPresent(element, {"track_id", "id"});
        const std::optional<QJsonValue> own = firstPresent(trackJson, {"track_id"});
        trackJson.insert(QLatin1String("id"), fallback ? *fallback : own.value_or(QJsonValue::Null));
    }
    RankedTrack ranked;
    ranked.track = Track::fromJson(trackJson);
    // Read from the entry and not from the nested track, since the count belongs to the ranking.
    ranked.playCount = readCount(element, {"play_count", "plays", "count", "times"});
    return ranked;
}

bool ListeningReport::hasListeningHistory() const
{
    // One sign of listening is enough. The day, song and album counts are not consulted, so a
    // report with nothing but those counts as having no history.
    return playCount >= 1 || totalListeningSeconds >= 1 || !heatmap.isEmpty() || !topTracks.isEmpty();
}

ListeningReport ListeningReport::fromJson(const QJsonValue& body, qint64 requestedYear)
{
    QJsonObject json;
    if (body.isObject()) {
        json = body.toObject();
        if (const QJsonValue data = json.value(QLatin1String("data")); data.isObject())
            json = data.toObject();
    }

    ListeningReport report;
    report.year = readInt(json, {"year"}).value_or(requestedYear);
    // Milliseconds win over the seconds keys when both are there. The division drops the
    // remainder, so 61999 becomes 61 and 999 becomes 0.
    if (const std::optional<qint64> millis = readInt(json, {"total_listened_ms"}))
        report.totalListeningSeconds = *millis / 1000;
    else
        report.totalListeningSeconds = readCount(json, {"total_listening_seconds", "total_duration_seconds",
                                                        "listening_seconds", "total_seconds", "duration_seconds"});
    report.playCount = readCount(json, {"play_count", "total_plays", "listening_count", "plays"});
    report.activeDays = readCount(json, {"active_days", "listening_days", "days_listened"});
    report.songCount = readCount(json, {"song_count", "track_count", "unique_tracks"});
    report.albumCount = readCount(json, {"album_count", "unique_albums"});
    if (const auto heatmap = firstPresent(json, {"heatmap", "daily_activity", "daily_listening", "calendar"}))
        report.heatmap = heatmapFromJson(*heatmap);
    if (const auto top = firstPresent(json, {"top_tracks", "hot_tracks", "popular_tracks"}))
        report.topTracks = rankedTracksFromJson(*top);
    return report;
}

} // namespace velorune
