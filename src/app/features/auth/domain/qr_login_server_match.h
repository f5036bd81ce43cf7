#pragma once

#include <QString>
#include <QStringList>

namespace velorune {

// Whether a web-login QR code belongs to the server this device is connected
// to: its server URL, normalised, equals the normalised session base URL or
// one of the normalised endpoint URLs of the current configuration (an empty
// list when none is loaded). False as soon as any of them is not a server URL.
bool qrLoginServerMatches(const QStringList& endpointUrls, const QString& qrServerUrl,
                          const QString& sessionBaseUrl);

} // namespace velorune
