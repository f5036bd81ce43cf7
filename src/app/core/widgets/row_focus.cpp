#include "core/widgets/row_focus.h"

#include "core/widgets/focus_in_view.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QMetaType>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqml.h>

#include <algorithm>
#include <utility>

namespace velorune {

namespace {

bool within(const QQuickItem* item, const QQuickItem* outer)
{
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (up == outer)
            return true;
    }
    return false;
}

// The stops in and under `item` in the order of Qt's own Tab chain (its
// children in turn, depth first).
void collectStops(QQuickItem* item, QList<QQuickItem*>& found)
{
    if (!item->isVisible() || !item->isEnabled())
        return;
    if (item->activeFocusOnTab())
        found << item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        collectStops(child, found);
}

QQuickItem* firstStopIn(QQuickItem* row)
{
    QList<QQuickItem*> stops;
    collectStops(row, stops);
    return stops.isEmpty() ? nullptr : stops.constFirst();
}

QQuickItem* lastStopIn(QQuickItem* row)
{
    QList<QQuickItem*> stops;
    collectStops(row, stops);
    return stops.isEmpty() ? nullptr : stops.constLast();
}

// The innermost view turned on around `item` (itself included), or the
// outermost one.
RowFocus* viewAround(const QQuickItem* item, bool outermost = false)
{
    RowFocus* found = nullptr;
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (RowFocus* focus = RowFocus::of(up)) {
            found = focus;
            if (!outermost)
                break;
        }
    }
    return found;
}

// At most this many rows without a stop are passed over by one Tab.
constexpr int kRowsPassedOver = 8;

// The object the view's delegate model attaches to one of its rows (the
// `DelegateModel` attached properties): a row it persists is neither pooled
// nor dropped, and keeps its entry, until it lets go of it.
QObject* delegateModelAttached(QQuickItem* row)
{
    static const QMetaObject* type = nullptr;
    if (!type)
        type = QMetaType::fromName("QQmlDelegateModel*").metaObject();
    const QQmlAttachedPropertiesFunc attach = type ? qmlAttachedPropertiesFunction(row, type) : nullptr;
    QObject* attached = attach ? qmlAttachedPropertiesObject(row, attach, true) : nullptr;
    return attached && attached->metaObject()->indexOfProperty("inPersistedItems") >= 0 ? attached : nullptr;
}

// Where the focus goes once a list holding it has no row left: a stop of
// the view before its rows (a header), else the view while it shows, else
// the page or popup around it.
QQuickItem* placeForAnEmptiedList(QQuickItem* view, const QList<QQuickItem*>& leading)
{
    if (!leading.isEmpty())
        return leading.constLast();
    if (view->isVisible())
        return view;
    for (QQuickItem* up = view->parentItem(); up; up = up->parentItem()) {
        if (up->isVisible() && (up->inherits("QQuickPage") || up->inherits("QQuickPopupItem")))
            return up;
    }
    return nullptr;
}

} // namespace

