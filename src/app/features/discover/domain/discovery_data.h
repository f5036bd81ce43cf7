#pragma once

#include "features/tracks/domain/track.h"

#include <QJsonValue>
#include <QList>

namespace velorune {

// The server's recommendations for the signed-in user, section by section,
// each in the server's order. The default value (every section empty) is
// what the discover page shows while it has no answer.
struct DiscoveryData {
    QList<Track> forYou;
    QList<Track> daily;
    QList<Track> recent;
    QList<Track> recentlyAdded;
    QList<Track> more;

    // Any body: a section is the first of its keys that holds a list (or an
    // object with a "tracks", else "items", list); entries may wrap their
    // track under "track"; entries without an id are dropped. Never fails on
    // the shape, only on a track that does not read.
    static DiscoveryData fromJson(const QJsonValue& body);
};

// What the discover page's rails show: the sections of an answer, the daily
// one cut to its first 30 tracks. An empty section (but the recently added
// one) is filled from `fallback`, library tracks shown while discovery
// fails: "made for you" its first 12, daily its first 30, recent the 12
// after its first 3, more the 16 after its first 6.
struct ResolvedRecommendations {
    static constexpr int dailyLimit = 30;

    QList<Track> forYou;
    QList<Track> daily;
    QList<Track> recent;
    QList<Track> recentlyAdded;
    QList<Track> more;
    // Some section shows fallback tracks.
    bool showsFallback = false;

    static ResolvedRecommendations from(const DiscoveryData& data, const QList<Track>& fallback = {});
};

// Where the discover page's search leads: "/tracks?q=<trimmed text>", or
// "/tracks" for a blank text.
QString discoverSearchLocation(const QString& text);

} // namespace velorune
