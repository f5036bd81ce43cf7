#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace velorune::standin {

struct Account {
    QString id;
    QString username;
    QString role;                        // "admin" or "user"
};

// A sign-in shown as a QR code by another device, waiting for a signed-in
// user to confirm it.
struct QrSession {
    QString id;
    QString serverName;
    QString serverUrl;
    QString confirmedBy;                 // account id; empty while pending
};

// The server's user accounts and their sign-ins, in memory. Passwords are kept
// only as salted hashes, like a real server would; session and media tokens
// are random (256 bits, URL-safe Base64).
class Accounts {
public:
    // False when the name is empty or taken.
    bool add(const QString& username, const QString& password, const QString& role);
    std::optional<Account> verify(const QString& username, const QString& password) const;
    std::optional<Account> find(const QString& username) const;
    std::optional<Account> findById(const QString& id) const;
    QList<Account> all() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    // False for an unknown account. Sessions already made stay valid.
    bool setPassword(const QString& id, const QString& password);

    // A new session token for the account; empty for an unknown account.
    QString issueToken(const QString& accountId);
    std::optional<Account> accountForToken(const QString& token) const;
    // The account of an "Authorization: Bearer <token>" header's value.
    std::optional<Account> accountForBearer(const QString& authorization) const;
    // False when the token is not known.
    bool revokeToken(const QString& token);

    // A new short-lived media token for the account; empty for an unknown one.
    QString issueMediaToken(const QString& accountId);
    std::optional<Account> accountForMediaToken(const QString& token) const;

    // Gives the new session's random id.
    QString createQrSession(const QString& serverName, const QString& serverUrl);
    std::optional<QrSession> qrSession(const QString& id) const;
    // False for an unknown or already confirmed session.
    bool confirmQrSession(const QString& id, const QString& accountId);

private:
    struct Entry {
        Account account;
        QByteArray salt;
        QByteArray hash;
    };
    static QByteArray hashPassword(const QByteArray& salt, const QString& password);

    static QString randomToken();
    std::optional<Account> accountFor(const QHash<QString, QString>& tokens, const QString& token) const;

    QList<Entry> m_entries;
    int m_nextId = 1;
    QHash<QString, QString> m_sessionTokens;   // token -> account id
    QHash<QString, QString> m_mediaTokens;     // token -> account id
    QHash<QString, QrSession> m_qrSessions;
};

} // namespace velorune::standin
