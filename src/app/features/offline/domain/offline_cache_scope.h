#pragma once

// One account on one server: it names one directory of the offline store.

#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

// The address trimmed, scheme and host in lower case, trailing slashes of the
// path removed, no query or fragment; user information and port kept (a
// default port is dropped, as every reader of the address does). Throws
// ArgumentError naming "serverBaseUrl" ("Must be an http(s) URL with a host.")
// for text that is no http(s) URL with a host.
QString normalizeOfflineServerUrl(const QString& text);

class OfflineCacheScope {
public:
    // No account: the scope of a task that belongs to no store. Every store
    // refuses it.
    OfflineCacheScope() = default;

    // Checks, in this order: profileId and userId not blank, the address
    // usable, serverIdentity (the normalised address when none is given) not
    // blank; each failure throws ArgumentError naming the field. The ids are
    // kept trimmed.
    OfflineCacheScope(const QString& profileId, const QString& userId, const QString& serverBaseUrl,
                      const std::optional<QString>& serverIdentity = std::nullopt);

    // "profileId", "userId" and "serverBaseUrl" read as empty text when
    // absent (and then fail the checks above); "serverIdentity" may be
    // absent. A value that is not text throws TypeError.
    static OfflineCacheScope fromJson(const QJsonObject& json);
    // "profileId", "serverIdentity", "serverBaseUrl", "userId".
    OrderedJsonObject toJson() const;

    const QString& profileId() const { return m_profileId; }
    const QString& userId() const { return m_userId; }
    const QString& serverBaseUrl() const { return m_serverBaseUrl; }
    const QString& serverIdentity() const { return m_serverIdentity; }

    // Lower-case hex SHA-256 of {"profileId":…,"serverIdentity":…,"userId":…}
    // (compact): the name of the scope's directory. The address takes no
    // part, so a scope keeps its store when the server moves.
    const QString& cacheKey() const { return m_cacheKey; }

    // "OfflineCacheScope(profileId: …, userId: …, serverIdentity: …)"
    QString toString() const;

    // Profile, user and identity; the address does not count.
    friend bool operator==(const OfflineCacheScope& a, const OfflineCacheScope& b)
    {
        return a.m_profileId == b.m_profileId && a.m_userId == b.m_userId
            && a.m_serverIdentity == b.m_serverIdentity;
    }

private:
    QString m_profileId;
    QString m_userId;
    QString m_serverBaseUrl;
    QString m_serverIdentity;
    QString m_cacheKey;
};

size_t qHash(const OfflineCacheScope& scope, size_t seed = 0) noexcept;

} // namespace velorune
