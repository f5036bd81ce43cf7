#pragma once

#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

// The connection details and the session of a server the user moved away
// from, kept so that they survive the switch.
struct ServerProfile {
    QString id; // the server identity; empty when a stored record had none
    std::optional<QString> internalBaseUrl;
    std::optional<QString> externalBaseUrl;
    std::optional<QString> token;             // a secret: kept in the secure storage
    std::optional<QString> username;
    std::optional<QString> offlineCredential; // a secret: kept in the secure storage
    std::optional<QString> lastOnlineValidatedAt; // as the session store keeps it, never parsed

    bool operator==(const ServerProfile&) const = default;

    // The stored object: "id", "internalBaseUrl", "externalBaseUrl", "token",
    // "username", "offlineCredential", "lastOnlineValidatedAt" in this order,
    // absent values as null. "token" and "offlineCredential" are always null:
    // the secrets never enter the preferences.
    OrderedJsonObject toJson() const;

    // "id" must be a text or absent (absent or null gives ""; anything else
    // throws TypeError). Every other member gives its text, untrimmed, when it is a
    // text that is not blank, else none. Secrets written inline by older
    // versions are read too.
    static ServerProfile fromJson(const QJsonObject& json);
};

} // namespace velorune
