/*
 * Looks up rows by role name and hands the views' paging calls to two stored callbacks; the rows
 * themselves stay with the derived class, which supplies rowCount() and data().
 */
#include "core/widgets/list_model.h"

namespace velorune {

ListModelBase::ListModelBase(const QList<QByteArray>& roleNames, QObject* parent)
    : QAbstractListModel(parent)
{
    // Roles are numbered in the order of the names. ListModel::data() subtracts this same offset
    // to pick its reader, so the two must change together.
    int role = Qt::UserRole + 1;
    for (const QByteArray& name : roleNames)
        m_roleNames.insert(role++, name);
    connect(this, &QAbstractItemModel::rowsInserted, this, &ListModelBase::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ListModelBase::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ListModelBase::countChanged);
}

QVariantMap ListModelBase::get(int row) const
{
    QVariantMap values;
    const QModelIndex at = index(row, 0);
    if (!at.isValid())
        return values;
    for (auto it = m_roleNames.cbegin(); it != m_roleNames.cend(); ++it)
        values.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    return values;
}

int ListModelBase::indexOf(const QString& roleName, const QVariant& value) const
{
    const int at = role(roleName.toUtf8());
    if (at < 0)
        return -1;
    for (int row = 0; row < rowCount(); ++row) {
        if (data(index(row, 0), at) == value)
            return row;
    }
    return -1;
}

void ListModelBase::setFetchMore(std::function<bool()> hasMore, std::function<void()> fetch)
{
    m_hasMore = std::move(hasMore);
    m_fetch = std::move(fetch);
}

bool ListModelBase::canFetchMore(const QModelIndex& parent) const
{
    // Both callbacks have to be set, since calling an empty std::function throws. A valid parent
    // is a row of this flat list, and rows have no children to fetch.
    return !parent.isValid() && m_hasMore && m_fetch && m_hasMore();
}

void ListModelBase::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        m_fetch();
}

} // namespace velorune
