/*
 * Answers the administration check from the published state and maps the connection state to its
 * stored word and back, with none for an unknown word.
 */
#include "features/auth/domain/auth_state.h"

namespace velorune {

bool canAccessManagement(const AuthState* state)
{
    return state && state->session && state->session->role == QStringLiteral("admin");
}

QString toName(AuthConnectionState state)
{
    switch (state) {
    case AuthConnectionState::online:
        return QStringLiteral("online");
    case AuthConnectionState::offline:
        return QStringLiteral("offline");
    }
    // Reached when the value is neither enumerator, as after a cast from an integer.
    return QStringLiteral("online");
}

std::optional<AuthConnectionState> authConnectionStateFromName(const QString& name)
{
    if (name == u"online")
        return AuthConnectionState::online;
    if (name == u"offline")
        return AuthConnectionState::offline;
    return std::nullopt;
}

} // namespace velorune
