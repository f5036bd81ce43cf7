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

} // namespace velorune
