#pragma once

#include "core/state/provider.h"
#include "features/discover/domain/discovery_data.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

class HttpClient;

// The server's recommendations. Every failure is thrown as ApiError; nothing
// is logged or retried here.
class DiscoveryApi {
public:
    explicit DiscoveryApi(std::shared_ptr<HttpClient> client);
    virtual ~DiscoveryApi();

    virtual QCoro::Task<DiscoveryData> fetchDiscovery();

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is replaced.
extern const Provider<std::shared_ptr<DiscoveryApi>> discoveryApiProvider;

} // namespace velorune
