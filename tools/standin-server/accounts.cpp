/*
 * Keeps accounts, session tokens, media tokens and QR sign-ins in memory for as long as the
 * Accounts object lives. Accounts are found by walking m_entries, tokens and QR sessions by hash
 * lookup. A token maps to an account id and nothing more, and accountFor turns that id into an
 * account through findById at lookup time. The two token tables are separate, so a media token
 * does not work as a session token.
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace velorune::standin {

QByteArray Accounts::hashPassword(const QByteArray& salt, const QString& password)
{
    // The salt goes in before the UTF-8 password. add, verify and setPassword all come through
    // here, so changing the order or the algorithm makes hashes already stored stop matching.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password.toUtf8());
    return hash.result();
}

bool Accounts::add(const QString& username, const QString& password, const QString& role)
{
    if (username.isEmpty() || find(username))
        return false;
    // The array is sized first because generate writes over existing elements and adds none.
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    Entry entry;
    // The id counter moves on after the checks above, so a refused name uses up no number: the
    // first account is u1, the next u2.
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
        // Both arrays come from hashPassword and are 32 bytes long, so one index fits both. A
        // differing pair leaves bits set, such as 0x41 ^ 0x43 = 0x02, and the OR keeps them to the
        // end.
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

std::optional<Account> Accounts::findById(const QString& id) const
{
    for (const Entry& entry : m_entries) {
        if (entry.account.id == id)
            return entry.account;
    }
    return std::nullopt;
}

bool Accounts::setPassword(const QString& id, const QString& password)
{
    for (Entry& entry : m_entries) {
        if (entry.account.id == id) {
            entry.hash = hashPassword(entry.salt, password);
            return true;
        }
    }
    return false;
}

QString Accounts::randomToken()
{
    // 32 bytes come out as 43 Base64 characters once the trailing = is dropped.
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<Account> Accounts::accountFor(const QHash<QString, QString>& tokens, const QString& token) const
{
    const auto found = tokens.constFind(token);
    if (token.isEmpty() || found == tokens.cend())
        return std::nullopt;
    return findById(found.value());
}

QString Accounts::issueToken(const QString& accountId)
{
    if (!findById(accountId))
        return {};
    const QString token = randomToken();
    m_sessionTokens.insert(token, accountId);
    return token;
}

std::optional<Account> Accounts::accountForBearer(const QString& authorization) const
{
    const QString header = authorization.trimmed();
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    // The scheme and its space take seven characters. The second trim drops extra spaces, so
    // "bearer   abc" gives abc.
    return accountForToken(header.mid(scheme.size()).trimmed());
}

std::optional<Account> Accounts::accountForToken(const QString& token) const
{
    return accountFor(m_sessionTokens, token);
}

bool Accounts::revokeToken(const QString& token)
{
    return m_sessionTokens.remove(token) > 0;
}

QString Accounts::issueMediaToken(const QString& accountId)
{
    if (!findById(accountId))
        return {};
    const QString token = randomToken();
    m_mediaTokens.insert(token, accountId);
    return token;
}

std::optional<Account> Accounts::accountForMediaToken(const QString& token) const
{
    return accountFor(m_mediaTokens, token);
}

QString Accounts::createQrSession(const QString& serverName, const QString& serverUrl)
{
    const QString id = randomToken();
    m_qrSessions.insert(id, QrSession{id, serverName, serverUrl, {}});
    return id;
}

std::optional<QrSession> Accounts::qrSession(const QString& id) const
{
    const auto found = m_qrSessions.constFind(id);
    if (found == m_qrSessions.cend())
        return std::nullopt;
    return found.value();
}

bool Accounts::confirmQrSession(const QString& id, const QString& accountId)
{
    const auto found = m_qrSessions.find(id);
    // The end test has to come first, since the next one reads through the iterator. A set
    // confirmedBy means the session is taken, so the first confirmation stands.
    if (found == m_qrSessions.end() || !found->confirmedBy.isEmpty() || !findById(accountId))
        return false;
    found->confirmedBy = accountId;
    return true;
}

QList<Account> Accounts::all() const
{
    QList<Account> accounts;
    for (const Entry& entry : m_entries)
        accounts.append(entry.account);
    return accounts;
}

} // namespace velorune::standin
