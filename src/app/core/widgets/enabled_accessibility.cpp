#include "core/widgets/enabled_accessibility.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <algorithm>
#include <utility>

namespace velorune {

namespace {

// Set while Qt Quick makes its own interface of an item for the one below:
// the factory then stands aside.
bool makingQuickInterface = false;

// A Controls button (a row, a tab, a menu entry too) or a combo box: a
// press acts on it.
bool pressedAsAControl(const QQuickItem* item)
{
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox");
}

bool isComboBox(const QQuickItem* item)
{
    return item->inherits("QQuickComboBox");
}

// Whether anything under `item` lies over `scenePoint` as a page does, or a
// popup (a modal one over everything outside it): what it covers cannot be
// pressed. A tooltip covers nothing.
bool coversPoint(QQuickItem* item, const QPointF& scenePoint)
{
    if (!item->isVisible())
        return false;
    if (item->inherits("QQuickPopupItem")) {
        const QObject* popup = item->parent();
        if (popup && popup->inherits("QQuickToolTip"))
            return false;
        if (popup && popup->property("modal").toBool())
            return true;
        return item->contains(item->mapFromScene(scenePoint));
    }
    if (item->inherits("QQuickPane") || item->inherits("QQuickPage"))
        return item->contains(item->mapFromScene(scenePoint));
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(),
                       [&](QQuickItem* child) { return coversPoint(child, scenePoint); });
}

// Whether `sibling` is drawn over `item`, both children of one parent.
bool drawnOver(const QQuickItem* sibling, const QQuickItem* item, const QList<QQuickItem*>& order)
{
    if (sibling->z() != item->z())
        return sibling->z() > item->z();
    return order.indexOf(const_cast<QQuickItem*>(sibling)) > order.indexOf(const_cast<QQuickItem*>(item));
}

// Whether a user could press the item on screen: shown, it and all around
// it, enabled, in a window that shows, and not under a page or a popup
// lying over it. An entry of a closed menu has no window or is hidden.
bool pressableOnScreen(QQuickItem* item)
{
    QQuickWindow* window = item->window();
    if (!window || !window->isVisible() || !item->isVisible() || !item->isEnabled())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (QQuickItem* up = item; up->parentItem(); up = up->parentItem()) {
        const QList<QQuickItem*> siblings = up->parentItem()->childItems();
        for (QQuickItem* sibling : siblings) {
            if (sibling != up && drawnOver(sibling, up, siblings) && coversPoint(sibling, centre))
                return false;
        }
    }
    return true;
}

// Whether the item's own `Accessible.onPressAction` answers a press: Qt
// Quick then lists the press once more than its role does.
bool pressHandled(QAccessible::Role role, const QStringList& quickNames)
{
    const bool byRole = role == QAccessible::Button || role == QAccessible::Link || role == QAccessible::CheckBox
                        || role == QAccessible::RadioButton;
    return quickNames.count(QAccessibleActionInterface::pressAction()) > (byRole ? 1 : 0);
}

// Qt Quick's interface of an item, passed on as it is, except that its state
// says `disabled` while the item is not enabled, and that a control a press
// acts on offers that press (and its toggle) to a reader and does it. Qt
// 6.4 lists a press only for a push button, a link or a tick box (a row, a
// tab, a menu entry or a combo box offered none: a reader could not activate
// the navigation rail), and does not press a Controls button at all unless
// `Accessible.onPressAction` is given. Qt keeps Qt Quick's own interface in
// its cache beside this one; this one deletes it when it goes.
class EnabledStateItem final : public QAccessibleInterface,
                               public QAccessibleActionInterface,
                               public QAccessibleTextInterface {
public:
    EnabledStateItem(QQuickItem* item, QAccessibleInterface* quick)
        : m_item(item)
        , m_object(quick->object())
        , m_quick(quick)
        , m_quickId(QAccessible::uniqueId(quick))
    {
    }

    ~EnabledStateItem() override { QAccessible::deleteAccessibleInterface(m_quickId); }

    bool isValid() const override { return m_quick->isValid(); }
    // Kept, not asked of Qt Quick's interface: Qt's cache, as it goes at the
    // end, asks each interface for its object, Qt Quick's maybe gone first.
    QObject* object() const override { return m_object; }
    QWindow* window() const override { return m_quick->window(); }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_quick->relations(match);
    }

    QAccessibleInterface* focusChild() const override { return m_quick->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_quick->childAt(x, y); }
    QAccessibleInterface* parent() const override { return m_quick->parent(); }
    QAccessibleInterface* child(int index) const override { return m_quick->child(index); }
    int childCount() const override { return m_quick->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_quick->indexOfChild(child); }

