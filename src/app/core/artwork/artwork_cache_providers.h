#pragma once

#include "core/artwork/artwork_cache_repository.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/config/server_config.h"
#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/domain/auth_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

struct ArtworkCacheSettings {
    // The application support directory the cache directory lives in; empty:
    // the platform's application data location.
    QString rootDirectory;
    // How long an image lookup stays cached after its last listener left.
    std::chrono::milliseconds lookupKeepAlive{std::chrono::seconds(300)};
    ArtworkCacheRepository::Options repository;
};

// Fixed for the application; tests override it with a temporary directory,
// a short keep-alive, a clock and a small quota.
extern const Provider<ArtworkCacheSettings> artworkCacheSettingsProvider;

// The authentication state the cache follows: the controller's, once loaded.
// Tests override it with a fixed state.
extern const FutureProvider<AuthState> artworkCacheAuthStateProvider;

// The repository for a state and configuration: none while signed out,
// otherwise one scoped by (cacheScopeId, stableUserId).
std::shared_ptr<ArtworkCacheRepository> artworkCacheRepositoryFor(const AuthState& auth, const ServerConfig& config,
                                                                  std::shared_ptr<HttpClient> client,
                                                                  const ArtworkCacheSettings& settings);

QCoro::Task<std::shared_ptr<ArtworkCacheRepository>> buildArtworkCacheRepository(Ref& ref);
QCoro::Task<std::optional<QUrl>> lookUpArtworkImageUri(Ref& ref, const ArtworkCacheRequest& request);

// The repository, or none while signed out. Waits for the authentication
// state and the server configuration; any new value of either, or a new
// HTTP client, builds a new repository (which reads the index again).
extern const FutureProvider<std::shared_ptr<ArtworkCacheRepository>> artworkCacheRepositoryProvider;

// The local file URI of an image, or none. Views asking for equal requests
// share one lookup; it is disposed once nothing listens, but only after the
// keep-alive (300 s) has passed without a listener coming back. A failing
// lookup becomes the provider's error.
extern const ProviderFamily<FutureProvider<std::optional<QUrl>>, ArtworkCacheRequest> artworkImageUriProvider;

} // namespace velorune
