/*
 * Holds one process-wide settings value behind a mutex and hands out copies, so a caller's
 * snapshot does not change under it. ScopedFnosRelaySettings saves that value, replaces it and
 * puts it back, which means nested scopes must end in reverse order.
 */
#include "core/network/nas/fnos_relay_settings.h"

#include "core/config/server_defaults.h"

#include <QMutex>
#include <QMutexLocker>

namespace velorune {
namespace {

struct Holder {
    QMutex mutex;
    FnosRelaySettings value;
};

Holder& holder()
{
    // Built on first use, which the language makes thread-safe, so no static initialisation order
    // matters.
    static Holder instance;
    return instance;
}

} // namespace

bool FnosRelaySettings::canSign() const
{
    return !signPrefix.isEmpty() && !signSuffix.isEmpty() && !keyOne.isEmpty() && !keyTwo.isEmpty();
}

QStringList FnosRelaySettings::effectiveQueryOrigins() const
{
    if (!queryOrigins.isEmpty())
        return queryOrigins;
    const ServerDefaults defaults = ServerDefaults::current();
    QStringList origins;
    // The primary domain comes first because callers take the origins in order.
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        if (!domain.isEmpty())
            origins.append(QStringLiteral("https://") + domain);
    }
    return origins;
}

FnosRelaySettings FnosRelaySettings::current()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    return h.value;
}

void FnosRelaySettings::setCurrent(const FnosRelaySettings& settings)
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    h.value = settings;
}

void FnosRelaySettings::reset()
{
    setCurrent({});
}

ScopedFnosRelaySettings::ScopedFnosRelaySettings(const FnosRelaySettings& settings)
    : m_previous(FnosRelaySettings::current())
{
    FnosRelaySettings::setCurrent(settings);
}

ScopedFnosRelaySettings::~ScopedFnosRelaySettings()
{
    FnosRelaySettings::setCurrent(m_previous);
}

} // namespace velorune
