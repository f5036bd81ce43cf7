#include "core/widgets/focus_indicator.h"

#include <QMetaProperty>
#include <QQuickWindow>

#include <cmath>
#include <optional>

namespace velorune {

namespace {

// The ring lies this far outside the control (as a `FocusFrame` does): its
// inner line of the page's colour then lies wholly outside the control.
constexpr qreal kOutside = 4;
// Above the window's popups (their layer stands at about a million).
constexpr qreal kAbovePopups = 1e7;
// How many items under a control are looked through for a ring of its own.
constexpr int kOwnRingSearch = 64;

bool byKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// How the item got the focus, where it knows it (a control, a text field).
std::optional<Qt::FocusReason> reasonOf(const QQuickItem* item)
{
    const QVariant reason = item->property("focusReason");
    if (!reason.isValid())
        return std::nullopt;
    return Qt::FocusReason(reason.toInt());
}

bool isOwnRing(const QQuickItem* item)
{
    if (item->objectName() == QLatin1String("focus-ring"))
        return true;
    for (const QMetaObject* type = item->metaObject(); type; type = type->superClass()) {
        if (qstrncmp(type->className(), "FocusFrame_QML", 14) == 0)
            return true;
    }
    return false;
}

// Whether a shown part of the item is a ring of its own.
bool drawsItsOwnRing(const QQuickItem* item)
{
    QList<const QQuickItem*> pending{item};
    for (int looked = 0; !pending.isEmpty() && looked < kOwnRingSearch; ++looked) {
        const QQuickItem* next = pending.takeFirst();
        if (!next->isVisible())
            continue;
        if (next != item && isOwnRing(next))
            return true;
        const QList<QQuickItem*> children = next->childItems();
        for (const QQuickItem* child : children)
            pending.append(child);
    }
    return false;
}

} // namespace

FocusIndicator::FocusIndicator(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    setVisible(false);
}

FocusIndicator::~FocusIndicator()
{
    disconnect(m_focusConnection);
    unfollow();
}

void FocusIndicator::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange || value.window == m_window)
        return;
    if (m_window)
        disconnect(m_focusConnection);
    unfollow();
    m_target = nullptr;
    m_keyboardHolder = nullptr;
    m_window = value.window;
    if (!m_window)
        return;
    m_focusConnection = connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &FocusIndicator::focusMoved);
    // Over everything the window shows, popups included: once the window has
    // placed this item where it was declared.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_window || parentItem() == m_window->contentItem())
                return;
            setParentItem(m_window->contentItem());
            setZ(kAbovePopups);
            focusMoved();
        },
        Qt::QueuedConnection);
}

void FocusIndicator::focusMoved()
{
    if (!m_window)
        return;
    QQuickItem* focused = m_window->activeFocusItem();
    if (focused == m_window->contentItem())
        focused = nullptr;
    if (m_keyboardHolder && focused == m_keyboardHolder) {
        // Back on the control it left when disabled: as the keyboard gave it.
        const std::optional<Qt::FocusReason> reason = reasonOf(focused);
        if (m_holderDisabled && reason && !byKeyboard(*reason))
            focused->setProperty("focusReason", int(m_keyboardReason));
        m_holderDisabled = false;
    } else if (m_keyboardHolder && !m_keyboardHolder->isEnabled()
               && (!focused || focused->isAncestorOf(m_keyboardHolder))) {
        // Qt hands the focus of a control being disabled to the scope
        // around it, and gives it back once the control is enabled.
        m_holderDisabled = true;
    } else {
        m_holderDisabled = false;
        m_keyboardHolder = nullptr;
    }
    if (focused && !m_holderDisabled) {
        const std::optional<Qt::FocusReason> reason = reasonOf(focused);
        if (reason && byKeyboard(*reason)) {
            m_keyboardHolder = focused;
            m_keyboardReason = *reason;
        }
    }
    follow(focused);
}

void FocusIndicator::unfollow()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_following))
        disconnect(connection);
    m_following.clear();
}

void FocusIndicator::follow(QQuickItem* item)
{
    unfollow();
    m_target = item;
    polish();
    if (!item)
        return;
    const auto moved = &FocusIndicator::schedule;
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        m_following << connect(up, &QQuickItem::xChanged, this, moved)
                    << connect(up, &QQuickItem::yChanged, this, moved)
                    << connect(up, &QQuickItem::widthChanged, this, moved)
                    << connect(up, &QQuickItem::heightChanged, this, moved)
                    << connect(up, &QQuickItem::scaleChanged, this, moved)
                    << connect(up, &QQuickItem::opacityChanged, this, moved)
                    << connect(up, &QQuickItem::clipChanged, this, moved)
                    << connect(up, &QQuickItem::visibleChanged, this, moved)
                    // Placed elsewhere: the areas around it are others.
                    << connect(up, &QQuickItem::parentChanged, this, [this] { follow(m_target); });
    }
    // Whether the control shows its focus changes with how it got it.
    const QMetaObject* type = item->metaObject();
    for (const char* name : {"visualFocus", "focusReason"}) {
        const int index = type->indexOfProperty(name);
        if (index < 0 || !type->property(index).hasNotifySignal())
            continue;
        m_following << connect(item, type->property(index).notifySignal(), this,
                               metaObject()->method(metaObject()->indexOfSlot("schedule()")));
    }
}

QRectF FocusIndicator::ringArea(const QQuickItem* item)
{
    if (!item || !item->window() || !item->isVisible())
        return {};
    QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                      .adjusted(-kOutside, -kOutside, kOutside, kOutside);
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            area &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    }
    area &= QRectF(QPointF(0, 0), item->window()->size());
    if (area.isEmpty())
        return {};
    // In whole pixels: a line between two pixels is a faint one over both.
    return QRectF(QPointF(std::floor(area.left()), std::floor(area.top())),
                  QPointF(std::ceil(area.right()), std::ceil(area.bottom())));
}

bool FocusIndicator::shownFor(const QQuickItem* item) const
{
    if (!item || !item->isVisible())
        return false;
    const QVariant visualFocus = item->property("visualFocus");
    bool keyboard = false;
    if (visualFocus.isValid())
        keyboard = visualFocus.toBool();
    else if (const std::optional<Qt::FocusReason> reason = reasonOf(item))
        keyboard = byKeyboard(*reason);
    else
        keyboard = item->activeFocusOnTab();
    return keyboard && !drawsItsOwnRing(item);
}

void FocusIndicator::updatePolish()
{
    QQuickItem* target = m_target;
    const QRectF area = shownFor(target) ? ringArea(target) : QRectF();
    qreal opacity = 1;
    for (const QQuickItem* up = target; up && !area.isEmpty(); up = up->parentItem())
        opacity *= up->opacity();
    if (area.isEmpty() || opacity <= 0 || !parentItem()) {
        setVisible(false);
        return;
    }
    setPosition(parentItem()->mapFromScene(area.topLeft()));
    setSize(area.size());
    setOpacity(opacity);
    setVisible(true);
}

} // namespace velorune
