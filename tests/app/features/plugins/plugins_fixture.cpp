/*
 * Starts a server, registers one account and keeps its token, then has reset() build a state
 * container whose HTTP client sends that token and whose preferences live in memory, so the server
 * and its contents outlast any number of containers.
 */
#include "plugins_fixture.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"

#include <stdexcept>

namespace velorune::testing {

PluginsFixture::PluginsFixture()
{
    standin::StandinOptions options;
    options.libraryTracks = 40;
    options.duplicateSongs = kDuplicateSongs;
    server = std::make_unique<standin::StandinServer>(options);
    QString error;
    // Throws, since a constructor has no other way to report that no usable fixture came about.
    if (!server->start(&error))
        throw std::runtime_error(error.toStdString());
    server->addUser(QStringLiteral("collector"), QStringLiteral("collector pass"));
    token = server->issueToken(QStringLiteral("collector"));
    // Comes last, as it needs the running server's address and the token.
    reset();
}

PluginsFixture::~PluginsFixture() = default;

void PluginsFixture::reset(std::vector<Override> extra)
{
    // The old container goes before its successor is built.
    container.reset();
    HttpClientOptions options;
    options.baseUrl = server->baseUrl();
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    extra.push_back(dioProvider.overrideWithValue(std::make_shared<HttpClient>(std::move(options))));
    extra.push_back(sharedPreferencesProvider.overrideWithValue(
        std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())));
    container = std::make_unique<ProviderContainer>(std::move(extra));
}

} // namespace velorune::testing
