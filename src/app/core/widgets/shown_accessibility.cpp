#include "core/widgets/shown_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace velorune {

namespace {

// `Accessible.ignored`: read off the attached object (its type is private).
bool ignoredByReaders(const QQuickItem* item)
{
    for (const QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("ignored").toBool();
    }
    return false;
}

// A tooltip that says what its control's name already says (an icon
// button's): read twice, once as the control and once as the tooltip.
bool repeatsItsControl(const QQuickItem* item, QAccessibleInterface& part)
{
    const QObject* tip = item->parent();
    if (part.role() != QAccessible::ToolTip || !tip)
        return false;
    QQuickItem* control = tip->property("parent").value<QQuickItem*>();
    QAccessibleInterface* named = control ? QAccessible::queryAccessibleInterface(control) : nullptr;
    return named && named->text(QAccessible::Name) == tip->property("text").toString();
}

// The window's own interface, as Qt's, except that it lists only the parts
// shown: a hidden item and everything in it are left out.
class ShownAccessibleWindow final : public QAccessibleObject {
public:
    explicit ShownAccessibleWindow(QQuickWindow* window)
        : QAccessibleObject(window)
    {
    }

    QWindow* window() const override { return quickWindow(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }

    int childCount() const override { return int(shownParts().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QQuickItem*> parts = shownParts();
        return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(shownParts().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QList<QQuickItem*> parts = shownParts();
        for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
            QAccessibleInterface* child = QAccessible::queryAccessibleInterface(*part);
            if (child && child->rect().contains(x, y))
                return child;
        }
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        for (QQuickItem* item = quickWindow() ? quickWindow()->activeFocusItem() : nullptr; item;
             item = item->parentItem()) {
            if (QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(item))
                return focused;
        }
        return nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && quickWindow() ? quickWindow()->title() : QString();
    }

    QRect rect() const override { return quickWindow() ? quickWindow()->geometry() : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Window; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        QQuickWindow* shown = quickWindow();
        if (!shown || !shown->isVisible())
            state.invisible = true;
        if (shown && shown == QGuiApplication::focusWindow())
            state.active = true;
        return state;
    }

private:
    QQuickWindow* quickWindow() const { return static_cast<QQuickWindow*>(object()); }

    // The accessible items nearest the content that are shown: what Qt lists,
    // without the hidden ones (an item with no interface of its own, or one
    // readers ignore, passes its children on: a brand's name beside its
    // button of the same name was read twice), and without a tooltip that
    // repeats its control's name.
    QList<QQuickItem*> shownParts() const
    {
        QList<QQuickItem*> parts;
        if (!quickWindow() || !quickWindow()->contentItem())
            return parts;
        QList<QQuickItem*> pending = quickWindow()->contentItem()->childItems();
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (!item->isVisible())
                continue;
            if (QAccessibleInterface* part = ignoredByReaders(item) ? nullptr : QAccessible::queryAccessibleInterface(item)) {
                if (!repeatsItsControl(item, *part))
                    parts << item;
                continue;
            }
            const QList<QQuickItem*> inner = item->childItems();
            for (qsizetype i = inner.size(); i > 0; --i)
                pending.prepend(inner.at(i - 1));
        }
        return parts;
    }
};

QAccessibleInterface* shownAccessibleWindow(const QString& className, QObject* object)
{
    if (className != QLatin1String("QQuickWindow"))
        return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(object);
    return window ? new ShownAccessibleWindow(window) : nullptr;
}

} // namespace

void installShownAccessibility()
{
    // The factory installed last is asked first, before Qt Quick's own.
    QAccessible::installFactory(shownAccessibleWindow);
}

} // namespace velorune
