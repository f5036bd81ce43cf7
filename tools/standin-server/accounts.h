#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace velorune::standin {

struct Account {
    QString id;
    QString username;
    QString role;                        // "admin" or "user"
};

// The server's user accounts, in memory. Passwords are kept only as salted
// hashes, like a real server would.
class Accounts {
public:
    // False when the name is empty or taken.
    bool add(const QString& username, const QString& password, const QString& role);
    std::optional<Account> verify(const QString& username, const QString& password) const;
    std::optional<Account> find(const QString& username) const;
    QList<Account> all() const;
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    struct Entry {
        Account account;
        QByteArray salt;
        QByteArray hash;
    };
    static QByteArray hashPassword(const QByteArray& salt, const QString& password);

    QList<Entry> m_entries;
    int m_nextId = 1;
};

} // namespace velorune::standin
