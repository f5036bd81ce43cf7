/*
 * Lets an item learn whether an active scope sits above it in the item tree and whether that scope
 * is collapsed. maybeOf answers once by walking up the parents, while the attached object keeps a
 * live answer: refresh picks the scope to follow, watch subscribes to it, and update turns its
 * flags into found and collapsed. A new parent or window leads back to refresh, a changed flag
 * goes straight to update.
 */
#include "features/navigation/presentation/player_desktop_navigation_scope.h"

#include <QQuickWindow>

namespace velorune {

PlayerDesktopNavigationScope::PlayerDesktopNavigationScope(QQuickItem* parent)
    : QQuickItem(parent)
{
}

void PlayerDesktopNavigationScope::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    Q_EMIT collapsedChanged();
}

void PlayerDesktopNavigationScope::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}

PlayerDesktopNavigationScope* PlayerDesktopNavigationScope::maybeOf(const QQuickItem* item)
{
    for (QQuickItem* above = item ? item->parentItem() : nullptr; above; above = above->parentItem()) {
        auto* scope = qobject_cast<PlayerDesktopNavigationScope*>(above);
        if (scope && scope->isActive())
            return scope;
    }
    return nullptr;
}

PlayerDesktopNavigationScopeAttached* PlayerDesktopNavigationScope::qmlAttachedProperties(QObject* object)
{
    return new PlayerDesktopNavigationScopeAttached(object);
}

PlayerDesktopNavigationScopeAttached::PlayerDesktopNavigationScopeAttached(QObject* owner)
    : QObject(owner)
    , m_item(qobject_cast<QQuickItem*>(owner))
{
    // An owner that is no QQuickItem leaves m_item null, so nothing is found for it.
    if (m_item) {
        // Moving into the scene (a loader, a stack) completes the chain above.
        connect(m_item, &QQuickItem::parentChanged, this, &PlayerDesktopNavigationScopeAttached::refresh);
        connect(m_item, &QQuickItem::windowChanged, this, &PlayerDesktopNavigationScopeAttached::refresh);
    }
    refresh();
}

void PlayerDesktopNavigationScopeAttached::refresh()
{
    // Every scope above counts, active or not: one may turn active later.
    PlayerDesktopNavigationScope* nearest = nullptr;
    for (QQuickItem* above = m_item ? m_item->parentItem() : nullptr; above && !nearest; above = above->parentItem())
        nearest = qobject_cast<PlayerDesktopNavigationScope*>(above);
    if (nearest != m_scope)
        watch(nearest);
    update();
}

void PlayerDesktopNavigationScopeAttached::watch(PlayerDesktopNavigationScope* scope)
{
    // Without this the previous scope would go on triggering update after the item has moved below
    // another one.
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_scope = scope;
    if (!scope)
        return;
    const auto changed = [this] { update(); };
    m_connections << connect(scope, &PlayerDesktopNavigationScope::collapsedChanged, this, changed)
                  << connect(scope, &PlayerDesktopNavigationScope::activeChanged, this, changed)
                  << connect(scope, &QObject::destroyed, this, [this] {
                      m_scope = nullptr;
                      update();
                  });
}

void PlayerDesktopNavigationScopeAttached::update()
{
    const bool found = m_scope && m_scope->isActive();
    const bool collapsed = found && m_scope->collapsed();
    // An inactive scope reads as not found and not collapsed, so toggling its collapsed flag emits
    // nothing until it turns active.
    if (found == m_found && collapsed == m_collapsed)
        return;
    m_found = found;
    m_collapsed = collapsed;
    Q_EMIT changed();
}

} // namespace velorune
