#pragma once

// The five primary destinations and the rules that tell a primary page from
// a detail page.

#include "features/preferences/domain/player_preferences.h"
#include "l10n/app_localizations.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

enum class PlayerNavigationDestination { tracks, discover, report, folders, plugins };

QString toName(PlayerNavigationDestination destination);
std::optional<PlayerNavigationDestination> playerNavigationDestinationFromName(const QString& name);
// The location that selecting the destination opens ("/tracks", ...).
QString routeOf(PlayerNavigationDestination destination);
// The label for the player mode; the audiobook labels and the plug-in centre
// label exist in Chinese only.
QString labelOf(PlayerNavigationDestination destination, PlayerMode mode,
                const AppLocalizations& l10n = AppLocalizations::of());
// The name of the destination's icon in the player mode.
QString iconOf(PlayerNavigationDestination destination, PlayerMode mode);
// The icon of the destination while it is the one shown.
QString selectedIconOf(PlayerNavigationDestination destination, PlayerMode mode);

// The destinations offered, in order: folders only with its switch on,
// plug-ins only with theirs.
QList<PlayerNavigationDestination> visibleDestinations(bool foldersBrowseEnabled, bool musicDownloadSearchEnabled);

// The destination whose kept-alive page a location shows, by exact path;
// none for a detail page (and for folders or plug-ins while switched off).
std::optional<PlayerNavigationDestination> primaryDestinationFor(const QString& path, bool foldersBrowseEnabled,
                                                                  bool musicDownloadSearchEnabled);

// Whether detail pages at `path` show the mini player bar under them.
bool shouldShowDetailPlayerBar(const QString& path);

// "/player" and "/audiobooks/player".
bool isPlayerRoute(const QString& path);

// The page component of a destination in a player mode.
QString primaryPageFor(PlayerNavigationDestination destination, PlayerMode mode);

} // namespace velorune
