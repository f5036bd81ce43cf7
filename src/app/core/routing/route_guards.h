#pragma once

// The rules that keep users where they may be: signed-out users on the
// sign-in pages, signed-in users off them, switched-off areas hidden, and
// library administration and audiobook scraping for administrators only.
// Pure functions of what they are given, so every rule can be checked from
// a table.

#include <QString>

#include <optional>

namespace velorune {

// What the redirects look at, read afresh for every navigation.
struct RouteGuardState {
    // The sign-in state is being read, or read again: the account may be
    // about to change.
    bool authLoading = true;
    // Somebody is signed in (after an error: the previous state says).
    bool signedIn = false;
    // The signed-in user may administer the server's libraries.
    bool managementAllowed = false;
    bool foldersBrowseEnabled = false;
    bool musicDownloadSearchEnabled = false;
    bool audiobookModeEnabled = false;
    // The server offers audiobooks (false while that is still being asked).
    bool audiobookModeAvailable = false;
};

// "/settings" for "/settings/remote-access" (a page that no longer exists),
// none for every other path.
std::optional<QString> redirectDisabledVeloruneIdRemoteAccess(const QString& path);

// The redirect run before every route's own redirect, on the matched path
// (no query): the location to go to instead, or none to stay.
std::optional<QString> appGlobalRedirect(const QString& path, const RouteGuardState& state);

} // namespace velorune
