/*
 * Decides from a path and the guard state whether a navigation must go elsewhere. The rules run
 * from general to specific and the first that applies wins: the removed page, session loading,
 * sign-in, then the switched-off areas.
 */
#include "core/routing/route_guards.h"

namespace velorune {
namespace {

const QString kAuthLoading = QStringLiteral("/auth/loading");
const QString kAuthLogin = QStringLiteral("/auth/login");
const QString kDiscover = QStringLiteral("/discover");
const QString kTracks = QStringLiteral("/tracks");

} // namespace

std::optional<QString> redirectDisabledVeloruneIdRemoteAccess(const QString& path)
{
    if (path == QStringLiteral("/settings/remote-access"))
        return QStringLiteral("/settings");
    return std::nullopt;
}

std::optional<QString> appGlobalRedirect(const QString& path, const RouteGuardState& state)
{
    if (auto moved = redirectDisabledVeloruneIdRemoteAccess(path))
        return moved;

    // Tested before signedIn, which may be about to change; the loading page itself stays put.
    if (state.authLoading)
        return path == kAuthLoading ? std::nullopt : std::optional<QString>(kAuthLoading);
    if (!state.signedIn)
        return path == kAuthLogin ? std::nullopt : std::optional<QString>(kAuthLogin);

    // Also moves a signed-in user on from "/auth/loading" once loading ends.
    if (path.startsWith(QStringLiteral("/auth")))
        return kDiscover;
    if (path.startsWith(QStringLiteral("/folders")) && !state.foldersBrowseEnabled)
        return kTracks;
    if ((path.startsWith(QStringLiteral("/music-download")) || path.startsWith(QStringLiteral("/plugins")))
        && !state.musicDownloadSearchEnabled)
        return kTracks;
    // Both flags are needed: while availability is unknown, "/audiobooks/player" leads to
    // "/tracks".
    if (path.startsWith(QStringLiteral("/audiobooks"))
        && !(state.audiobookModeEnabled && state.audiobookModeAvailable))
        return kTracks;
    // Batch scraping of audiobooks writes the server's library: administrators
    // only (the server still decides on its own endpoints).
    if (path == QStringLiteral("/audiobooks/plugins/scrape") && !state.managementAllowed)
        return kTracks;
    return std::nullopt;
}

} // namespace velorune
