// The server's recommendations for the discover page, and the rails made of
// them. Any body gives sections or a TypeError from a track that does not
// read; every listed track has an id, and the daily rail keeps its limit.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/discover/domain/discovery_data.h"

using namespace velorune;

namespace {

void checkRecommendations(const QJsonValue& body)
{
    DiscoveryData discovery;
    try {
        discovery = DiscoveryData::fromJson(body);
    } catch (const AppException&) {
        return;
    }
    for (const QList<Track>* section :
         {&discovery.forYou, &discovery.daily, &discovery.recent, &discovery.recentlyAdded, &discovery.more}) {
        for (const Track& track : *section)
            FUZZ_CHECK(!isBlank(track.id), QStringLiteral("a recommended track has no id"));
    }
    const ResolvedRecommendations rails = ResolvedRecommendations::from(discovery, discovery.more);
    FUZZ_CHECK(rails.daily.size() <= ResolvedRecommendations::dailyLimit);
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkRecommendations)
