/*
 * Gathers the authentication endpoint paths in one value with defaults, so that a provider can
 * hand them out as a set.
 */
#pragma once

#include "core/state/provider.h"

#include <QString>

namespace velorune {

// The server's authentication endpoints, relative to the active server.
struct AuthApiPaths {
    QString setup = QStringLiteral("/api/v1/auth/setup");
    QString login = QStringLiteral("/api/v1/auth/login");
    QString registration = QStringLiteral("/api/v1/auth/register");
    QString me = QStringLiteral("/api/v1/auth/me");
    QString mediaToken = QStringLiteral("/api/v1/auth/media-token");
    QString logout = QStringLiteral("/api/v1/auth/logout");

    // Compares member by member: two sets differ as soon as one path does.
    bool operator==(const AuthApiPaths&) const = default;
};

extern const Provider<AuthApiPaths> authApiPathsProvider;

} // namespace velorune
