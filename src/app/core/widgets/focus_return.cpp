#include "core/widgets/focus_return.h"

#include <QCoreApplication>
#include <QEvent>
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

// Whether the focused item in a popup is a place of its own (an entry, a
// field), not the popup or its list around them.
bool isStop(const QQuickItem* item)
{
    return !item->inherits("QQuickPopupItem") && (item->activeFocusOnTab() || item->inherits("QQuickAbstractButton"));
}

// The entry of a popup to take the focus: its checked one, else the one
// highlighted, else the first. A menu's entries in its order, any other
// popup's stops in the order of Tab.
QQuickItem* entryToFocus(QQuickItem* popupItem)
{
    QList<QQuickItem*> entries;
    QObject* popup = popupItem->parent();
    if (popup && popup->inherits("QQuickMenu")) {
        const int count = popup->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(popup, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            if (entry && entry->isVisible() && entry->isEnabled() && isStop(entry))
                entries << entry;
        }
    } else {
        QQuickItem* next = popupItem;
        while ((next = next->nextItemInFocusChain(true)) && popupItem->isAncestorOf(next) && !entries.contains(next)) {
            if (next->isVisible() && next->isEnabled())
                entries << next;
        }
    }
    for (const char* mark : {"checked", "highlighted"}) {
        const auto marked = std::find_if(entries.cbegin(), entries.cend(),
                                         [mark](const QQuickItem* entry) { return entry->property(mark).toBool(); });
        if (marked != entries.cend())
            return *marked;
    }
    return entries.value(0);
}

} // namespace

FocusReturn::FocusReturn(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    setVisible(false);
    QCoreApplication::instance()->installEventFilter(this);
}

FocusReturn::~FocusReturn()
{
    forget();
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        m_byKeyboard = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        m_byKeyboard = false;
        break;
    default:
        break;
    }
    return QQuickItem::eventFilter(watched, event);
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
        // Its entries are laid out once it has opened.
        if (m_byKeyboard && !isStop(focused) && popup->parent()) {
            m_openedByKeyboard.append(popup);
            connect(popup->parent(), SIGNAL(opened()), this, SLOT(popupOpened()), Qt::UniqueConnection);
        }
    }
    m_last = focused;
    m_lastPopup = popup;
    m_lastReason = reasonOf(focused);
}

void FocusReturn::giveBack(QQuickItem* popup)
{
    const auto at = std::find_if(m_opened.begin(), m_opened.end(), [popup](const Opened& o) { return o.popup == popup; });
    if (!popup || at == m_opened.end())
        return;
    const bool hidden = !popup->isVisible();
    if (!hidden && !m_closing.contains(popup))
        return;
    const Opened opened = *at;
    if (hidden) {
        disconnect(opened.closing);
        m_opened.erase(at);
    }
    if (!m_window || !holdsNothing(m_window->activeFocusItem()))
        return;
    // Given as it started to close, and taken to the window's top by Qt as
    // it ended: given again.
    if (hidden && opened.given && m_last == opened.given && !m_lastPopup) {
        opened.given->forceActiveFocus(reasonOf(opened.given));
        return;
    }
    // Only when it had the focus and nothing took it since.
    if (m_lastPopup != popup)
        return;
    for (const Control& control : opened.controls) {
        if (control.item && control.item->window() == m_window && control.item->isVisible()
            && control.item->isEnabled()) {
            if (!hidden)
                at->given = control.item;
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
    m_closing.removeIf(gone);
    m_openedByKeyboard.removeIf(gone);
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
    if (!item)
        return;
    m_openedByKeyboard.removeAll(item);
    if (!m_closing.contains(item))
        m_closing.append(item);
    // Once Qt has taken the focus out of it.
    QMetaObject::invokeMethod(this, [this, held = QPointer<QQuickItem>(item)] { giveBack(held); }, Qt::QueuedConnection);
    if (!item->property("hoverEnabled").toBool())
        return;
    item->setProperty("hoverEnabled", false);
    m_hoverOff.append(item);
}

void FocusReturn::popupShowing()
{
    QQuickItem* item = sender() ? itemOfPopup(sender()) : nullptr;
    if (item)
        m_closing.removeAll(item);
    if (!item || !m_hoverOff.removeAll(item))
        return;
    const QMetaObject* type = item->metaObject();
    const QMetaProperty hover = type->property(type->indexOfProperty("hoverEnabled"));
    if (!hover.isResettable() || !hover.reset(item))
        item->setProperty("hoverEnabled", true);
}

// Opened from the keyboard with the focus still on nothing in it: its
// entry takes it.
void FocusReturn::popupOpened()
{
    QQuickItem* item = sender() ? itemOfPopup(sender()) : nullptr;
    if (!item || !m_openedByKeyboard.removeAll(item) || !m_window)
        return;
    QQuickItem* focused = m_window->activeFocusItem();
    if (!focused || popupOf(focused) != item || isStop(focused))
        return;
    if (QQuickItem* entry = entryToFocus(item))
        entry->forceActiveFocus(Qt::TabFocusReason);
}

} // namespace velorune
