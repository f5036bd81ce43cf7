/*
 * Maps the primary destinations to their names, routes, labels, icons and page components, and
 * sorts paths into primary and detail pages. One constant table backs nearly all of it: a lookup
 * by destination indexes the table, a lookup by name or path scans it. Nothing here keeps mutable
 * state, so the mode and the switches come in as arguments each time.
 */
#include "features/navigation/domain/primary_navigation.h"

namespace velorune {
namespace {

struct DestinationInfo {
    PlayerNavigationDestination value;
    const char16_t* name;
    const char16_t* route;
    // The music label's key in the text tables; none for a label that exists
    // in Chinese only, which is then the audiobook one.
    const char16_t* musicLabelKey;
    // Shown in audiobook mode, and in music mode as well where musicLabelKey is null, so each row
    // needs it.
    const char16_t* audiobook;
    const char16_t* musicPage;
    const char16_t* audiobookPage;
};

// The rows must stand in the order of the enumerators, because infoOf uses the enumerator's value
// as the index: folders has the value 3 and is the fourth row. A new destination needs its row at
// the matching position.
constexpr DestinationInfo kDestinations[] = {
    {PlayerNavigationDestination::tracks, u"tracks", u"/tracks", u"navigation.tracks", u"书架", u"TracksPage",
     u"AudiobookShelfPageV2"},
    {PlayerNavigationDestination::discover, u"discover", u"/discover", u"navigation.discover", u"继续收听",
     u"DiscoverPage", u"AudiobookContinuePageV2"},
    {PlayerNavigationDestination::report, u"report", u"/report", u"navigation.report", u"听书报告",
     u"ListeningReportPage", u"AudiobookReportPageV2"},
    {PlayerNavigationDestination::folders, u"folders", u"/folders", u"navigation.folders", u"按目录浏览",
     u"FoldersPage", u"AudiobookFoldersPageV2"},
    {PlayerNavigationDestination::plugins, u"plugins", u"/plugins", nullptr, u"插件中心",
     u"PluginCenterPage", u"AudiobookPluginsPageV2"},
};

const DestinationInfo& infoOf(PlayerNavigationDestination destination)
{
    // There is no range check, so the argument must be a real enumerator with a row of its own.
    return kDestinations[static_cast<int>(destination)];
}

} // namespace

QString toName(PlayerNavigationDestination destination)
{
    return QString::fromUtf16(infoOf(destination).name);
}

std::optional<PlayerNavigationDestination> playerNavigationDestinationFromName(const QString& name)
{
    // The comparison is exact and case-sensitive; an unknown or empty name falls through to
    // nullopt.
    for (const DestinationInfo& info : kDestinations) {
        if (name == QString::fromUtf16(info.name))
            return info.value;
    }
    return std::nullopt;
}

QString routeOf(PlayerNavigationDestination destination)
{
    return QString::fromUtf16(infoOf(destination).route);
}

QString iconOf(PlayerNavigationDestination destination, PlayerMode mode)
{
    switch (destination) {
    case PlayerNavigationDestination::tracks:
        return mode == PlayerMode::audiobook ? QStringLiteral("headphones") : QStringLiteral("music-note");
    case PlayerNavigationDestination::discover:
        return QStringLiteral("explore");
    case PlayerNavigationDestination::report:
        return QStringLiteral("insights");
    case PlayerNavigationDestination::folders:
        return QStringLiteral("folder");
    case PlayerNavigationDestination::plugins:
        return QStringLiteral("extension");
    }
    // Reached only by a value outside the enumerators, since each of them returns in the switch.
    return QStringLiteral("library_music");
}

QString selectedIconOf(PlayerNavigationDestination destination, PlayerMode mode)
{
    // The selected mark is the tinted background; the glyph stays the same.
    return iconOf(destination, mode);
}

QString labelOf(PlayerNavigationDestination destination, PlayerMode mode, const AppLocalizations& l10n)
{
    const DestinationInfo& info = infoOf(destination);
    // In music mode tracks looks up "navigation.tracks", while plugins has no key and returns its
    // fixed text in both modes.
    if (mode == PlayerMode::audiobook || !info.musicLabelKey)
        return QString::fromUtf16(info.audiobook);
    return l10n.text(info.musicLabelKey);
}

QList<PlayerNavigationDestination> visibleDestinations(bool foldersBrowseEnabled, bool musicDownloadSearchEnabled)
{
    QList<PlayerNavigationDestination> visible{PlayerNavigationDestination::tracks,
                                               PlayerNavigationDestination::discover,
                                               PlayerNavigationDestination::report};
    if (foldersBrowseEnabled)
        visible << PlayerNavigationDestination::folders;
    // The switches are independent: with only this one on, the list is tracks, discover, report,
    // plugins.
    if (musicDownloadSearchEnabled)
        visible << PlayerNavigationDestination::plugins;
    return visible;
}

std::optional<PlayerNavigationDestination> primaryDestinationFor(const QString& path, bool foldersBrowseEnabled,
                                                                  bool musicDownloadSearchEnabled)
{
    for (const DestinationInfo& info : kDestinations) {
        // Only the whole path matches, so "/tracks/5" finds no row and counts as a detail page.
        // The path must come without its query.
        if (path != QString::fromUtf16(info.route))
            continue;
        // Routes are unique in the table, so a switched-off destination can end the search at
        // once.
        if (info.value == PlayerNavigationDestination::folders && !foldersBrowseEnabled)
            return std::nullopt;
        if (info.value == PlayerNavigationDestination::plugins && !musicDownloadSearchEnabled)
            return std::nullopt;
        return info.value;
    }
    return std::nullopt;
}

bool shouldShowDetailPlayerBar(const QString& path)
{
    // A prefix covers the pages below it, so "/settings/audio" hides the bar too. The match does
    // not stop at a slash: a new route such as "/supporters" would also be caught, by "/support".
    for (const QStringView prefix : {u"/player", u"/audiobooks", u"/settings", u"/about", u"/support"}) {
        if (path.startsWith(prefix))
            return false;
    }
    return true;
}

bool isPlayerRoute(const QString& path)
{
    // Exact paths, unlike the prefixes above: "/player/queue" would hide the bar without being a
    // player route.
    return path == QStringLiteral("/player") || path == QStringLiteral("/audiobooks/player");
}

QString primaryPageFor(PlayerNavigationDestination destination, PlayerMode mode)
{
    const DestinationInfo& info = infoOf(destination);
    return QString::fromUtf16(mode == PlayerMode::audiobook ? info.audiobookPage : info.musicPage);
}

} // namespace velorune