// Tab, Backtab and the arrow keys of a window, seen before its items: one
// per window, made by the first view turned on in it.
class RowFocusKeys : public QObject {
    Q_OBJECT

public:
    explicit RowFocusKeys(QQuickWindow* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &RowFocusKeys::focusMoved);
    }

    static void installIn(QQuickWindow* window)
    {
        if (!window->findChild<RowFocusKeys*>(QString(), Qt::FindDirectChildrenOnly))
            new RowFocusKeys(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool modified = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && !modified)
                return tab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            const bool arrowKey = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down
                                  || key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
            if (arrowKey && !modified && !(key->modifiers() & Qt::ShiftModifier))
                return arrow(key->key());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool tab(bool forward)
    {
        QQuickItem* from = m_window->activeFocusItem();
        if (!from)
            return false;
        QQuickItem* target = nullptr;
        if (RowFocus* view = viewAround(from)) {
            bool handled = false;
            target = view->next(from, forward, handled);
            if (!handled)
                return false;
        } else {
            // Into a view from outside it: at its first stop (or last).
            QQuickItem* natural = from->nextItemInFocusChain(forward);
            RowFocus* entered = natural ? viewAround(natural, true) : nullptr;
            if (!entered)
                return false;
            target = entered->entry(forward);
        }
        // Out of one view straight into another.
        if (target) {
            RowFocus* entered = viewAround(target, true);
            if (entered && !within(from, entered->view()) && target != entered->entry(forward))
                target = entered->entry(forward);
        }
        if (!target || target == from)
            return false;
        target->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Tab consumed here never reaches FocusInView: a header above the
        // rows or a retry below them comes into sight here.
        FocusInView::reveal(target);
        return true;
    }

    bool arrow(int key)
    {
        QQuickItem* from = m_window->activeFocusItem();
        RowFocus* view = from ? viewAround(from) : nullptr;
        QQuickItem* target = view ? view->arrowTarget(from, key) : nullptr;
        if (!target)
            return false;
        target->forceActiveFocus(key == Qt::Key_Up || key == Qt::Key_Left ? Qt::BacktabFocusReason
                                                                           : Qt::TabFocusReason);
        return true;
    }

    void focusMoved()
    {
        QQuickItem* item = m_window->activeFocusItem();
        RowFocus* view = item ? viewAround(item) : nullptr;
        // The view the focus left lets go of the row it held.
        if (m_focusedView && m_focusedView != view)
            m_focusedView->focusMoved();
        m_focusedView = view;
        if (view)
            view->focusMoved();
    }

    QPointer<QQuickWindow> m_window;
    QPointer<RowFocus> m_focusedView;
};

RowFocus::RowFocus(QObject* view)
    : QObject(view)
    , m_view(qobject_cast<QQuickItem*>(view))
{
}

RowFocus::~RowFocus() = default;

RowFocus* RowFocus::qmlAttachedProperties(QObject* object)
{
    return new RowFocus(object);
}

RowFocus* RowFocus::of(const QQuickItem* item)
{
    auto* focus = qobject_cast<RowFocus*>(qmlAttachedPropertiesObject<RowFocus>(item, false));
    return focus && focus->m_enabled && focus->m_view ? focus : nullptr;
}

void RowFocus::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        attach();
    Q_EMIT enabledChanged();
}

QQuickItem* RowFocus::view() const
{
    return m_view;
}

void RowFocus::attach()
{
    if (!m_view || m_windowConnection)
        return;
    const auto install = [this] {
        if (m_view && m_view->window())
            RowFocusKeys::installIn(m_view->window());
    };
    m_windowConnection = connect(m_view, &QQuickItem::windowChanged, this, install);
    install();
    const int modelSignal = m_view->metaObject()->indexOfSignal("modelChanged()");
    if (modelSignal >= 0)
        connect(m_view, m_view->metaObject()->method(modelSignal), this,
                metaObject()->method(metaObject()->indexOfSlot("watchModel()")));
    watchModel();
}

QQuickItem* RowFocus::content() const
{
    return m_view ? m_view->property("contentItem").value<QQuickItem*>() : nullptr;
}

int RowFocus::count() const
{
    return m_view ? m_view->property("count").toInt() : 0;
}

QQuickItem* RowFocus::itemAt(int index) const
{
    QQuickItem* item = nullptr;
    if (m_view && index >= 0)
        QMetaObject::invokeMethod(m_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

int RowFocus::indexOfRow(QQuickItem* row) const
{
    if (!m_view || !row || !row->isVisible())
        return -1;
    // The current entry's row, kept while it is out of sight.
    if (row == m_view->property("currentItem").value<QQuickItem*>())
        return m_view->property("currentIndex").toInt();
    // The row held for its entry, kept while it is out of sight too.
    if (row == m_heldRow)
        return heldIndex();
    const QVariant declared = row->property("index");
    if (declared.isValid() && itemAt(declared.toInt()) == row)
        return declared.toInt();
    int index = -1;
    QMetaObject::invokeMethod(m_view, "indexAt", Q_RETURN_ARG(int, index),
                              Q_ARG(qreal, row->x() + row->width() / 2), Q_ARG(qreal, row->y() + row->height() / 2));
    return index >= 0 && itemAt(index) == row ? index : -1;
}

QQuickItem* RowFocus::rowOf(QQuickItem* item, int* index) const
{
    const QQuickItem* inside = content();
    if (!inside)
        return nullptr;
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (up->parentItem() != inside)
            continue;
        const int row = indexOfRow(up);
        if (row < 0)
            return nullptr;
        if (index)
            *index = row;
        return up;
    }
    return nullptr;
}

QQuickItem* RowFocus::placeRow(int index) const
{
    if (!m_view || index < 0 || index >= count())
        return nullptr;
    // The row of an entry out of sight is made only as the view reaches it.
    const int contain = m_view->metaObject()
                            ->enumerator(m_view->metaObject()->indexOfEnumerator("PositionMode"))
                            .keyToValue("Contain");
    QMetaObject::invokeMethod(m_view, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, contain));
    QMetaObject::invokeMethod(m_view, "forceLayout");
    return itemAt(index);
}