    // A combo box's value is the entry it shows (Qt Quick tells none).
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value && m_item && isComboBox(m_item))
            return shownValue();
        return m_quick->text(kind);
    }
    void setText(QAccessible::Text kind, const QString& text) override { m_quick->setText(kind, text); }
    QRect rect() const override { return m_quick->rect(); }
    QAccessible::Role role() const override { return m_quick->role(); }

    QAccessible::State state() const override
    {
        QAccessible::State state = m_quick->state();
        if (m_item && !m_item->isEnabled())
            state.disabled = true;
        return state;
    }

    QColor foregroundColor() const override { return m_quick->foregroundColor(); }
    QColor backgroundColor() const override { return m_quick->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface && m_item && (pressedAsAControl(m_item) || quickPresses()))
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TextInterface && m_item && isComboBox(m_item))
            return static_cast<QAccessibleTextInterface*>(this);
        return m_quick->interface_cast(type);
    }

    void virtual_hook(int id, void* data) override { m_quick->virtual_hook(id, data); }

    // Qt Quick's actions, each once, the press first where it had none.
    QStringList actionNames() const override
    {
        QStringList names = quickActions() ? quickActions()->actionNames() : QStringList();
        names.removeDuplicates();
        if (m_item && pressedAsAControl(m_item) && !names.contains(QAccessibleActionInterface::pressAction()))
            names.prepend(QAccessibleActionInterface::pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        QAccessibleActionInterface* quick = quickActions();
        const bool press = name == QAccessibleActionInterface::pressAction();
        const bool toggle = name == QAccessibleActionInterface::toggleAction() && m_item
                            && m_item->property("checkable").toBool();
        const bool acts = press || toggle || name == QAccessibleActionInterface::toggleAction();
        // Only what a user could press on screen acts: Qt would press a
        // hidden control, one under a page, an entry of a closed menu.
        if (acts && (!m_item || !pressableOnScreen(m_item)))
            return;
        if (!press && !toggle) {
            if (quick)
                quick->doAction(name);
            return;
        }
        takeFocusAsFromTheKeyboard(m_item);
        if (!m_item)
            return;
        if (quick && (!pressedAsAControl(m_item) || (press && pressHandled(m_quick->role(), quick->actionNames())))) {
            quick->doAction(name);
            return;
        }
        // A combo box pressed takes the focus first, as a click gives it:
        // its list then opens with the focus, and gives it back on Escape.
        if (isComboBox(m_item) && !m_item->hasActiveFocus())
            m_item->forceActiveFocus(Qt::OtherFocusReason);
        pressByKey(m_item);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        return quickActions() ? quickActions()->keyBindingsForAction(name) : QStringList();
    }

    // A combo box's shown entry as a text to read, nothing to edit.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString value = shownValue();
        startOffset = std::clamp(startOffset, 0, int(value.size()));
        endOffset = endOffset < 0 ? int(value.size()) : std::clamp(endOffset, startOffset, int(value.size()));
        return value.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shownValue().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    QAccessibleActionInterface* quickActions() const { return m_quick->actionInterface(); }
    QString shownValue() const { return m_item ? m_item->property("displayText").toString() : QString(); }

    // An item that takes a press through a handler of its own (a row, a
    // cover): Qt Quick offers it.
    bool quickPresses() const
    {
        return quickActions() && quickActions()->actionNames().contains(QAccessibleActionInterface::pressAction());
    }

    // A reader's press comes where the keyboard's focus would have been for
    // Space: a page it opens takes the focus as opened from the keyboard,
    // and one that closes gives it back there (pressed where the focus was
    // not, the page opened on a nameless pane).
    static void takeFocusAsFromTheKeyboard(QQuickItem* item)
    {
        if (item && item->isEnabled() && item->activeFocusOnTab() && !item->hasActiveFocus())
            item->forceActiveFocus(Qt::TabFocusReason);
    }

    // As Space pressed on it from the keyboard: a button clicks (a tick box
    // toggles, a menu entry triggers), a combo box opens its list, and the
    // control's own key handlers hear it as they would.
    static void pressByKey(QQuickItem* item)
    {
        const QPointer<QQuickItem> target(item);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item, &down);
        if (!target)
            return;
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item, &up);
    }

    QPointer<QQuickItem> m_item;
    QObject* m_object;
    QAccessibleInterface* m_quick;
    QAccessible::Id m_quickId;
};

// What a reader can act on: a control of its own kind, or a Tab stop (Qt
// reads a text as focusable too). A label, a picture or a panel turning
// disabled tells a reader nothing.
bool actedOn(const QQuickItem* item, QAccessibleInterface* quick)
{
    switch (quick->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::ScrollBar:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::Cell:
    case QAccessible::TreeItem:
    case QAccessible::HotkeyField:
        return true;
    default:
        return item->activeFocusOnTab();
    }
}

