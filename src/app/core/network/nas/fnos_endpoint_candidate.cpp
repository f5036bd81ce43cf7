/*
 * Maps endpoint kinds to their names and back; the reverse lookup goes through toName, so the two
 * directions cannot disagree.
 */
#include "core/network/nas/fnos_endpoint_candidate.h"

namespace velorune {

QString toName(FnosEndpointKind kind)
{
    switch (kind) {
    case FnosEndpointKind::lan:
        return QStringLiteral("lan");
    case FnosEndpointKind::publicIpv4:
        return QStringLiteral("publicIpv4");
    case FnosEndpointKind::publicIpv6:
        return QStringLiteral("publicIpv6");
    case FnosEndpointKind::ddns:
        return QStringLiteral("ddns");
    case FnosEndpointKind::relay:
        return QStringLiteral("relay");
    }
    // Reached only by a value outside the enumerators, which gets an empty name.
    return {};
}

std::optional<FnosEndpointKind> fnosEndpointKindFromName(const QString& name)
{
    // The kinds are listed by hand: a new enumerator must be added here too, or its name is not
    // recognised. The comparison is case-sensitive.
    for (const auto kind : {FnosEndpointKind::lan, FnosEndpointKind::publicIpv4, FnosEndpointKind::publicIpv6,
                            FnosEndpointKind::ddns, FnosEndpointKind::relay}) {
        if (toName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

QString FnosEndpointCandidate::toString() const
{
    return QStringLiteral("FnosEndpointCandidate(url: ") + url + QStringLiteral(", kind: FnosEndpointKind.")
        + toName(kind) + QStringLiteral(", relay: ") + (relay ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char(')');
}

} // namespace velorune