QQuickItem* RowFocus::rowStop(int index, bool forward) const
{
    const int step = forward ? 1 : -1;
    for (int passed = 0; passed < kRowsPassedOver && index >= 0 && index < count(); ++passed, index += step) {
        QQuickItem* row = placeRow(index);
        if (QQuickItem* stop = row ? (forward ? firstStopIn(row) : lastStopIn(row)) : nullptr)
            return stop;
    }
    return nullptr;
}

namespace {

struct Axis {
    bool vertical = true;
    qreal start(const QQuickItem* item) const { return vertical ? item->y() : item->x(); }
    qreal size(const QQuickItem* item) const { return vertical ? item->height() : item->width(); }
};

// Along which axis the view scrolls.
Axis axisOf(const QQuickItem* view)
{
    const QVariant orientation = view->property("orientation");
    if (orientation.isValid())
        return Axis{orientation.toInt() != Qt::Horizontal};
    // A grid flowing top to bottom scrolls sideways.
    const QVariant flow = view->property("flow");
    return Axis{!flow.isValid() || flow.toInt() == 0};
}

} // namespace

QQuickItem* RowFocus::rowInSight(bool first, int skipFirst, int skipLast) const
{
    QQuickItem* inside = content();
    if (!inside)
        return nullptr;
    const Axis axis = axisOf(m_view);
    const qreal from = m_view->property(axis.vertical ? "contentY" : "contentX").toReal();
    const qreal to = from + axis.size(m_view);
    // The first (last) row of which half shows, else of which any shows.
    int best = -1;
    bool bestHalf = false;
    QQuickItem* found = nullptr;
    const QList<QQuickItem*> children = inside->childItems();
    for (QQuickItem* child : children) {
        const qreal start = axis.start(child);
        const qreal end = start + axis.size(child);
        const qreal shown = std::min(end, to) - std::max(start, from);
        if (shown <= 0)
            continue;
        const int index = indexOfRow(child);
        if (index < 0 || (index >= skipFirst && index <= skipLast))
            continue;
        const bool half = shown * 2 >= axis.size(child);
        const bool better = best < 0 || (half && !bestHalf) || (half == bestHalf && (first ? index < best : index > best));
        if (better) {
            best = index;
            bestHalf = half;
            found = child;
        }
    }
    return found;
}

void RowFocus::stopsAround(QList<QQuickItem*>& leading, QList<QQuickItem*>& trailing) const
{
    QQuickItem* inside = content();
    if (!m_view || !inside)
        return;
    const Axis axis = axisOf(m_view);
    const qreal rowsStart = m_view->property(axis.vertical ? "originY" : "originX").toReal();
    const qreal rowsEnd = rowsStart + m_view->property(axis.vertical ? "contentHeight" : "contentWidth").toReal();
    QList<QQuickItem*> stops;
    const QList<QQuickItem*> children = inside->childItems();
    for (QQuickItem* child : children) {
        // Rows, and whatever else lies among them (a row removed a moment ago).
        const qreal start = axis.start(child);
        const qreal end = start + axis.size(child);
        const bool before = end <= rowsStart + 1;
        const bool after = start >= rowsEnd - 1;
        if (!before && !after)
            continue;
        stops.clear();
        collectStops(child, stops);
        (before ? leading : trailing) << stops;
    }
    // The view's own parts beside its content (a scroll bar) come after it.
    const QList<QQuickItem*> parts = m_view->childItems();
    for (QQuickItem* part : parts) {
        if (part != inside)
            collectStops(part, trailing);
    }
}

