/*
 * Ties the signed-in user, the server configuration and the HTTP client to one artwork repository
 * and answers image lookups through it. The repository provider waits for user and configuration,
 * builds the repository and starts its index read. Each lookup watches that provider and hands its
 * request to resolve(). While signed out the repository is null, which a lookup reports as no URI,
 * not as an error.
 */
#include "core/artwork/artwork_cache_providers.h"

#include "core/config/server_config_controller.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"

#include <QStandardPaths>

namespace velorune {

std::shared_ptr<ArtworkCacheRepository> artworkCacheRepositoryFor(const std::optional<QString>& user,
                                                                  const ServerConfig& config,
                                                                  std::shared_ptr<HttpClient> client,
                                                                  const ArtworkCacheSettings& settings)
{
    // A scope needs a user id, so without one there is no repository and nothing touches the disk.
    if (!user)
        return nullptr;
    const QString root = settings.rootDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        : settings.rootDirectory;
    return ArtworkCacheRepository::create(artworkCacheDirectory(root),
                                          ArtworkCacheScope{config.cacheScopeId(), *user},
                                          std::move(client), settings.repository);
}

QCoro::Task<std::shared_ptr<ArtworkCacheRepository>> buildArtworkCacheRepository(Ref& ref)
{
    // Everything is watched before the first wait, so a change of any of
    // them during the wait already rebuilds.
    const ArtworkCacheSettings settings = ref.watch(artworkCacheSettingsProvider);
    auto client = ref.watch(dioProvider);
    auto userLoading = ref.watch(artworkCacheUserProvider.future());
    auto configLoading = ref.watch(serverConfigControllerProvider.future());
    // Both futures were taken above, so the order of these two waits does not affect what is
    // watched.
    const std::optional<QString> user = co_await userLoading;
    const ServerConfig config = co_await configLoading;
    std::shared_ptr<ArtworkCacheRepository> repository =
        artworkCacheRepositoryFor(user, config, std::move(client), settings);
    // Does not wait for the index: a lookup that arrives during the read joins the same load
    // inside resolve().
    if (repository)
        repository->preload();
    co_return repository;
}

QCoro::Task<std::optional<QUrl>> lookUpArtworkImageUri(Ref& ref, const ArtworkCacheRequest& key)
{
    // A copy: the key is held by the caller only until the first suspension.
    const ArtworkCacheRequest request = key;
    ref.keepAliveFor(ref.watch(artworkCacheSettingsProvider).lookupKeepAlive);
    auto repositoryLoading = ref.watch(artworkCacheRepositoryProvider.future());
    const std::shared_ptr<ArtworkCacheRepository> repository = co_await repositoryLoading;
    if (!repository)
        co_return std::nullopt;
    auto resolving = repository->resolve(request);
    const std::optional<QUrl> uri = co_await resolving;
    co_return uri;
}

const Provider<ArtworkCacheSettings> artworkCacheSettingsProvider(
    QStringLiteral("artworkCacheSettingsProvider"), [](Ref&) { return ArtworkCacheSettings{}; });


const FutureProvider<std::shared_ptr<ArtworkCacheRepository>> artworkCacheRepositoryProvider(
    QStringLiteral("artworkCacheRepositoryProvider"), buildArtworkCacheRepository);

// Lookups are shared by request equality, which includes the full URL. A renewed token therefore
// starts a new lookup, yet it reaches the same cache entry because the cache key leaves the token
// out.
const ProviderFamily<FutureProvider<std::optional<QUrl>>, ArtworkCacheRequest> artworkImageUriProvider =
    FutureProvider<std::optional<QUrl>>::autoDisposeFamily<ArtworkCacheRequest>(
        QStringLiteral("artworkImageUriProvider"), lookUpArtworkImageUri);

} // namespace velorune
