#include "core/widgets/combo_list_release.h"

#include <QQuickWindow>

namespace velorune {

namespace {

bool isList(const QQuickItem* item)
{
    return item && item->metaObject()->indexOfProperty("model") >= 0;
}

// The list view of a combo box's popup: its content item, or a child of it
// (a popup of the application's declares its list inside).
QQuickItem* listOf(QObject* popup)
{
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    if (!content || isList(content))
        return content;
    const QList<QQuickItem*> children = content->childItems();
    for (QQuickItem* child : children) {
        if (isList(child))
            return child;
    }
    return nullptr;
}

} // namespace

ComboListRelease::ComboListRelease(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    setVisible(false);
}

void ComboListRelease::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_watching))
        disconnect(connection);
    m_watching.clear();
    m_overlay = nullptr;
    m_window = value.window;
    if (m_window) {
        // Queued: the overlay tells as it is being made, not yet an overlay.
        m_watching << connect(m_window->contentItem(), &QQuickItem::childrenChanged, this,
                              &ComboListRelease::watchWindowTop, Qt::QueuedConnection);
        watchWindowTop();
    }
}

// The popups' overlay is made with the first popup, on the window's top.
void ComboListRelease::watchWindowTop()
{
    if (m_overlay || !m_window)
        return;
    const QList<QQuickItem*> children = m_window->contentItem()->childItems();
    for (QQuickItem* child : children) {
        if (child->inherits("QQuickOverlay")) {
            watchOverlay(child);
            return;
        }
    }
}

void ComboListRelease::watchOverlay(QQuickItem* overlay)
{
    m_overlay = overlay;
    const auto followShown = [this] {
        if (!m_overlay)
            return;
        const QList<QQuickItem*> children = m_overlay->childItems();
        for (QQuickItem* child : children)
            popupShown(child);
    };
    m_watching << connect(overlay, &QQuickItem::childrenChanged, this, followShown);
    // The popup whose opening made the overlay is in it already.
    followShown();
}

// A popup's item came into the overlay: a combo box's list is followed from
// then on (it shows now, with its entries).
void ComboListRelease::popupShown(QQuickItem* popupItem)
{
    QObject* popup = popupItem->parent();
    if (!popupItem->inherits("QQuickPopupItem") || !popup || !popup->parent()
        || !popup->parent()->inherits("QQuickComboBox"))
        return;
    m_followed.removeAll(nullptr);
    if (m_followed.contains(popup))
        return;
    m_followed.append(popup);
    connect(popup, SIGNAL(closed()), this, SLOT(listClosed()));
    connect(popup, SIGNAL(aboutToShow()), this, SLOT(listOpening()));
}

// Closed: the view lets its entries go while the combo box and its page are
// all there.
void ComboListRelease::listClosed()
{
    if (QQuickItem* list = sender() ? listOf(sender()) : nullptr)
        list->setProperty("model", QVariant());
}

// Opening: the view takes the combo box's entries again.
void ComboListRelease::listOpening()
{
    QObject* popup = sender();
    QQuickItem* list = popup ? listOf(popup) : nullptr;
    if (list && popup->parent())
        list->setProperty("model", popup->parent()->property("delegateModel"));
}

} // namespace velorune
