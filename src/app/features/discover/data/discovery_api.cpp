/*
 * Requests the recommendations over the shared HTTP client and parses the JSON reply into
 * DiscoveryData.
 */
#include "features/discover/data/discovery_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"

namespace velorune {

DiscoveryApi::DiscoveryApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

DiscoveryApi::~DiscoveryApi() = default;

QCoro::Task<DiscoveryData> DiscoveryApi::fetchDiscovery()
{
    // The local copy keeps the client alive while the request is suspended, whatever happens to
    // this object.
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->get(QStringLiteral("/api/v1/discovery"));
        const HttpResponse response = co_await task;
        // Parsed inside the try, so a malformed reply also surfaces as ApiError.
        co_return DiscoveryData::fromJson(response.json());
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

const Provider<std::shared_ptr<DiscoveryApi>> discoveryApiProvider(
    QStringLiteral("discoveryApiProvider"),
    [](Ref& ref) { return std::make_shared<DiscoveryApi>(ref.watch(dioProvider)); });

} // namespace velorune
