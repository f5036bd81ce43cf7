/*
 * Lays a flat list out as a table filled row by row: with 3 columns, entry 7 is at row 2, column
 * 1. Values are read from the source on demand, while the row, column and entry counts kept here
 * are those last announced to the views. Structural changes in the source go to follow(), which
 * grows or shrinks the table at its end and notes the first row whose cells now show other
 * entries. flushChanges() reports those rows later, in one signal. Changed values alone go through
 * sourceDataChanged().
 */
#include "core/widgets/list_grid_model.h"

#include "core/widgets/list_model.h"

#include <algorithm>
#include <utility>

namespace velorune {

ListGridModel::ListGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void ListGridModel::setSource(ListModelBase* source)
{
    if (source == m_source)
        return;
    beginResetModel();
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_source = source;
    if (source) {
        // Each change followed once it is done: the table never sees the
        // list half changed.
        const auto from = [this](int first) { follow(first, m_columns); };
        m_connections = {
            connect(source, &QAbstractItemModel::modelReset, this, [from] { from(0); }),
            connect(source, &QAbstractItemModel::rowsInserted, this,
                    [from](const QModelIndex&, int first, int) { from(first); }),
            connect(source, &QAbstractItemModel::rowsRemoved, this,
                    [from](const QModelIndex&, int first, int) { from(first); }),
            connect(source, &QAbstractItemModel::rowsMoved, this,
                    [from](const QModelIndex&, int start, int, const QModelIndex&, int row) {
                        // Entries shift from the nearer end of the move on, whichever direction it
                        // went.
                        from(std::min(start, row));
                    }),
            connect(source, &QAbstractItemModel::layoutChanged, this, [from] { from(0); }),
            connect(source, &QAbstractItemModel::dataChanged, this, &ListGridModel::sourceDataChanged),
            connect(source, &QObject::destroyed, this, [this] {
                beginResetModel();
                m_connections.clear();
                m_count = 0;
                m_rows = 0;
                readRoles();
                endResetModel();
            }),
        };
    }
    m_count = sourceCount();
    m_rows = rowsFor(m_count, m_columns);
    // A flush still queued for the former source then finds nothing to report.
    m_changedFrom = -1;
    readRoles();
    endResetModel();
    Q_EMIT sourceChanged();
}

void ListGridModel::setColumns(int columns)
{
    // At least one column, since entry positions are divided by this number.
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    // m_columns still holds the old number here; follow() needs both to announce the difference.
    follow(0, columns);
    Q_EMIT columnsChanged();
}

void ListGridModel::follow(int firstChanged, int columns)
{
    const int count = sourceCount();
    const int rows = rowsFor(count, columns);
    const int keptRows = std::min(m_rows, rows);
    // Cells move to other entries from the first change on; all of them
    // when the rows are cut otherwise.
    const int firstRow = columns == m_columns ? std::min(firstChanged, std::min(m_count, count)) / columns : 0;

    if (columns > m_columns) {
        beginInsertColumns({}, m_columns, columns - 1);
        m_columns = columns;
        endInsertColumns();
    } else if (columns < m_columns) {
        beginRemoveColumns({}, columns, m_columns - 1);
        m_columns = columns;
        endRemoveColumns();
    }
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        // Set before the insertion ends, as a view may read the new cells during that call and
        // data() treats entries from m_count on as empty.
        m_count = count;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows({}, rows, m_rows - 1);
        m_rows = rows;
        m_count = count;
        endRemoveRows();
    }
    // Also covers a change that leaves the number of rows alone, such as 10 entries becoming 11 in
    // 3 columns.
    m_count = count;
    if (m_roleTypes.isEmpty())
        readRoleTypes();
    // Added rows are announced by their insertion, so only rows that were there before need a
    // change signal. Appending to 12 entries in 3 columns gives first row 4 with 4 rows kept:
    // nothing to report.
    if (firstRow >= keptRows)
        return;
    // Only the first change queues a flush; later ones just lower the starting row, so a burst of
    // insertions ends in a single dataChanged.
    if (m_changedFrom < 0)
        QMetaObject::invokeMethod(this, &ListGridModel::flushChanges, Qt::QueuedConnection);
    m_changedFrom = m_changedFrom < 0 ? firstRow : std::min(m_changedFrom, firstRow);
}

void ListGridModel::flushChanges()
{
    const int first = std::exchange(m_changedFrom, -1);
    // The table may have shrunk or been emptied since the flush was queued.
    if (first >= 0 && first < m_rows)
        Q_EMIT dataChanged(index(first, 0), index(m_rows - 1, m_columns - 1));
}

int ListGridModel::rowOf(int entryIndex) const
{
    return entryIndex >= 0 && entryIndex < m_count ? entryIndex / m_columns : -1;
}

int ListGridModel::columnOf(int entryIndex) const
{
    return entryIndex >= 0 && entryIndex < m_count ? entryIndex % m_columns : -1;
}

int ListGridModel::sourceCount() const
{
    return m_source ? m_source->rowCount() : 0;
}

int ListGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ListGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant ListGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_source)
        return {};
    const int entry = index.row() * m_columns + index.column();
    // Within the table's entries and still the source's (a cell read
    // between the two changes is empty).
    const bool inList = entry < m_count && entry < sourceCount();
    // Answered here because the source does not know this role; -1 tells a delegate that its cell
    // is empty.
    if (role == m_entryIndexRole)
        return inList ? entry : -1;
    if (inList)
        return m_source->data(m_source->index(entry), role);
    // An empty cell after the last entry: empty values of the roles' types,
    // which a delegate's typed properties accept.
    const QMetaType type = m_roleTypes.value(role);
    return type.isValid() ? QVariant(type) : QVariant();
}

QHash<int, QByteArray> ListGridModel::roleNames() const
{
    return m_roleNames;
}

void ListGridModel::readRoles()
{
    m_roleNames = m_source ? m_source->roleNames() : QHash<int, QByteArray>();
    m_entryIndexRole = Qt::UserRole + 1;
    // The added role takes the key after the source's highest, so it cannot hide one of the
    // source's own.
    for (auto it = m_roleNames.cbegin(); it != m_roleNames.cend(); ++it)
        m_entryIndexRole = std::max(m_entryIndexRole, it.key() + 1);
    m_roleNames.insert(m_entryIndexRole, QByteArrayLiteral("entryIndex"));
    m_roleTypes.clear();
    readRoleTypes();
}

void ListGridModel::readRoleTypes()
{
    // An empty list has no values to take types from; follow() tries again after later changes
    // until some are known.
    if (!m_source || m_source->rowCount() == 0)
        return;
    const QModelIndex first = m_source->index(0);
    for (auto it = m_roleNames.cbegin(); it != m_roleNames.cend(); ++it) {
        if (it.key() != m_entryIndexRole)
            m_roleTypes.insert(it.key(), m_source->data(first, it.key()).metaType());
    }
}

void ListGridModel::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || m_rows == 0)
        return;
    const int first = topLeft.row() / m_columns;
    // Whole rows are reported: entries 4 to 7 in 3 columns give rows 1 and 2. The cap leaves out
    // rows the table has not announced yet.
    const int last = std::min(bottomRight.row() / m_columns, m_rows - 1);
    if (first <= last)
        Q_EMIT dataChanged(index(first, 0), index(last, m_columns - 1), roles);
}

} // namespace velorune
