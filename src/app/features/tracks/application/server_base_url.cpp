/*
 * Resolves the server address once for the caller and again on each configuration change, applying
 * the same fallback rule both times.
 */
#include "features/tracks/application/server_base_url.h"

#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/state/state.h"

namespace velorune {

namespace {

QString baseOf(const AsyncValue<ServerConfig>& config)
{
    // The pointer is tested before it is dereferenced, so a configuration without a value falls
    // back just as an empty address does.
    const ServerConfig* loaded = config.value();
    return loaded && !loaded->baseUrl.isEmpty() ? loaded->baseUrl : resolveDefaultServerUrl();
}

} // namespace

QString followServerBaseUrl(ViewModelRef& ref, std::function<void(const QString&)> onChange)
{
    return baseOf(ref.watch(serverConfigControllerProvider,
                            [onChange = std::move(onChange)](const AsyncValue<ServerConfig>& next) {
                                onChange(baseOf(next));
                            }));
}

} // namespace velorune
