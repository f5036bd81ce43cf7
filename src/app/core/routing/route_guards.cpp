#include "core/routing/route_guards.h"

namespace velorune {
namespace {

const QString kAuthLoading = QStringLiteral("/auth/loading");
const QString kAuthLogin = QStringLiteral("/auth/login");
const QString kDiscover = QStringLiteral("/discover");
const QString kTracks = QStringLiteral("/tracks");

} // namespace

bool canAccessManagement(const AuthState* state)
{
    return state && state->session && state->session->role == QStringLiteral("admin");
}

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

    // A reload that still shows the previous account counts as loading too:
    // the account may be about to change.
    if (state.auth.isLoading())
        return path == kAuthLoading ? std::nullopt : std::optional<QString>(kAuthLoading);

    // An error keeps the previous value when there was one; that value is
    // judged like any other.
    const AuthState* auth = state.auth.value();
    if (!auth || !auth->session)
        return path == kAuthLogin ? std::nullopt : std::optional<QString>(kAuthLogin);

    if (path.startsWith(QStringLiteral("/auth")))
        return kDiscover;
    if (path.startsWith(QStringLiteral("/folders")) && !state.foldersBrowseEnabled)
        return kTracks;
    if ((path.startsWith(QStringLiteral("/music-download")) || path.startsWith(QStringLiteral("/plugins")))
        && !state.musicDownloadSearchEnabled)
        return kTracks;
    if (path.startsWith(QStringLiteral("/audiobooks"))
        && !(state.audiobookModeEnabled && state.audiobookModeAvailable))
        return kTracks;
    return std::nullopt;
}

} // namespace velorune