QQuickItem* RowFocus::outside(bool forward) const
{
    // The first stop of the window's chain past the view, either way.
    QQuickItem* item = m_view;
    QQuickItem* firstInside = nullptr;
    for (int step = 0; item && step < 10000; ++step) {
        item = item->nextItemInFocusChain(forward);
        if (!item || item == m_view || item == firstInside)
            return nullptr;
        if (!within(item, m_view))
            return item;
        if (!firstInside)
            firstInside = item;
    }
    return nullptr;
}

QQuickItem* RowFocus::firstRowStopFrom(QQuickItem* row, bool forward) const
{
    const int step = forward ? 1 : -1;
    int index = row ? indexOfRow(row) : -1;
    if (row) {
        if (QQuickItem* stop = forward ? firstStopIn(row) : lastStopIn(row))
            return stop;
        // A row without a stop of its own (a group's heading): the next one.
        return index >= 0 ? rowStop(index + step, forward) : nullptr;
    }
    if (count() == 0)
        return nullptr;
    // No row in sight: the rows lie past the view's end (a header filling
    // it), or before its start.
    const Axis axis = axisOf(m_view);
    const qreal from = m_view->property(axis.vertical ? "contentY" : "contentX").toReal();
    const qreal to = from + axis.size(m_view);
    const qreal rowsStart = m_view->property(axis.vertical ? "originY" : "originX").toReal();
    const qreal rowsEnd = rowsStart + m_view->property(axis.vertical ? "contentHeight" : "contentWidth").toReal();
    if (forward && to <= rowsStart + 1)
        index = 0;
    else if (!forward && from >= rowsEnd - 1)
        index = count() - 1;
    return index >= 0 ? rowStop(index, forward) : nullptr;
}

QQuickItem* RowFocus::rowsEntry(bool forward) const
{
    // The focused entry when it shows, else the first (last) row in sight.
    QQuickItem* row = m_focusedRow;
    if (row && (row != m_view->property("currentItem").value<QQuickItem*>() && row != m_heldRow))
        row = nullptr;
    if (row && !row->isVisible())
        row = nullptr;
    if (row) {
        const Axis axis = axisOf(m_view);
        const qreal from = m_view->property(axis.vertical ? "contentY" : "contentX").toReal();
        const qreal start = axis.start(row);
        if (start + axis.size(row) <= from || start >= from + axis.size(m_view))
            row = nullptr;
    }
    if (row) {
        if (QQuickItem* stop = forward ? firstStopIn(row) : lastStopIn(row))
            return stop;
    }
    return firstRowStopFrom(rowInSight(forward), forward);
}

QQuickItem* RowFocus::entry(bool forward)
{
    QList<QQuickItem*> leading;
    QList<QQuickItem*> trailing;
    stopsAround(leading, trailing);
    if (forward && !leading.isEmpty())
        return leading.constFirst();
    if (!forward && !trailing.isEmpty())
        return trailing.constLast();
    if (QQuickItem* stop = rowsEntry(forward))
        return stop;
    if (forward)
        return trailing.isEmpty() ? nullptr : trailing.constFirst();
    return leading.isEmpty() ? nullptr : leading.constLast();
}

