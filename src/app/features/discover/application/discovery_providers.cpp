/*
 * Fetches the recommendations through the current DiscoveryApi, watching its provider so that a
 * replaced API object leads to a new fetch.
 */
#include "features/discover/application/discovery_providers.h"

#include "features/discover/data/discovery_api.h"

namespace velorune {

const FutureProvider<DiscoveryData> discoveryProvider(
    QStringLiteral("discoveryProvider"), [](Ref& ref) -> QCoro::Task<DiscoveryData> {
        const std::shared_ptr<DiscoveryApi> api = ref.watch(discoveryApiProvider);
        auto task = api->fetchDiscovery();
        co_return co_await task;
    });

} // namespace velorune
