/*
 * Turns the router's location into the primary page to show and remembers the pages visited in
 * each player mode. setLocation classifies the path, then updateCurrentPage joins destination and
 * mode into a key and adds a page the first time its key occurs. A location may arrive before
 * attachment; onAttached then classifies it again with the real switches. Selecting a destination
 * only asks the router, and the fields here change once the new location comes back through
 * setLocation.
 */
#include "features/navigation/presentation/navigation_shell_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/route_table.h"
#include "core/routing/router_provider.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/preferences/application/player_preferences_providers.h"

namespace velorune {
namespace {

// The text is both the "mode" role and the first part of each page key.
QString modeName(PlayerMode mode)
{
    return mode == PlayerMode::audiobook ? QStringLiteral("audiobook") : QStringLiteral("music");
}

} // namespace

NavigationShellModel::NavigationShellModel(QObject* parent)
    : ViewModel(parent)
    , m_visited({{"pageKey", [](const VisitedPrimaryPage& p) { return QVariant(p.key); }},
                 {"page", [](const VisitedPrimaryPage& p) { return QVariant(p.page); }},
                 {"mode", [](const VisitedPrimaryPage& p) { return QVariant(modeName(p.mode)); }},
                 {"destination", [](const VisitedPrimaryPage& p) { return QVariant(toName(p.destination)); }}})
{
}

QStringList NavigationShellModel::visitedKeys() const
{
    QStringList keys;
    for (const VisitedPrimaryPage& page : m_visited.rows())
        keys << page.key;
    return keys;
}

NavigationShellModel::~NavigationShellModel() = default;

void NavigationShellModel::onAttached()
{
    m_playerMode = ref().watch(effectivePlayerModeProvider, [this](PlayerMode mode) {
        if (mode == m_playerMode)
            return;
        // The destination stays while the mode changes, so the current page moves from
        // "music/discover" to "audiobook/discover", for example.
        m_playerMode = mode;
        Q_EMIT playerModeChanged();
        updateCurrentPage();
    });
    m_compactMode = ref().watch(compactModeEnabledProvider, [this](bool compact) {
        m_compactMode = compact;
        Q_EMIT chromeChanged();
    });
    // Which location is a primary one is decided when a location arrives.
    const auto followSwitch = [this](bool) { readSwitches(); };
    // The returned values are not used: readSwitches fetches both switches together, here and on
    // each change.
    ref().watch(foldersBrowseEnabledProvider, followSwitch);
    ref().watch(musicDownloadSearchEnabledProvider, followSwitch);
    readSwitches();
    if (m_hasLocation) {
        // Before attachment readSwitches does nothing, so the earlier classification lacked the
        // providers' values. Clearing both fields gets the replay past the same-location check in
        // setLocation and makes it count as the first location; the copy is needed because
        // m_location is emptied.
        const QString location = m_location;
        m_location.clear();
        m_hasLocation = false;
        setLocation(location);
    }
    Q_EMIT playerModeChanged();
    Q_EMIT chromeChanged();
}

void NavigationShellModel::readSwitches()
{
    if (!isAttached())
        return;
    m_foldersBrowseEnabled = ref().read(foldersBrowseEnabledProvider);
    m_musicDownloadSearchEnabled = ref().read(musicDownloadSearchEnabledProvider);
}

void NavigationShellModel::setLocation(const QString& location)
{
    if (m_hasLocation && location == m_location)
        return;
    // These two describe the previous location and must be taken before the fields below are
    // overwritten.
    const bool first = !m_hasLocation;
    const bool wasDetail = isDetail();
    m_hasLocation = true;
    m_location = location;
    const ParsedLocation parsed = ParsedLocation::parse(location);
    // Reading here makes the result independent of whether the watch callbacks have already run.
    readSwitches();
    m_destination = primaryDestinationFor(parsed.path, m_foldersBrowseEnabled, m_musicDownloadSearchEnabled);
    m_q = parsed.queryParameters.value(QStringLiteral("q"));
    m_playerRoute = isPlayerRoute(parsed.path);
    m_detailPlayerBar = shouldShowDetailPlayerBar(parsed.path);
    if (m_destination) {
        // Kept through later detail pages, so that updateCurrentPage still knows which primary
        // page lies beneath them.
        m_lastDestination = *m_destination;
        // Going from "/player" back to "/tracks" undoes a collapse; going from "/tracks" to
        // "/discover", or the first location, leaves it alone.
        if (!first && wasDetail)
            setCollapsed(false);
    }
    // Signalled only after all the location's fields agree with each other.
    Q_EMIT locationChanged();
    updateCurrentPage();
}

QString NavigationShellModel::destinationName() const
{
    return m_destination ? toName(*m_destination) : QString();
}

void NavigationShellModel::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    Q_EMIT collapsedChanged();
}

QString NavigationShellModel::playerModeName() const
{
    return modeName(m_playerMode);
}

void NavigationShellModel::updateCurrentPage()
{
    // Without a location a mode change must not add a page nobody has opened.
    if (!m_hasLocation)
        return;
    // On a detail page the last primary page stays current: "/player" opened from "/discover"
    // still gives discover.
    const PlayerNavigationDestination destination = m_destination.value_or(m_lastDestination);
    const QString key = modeName(m_playerMode) + QLatin1Char('/') + toName(destination);
    const QStringList visited = visitedKeys();
    // The page joins the list before currentPageChanged is emitted, so the new key already has its
    // row. Rows are not removed here, and each key appears once.
    if (!visited.contains(key))
        m_visited.append({{key, primaryPageFor(destination, m_playerMode), m_playerMode, destination}});
    if (key == m_currentPageKey)
        return;
    m_currentPageKey = key;
    Q_EMIT currentPageChanged();
}

std::shared_ptr<AppRouter> NavigationShellModel::router() const
{
    // Null while unattached, so callers test the result before using it.
    return isAttached() ? ref().read(routerProvider) : nullptr;
}

void NavigationShellModel::selectDestination(const QString& name)
{
    const auto destination = playerNavigationDestinationFromName(name);
    // On a detail page m_destination is empty and equals no known destination, so choosing the one
    // beneath still navigates and leaves the detail page.
    if (!destination || destination == m_destination)
        return;
    if (const auto r = router())
        r->go(routeOf(*destination));
}

void NavigationShellModel::openUtility(const QString& location)
{
    if (const auto r = router())
        r->push(location);
}

void NavigationShellModel::switchPlayerMode()
{
    if (!isAttached())
        return;
    auto toggling = togglePlayerMode(ref());
    const LivenessToken alive = liveness();
    const std::weak_ptr<AppRouter> weakRouter = router();
    // The lambda captures nothing on purpose: its parameters are copied or moved into the
    // coroutine frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    runDetached(
        [](QCoro::Task<void> toggle, LivenessToken alive, std::weak_ptr<AppRouter> weakRouter) -> QCoro::Task<void> {
            co_await toggle;
            // The model may be destroyed during the wait. The token ends the coroutine then, and
            // the weak pointer covers a router that has gone.
            if (!alive)
                co_return;
            // Runs only after the toggle has finished, so the switch ends on the tracks
            // destination whichever page was open.
            if (const auto r = weakRouter.lock())
                r->go(QStringLiteral("/tracks"));
        }(std::move(toggling), alive, weakRouter),
        QStringLiteral("player mode switch"));
}

} // namespace velorune