QQuickItem* RowFocus::next(QQuickItem* from, bool forward, bool& handled)
{
    handled = false;
    if (!m_view)
        return nullptr;
    int index = -1;
    QList<QQuickItem*> leading;
    QList<QQuickItem*> trailing;
    if (QQuickItem* row = rowOf(from, &index)) {
        // Between the stops inside one row, Qt's order holds.
        QQuickItem* natural = from->nextItemInFocusChain(forward);
        if (natural && natural != from && within(natural, row))
            return nullptr;
        handled = true;
        if (QQuickItem* stop = rowStop(index + (forward ? 1 : -1), forward))
            return stop;
        stopsAround(leading, trailing);
        if (forward)
            return trailing.isEmpty() ? outside(true) : trailing.constFirst();
        return leading.isEmpty() ? outside(false) : leading.constLast();
    }
    stopsAround(leading, trailing);
    if (from == m_view || from == content()) {
        // The focused row went (pooled, removed): on from the rows in sight.
        handled = true;
        if (QQuickItem* stop = firstRowStopFrom(rowInSight(forward), forward))
            return stop;
        if (forward)
            return trailing.isEmpty() ? outside(true) : trailing.constFirst();
        return leading.isEmpty() ? outside(false) : leading.constLast();
    }
    // A stop before or after the rows: the one holding `from`.
    qsizetype inLeading = -1;
    qsizetype inTrailing = -1;
    for (QQuickItem* up = from; up && up != m_view && inLeading < 0 && inTrailing < 0; up = up->parentItem()) {
        inLeading = leading.indexOf(up);
        inTrailing = trailing.indexOf(up);
    }
    if (inLeading < 0 && inTrailing < 0)
        return nullptr;
    handled = true;
    if (inLeading >= 0) {
        if (!forward)
            return inLeading > 0 ? leading.at(inLeading - 1) : outside(false);
        if (inLeading + 1 < leading.size())
            return leading.at(inLeading + 1);
        if (QQuickItem* stop = rowsEntry(true))
            return stop;
        return trailing.isEmpty() ? outside(true) : trailing.constFirst();
    }
    if (forward)
        return inTrailing + 1 < trailing.size() ? trailing.at(inTrailing + 1) : outside(true);
    if (inTrailing > 0)
        return trailing.at(inTrailing - 1);
    if (QQuickItem* stop = rowsEntry(false))
        return stop;
    return leading.isEmpty() ? outside(false) : leading.constLast();
}

void RowFocus::focusMoved()
{
    // The view gives its current row the focus whenever it makes one (a page
    // of rows landing, the list renewed, a row current by code): from a stop
    // of the view that is no row (a header's button, a failed page's retry)
    // or from a control inside a row (the row's frame took it), it took it
    // away. So the focused row is current only where that row itself has
    // the focus (it then keeps it), or was current already; else none is.
    QQuickItem* item = m_view && m_view->window() ? m_view->window()->activeFocusItem() : nullptr;
    if (!item || !within(item, m_view)) {
        // Gone elsewhere: the focused entry stays the one Tab comes back to.
        holdRow(nullptr);
        return;
    }
    int index = -1;
    QQuickItem* row = rowOf(item, &index);
    m_focusedRow = row;
    if (row && (row == item || row == m_view->property("currentItem").value<QQuickItem*>())) {
        holdRow(nullptr);
        if (m_view->property("currentIndex").toInt() != index)
            m_view->setProperty("currentIndex", index);
        return;
    }
    // A control of a row that is not current: the row is held for its
    // entry, or the view would hand it, with the focus, to another entry as
    // it scrolls (a restore button renamed, then restoring another track).
    holdRow(row);
    // Told from inside the view's own work (a row pooled as the view drops
    // its rows for another model loses the focus): the view is changed once
    // that work is done.
    if (m_syncPending)
        return;
    m_syncPending = true;
    QTimer::singleShot(0, this, &RowFocus::followFocus);
}

void RowFocus::followFocus()
{
    m_syncPending = false;
    QQuickItem* item = m_view && m_view->window() ? m_view->window()->activeFocusItem() : nullptr;
    if (!item || !within(item, m_view))
        return;
    QQuickItem* row = rowOf(item);
    if (row && (row == item || row == m_view->property("currentItem").value<QQuickItem*>()))
        return;
    // None current, told so: an index of -1 the view came to by itself is
    // replaced by the first row as rows come.
    m_view->setProperty("currentIndex", -1);
}

bool RowFocus::holdsFocus() const
{
    QQuickItem* focused = m_view && m_view->window() ? m_view->window()->activeFocusItem() : nullptr;
    return m_focusedRow && focused && within(focused, m_focusedRow);
}

