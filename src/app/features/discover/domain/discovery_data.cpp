/*
 * Turns a recommendations answer into track sections and works out what the discover page shows
 * for them. Parsing accepts several key names and nestings for a section and leaves it empty when
 * none fits. Resolving then trims the daily section and fills empty ones from library tracks,
 * building a new value and leaving its inputs alone.
 */
#include "features/discover/domain/discovery_data.h"

#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonObject>

#include <initializer_list>

namespace velorune {
namespace {

QList<Track> tracksFromValue(const QJsonArray& list)
{
    QList<Track> tracks;
    for (const QJsonValue element : list) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QJsonValue wrapped = entry.value(QLatin1String("track"));
        // The track is built before its id is tested, so an entry without an id that also fails to
        // parse still throws. The text "null" counts as no id, like a blank one.
        const Track track = Track::fromJson(wrapped.isObject() ? wrapped.toObject() : entry);
        if (track.id == QLatin1String("null") || isBlank(track.id))
            continue;
        tracks.append(track);
    }
    return tracks;
}

QList<Track> tracksFrom(const QJsonObject& map, std::initializer_list<QLatin1String> keys)
{
    // The first list found ends the search, even an empty one. An object without a list passes the
    // turn to the next key.
    for (const QLatin1String key : keys) {
        const QJsonValue value = map.value(key);
        if (value.isArray())
            return tracksFromValue(value.toArray());
        if (value.isObject()) {
            const QJsonObject section = value.toObject();
            QJsonValue list = section.value(QLatin1String("tracks"));
            // "items" stands in only for an absent or null "tracks"; if "tracks" holds text,
            // "items" is not read.
            if (list.isNull() || list.isUndefined())
                list = section.value(QLatin1String("items"));
            if (list.isArray())
                return tracksFromValue(list.toArray());
        }
    }
    return {};
}

} // namespace

DiscoveryData DiscoveryData::fromJson(const QJsonValue& body)
{
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    const QJsonValue data = object.value(QLatin1String("data"));
    // Once "data" is an object, section keys beside it at the top level are ignored.
    const QJsonObject map = data.isObject() ? data.toObject() : object;

    DiscoveryData result;
    result.forYou = tracksFrom(map, {QLatin1String("guess_you_like"), QLatin1String("for_you"),
                                     QLatin1String("personalized"), QLatin1String("recommendations")});
    result.daily = tracksFrom(map, {QLatin1String("daily_recommendations"), QLatin1String("daily"),
                                    QLatin1String("daily_tracks")});
    result.recent = tracksFrom(map, {QLatin1String("recent_listening_recommendations"),
                                     QLatin1String("recent_recommendations"), QLatin1String("based_on_recent")});
    result.recentlyAdded = tracksFrom(map, {QLatin1String("recently_added")});
    result.more = tracksFrom(map, {QLatin1String("hot_tracks"), QLatin1String("more_recommendations"),
                                   QLatin1String("more_tracks"), QLatin1String("recommended_tracks")});
    return result;
}

ResolvedRecommendations ResolvedRecommendations::from(const DiscoveryData& data, const QList<Track>& fallback)
{
    ResolvedRecommendations result;
    const auto fill = [&](const QList<Track>& section, qsizetype skip, qsizetype take) {
        // With 5 fallback tracks, an empty recent section (skip 3) gets the 2 at indexes 3 and 4,
        // while more (skip 6) stays empty and does not set showsFallback.
        if (!section.isEmpty() || fallback.size() <= skip)
            return section;
        result.showsFallback = true;
        return fallback.mid(skip, take);
    };
    result.forYou = fill(data.forYou, 0, 12);
    result.daily = fill(data.daily.mid(0, dailyLimit), 0, dailyLimit);
    // The fallback ranges overlap: with all four sections empty, the library track at index 6
    // appears in each of them.
    result.recent = fill(data.recent, 3, 12);
    result.recentlyAdded = data.recentlyAdded;
    result.more = fill(data.more, 6, 16);
    return result;
}

QString discoverSearchLocation(const QString& text)
{
    const QString query = text.trimmed();
    // Encoded so that characters such as "&" or "#" in the text stay part of the "q" value.
    return query.isEmpty() ? QStringLiteral("/tracks") : QStringLiteral("/tracks?q=") + encodeUriComponent(query);
}

} // namespace velorune
