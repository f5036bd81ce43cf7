#pragma once

#include "core/routing/primary_navigation.h"
#include "core/widgets/view_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace velorune {

class AppRouter;

// The primary pages built so far, one row per (player mode, destination) in
// first-visit order. Rows are only ever appended, so a view over it keeps
// every page it has built.
class VisitedPrimaryPages : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { KeyRole = Qt::UserRole + 1, PageRole, ModeRole, DestinationRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds the pair unless it is there; its key ("music/tracks").
    QString visit(PlayerMode mode, PlayerNavigationDestination destination);
    QStringList keys() const;

private:
    struct Entry {
        QString key;
        QString page;
        PlayerMode mode;
        PlayerNavigationDestination destination;
    };
    QList<Entry> m_entries;
};

// The navigation shell around every signed-in page: which primary page is on
// stage, which pages have been visited (and stay alive), whether a detail
// page is shown over them, whether it gets the mini player bar, and the
// desktop rail's collapsed state on the full-screen players.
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
    Q_PROPERTY(QAbstractListModel* visitedPages READ visitedPages CONSTANT)
    // [{name, route, label}] of the destinations offered now.
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY destinationsChanged)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY destinationsChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY destinationsChanged)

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
    QAbstractListModel* visitedPages() { return &m_visited; }
    QStringList visitedKeys() const { return m_visited.keys(); }
    QVariantList destinations() const;
    bool compactMode() const { return m_compactMode; }
    bool isAdmin() const { return m_isAdmin; }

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
    void destinationsChanged();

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
    bool m_isAdmin = false;
    QString m_currentPageKey;
    VisitedPrimaryPages m_visited;
};

} // namespace velorune
