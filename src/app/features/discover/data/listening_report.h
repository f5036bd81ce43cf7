#pragma once

// The signed-in user's listening summary of one calendar year, as far as the
// discover page ranks tracks from it.

#include "core/state/future_provider.h"
#include "features/tracks/domain/track.h"

#include <QJsonValue>
#include <QList>

namespace velorune {

struct ListeningReport {
    // The year's most played tracks in the server's order: "top_tracks",
    // else "hot_tracks", else "popular_tracks"; each entry's "track" object
    // or the entry itself; entries without a track id dropped.
    QList<Track> topTracks;

    static ListeningReport fromJson(const QJsonValue& body);
};

// GET "/api/v1/listening/report?year=<year>"; kept alive per year. A year
// outside 1000 to 9999 fails with ArgumentError, other failures as ApiError.
extern const ProviderFamily<FutureProvider<ListeningReport>, int> listeningReportProvider;

} // namespace velorune
