#pragma once

#include "features/navigation/domain/primary_navigation.h"
#include "core/widgets/view_model.h"

#include "core/widgets/list_model.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace velorune {

class AppRouter;

// A primary page built so far: one per (player mode, destination), in
// first-visit order. Rows are only ever appended, so a view over them keeps
// every page it has built.
struct VisitedPrimaryPage {
    QString key; // "music/tracks"
    QString page;
    PlayerMode mode;
    PlayerNavigationDestination destination;
};

// The navigation shell around every signed-in page: which primary page is on
// stage, which pages have been visited (and stay alive), whether a detail
// page is shown over them, whether it gets the mini player bar, and the
// desktop rail's collapsed state on the full-screen players. The chrome
// around the pages reads its own NavigationChromeModel.
class NavigationShellModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The shell's current location (path and query); set by the view.
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY locationChanged)
    // The location's primary destination, "" on a detail page.
    Q_PROPERTY(QString destination READ destinationName NOTIFY locationChanged)
    Q_PROPERTY(bool detail READ isDetail NOTIFY locationChanged)
    Q_PROPERTY(QString lastDestination READ lastDestinationName NOTIFY locationChanged)
    // The query parameter "q": the tracks page's first search text.
    Q_PROPERTY(QString q READ q NOTIFY locationChanged)
    Q_PROPERTY(bool playerRoute READ playerRoute NOTIFY locationChanged)
    Q_PROPERTY(bool detailPlayerBar READ detailPlayerBar NOTIFY locationChanged)
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(QString playerMode READ playerModeName NOTIFY playerModeChanged)
    // The key of the page on stage among visitedPages.
    Q_PROPERTY(QString currentPageKey READ currentPageKey NOTIFY currentPageChanged)
    // Roles pageKey, page, mode, destination.
    Q_PROPERTY(velorune::ListModelBase* visitedPages READ visitedPages CONSTANT)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY chromeChanged)

public:
    explicit NavigationShellModel(QObject* parent = nullptr);
    ~NavigationShellModel() override;

    QString location() const { return m_location; }
    void setLocation(const QString& location);
    std::optional<PlayerNavigationDestination> destination() const { return m_destination; }
    QString destinationName() const;
    bool isDetail() const { return !m_destination.has_value(); }
    PlayerNavigationDestination lastDestination() const { return m_lastDestination; }
    QString lastDestinationName() const { return toName(m_lastDestination); }
    QString q() const { return m_q; }
    bool playerRoute() const { return m_playerRoute; }
    bool detailPlayerBar() const { return m_detailPlayerBar; }
    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    PlayerMode playerMode() const { return m_playerMode; }
    QString playerModeName() const;
    QString currentPageKey() const { return m_currentPageKey; }
    ListModelBase* visitedPages() { return &m_visited; }
    QStringList visitedKeys() const;
    bool compactMode() const { return m_compactMode; }

    // Opens the destination's location unless it is the one shown.
    Q_INVOKABLE void selectDestination(const QString& name);
    // Lays a utility page (downloads, settings, ...) over the current one.
    Q_INVOKABLE void openUtility(const QString& location);
    // Switches music/audiobooks, then opens "/tracks" while the shell lives.
    Q_INVOKABLE void switchPlayerMode();
    Q_INVOKABLE void toggleCollapsed() { setCollapsed(!m_collapsed); }

Q_SIGNALS:
    void locationChanged();
    void collapsedChanged();
    void playerModeChanged();
    void currentPageChanged();
    void chromeChanged();

protected:
    void onAttached() override;

private:
    void readSwitches();
    void updateCurrentPage();
    std::shared_ptr<AppRouter> router() const;

    QString m_location;
    std::optional<PlayerNavigationDestination> m_destination;
    bool m_hasLocation = false;
    PlayerNavigationDestination m_lastDestination = PlayerNavigationDestination::discover;
    QString m_q;
    bool m_playerRoute = false;
    bool m_detailPlayerBar = true;
    bool m_collapsed = false;
    PlayerMode m_playerMode = PlayerMode::music;
    bool m_foldersBrowseEnabled = false;
    bool m_musicDownloadSearchEnabled = false;
    bool m_compactMode = false;
    QString m_currentPageKey;
    ListModel<VisitedPrimaryPage> m_visited;
};

} // namespace velorune
