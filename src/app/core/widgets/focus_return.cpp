#include "core/widgets/focus_return.h"

#include <QMetaProperty>
#include <QQuickWindow>

#include <algorithm>

namespace velorune {

namespace {

// The popup the item lies in (its popup item), if any.
QQuickItem* popupOf(QQuickItem* item)
{
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (up->inherits("QQuickPopupItem"))
            return up;
    }
    return nullptr;
}

// How the item got the focus, where a control knows it: a control focused
// by Tab shows its focus ring again when the focus comes back.
Qt::FocusReason reasonOf(const QQuickItem* item)
{
    const QVariant reason = item->property("focusReason");
    return reason.isValid() ? Qt::FocusReason(reason.toInt()) : Qt::OtherFocusReason;
}

// The popup item of a popup (its child).
QQuickItem* itemOfPopup(const QObject* popup)
{
    for (QObject* child : popup->children()) {
        if (child->inherits("QQuickPopupItem"))
            return static_cast<QQuickItem*>(child);
    }
    return nullptr;
}

} // namespace

FocusReturn::FocusReturn(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    setVisible(false);
}

FocusReturn::~FocusReturn()
{
    forget();
}

void FocusReturn::forget()
{
    for (const Opened& opened : std::as_const(m_opened))
        disconnect(opened.closing);
    m_opened.clear();
    m_last = nullptr;
    m_lastPopup = nullptr;
}

void FocusReturn::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    if (m_window)
        disconnect(m_focusConnection);
    forget();
    m_window = value.window;
    if (m_window)
        m_focusConnection = connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &FocusReturn::focusMoved);
}

// Where Qt leaves the focus when a popup closes: the window's top, or the
// overlay the popups lie in.
bool FocusReturn::holdsNothing(const QQuickItem* item) const
{
    return !item || item == m_window->contentItem() || item->inherits("QQuickOverlay");
}

void FocusReturn::focusMoved()
{
    QQuickItem* focused = m_window->activeFocusItem();
    if (holdsNothing(focused))
        return;
    m_opened.removeIf([](const Opened& opened) { return !opened.popup; });
    QQuickItem* popup = popupOf(focused);
    if (popup)
        guardWhileClosing(popup);
    const auto openedOf = [this](const QQuickItem* item) {
        return std::find_if(m_opened.begin(), m_opened.end(), [item](const Opened& o) { return o.popup == item; });
    };
    if (popup && popup != m_lastPopup && openedOf(popup) == m_opened.end() && m_last) {
        Opened opened{popup, {{m_last, m_lastReason}}, {}};
        // Opened from inside another popup: that one's controls come next.
        const auto outer = openedOf(m_lastPopup);
        if (m_lastPopup && outer != m_opened.end())
            opened.controls += outer->controls;
        // Qt takes the focus to the window's top as the popup ends; the
        // control takes it once Qt is done.
        opened.closing = connect(popup, &QQuickItem::visibleChanged, this, [this, popup] {
            if (!popup->isVisible())
                QMetaObject::invokeMethod(this, [this, held = QPointer<QQuickItem>(popup)] { giveBack(held); },
                                          Qt::QueuedConnection);
        });
        m_opened.append(opened);
    }
    m_last = focused;
    m_lastPopup = popup;
    m_lastReason = reasonOf(focused);
}

void FocusReturn::giveBack(QQuickItem* popup)
{
    const auto at = std::find_if(m_opened.begin(), m_opened.end(), [popup](const Opened& o) { return o.popup == popup; });
    if (!popup || popup->isVisible() || at == m_opened.end())
        return;
    const Opened opened = *at;
    disconnect(opened.closing);
    m_opened.erase(at);
    // Only when it had the focus and nothing took it since.
    if (!m_window || m_lastPopup != popup || !holdsNothing(m_window->activeFocusItem()))
        return;
    for (const Control& control : opened.controls) {
        if (control.item && control.item->window() == m_window && control.item->isVisible()
            && control.item->isEnabled()) {
            control.item->forceActiveFocus(control.reason);
            return;
        }
    }
}

// The popup (the popup item's owner) tells when it starts to close and
// when it shows again; a popup is followed once, from the first time it
// holds the focus (a menu, a dialog and a sheet take it as they open).
void FocusReturn::guardWhileClosing(QQuickItem* popupItem)
{
    const auto gone = [](const QPointer<QQuickItem>& item) { return !item; };
    m_guarded.removeIf(gone);
    m_hoverOff.removeIf(gone);
    QObject* popup = popupItem->parent();
    if (!popup || !popup->inherits("QQuickPopup") || m_guarded.contains(popupItem))
        return;
    m_guarded.append(popupItem);
    connect(popup, SIGNAL(aboutToHide()), this, SLOT(popupClosing()));
    connect(popup, SIGNAL(aboutToShow()), this, SLOT(popupShowing()));
}

// Its controls (its entries) follow the popup item's hover setting; shown
// again, it has the one it inherits back.
void FocusReturn::popupClosing()
{
    QQuickItem* item = sender() ? itemOfPopup(sender()) : nullptr;
    if (!item || !item->property("hoverEnabled").toBool())
        return;
    item->setProperty("hoverEnabled", false);
    m_hoverOff.append(item);
}

void FocusReturn::popupShowing()
{
    QQuickItem* item = sender() ? itemOfPopup(sender()) : nullptr;
    if (!item || !m_hoverOff.removeAll(item))
        return;
    const QMetaObject* type = item->metaObject();
    const QMetaProperty hover = type->property(type->indexOfProperty("hoverEnabled"));
    if (!hover.isResettable() || !hover.reset(item))
        item->setProperty("hoverEnabled", true);
}

} // namespace velorune
