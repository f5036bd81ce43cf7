/*
 * Builds the shared HTTP client and defines the providers around it. createDioClient takes its
 * base URL from the configuration of that moment or from the loopback fallback, adds the session
 * interceptor, and then keeps the endpoints in MediaAccessToken in step with the configuration
 * until the provider is disposed. Both counters start at 0 and are raised elsewhere.
 */
#include "core/network/dio_provider.h"

#include "core/config/server_config_controller.h"
#include "core/network/media_access_token.h"
#include "core/network/server_session_interceptor.h"

namespace velorune {

ServerConfig dioFallbackServerConfig()
{
    ServerConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:8080");
    config.isRelayMode = false;
    config.isConfigured = true;
    return config;
}

std::shared_ptr<HttpClient> createDioClient(Ref& ref)
{
    const auto controller = ref.read(serverConfigControllerProvider.notifier());
    const ServerConfig config = controller->currentConfig().value_or(dioFallbackServerConfig());

    // These are defaults: a request's own time-outs, deadline or size bound win, and a stream
    // request takes neither the deadline nor the size bound from here.
    auto client = std::make_shared<HttpClient>(HttpClientOptions{
        .baseUrl = config.baseUrl,
        .connectTimeout = DioClientDefaults::connectTimeout,
        .receiveTimeout = DioClientDefaults::receiveTimeout,
        .headers = {},
        .acceptStatus = {},
        .followRedirects = true,
        .responseType = HttpResponseType::json,
        .maxResponseBytes = DioClientDefaults::maxResponseBytes,
        .deadline = DioClientDefaults::deadline,
    });
    client->addInterceptor(std::make_shared<ServerSessionInterceptor>(ref, config));
    // Media URLs carry the token to the same endpoints the client sends the
    // session to, for as long as this client stands for the configuration.
    ref.listen(
        serverConfigControllerProvider,
        [](const AsyncValue<ServerConfig>*, const AsyncValue<ServerConfig>& next) {
            // Null while there is no configuration value; the endpoint list is then emptied, so
            // none stays from an earlier configuration.
            const ServerConfig* current = next.value();
            MediaAccessToken::useServerEndpoints(current ? credentialEndpoints(*current) : QStringList());
        },
        {.fireImmediately = true});
    // The captured pointer keeps the client alive until disposal. close(true) also aborts what is
    // in flight, which a plain close would let finish.
    ref.onDispose([client] {
        MediaAccessToken::useServerEndpoints({});
        client->close(true);
    });
    return client;
}

const StateProvider<int> unauthorizedGenerationProvider(QStringLiteral("unauthorizedGenerationProvider"),
                                                        [](Ref&) { return 0; });

const StateProvider<int> authenticatedRequestGenerationProvider(
    QStringLiteral("authenticatedRequestGenerationProvider"), [](Ref&) { return 0; });

const Provider<std::shared_ptr<HttpClient>> dioProvider(
    QStringLiteral("dioProvider"), [](Ref& ref) { return createDioClient(ref); });

} // namespace velorune
