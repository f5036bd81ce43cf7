#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <initializer_list>
#include <utility>

namespace velorune {

// What every list the app shows is built on: one row per record, roles named
// once, inserts, removals and changes of row ranges (so views keep their
// delegates, scroll position and current item), a reset only when the whole
// list is replaced, and a hook for paged data that views call as they scroll
// near the end.
class ListModelBase : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int count() const { return rowCount(); }
    QHash<int, QByteArray> roleNames() const override { return m_roleNames; }
    // The role of that name (Qt::UserRole + 1 for the first), or -1.
    int role(const QByteArray& name) const { return m_roleNames.key(name, -1); }
    // One row's roles by name, for views that walk the rows themselves.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The first row whose role of that name holds `value`, or -1: where an
    // entry is now, after the list has changed around it.
    Q_INVOKABLE int indexOf(const QString& roleName, const QVariant& value) const;

    // Paged data: `hasMore` says whether another page can come, `fetch` asks
    // for it; the owner appends the rows when they arrive.
    void setFetchMore(std::function<bool()> hasMore, std::function<void()> fetch);
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

Q_SIGNALS:
    void countChanged();

protected:
    ListModelBase(const QList<QByteArray>& roleNames, QObject* parent);

private:
    QHash<int, QByteArray> m_roleNames;
    std::function<bool()> m_hasMore;
    std::function<void()> m_fetch;
};

// A list of records of type T; each role reads one value of a record:
//
//     ListModel<Destination> m_destinations{{"name", [](const Destination& d) { return QVariant(d.name); }},
//                                           {"label", [](const Destination& d) { return QVariant(d.label); }}};
template<class T>
class ListModel : public ListModelBase {
public:
    using Reader = QVariant (*)(const T&);
    struct Role {
        QByteArray name;
        Reader read;
    };

    ListModel(std::initializer_list<Role> roles, QObject* parent = nullptr)
        : ListModelBase(namesOf(roles), parent)
    {
        for (const Role& role : roles)
            m_readers.append(role.read);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int column = role - Qt::UserRole - 1;
        if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_readers.size())
            return {};
        return m_readers[column](m_rows[index.row()]);
    }

    const QList<T>& rows() const { return m_rows; }
    const T& at(int row) const { return m_rows.at(row); }
    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    // A new list altogether: views rebuild.
    void replace(QList<T> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // A new list whose rows mostly stay where they were: the leading and
    // trailing rows that `same` pairs up (the same thing, maybe with new
    // values) are kept and changed in place where they differ (T has ==);
    // the stretch between them is removed and inserted. Views keep the
    // delegates and their place for the rows kept.
    template<class Same>
    void update(QList<T> next, Same same)
    {
        qsizetype head = 0;
        while (head < m_rows.size() && head < next.size() && same(m_rows.at(head), next.at(head)))
            ++head;
        qsizetype tail = 0;
        while (tail < m_rows.size() - head && tail < next.size() - head
               && same(m_rows.at(m_rows.size() - 1 - tail), next.at(next.size() - 1 - tail)))
            ++tail;
        for (qsizetype i = 0; i < head; ++i) {
            if (!(m_rows.at(i) == next.at(i)))
                set(int(i), next.at(i));
        }
        const qsizetype oldTail = m_rows.size() - tail;
        for (qsizetype i = 0; i < tail; ++i) {
            if (!(m_rows.at(oldTail + i) == next.at(next.size() - tail + i)))
                set(int(oldTail + i), next.at(next.size() - tail + i));
        }
        remove(int(head), int(m_rows.size() - head - tail));
        insert(int(head), next.mid(head, next.size() - head - tail));
    }

    void insert(int row, QList<T> rows)
    {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, row, row + int(rows.size()) - 1);
        if (m_rows.isEmpty()) {
            m_rows = std::move(rows);
        } else if (row == m_rows.size()) {
            // Room for all first: growing row by row leaves up to twice the
            // rows' memory allocated in a long list.
            m_rows.reserve(m_rows.size() + rows.size());
            for (T& added : rows)
                m_rows.append(std::move(added));
        } else {
            // One pass: inserting row by row would move the rows after them
            // once per row (thousands of rows into a long list: tens of ms).
            QList<T> next;
            next.reserve(m_rows.size() + rows.size());
            for (qsizetype i = 0; i < row; ++i)
                next.append(std::move(m_rows[i]));
            for (T& added : rows)
                next.append(std::move(added));
            for (qsizetype i = row; i < m_rows.size(); ++i)
                next.append(std::move(m_rows[i]));
            m_rows = std::move(next);
        }
        endInsertRows();
    }

    void append(QList<T> rows) { insert(int(m_rows.size()), std::move(rows)); }

    void remove(int row, int count = 1)
    {
        if (count <= 0)
            return;
        beginRemoveRows({}, row, row + count - 1);
        m_rows.remove(row, count);
        endRemoveRows();
    }

    // One record changed in place.
    void set(int row, T value)
    {
        m_rows[row] = std::move(value);
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed);
    }

    void move(int from, int to)
    {
        if (from == to)
            return;
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_rows.move(from, to);
        endMoveRows();
    }

private:
    static QList<QByteArray> namesOf(std::initializer_list<Role> roles)
    {
        QList<QByteArray> names;
        for (const Role& role : roles)
            names.append(role.name);
        return names;
    }

    QList<Reader> m_readers;
    QList<T> m_rows;
};

} // namespace velorune
