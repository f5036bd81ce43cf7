/*
 * Formats a DiscoveredServer for QCOMPARE as url plus name, quoting a present name so that an
 * empty one differs from an unset one.
 */
#pragma once

#include "features/auth/domain/discovered_server.h"

#include <QTest>

namespace velorune {

// Readable QCOMPARE failures.
inline char* toString(const DiscoveredServer& server)
{
    return QTest::toString(QStringLiteral("{url=%1, name=%2}")
                               .arg(server.url, server.name ? QLatin1Char('"') + *server.name + QLatin1Char('"')
                                                            : QStringLiteral("<none>")));
}

} // namespace velorune
