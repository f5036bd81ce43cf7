#pragma once

// Keys under which the session store files accounts.

#include <QString>

#include <optional>

namespace velorune {

// The server of a session: "scope:" and the trimmed scope id when that is not
// empty, else "url:" and the trimmed, lower-cased base URL.
QString authScopeKey(const QString& baseUrl, const std::optional<QString>& serverScopeId);

// The trimmed, lower-cased user name: one account per name whatever its case.
QString authUserKey(const QString& username);

// The scope key, U+0000, the user key.
QString authAccountKey(const QString& scopeKey, const QString& userKey);

// Secure storage key of an account's token and offline credential. The
// account key is percent-encoded: keyrings take keys as C strings and would
// cut it at its U+0000, giving every user of one server the same secret.
QString authAccountSecretKey(const QString& accountKey);

// Secure storage key of the secrets of an entry of the older per-server map.
QString authLegacySessionSecretKey(const QString& scopeKey);

} // namespace velorune
