#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace velorune {

// The keyboard's focus in a list or grid view belongs to the entry the
// user chose, not to the delegate that shows it: attached to a ListView or
// GridView as `RowFocus.enabled: true` (a row holding a `KeyboardRow` turns
// it on for its view).
//
// A view builds only the rows in sight and hands a row that scrolls away
// to another entry (a pooled delegate), and Qt's Tab order follows the
// order its delegates were made in. So a focused row becomes the view's
// current item, which the view keeps alive, out of its pool, while it is
// scrolled away (a row whose focus is on a control of its own is not made
// current: the view would give the row itself the focus, so the row is
// held for its entry instead, as a persisted item of the view's delegate
// model, until the focus leaves it); Tab, Backtab and
// the arrow keys go through the rows in the order of the entries, bringing
// the next one into the view, whether it was built or not. The view's
// other stops keep their places around the rows: those in its top margin
// (a header) before them, those in its bottom margin (a failed page's
// retry, a message below the rows) after them. Tab from outside comes in
// at the first of these, or at the focused entry when it is in sight, else
// at the first row in sight (Backtab: at the last).
class RowFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("RowFocus is attached to a ListView or GridView")
    QML_ATTACHED(velorune::RowFocus)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit RowFocus(QObject* view);
    ~RowFocus() override;

    static RowFocus* qmlAttachedProperties(QObject* object);
    // The view's RowFocus when it is turned on.
    static RowFocus* of(const QQuickItem* item);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Gives the focus to the row of entry `index`, brought into the view and
    // laid out first: its first stop (its last for Backtab). False when
    // there is no such entry.
    Q_INVOKABLE bool focusRow(int index, int reason = Qt::TabFocusReason);

    QQuickItem* view() const;

    // Where Tab (or Backtab) from `from`, which lies in the view, goes; null
    // where Qt's own order is right (between the stops inside one row).
    // `handled` says whether the view decided.
    QQuickItem* next(QQuickItem* from, bool forward, bool& handled);
    // Where Tab (or Backtab) from outside the view lands as it enters it.
    QQuickItem* entry(bool forward);
    // The row holding `item` and its entry, or null when it lies in no row.
    QQuickItem* rowOf(QQuickItem* item, int* index = nullptr) const;

    // The window's focus moved into the view: its current entry follows.
    void focusMoved();
    // Where an arrow key moves the focus from `from` (in the view): the row
    // before or after (a grid's cell beside, or a line up or down); null
    // where the key is left to the item or the view.
    QQuickItem* arrowTarget(QQuickItem* from, int key);

Q_SIGNALS:
    void enabledChanged();

private Q_SLOTS:
    void watchModel();
    void followFocus();

private:
    void attach();
    QQuickItem* content() const;
    int count() const;
    int indexOfRow(QQuickItem* row) const;
    QQuickItem* itemAt(int index) const;
    QQuickItem* placeRow(int index) const;
    QQuickItem* rowStop(int index, bool forward) const;
    // The first (last) row of which half shows, else of which any shows,
    // leaving out the entries from `skipFirst` to `skipLast`.
    QQuickItem* rowInSight(bool first, int skipFirst = -1, int skipLast = -1) const;
    bool holdsFocus() const;
    void focusedRowLeaving(int first, int last);
    // The focused row's entries went (removed, the list renewed) with no
    // row to hand the focus to then.
    void focusedEntriesGone();
    Qt::FocusReason focusReasonNow() const;
    // Keeps `row` with its entry while the focus is on a control of its own
    // (the view pools or drops it otherwise, and hands it to another entry);
    // lets go of the row held before.
    void holdRow(QQuickItem* row);
    // Lets go of the rows held before, now (their entries about to go).
    void letGo();
    // ... and of the row held, when its entry lies from `first` to `last`
    // (a last of -1: all entries).
    void letGoOfRows(int first, int last);
    int heldIndex() const;
    QQuickItem* firstRowStopFrom(QQuickItem* row, bool forward) const;
    QQuickItem* rowsEntry(bool forward) const;
    void stopsAround(QList<QQuickItem*>& leading, QList<QQuickItem*>& trailing) const;
    QQuickItem* outside(bool forward) const;

    QPointer<QQuickItem> m_view;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_removing;
    QMetaObject::Connection m_resetting;
    QMetaObject::Connection m_removed;
    QMetaObject::Connection m_reset;
    // The row that last held the focus.
    QPointer<QQuickItem> m_focusedRow;
    // The row held for its entry while a control of its own has the focus.
    QPointer<QQuickItem> m_heldRow;
    QPointer<QObject> m_heldAttached;
    QList<QPointer<QObject>> m_releasing;
    bool m_entriesGone = false;
    Qt::FocusReason m_goneReason = Qt::OtherFocusReason;
    bool m_enabled = false;
    bool m_syncPending = false;
};

} // namespace velorune
