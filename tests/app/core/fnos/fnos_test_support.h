#pragma once

#include "core/config/server_defaults.h"
#include "core/network/nas/fnos_relay_settings.h"

#include <QString>

namespace velorune::testing {

// Relay domains of the tests; they name no real host and no request goes there.
inline const QString kPrimaryRelay = QStringLiteral("relay-primary.test");
inline const QString kSecondaryRelay = QStringLiteral("relay-secondary.test");

inline ServerDefaults fnosTestDefaults()
{
    return ServerDefaults{
        .primaryRelayDomain = kPrimaryRelay,
        .secondaryRelayDomain = kSecondaryRelay,
        .defaultServerUrl = {},
    };
}

// Signature constants of the lengths the relay service uses; made up for the tests.
inline FnosRelaySettings fnosTestSettings(const QStringList& origins = {})
{
    return FnosRelaySettings{
        .signPrefix = QStringLiteral("SIGNPREFIX12"),
        .signSuffix = QStringLiteral("tail"),
        .keyOne = QStringLiteral("key-one-0123456789abcdefghijkl"),
        .keyTwo = QStringLiteral("key-two-0123456789abcdefgh"),
        .queryOrigins = origins,
    };
}

} // namespace velorune::testing
