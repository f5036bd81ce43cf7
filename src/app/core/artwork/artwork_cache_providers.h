#pragma once

#include "core/artwork/artwork_cache_repository.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/config/server_config.h"
#include "core/state/future_provider.h"
#include "core/state/provider.h"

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

// Whose cache it is: the signed-in user's stable id once the sign-in state
// is loaded, none while signed out. Defined by the authentication feature
// (it follows the authentication controller); tests override it.
extern const FutureProvider<std::optional<QString>> artworkCacheUserProvider;

// The repository for a user and configuration: none while signed out,
// otherwise one scoped by (cacheScopeId, user).
std::shared_ptr<ArtworkCacheRepository> artworkCacheRepositoryFor(const std::optional<QString>& user,
                                                                  const ServerConfig& config,
                                                                  std::shared_ptr<HttpClient> client,
                                                                  const ArtworkCacheSettings& settings);

QCoro::Task<std::shared_ptr<ArtworkCacheRepository>> buildArtworkCacheRepository(Ref& ref);
QCoro::Task<std::optional<QUrl>> lookUpArtworkImageUri(Ref& ref, const ArtworkCacheRequest& request);

// The repository, or none while signed out. Waits for the user and the
// server configuration; any new value of either, or a new
// HTTP client, builds a new repository (which reads the index again).
extern const FutureProvider<std::shared_ptr<ArtworkCacheRepository>> artworkCacheRepositoryProvider;

// The local file URI of an image, or none. Views asking for equal requests
// share one lookup; it is disposed once nothing listens, but only after the
// keep-alive (300 s) has passed without a listener coming back. A failing
// lookup becomes the provider's error.
extern const ProviderFamily<FutureProvider<std::optional<QUrl>>, ArtworkCacheRequest> artworkImageUriProvider;

} // namespace velorune
