#pragma once

#include "core/util/ordered_json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velorune {

// One library that the server grants the signed-in user. Fields are empty when
// unknown.
struct AuthLibraryAccess {
    QString id;
    QString name;
    QString permission;
    QString kind;

    bool operator==(const AuthLibraryAccess&) const = default;
};

// One signed-in user on one server.
struct AuthSession {
    QString token;
    QString username;
    // The server base URL on which the session was made or last moved to.
    QString baseUrl;
    std::optional<QString> userId;
    // "admin" opens library administration.
    std::optional<QString> role;
    std::optional<QString> status;
    QList<AuthLibraryAccess> libraries;
    bool transcodingAvailable = true;
    // The server configuration's cache scope id when the session was made or moved.
    std::optional<QString> serverScopeId;
    // Kept for signing in offline; the controller sets it to the token.
    std::optional<QString> offlineCredential;
    // When the server last confirmed the session (UTC).
    std::optional<QDateTime> lastOnlineValidatedAt;

    bool operator==(const AuthSession&) const = default;

    // The trimmed user id when not empty, else the trimmed, lower-cased user
    // name. Every per-user store is keyed by it.
    QString stableUserId() const;

    // The trimmed token is not empty.
    bool canAuthenticateOffline() const;

    // Whether `scope` equals the trimmed scope id, or the base URL as stored
    // when there is no scope id.
    bool isForServer(const QString& scope) const;

    // Each given value replaces the current one; the rest is copied.
    struct Changes {
        std::optional<QString> baseUrl;
        std::optional<QString> serverScopeId;
        std::optional<QDateTime> lastOnlineValidatedAt;
    };
    AuthSession copyWith(const Changes& changes) const;

    // The session JSON: "token", "username", "serverBaseUrl", "userId", "role",
    // "status", "transcodingAvailable", "libraries", "serverScopeId",
    // "offlineCredential", "lastOnlineValidatedAt", in this order; absent
    // values are null, the time is ISO-8601 UTC with "Z".
    OrderedJsonObject toJson() const;

    // Tolerant reading of the session JSON. None unless "token", "username" and
    // "serverBaseUrl" are strings that are not blank (they are trimmed). Optional
    // texts are trimmed and blank ones read as none; "transcodingAvailable" is
    // true unless it is the boolean false; library entries with an empty "id"
    // are dropped; a time that does not parse reads as none.
    static std::optional<AuthSession> fromJson(const QJsonObject& json);
};

} // namespace velorune
