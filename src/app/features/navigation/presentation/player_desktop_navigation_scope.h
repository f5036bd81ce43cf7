#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

class PlayerDesktopNavigationScopeAttached;

// Published by whoever draws the desktop frame around a full-screen player:
// the rail is there and whether it is collapsed. A player page below an
// active scope follows its flag and draws no frame of its own.
class PlayerDesktopNavigationScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(velorune::PlayerDesktopNavigationScopeAttached)
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    // False: the scope stands aside, as if it were not there.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit PlayerDesktopNavigationScope(QQuickItem* parent = nullptr);

    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    bool isActive() const { return m_active; }
    void setActive(bool active);

    // The nearest active scope above `item`, or null.
    static PlayerDesktopNavigationScope* maybeOf(const QQuickItem* item);
    static PlayerDesktopNavigationScopeAttached* qmlAttachedProperties(QObject* object);

Q_SIGNALS:
    void collapsedChanged();
    void activeChanged();

private:
    bool m_collapsed = false;
    bool m_active = true;
};

// What an item sees of the nearest scope above it (`PlayerDesktopNavigationScope.found`
// and `.collapsed`); it looks again whenever the item moves in the scene.
class PlayerDesktopNavigationScopeAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY changed)

public:
    explicit PlayerDesktopNavigationScopeAttached(QObject* owner);

    bool found() const { return m_found; }
    bool collapsed() const { return m_collapsed; }
    // Looks for the scope again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    void watch(PlayerDesktopNavigationScope* scope);
    void update();

    QPointer<QQuickItem> m_item;
    QPointer<PlayerDesktopNavigationScope> m_scope;
    QList<QMetaObject::Connection> m_connections;
    bool m_found = false;
    bool m_collapsed = false;
};

} // namespace velorune
