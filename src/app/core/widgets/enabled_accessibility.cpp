#include "core/widgets/enabled_accessibility.h"

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QQuickItem>

namespace velorune {

namespace {

// Set while Qt Quick makes its own interface of an item for the one below:
// the factory then stands aside.
bool makingQuickInterface = false;

// Qt Quick's interface of an item, passed on as it is, except that its state
// says `disabled` while the item is not enabled. Qt keeps Qt Quick's own
// interface in its cache beside this one; this one deletes it when it goes.
class EnabledStateItem final : public QAccessibleInterface {
public:
    EnabledStateItem(QQuickItem* item, QAccessibleInterface* quick)
        : m_item(item)
        , m_quick(quick)
        , m_quickId(QAccessible::uniqueId(quick))
    {
    }

    ~EnabledStateItem() override { QAccessible::deleteAccessibleInterface(m_quickId); }

    bool isValid() const override { return m_quick->isValid(); }
    QObject* object() const override { return m_quick->object(); }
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

    QString text(QAccessible::Text kind) const override { return m_quick->text(kind); }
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
    void* interface_cast(QAccessible::InterfaceType type) override { return m_quick->interface_cast(type); }
    void virtual_hook(int id, void* data) override { m_quick->virtual_hook(id, data); }

private:
    QPointer<QQuickItem> m_item;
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

// The enabled state of the parents of the items read, as each last said it.
// Qt passes a change of an item's enabled state down to every item inside
// it, and tells the items inside first: while a parent's state differs from
// what it last said, the change comes from above (a page hidden and
// disabled as a whole), not from the item itself.
class ParentStates final : public QObject {
public:
    static ParentStates& instance()
    {
        // Lives as long as the process: items can go after statics do.
        static auto* states = new ParentStates;
        return *states;
    }

    void watch(QQuickItem* parent)
    {
        if (!parent || m_enabled.contains(parent))
            return;
        m_enabled.insert(parent, parent->isEnabled());
        connect(parent, &QQuickItem::enabledChanged, this, [this, parent] { m_enabled[parent] = parent->isEnabled(); });
        connect(parent, &QObject::destroyed, this, [this, parent] { m_enabled.remove(parent); });
    }

    // Whether the item's own state changed, not one of a part around it.
    bool changedItself(const QQuickItem* item) const
    {
        const QQuickItem* parent = item->parentItem();
        const auto said = parent ? m_enabled.constFind(parent) : m_enabled.cend();
        return said == m_enabled.cend() || *said == parent->isEnabled();
    }

private:
    QHash<const QQuickItem*, bool> m_enabled;
};

// A reader that has read a control hears when it turns disabled or enabled:
// it keeps what it read until told. Only a control's own change is told: a
// page hidden with its thousand parts is no control disabled (every page
// change sent a state change for each part shown or hidden).
void tellEnabledChanges(QQuickItem* item, QAccessibleInterface* quick)
{
    ParentStates& parents = ParentStates::instance();
    parents.watch(item->parentItem());
    QObject::connect(item, &QQuickItem::parentChanged, item, [&parents](QQuickItem* parent) { parents.watch(parent); });
    const QAccessible::Id id = QAccessible::uniqueId(quick);
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item, id, &parents] {
        QAccessibleInterface* read = QAccessible::accessibleInterface(id);
        if (!read || !parents.changedItself(item) || !actedOn(item, read))
            return;
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
}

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
    tellEnabledChanges(item, quick);
    return new EnabledStateItem(item, quick);
}

} // namespace

void installEnabledAccessibility()
{
    // The factory installed last is asked first, before Qt Quick's own.
    QAccessible::installFactory(enabledStateItem);
}

} // namespace velorune
