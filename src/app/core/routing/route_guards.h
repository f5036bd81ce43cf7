#pragma once

// The rules that keep users where they may be: signed-out users on the
// sign-in pages, signed-in users off them, switched-off areas hidden and
// library administration for administrators only. Pure functions of what
// they are given, so every rule can be checked from a table.

#include "core/state/async_value.h"
#include "features/auth/domain/auth_state.h"

#include <QString>

#include <optional>

namespace velorune {

// What the redirects look at, read afresh for every navigation.
struct RouteGuardState {
    AsyncValue<AuthState> auth;
    bool foldersBrowseEnabled = false;
    bool musicDownloadSearchEnabled = false;
    bool audiobookModeEnabled = false;
    // The server offers audiobooks (false while that is still being asked).
    bool audiobookModeAvailable = false;
};

// True exactly when the state holds a session whose role is "admin"
// (case-sensitive: "Admin" is refused). None counts as signed out.
bool canAccessManagement(const AuthState* state);

// "/settings" for "/settings/remote-access" (a page that no longer exists),
// none for every other path.
std::optional<QString> redirectDisabledVeloruneIdRemoteAccess(const QString& path);

// The redirect run before every route's own redirect, on the matched path
// (no query): the location to go to instead, or none to stay.
std::optional<QString> appGlobalRedirect(const QString& path, const RouteGuardState& state);

} // namespace velorune
