/*
 * Caches the mode, preferences and administrator right that the navigation chrome shows, and
 * builds the destination rows from them. Provider callbacks update a field first, then the rows
 * where needed, and signal last, so a reader woken by chromeChanged finds everything current.
 * Actions take the other direction, through the router or the mode toggle, and do nothing until
 * the model is attached.
 */
#include "features/navigation/presentation/navigation_chrome_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/route_guards.h"
#include "core/routing/router_provider.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/navigation/application/router_state.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"

namespace velorune {

NavigationChromeModel::NavigationChromeModel(QObject* parent)
    : ViewModel(parent)
    , m_destinations({{"destination", [](const NavigationDestinationRow& d) { return QVariant(d.name); }},
                      {"destinationRoute", [](const NavigationDestinationRow& d) { return QVariant(d.route); }},
                      {"destinationLabel", [](const NavigationDestinationRow& d) { return QVariant(d.label); }},
                      {"destinationIcon", [](const NavigationDestinationRow& d) { return QVariant(d.icon); }},
                      {"destinationSelectedIcon",
                       [](const NavigationDestinationRow& d) { return QVariant(d.selectedIcon); }}})
{
    // The rows hold finished label text, so a new language means building them again. The signal
    // is needed as well because brandName is looked up on each read.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        updateDestinations();
        Q_EMIT chromeChanged();
    });
    // Gives the list content before attachment, from the field defaults: music mode with both
    // switches off yields tracks, discover and report.
    updateDestinations();
}

NavigationChromeModel::~NavigationChromeModel() = default;

void NavigationChromeModel::onAttached()
{
    // Makes the change callback for one field. The field is captured by reference, which holds
    // because it is a member of this same object; do not pass a local variable.
    const auto follow = [this](auto& member) {
        return [this, &member](const auto& value) {
            if (member == value)
                return;
            member = value;
            updateDestinations();
            Q_EMIT chromeChanged();
        };
    };
    // The value returned by watch fills the field now, and the callback handles those delivered
    // afterwards.
    m_playerMode = ref().watch(effectivePlayerModeProvider, follow(m_playerMode));
    m_foldersBrowseEnabled = ref().watch(foldersBrowseEnabledProvider, follow(m_foldersBrowseEnabled));
    m_musicDownloadSearchEnabled = ref().watch(musicDownloadSearchEnabledProvider, follow(m_musicDownloadSearchEnabled));
    m_compactMode = ref().watch(compactModeEnabledProvider, follow(m_compactMode));
    m_compactUi = ref().watch(compactUiEnabledProvider, follow(m_compactUi));
    m_glassNavigation = ref().watch(glassNavigationEnabledProvider, follow(m_glassNavigation));
    m_audiobookModeAvailable = ref().watch(audiobookModeAvailableProvider, follow(m_audiobookModeAvailable));
    // The authentication state as the router sees it; signed out or still
    // loading counts as no administrator.
    const auto adminOf = [](const AsyncValue<AuthState>& state) { return canAccessManagement(state.value()); };
    // This does not use follow, because the field is derived from the state and the destinations
    // do not depend on it. Comparing the derived flag keeps a reload that leaves the right
    // unchanged from signalling.
    m_isAdmin = adminOf(ref().watch(routerAuthStateProvider, [this, adminOf](const AsyncValue<AuthState>& state) {
        const bool admin = adminOf(state);
        if (admin == m_isAdmin)
            return;
        m_isAdmin = admin;
        Q_EMIT chromeChanged();
    }));
    // The direct assignments above bypass the callbacks, so the rows and the signal follow once,
    // after all fields are set.
    updateDestinations();
    Q_EMIT chromeChanged();
}

QString NavigationChromeModel::playerModeName() const
{
    return m_playerMode == PlayerMode::audiobook ? QStringLiteral("audiobook") : QStringLiteral("music");
}

QString NavigationChromeModel::brandName() const
{
    return AppLocalizations::of().text(u"common.appName");
}

void NavigationChromeModel::updateDestinations()
{
    QList<NavigationDestinationRow> rows;
    for (const PlayerNavigationDestination destination :
         visibleDestinations(m_foldersBrowseEnabled, m_musicDownloadSearchEnabled)) {
        // The values must follow the field order of NavigationDestinationRow; all five are
        // strings, so a swapped pair would still compile.
        rows.append({toName(destination), routeOf(destination), labelOf(destination, m_playerMode),
                     iconOf(destination, m_playerMode), selectedIconOf(destination, m_playerMode)});
    }
    // Callbacks for fields that do not affect the rows, such as m_compactMode, also come through
    // here; the comparison spares the list a needless replacement.
    if (rows != m_destinations.rows())
        m_destinations.replace(std::move(rows));
}

void NavigationChromeModel::selectDestination(const QString& name, const QString& selected)
{
    const auto destination = playerNavigationDestinationFromName(name);
    if (!destination || name == selected || !isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->go(routeOf(*destination));
}

void NavigationChromeModel::pushRoute(const QString& route)
{
    if (!isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->push(route);
}

void NavigationChromeModel::toggleMode()
{
    // Only starts the switch, without waiting or navigating; m_playerMode changes later, through
    // the watch in onAttached.
    if (isAttached())
        runDetached(togglePlayerMode(ref()), QStringLiteral("player mode switch"));
}

} // namespace velorune
