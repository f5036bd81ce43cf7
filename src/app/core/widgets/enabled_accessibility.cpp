#include "core/widgets/enabled_accessibility.h"

#include <QAccessible>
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
    QObject* object() const override
    {
        // The cache asks as it empties at exit, maybe after it deleted Qt
        // Quick's interface (a crash now and then as a test ended).
        QAccessibleInterface* quick = QAccessible::accessibleInterface(m_quickId);
        return quick ? quick->object() : nullptr;
    }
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

// A reader that has read an item hears when it turns disabled or enabled:
// it keeps what it read until told.
void tellEnabledChanges(QQuickItem* item)
{
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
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
    tellEnabledChanges(item);
    return new EnabledStateItem(item, quick);
}

} // namespace

void installEnabledAccessibility()
{
    // The factory installed last is asked first, before Qt Quick's own.
    QAccessible::installFactory(enabledStateItem);
}

} // namespace velorune
