/*
 * Keeps one process-wide set of server defaults behind a mutex, starting from the compiled-in
 * values. Each write passes through cleaned(), so readers get relay domains already trimmed and
 * lower-cased, while the default URL stays as given.
 */
#include "core/config/server_defaults.h"

#include "core/config/server_build_defaults.h"
#include "core/util/text_parse.h"

#include <QMutex>
#include <QMutexLocker>

namespace velorune {
namespace {

ServerDefaults cleaned(ServerDefaults defaults)
{
    defaults.primaryRelayDomain = trimText(defaults.primaryRelayDomain).toLower();
    defaults.secondaryRelayDomain = trimText(defaults.secondaryRelayDomain).toLower();
    return defaults;
}

struct Holder {
    QMutex mutex;
    ServerDefaults value = cleaned(ServerDefaults::fromBuild());
};

Holder& holder()
{
    // Built on first use, so static initialisers in other places can read the defaults too; C++
    // makes this initialisation thread-safe.
    static Holder instance;
    return instance;
}

} // namespace

ServerDefaults ServerDefaults::fromBuild()
{
    return ServerDefaults{
        .primaryRelayDomain = QStringLiteral(VELORUNE_RELAY_DOMAIN_PRIMARY),
        .secondaryRelayDomain = QStringLiteral(VELORUNE_RELAY_DOMAIN_SECONDARY),
        .defaultServerUrl = QStringLiteral(VELORUNE_DEFAULT_SERVER_URL),
    };
}

ServerDefaults ServerDefaults::current()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    // The copy is made before the lock is released.
    return h.value;
}

void ServerDefaults::setCurrent(const ServerDefaults& defaults)
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    h.value = cleaned(defaults);
}

void ServerDefaults::resetToBuild()
{
    setCurrent(fromBuild());
}

ScopedServerDefaults::ScopedServerDefaults(const ServerDefaults& defaults)
    : m_previous(ServerDefaults::current())
{
    ServerDefaults::setCurrent(defaults);
}

ScopedServerDefaults::~ScopedServerDefaults()
{
    // Nested scopes must end in reverse order, since each puts back the value it found.
    ServerDefaults::setCurrent(m_previous);
}

} // namespace velorune