void RowFocus::watchModel()
{
    disconnect(m_removing);
    disconnect(m_resetting);
    disconnect(m_removed);
    disconnect(m_reset);
    // Another model: a row held for the old one's entry is no longer the
    // delegate model's to let go of; hidden, it waits for its end.
    m_releasing.clear();
    if (m_heldRow)
        m_heldRow->setVisible(false);
    m_heldRow = nullptr;
    m_heldAttached = nullptr;
    auto* model = qobject_cast<QAbstractItemModel*>(m_view->property("model").value<QObject*>());
    if (!model)
        return;
    m_removing = connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                         [this](const QModelIndex&, int first, int last) {
                             focusedRowLeaving(first, last);
                             // While the delegate model still has them.
                             letGoOfRows(first, last);
                         });
    // Renewed, the view would make the row at the same place current and
    // give it the focus: another entry altogether.
    m_resetting = connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const bool focused = holdsFocus();
        letGoOfRows(0, -1);
        if (!focused)
            return;
        m_view->setProperty("currentIndex", -1);
        m_entriesGone = true;
        m_goneReason = focusReasonNow();
    });
    // Once the view has taken the change in: the focus left on a row gone.
    const auto settle = [this] {
        if (m_entriesGone)
            QTimer::singleShot(0, this, &RowFocus::focusedEntriesGone);
    };
    m_removed = connect(model, &QAbstractItemModel::rowsRemoved, this, settle);
    m_reset = connect(model, &QAbstractItemModel::modelReset, this, settle);
}

Qt::FocusReason RowFocus::focusReasonNow() const
{
    QQuickItem* focused = m_view && m_view->window() ? m_view->window()->activeFocusItem() : nullptr;
    const QVariant reason = focused ? focused->property("focusReason") : QVariant();
    return reason.isValid() ? Qt::FocusReason(reason.toInt()) : Qt::OtherFocusReason;
}

void RowFocus::focusedEntriesGone()
{
    if (!m_entriesGone || !m_view || !m_view->window())
        return;
    m_entriesGone = false;
    // The view's count (and what follows it: a list hidden while empty)
    // catches up with the model first.
    QMetaObject::invokeMethod(m_view, "forceLayout");
    QQuickWindow* window = m_view->window();
    QQuickItem* focused = window->activeFocusItem();
    // Only while the focus is still where the rows were (on a row pooled
    // or hidden, on the view) or nowhere.
    const bool lost = !focused || focused == window->contentItem()
                      || (within(focused, m_view) && (!focused->isVisible() || !rowOf(focused)));
    if (!lost)
        return;
    QList<QQuickItem*> leading;
    QList<QQuickItem*> trailing;
    stopsAround(leading, trailing);
    // Rows left (a list renewed): the first in sight. None: the list's
    // heading, the view, or the page around it; the next Tab starts at the
    // first row in sight once rows come.
    QQuickItem* target = m_view->isVisible() ? firstRowStopFrom(rowInSight(true), true) : nullptr;
    if (!target)
        target = placeForAnEmptiedList(m_view, leading);
    if (!target || target == focused)
        return;
    // The scopes around would otherwise lead back to the hidden row (or the
    // hidden view).
    if (target != m_view) {
        for (QQuickItem* up = focused; up && within(up, m_view); up = up->parentItem())
            up->setFocus(false);
    } else if (focused && focused != m_view && within(focused, m_view)) {
        focused->setFocus(false);
    }
    target->forceActiveFocus(m_goneReason);
}

void RowFocus::holdRow(QQuickItem* row)
{
    if (row == m_heldRow && (!row || m_heldAttached))
        return;
    // Let go of later: the row may go with it, and it may be the one
    // losing the focus right now.
    if (m_heldAttached) {
        m_releasing.append(m_heldAttached);
        QTimer::singleShot(0, this, &RowFocus::letGo);
    }
    m_heldRow = row;
    m_heldAttached = row ? delegateModelAttached(row) : nullptr;
    if (m_heldAttached)
        m_heldAttached->setProperty("inPersistedItems", true);
}

void RowFocus::letGo()
{
    // Only while the rows let go of are the model's still: one whose entry
    // went is no longer the delegate model's to let go of (it was let go of
    // before its entry went, see watchModel).
    const QList<QPointer<QObject>> releasing = std::exchange(m_releasing, {});
    for (const QPointer<QObject>& attached : releasing) {
        if (attached && attached != m_heldAttached)
            attached->setProperty("inPersistedItems", false);
    }
}

