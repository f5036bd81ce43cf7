#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/navigation/domain/primary_navigation.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// A destination offered now.
struct NavigationDestinationRow {
    QString name;
    QString route;
    QString label;
    QString icon;
    QString selectedIcon;
    bool operator==(const NavigationDestinationRow&) const = default;
};

// What the navigation chrome (top bar, side rail, bottom bars, brand) reads:
// the destinations offered for the switches, mode and language, whether the
// user administers the server, the density and glass preferences and whether
// audiobooks are offered; and what it does: open a destination, push a
// utility page, switch the player mode.
class NavigationChromeModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // Roles destination, destinationRoute, destinationLabel, destinationIcon,
    // destinationSelectedIcon.
    Q_PROPERTY(velorune::ListModelBase* destinations READ destinationsModel CONSTANT)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY chromeChanged)
    Q_PROPERTY(QString playerMode READ playerModeName NOTIFY chromeChanged)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY chromeChanged)
    Q_PROPERTY(bool compactUi READ compactUi NOTIFY chromeChanged)
    Q_PROPERTY(bool glassNavigation READ glassNavigation NOTIFY chromeChanged)
    Q_PROPERTY(bool audiobookModeAvailable READ audiobookModeAvailable NOTIFY chromeChanged)
    Q_PROPERTY(QString brandName READ brandName NOTIFY chromeChanged)

public:
    explicit NavigationChromeModel(QObject* parent = nullptr);
    ~NavigationChromeModel() override;

    ListModelBase* destinationsModel() { return &m_destinations; }
    const QList<NavigationDestinationRow>& destinations() const { return m_destinations.rows(); }
    bool isAdmin() const { return m_isAdmin; }
    PlayerMode playerMode() const { return m_playerMode; }
    QString playerModeName() const;
    bool compactMode() const { return m_compactMode; }
    bool compactUi() const { return m_compactUi; }
    bool glassNavigation() const { return m_glassNavigation; }
    bool audiobookModeAvailable() const { return m_audiobookModeAvailable; }
    QString brandName() const;

    // Opens the destination's location in place of the current one, unless
    // it is `selected`, the destination shown.
    Q_INVOKABLE void selectDestination(const QString& name, const QString& selected);
    // Lays a page (downloads, management, settings) over the current one.
    Q_INVOKABLE void pushRoute(const QString& route);
    // Music to audiobooks or back, when audiobooks are offered.
    Q_INVOKABLE void toggleMode();

Q_SIGNALS:
    void chromeChanged();

protected:
    void onAttached() override;

private:
    void updateDestinations();

    ListModel<NavigationDestinationRow> m_destinations;
    bool m_isAdmin = false;
    PlayerMode m_playerMode = PlayerMode::music;
    bool m_foldersBrowseEnabled = false;
    bool m_musicDownloadSearchEnabled = false;
    bool m_compactMode = false;
    bool m_compactUi = false;
    bool m_glassNavigation = true;
    bool m_audiobookModeAvailable = false;
};

} // namespace velorune
