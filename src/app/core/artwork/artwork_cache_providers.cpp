#include "core/artwork/artwork_cache_providers.h"

#include "core/config/server_config_controller.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"

#include <QStandardPaths>

namespace velorune {

std::shared_ptr<ArtworkCacheRepository> artworkCacheRepositoryFor(const AuthState& auth, const ServerConfig& config,
                                                                  std::shared_ptr<HttpClient> client,
                                                                  const ArtworkCacheSettings& settings)
{
    if (!auth.session)
        return nullptr;
    const QString root = settings.rootDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        : settings.rootDirectory;
    return ArtworkCacheRepository::create(artworkCacheDirectory(root),
                                          ArtworkCacheScope{config.cacheScopeId(), auth.session->stableUserId()},
                                          std::move(client), settings.repository);
}

QCoro::Task<std::shared_ptr<ArtworkCacheRepository>> buildArtworkCacheRepository(Ref& ref)
{
    // Everything is watched before the first wait, so a change of any of
    // them during the wait already rebuilds.
    const ArtworkCacheSettings settings = ref.watch(artworkCacheSettingsProvider);
    auto client = ref.watch(dioProvider);
    auto authLoading = ref.watch(artworkCacheAuthStateProvider.future());
    auto configLoading = ref.watch(serverConfigControllerProvider.future());
    const AuthState auth = co_await authLoading;
    const ServerConfig config = co_await configLoading;
    co_return artworkCacheRepositoryFor(auth, config, std::move(client), settings);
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

const FutureProvider<AuthState> artworkCacheAuthStateProvider(
    QStringLiteral("artworkCacheAuthStateProvider"), [](Ref& ref) -> QCoro::Task<AuthState> {
        auto loading = ref.watch(authControllerProvider.future());
        co_return co_await loading;
    });

const FutureProvider<std::shared_ptr<ArtworkCacheRepository>> artworkCacheRepositoryProvider(
    QStringLiteral("artworkCacheRepositoryProvider"), buildArtworkCacheRepository);

const ProviderFamily<FutureProvider<std::optional<QUrl>>, ArtworkCacheRequest> artworkImageUriProvider =
    FutureProvider<std::optional<QUrl>>::autoDisposeFamily<ArtworkCacheRequest>(
        QStringLiteral("artworkImageUriProvider"), lookUpArtworkImageUri);

} // namespace velorune
