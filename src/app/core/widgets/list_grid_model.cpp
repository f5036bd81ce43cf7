#include "core/widgets/list_grid_model.h"

#include "core/widgets/list_model.h"

#include <algorithm>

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
        // Rows added, removed or moved shift every cell after them: the
        // table is laid out again.
        const auto begin = [this] { beginResetModel(); };
        const auto end = [this] {
            readRoles();
            endResetModel();
        };
        m_connections = {
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, begin),
            connect(source, &QAbstractItemModel::modelReset, this, end),
            connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, begin),
            connect(source, &QAbstractItemModel::rowsInserted, this, end),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin),
            connect(source, &QAbstractItemModel::rowsRemoved, this, end),
            connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, begin),
            connect(source, &QAbstractItemModel::rowsMoved, this, end),
            connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, begin),
            connect(source, &QAbstractItemModel::layoutChanged, this, end),
            connect(source, &QAbstractItemModel::dataChanged, this, &ListGridModel::sourceDataChanged),
            connect(source, &QObject::destroyed, this, [this] {
                beginResetModel();
                m_connections.clear();
                readRoles();
                endResetModel();
            }),
        };
    }
    readRoles();
    endResetModel();
    Q_EMIT sourceChanged();
}

void ListGridModel::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    beginResetModel();
    m_columns = columns;
    endResetModel();
    Q_EMIT columnsChanged();
}

int ListGridModel::rowOf(int entryIndex) const
{
    return entryIndex >= 0 && entryIndex < entryCount() ? entryIndex / m_columns : -1;
}

int ListGridModel::columnOf(int entryIndex) const
{
    return entryIndex >= 0 && entryIndex < entryCount() ? entryIndex % m_columns : -1;
}

int ListGridModel::entryCount() const
{
    return m_source ? m_source->rowCount() : 0;
}

int ListGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (entryCount() + m_columns - 1) / m_columns;
}

int ListGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || entryCount() == 0 ? 0 : m_columns;
}

QVariant ListGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_source)
        return {};
    const int entry = index.row() * m_columns + index.column();
    const bool inList = entry < entryCount();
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
    for (auto it = m_roleNames.cbegin(); it != m_roleNames.cend(); ++it)
        m_entryIndexRole = std::max(m_entryIndexRole, it.key() + 1);
    m_roleNames.insert(m_entryIndexRole, QByteArrayLiteral("entryIndex"));
    m_roleTypes.clear();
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
    if (!topLeft.isValid() || !bottomRight.isValid() || rowCount() == 0)
        return;
    Q_EMIT dataChanged(index(topLeft.row() / m_columns, 0), index(bottomRight.row() / m_columns, m_columns - 1),
                       roles);
}

} // namespace velorune
