#include "accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace velorune::standin {

QByteArray Accounts::hashPassword(const QByteArray& salt, const QString& password)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password.toUtf8());
    return hash.result();
}

bool Accounts::add(const QString& username, const QString& password, const QString& role)
{
    if (username.isEmpty() || find(username))
        return false;
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    Entry entry;
    entry.account = {QStringLiteral("u%1").arg(m_nextId++), username, role};
    entry.salt = salt;
    entry.hash = hashPassword(salt, password);
    m_entries.append(std::move(entry));
    return true;
}

std::optional<Account> Accounts::verify(const QString& username, const QString& password) const
{
    for (const Entry& entry : m_entries) {
        if (entry.account.username != username)
            continue;
        const QByteArray candidate = hashPassword(entry.salt, password);
        // Compare every byte, whatever the first difference.
        unsigned char difference = 0;
        for (qsizetype i = 0; i < candidate.size(); ++i)
            difference |= static_cast<unsigned char>(candidate.at(i) ^ entry.hash.at(i));
        if (difference == 0)
            return entry.account;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Account> Accounts::find(const QString& username) const
{
    for (const Entry& entry : m_entries) {
        if (entry.account.username == username)
            return entry.account;
    }
    return std::nullopt;
}

QList<Account> Accounts::all() const
{
    QList<Account> accounts;
    for (const Entry& entry : m_entries)
        accounts.append(entry.account);
    return accounts;
}

} // namespace velorune::standin
