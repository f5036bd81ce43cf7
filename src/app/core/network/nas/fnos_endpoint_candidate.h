#pragma once

#include <QString>

#include <optional>

namespace velorune {

// Where a candidate address of a NAS came from.
enum class FnosEndpointKind { lan, publicIpv4, publicIpv6, ddns, relay };

QString toName(FnosEndpointKind kind);
std::optional<FnosEndpointKind> fnosEndpointKindFromName(const QString& name);

// One candidate base URL of the Velorune app on a NAS.
struct FnosEndpointCandidate {
    QString url;
    FnosEndpointKind kind = FnosEndpointKind::lan;
    bool relay = false; // true only for relay candidates

    bool operator==(const FnosEndpointCandidate&) const = default;

    // "FnosEndpointCandidate(url: <url>, kind: FnosEndpointKind.<kind>, relay: <true|false>)"
    QString toString() const;
};

} // namespace velorune
