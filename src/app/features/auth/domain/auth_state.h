#pragma once

#include "features/auth/domain/auth_session.h"

#include <QString>

#include <optional>

namespace velorune {

// online: the server confirmed the session (or nobody is signed in);
// offline: the session was restored from storage and not yet confirmed.
enum class AuthConnectionState { online, offline };

// "online", "offline".
QString toName(AuthConnectionState state);
std::optional<AuthConnectionState> authConnectionStateFromName(const QString& name);

// Who is signed in, as published by the authentication controller.
struct AuthState;

// True exactly when the state holds a session whose role is "admin"
// (case-sensitive: "Admin" is refused). None counts as signed out.
bool canAccessManagement(const AuthState* state);

struct AuthState {
    // The server has been set up (an administrator exists); true when unknown.
    bool initialized = true;
    // None: signed out.
    std::optional<AuthSession> session;
    AuthConnectionState connectionState = AuthConnectionState::online;

    bool operator==(const AuthState&) const = default;

    // Signed in from storage and not yet confirmed by the server; the player
    // refuses remote tracks without an offline copy then.
    bool isOfflineAuthenticated() const
    {
        return session.has_value() && connectionState == AuthConnectionState::offline;
    }
};

} // namespace velorune
