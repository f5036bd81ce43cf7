// The server's recommendations for the discover page, and the rails made of
// them. Any body gives sections or a TypeError from a track that does not
// read; every listed track has an id, and the daily rail keeps its limit.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/discover/domain/discovery_data.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const auto body = fuzz::serverJson(fuzz::inputBytes(data, size));
    if (!body)
        return 0;
    DiscoveryData discovery;
    try {
        discovery = DiscoveryData::fromJson(*body);
    } catch (const AppException&) {
        return 0;
    }
    for (const QList<Track>* section :
         {&discovery.forYou, &discovery.daily, &discovery.recent, &discovery.recentlyAdded, &discovery.more}) {
        for (const Track& track : *section)
            FUZZ_CHECK(!isBlank(track.id), QStringLiteral("a recommended track has no id"));
    }
    const ResolvedRecommendations rails = ResolvedRecommendations::from(discovery, discovery.more);
    FUZZ_CHECK(rails.daily.size() <= ResolvedRecommendations::dailyLimit);
    return 0;
}
