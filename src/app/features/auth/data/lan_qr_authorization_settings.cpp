/*
 * Resolves the replaceable sources of the settings, calling the function the struct holds or
 * asking the system when it is empty.
 */
#include "features/auth/data/lan_qr_authorization_settings.h"

#include <QHostInfo>

namespace velorune {

QDateTime LanQrAuthorizationSettings::now() const
{
    // The fallback is in UTC, while a clock's result is passed on unconverted.
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

QList<LocalIpv4Address> LanQrAuthorizationSettings::listAddresses() const
{
    return lister ? lister() : listLocalIpv4Addresses();
}

QString LanQrAuthorizationSettings::localHostName() const
{
    return hostName ? hostName() : QHostInfo::localHostName();
}

const Provider<LanQrAuthorizationSettings> lanQrAuthorizationSettingsProvider(
    QStringLiteral("lanQrAuthorizationSettingsProvider"), [](Ref&) { return LanQrAuthorizationSettings{}; });

} // namespace velorune