// A reader that has read a control hears when it turns disabled or enabled:
// it keeps what it read until told. Only a control's own change is told: a
// page hidden and disabled whole is no control disabled (each page change
// told a change for every part shown or hidden, over a thousand).
//
// Qt passes a change of an item's enabled state down to every item inside
// it, all at once, each one's parent changing with it; so does an item
// taken out of its parent (a pooled row). The changes of one turn of the
// event loop are told after it: those of items whose parent changed too, or
// that moved, come from around them.
class EnabledChanges final : public QObject {
public:
    static EnabledChanges& instance()
    {
        // Lives as long as the process: items can go after statics do.
        static auto* changes = new EnabledChanges;
        return *changes;
    }

    void follow(QQuickItem* item, QAccessibleInterface* quick)
    {
        watchParent(item->parentItem());
        const QAccessible::Id id = QAccessible::uniqueId(quick);
        connect(item, &QQuickItem::enabledChanged, this, [this, item, id] { changed(item, id); });
        connect(item, &QQuickItem::parentChanged, this, [this, item](QQuickItem* parent) {
            m_moved.insert(item);
            watchParent(parent);
            // Not kept past the turn: another item can take its address.
            schedule();
        });
    }

private:
    struct Change {
        QPointer<QQuickItem> item;
        QAccessible::Id id = 0;
        bool enabledBefore = true;
    };

    void watchParent(QQuickItem* parent)
    {
        if (!parent || m_parents.contains(parent))
            return;
        m_parents.insert(parent);
        connect(parent, &QQuickItem::enabledChanged, this, [this, parent] {
            m_changedParents.insert(parent);
            schedule();
        });
        connect(parent, &QObject::destroyed, this, [this, parent] { m_parents.remove(parent); });
    }

    void changed(QQuickItem* item, QAccessible::Id id)
    {
        const bool known = std::any_of(m_pending.cbegin(), m_pending.cend(),
                                       [item](const Change& change) { return change.item == item; });
        if (!known)
            m_pending.append({item, id, !item->isEnabled()});
        schedule();
    }

    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &EnabledChanges::tell, Qt::QueuedConnection);
    }

    void tell()
    {
        const QList<Change> pending = std::exchange(m_pending, {});
        const QSet<const QQuickItem*> changedParents = std::exchange(m_changedParents, {});
        const QSet<const QQuickItem*> moved = std::exchange(m_moved, {});
        m_scheduled = false;
        for (const Change& change : pending) {
            QQuickItem* item = change.item;
            if (!item || item->isEnabled() == change.enabledBefore || moved.contains(item)
                || changedParents.contains(item->parentItem()))
                continue;
            QAccessibleInterface* read = QAccessible::accessibleInterface(change.id);
            if (!read || !actedOn(item, read))
                continue;
            QAccessible::State state;
            state.disabled = true;
            QAccessibleStateChangeEvent event(item, state);
            QAccessible::updateAccessibility(&event);
        }
    }

    QSet<const QQuickItem*> m_parents;
    QSet<const QQuickItem*> m_changedParents;
    QSet<const QQuickItem*> m_moved;
    QList<Change> m_pending;
    bool m_scheduled = false;
};

// Tells a reader a combo box's new value.
class ComboValues final : public QObject {
    Q_OBJECT

public:
    static ComboValues& instance()
    {
        // Lives as long as the process: items can go after statics do.
        static auto* values = new ComboValues;
        return *values;
    }

public Q_SLOTS:
    void changed()
    {
        auto* item = qobject_cast<QQuickItem*>(sender());
        if (!item || !QAccessible::isActive())
            return;
        QAccessibleValueChangeEvent event(item, item->property("displayText"));
        QAccessible::updateAccessibility(&event);
    }
};

// Asked for each class of an object, most derived first; Qt Quick answers at
// "QQuickItem", so this does too, before it.
QAccessibleInterface* enabledStateItem(const QString& className, QObject* object)
{
    if (makingQuickInterface || className != QLatin1String("QQuickItem"))
        return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item)
        return nullptr;
    makingQuickInterface = true;
    QAccessibleInterface* quick = QAccessible::queryAccessibleInterface(item);
    makingQuickInterface = false;
    if (!quick)
        return nullptr;
    EnabledChanges::instance().follow(item, quick);
    if (isComboBox(item)) {
        // A reader hears the value change (Qt Quick tells it nothing).
        QObject::connect(item, SIGNAL(displayTextChanged()), &ComboValues::instance(), SLOT(changed()),
                         Qt::UniqueConnection);
    }
    return new EnabledStateItem(item, quick);
}

} // namespace

void installEnabledAccessibility()
{
    // The factory installed last is asked first, before Qt Quick's own.
    QAccessible::installFactory(enabledStateItem);
}

} // namespace velorune

#include "enabled_accessibility.moc"
