#pragma once

// The one shared HTTP client of every REST client, and the two counters it
// raises for the authentication controller.

#include "core/config/server_config.h"
#include "core/network/http/http_client.h"
#include "core/state/provider.h"
#include "core/state/state_provider.h"

#include <chrono>
#include <memory>

namespace velorune {

// Raised by 1 after a 401 that the current session earned on the active
// endpoint; the session has been cleared by then.
extern const StateProvider<int> unauthorizedGenerationProvider;

// Raised by 1 after every successful response to a request that carried an
// Authorization header (and did not skip authentication).
extern const StateProvider<int> authenticatedRequestGenerationProvider;

struct DioClientDefaults {
    static constexpr std::chrono::milliseconds connectTimeout{8000};
    static constexpr std::chrono::milliseconds receiveTimeout{15000};
    // Bounds of an answer the client holds (JSON, artwork); streams have none.
    static constexpr qint64 maxResponseBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds deadline{120000};
};

// Stands in while the server configuration has not loaded.
ServerConfig dioFallbackServerConfig();

// The shared client for the provider behind `ref`: its base URL is that of the
// configuration current now (the fallback one while loading); its interceptor
// takes the current configuration on every request, so the client is never
// rebuilt for a new one. It is closed, cancelling what is in flight, when the
// provider is disposed.
std::shared_ptr<HttpClient> createDioClient(Ref& ref);

extern const Provider<std::shared_ptr<HttpClient>> dioProvider;

} // namespace velorune