void RowFocus::letGoOfRows(int first, int last)
{
    letGo();
    const int held = m_heldAttached ? heldIndex() : -1;
    if (held >= 0 && held >= first && (last < 0 || held <= last)) {
        m_heldAttached->setProperty("inPersistedItems", false);
        m_heldAttached = nullptr;
        m_heldRow = nullptr;
    }
}

int RowFocus::heldIndex() const
{
    if (!m_heldAttached || !m_heldAttached->property("inItems").toBool())
        return -1;
    return m_heldAttached->property("itemsIndex").toInt();
}

void RowFocus::focusedRowLeaving(int first, int last)
{
    const int focused = holdsFocus() ? indexOfRow(m_focusedRow) : -1;
    if (focused < first || focused > last)
        return;
    // The focus goes on first, to the row that takes the removed one's
    // place (the next, else the one before) when it showed, else (its page
    // dropped from a paged list far away) to the first row in sight: the
    // view would give it, by code, to the row at the removed one's index,
    // however far from sight.
    const Axis axis = axisOf(m_view);
    const qreal from = m_view->property(axis.vertical ? "contentY" : "contentX").toReal();
    const qreal start = axis.start(m_focusedRow);
    const bool shown = start + axis.size(m_focusedRow) > from && start < from + axis.size(m_view);
    QQuickItem* stop = nullptr;
    if (shown) {
        // Rows without a stop of their own (a group's heading) passed over.
        stop = last + 1 < count() ? rowStop(last + 1, true) : nullptr;
        for (int before = first - 1; !stop && before >= 0 && before >= first - kRowsPassedOver; --before) {
            if (QQuickItem* row = placeRow(before))
                stop = firstStopIn(row);
        }
    } else if (QQuickItem* next = rowInSight(true, first, last)) {
        stop = firstStopIn(next);
    }
    if (!stop) {
        // No row to take the focus: once the rows are gone, somewhere shown.
        m_view->setProperty("currentIndex", -1);
        m_entriesGone = true;
        m_goneReason = focusReasonNow();
        return;
    }
    stop->forceActiveFocus(focusReasonNow());
}

QQuickItem* RowFocus::arrowTarget(QQuickItem* from, int key)
{
    // From a row, or from the view with the focused row gone; not from a
    // control in a row that may take the arrows itself (only buttons there).
    int index = -1;
    QQuickItem* row = rowOf(from, &index);
    if (from == m_view || from == content())
        row = rowInSight(key == Qt::Key_Down || key == Qt::Key_Right, -1, -1);
    if (!row || (from != row && from != m_view && from != content() && !from->inherits("QQuickAbstractButton")))
        return nullptr;
    if (from == m_view || from == content())
        return firstStopIn(row);
    // Along the view a row at a time; across a grid a cell, down it a line.
    const Axis axis = axisOf(m_view);
    const bool grid = !m_view->property("orientation").isValid();
    int lineLength = 1;
    if (grid) {
        const qreal cell = m_view->property(axis.vertical ? "cellWidth" : "cellHeight").toReal();
        const qreal across = axis.vertical ? m_view->width() : m_view->height();
        lineLength = cell > 0 ? std::max(1, int(across / cell)) : 1;
    }
    int step = 0;
    if (key == (axis.vertical ? Qt::Key_Down : Qt::Key_Right))
        step = lineLength;
    else if (key == (axis.vertical ? Qt::Key_Up : Qt::Key_Left))
        step = -lineLength;
    else if (grid && key == (axis.vertical ? Qt::Key_Right : Qt::Key_Down))
        step = 1;
    else if (grid && key == (axis.vertical ? Qt::Key_Left : Qt::Key_Up))
        step = -1;
    if (step == 0 || index + step < 0 || index + step >= count())
        return nullptr;
    QQuickItem* next = placeRow(index + step);
    return next ? firstStopIn(next) : nullptr;
}

bool RowFocus::focusRow(int index, int reason)
{
    QQuickItem* stop = rowStop(index, reason != Qt::BacktabFocusReason);
    if (!stop)
        return false;
    stop->forceActiveFocus(Qt::FocusReason(reason));
    return true;
}

} // namespace velorune

#include "row_focus.moc"
