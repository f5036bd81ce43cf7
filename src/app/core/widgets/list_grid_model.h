#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velorune {

class ListModelBase;

// A list model laid out as a table of `columns` cells per row, for a
// TableView that shows a long list as a grid: Qt 6.4's TableView reuses its
// cells when it jumps (a scroll bar dragged, a page of thousands), where its
// GridView makes every cell anew. Each cell has the list's roles and
// "entryIndex", the list's row (-1 for the empty cells after the last entry,
// whose roles hold their type's empty value). A change of the list (rows in,
// out or moved, a new list) or of the column count reaches the table as rows
// and columns added or taken at its end and a change of the cells after the
// first one touched: a reset would make the table destroy its cells and
// build them anew, where this keeps them and changes their roles. The
// changed cells are told once the list's changes of this turn of the event
// loop are done, in one signal (a search's runs of removals and insertions
// would set the shown cells' roles once per run). Only a new source is a
// reset. A view-model owns it (QML's tools know no base of a
// table model, so QML does not make one).
class ListGridModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(velorune::ListModelBase* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)

public:
    explicit ListGridModel(QObject* parent = nullptr);

    ListModelBase* source() const { return m_source; }
    void setSource(ListModelBase* source);
    int columns() const { return m_columns; }
    void setColumns(int columns);

    // The table row and column of a list row; -1 for none.
    Q_INVOKABLE int rowOf(int entryIndex) const;
    Q_INVOKABLE int columnOf(int entryIndex) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sourceChanged();
    void columnsChanged();

private:
    int sourceCount() const;
    int rowsFor(int entries, int columns) const { return (entries + columns - 1) / columns; }
    void readRoles();
    void readRoleTypes();
    // The table brought to the source's entries and `columns`; the entries
    // from `firstChanged` on hold others than before.
    void follow(int firstChanged, int columns);
    void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void flushChanges();

    QPointer<ListModelBase> m_source;
    QList<QMetaObject::Connection> m_connections;
    int m_columns = 1;
    // The entries and rows the table shows: the source's, but for the moment
    // between the source's change and the table's.
    int m_count = 0;
    int m_rows = 0;
    // The first row whose cells changed since the last flush; -1 for none.
    int m_changedFrom = -1;
    int m_entryIndexRole = 0;
    QHash<int, QByteArray> m_roleNames;
    // Each role's type, read off the first row: the empty cells' values.
    QHash<int, QMetaType> m_roleTypes;
};

} // namespace velorune
