#pragma once

#include "core/async/serial_queue.h"
#include "core/platform/storage/secure_storage.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/state/provider.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "features/auth/domain/auth_session.h"
#include "core/platform/storage/shared_preferences_provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

// The signed-in accounts: any number of servers, any number of users per
// server, one active user per server, and one active session overall.
class AuthSessionStore {
public:
    virtual ~AuthSessionStore();

    // The active session, or none.
    virtual QCoro::Task<std::optional<AuthSession>> read() = 0;
    // Stores the session as an account (replacing the same user on the same
    // server, whatever the case of the name) and makes it the active one.
    virtual QCoro::Task<void> write(AuthSession session) = 0;
    // Forgets the active account; the other accounts stay.
    virtual QCoro::Task<void> clear() = 0;
    // Makes a stored account active and gives it; none (and no change) when it
    // is not stored.
    virtual QCoro::Task<std::optional<AuthSession>> activate(QString baseUrl,
                                                             std::optional<QString> serverScopeId,
                                                             QString username) = 0;
    // Deletes one stored account; when it is the active one, nobody is active.
    virtual QCoro::Task<void> removeSavedAccount(AuthSession session) = 0;
    // Every stored account, by base URL (code-unit order), then by user name
    // regardless of case.
    virtual QCoro::Task<QList<AuthSession>> listAll() = 0;
};

// The store over the key-value preferences and the secure storage.
//
// The preferences hold each account's session JSON without its token and
// offline credential, the active user of each server, and the active session's
// user name, base URL, scope id and validation time under the "auth_session_"
// keys. The token and offline credential of each account live in the secure
// storage, under a key made from the account key. Data of older versions with
// secrets in the preferences is moved to the secure storage on first use.
//
// Operations run one at a time in call order, so a clear() after a 401 cannot
// interleave with a write() and lose an account. The active session is kept in
// memory with its secrets: once known, read() completes without suspending
// unless another operation is still pending.
//
// Every operation that makes a session active, or finds none, passes that on
// to MediaAccessToken.
//
// Values that cannot be read count as absent (an account without its token,
// user name or base URL is skipped, and dropped at the next write). Failures
// of the preferences or the secure storage reach the caller.
class SharedPreferencesAuthSessionStore final
    : public AuthSessionStore
    , public std::enable_shared_from_this<SharedPreferencesAuthSessionStore> {
public:
    static std::shared_ptr<SharedPreferencesAuthSessionStore> create(std::shared_ptr<SharedPreferences> preferences,
                                                                     std::shared_ptr<SecureStorage> secureStorage);

    QCoro::Task<std::optional<AuthSession>> read() override;
    QCoro::Task<void> write(AuthSession session) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<std::optional<AuthSession>> activate(QString baseUrl, std::optional<QString> serverScopeId,
                                                     QString username) override;
    QCoro::Task<void> removeSavedAccount(AuthSession session) override;
    QCoro::Task<QList<AuthSession>> listAll() override;

private:
    struct Token {};

public:
    SharedPreferencesAuthSessionStore(Token, std::shared_ptr<SharedPreferences> preferences,
                                      std::shared_ptr<SecureStorage> secureStorage);

private:
    template<class T, class Step>
    QCoro::Task<T> serialized(Step step);

    QCoro::Task<std::optional<AuthSession>> readStep();
    QCoro::Task<void> writeStep(AuthSession session);
    QCoro::Task<void> clearStep();
    QCoro::Task<std::optional<AuthSession>> activateStep(QString baseUrl, std::optional<QString> serverScopeId,
                                                         QString username);
    QCoro::Task<void> removeSavedAccountStep(AuthSession session);
    QCoro::Task<QList<AuthSession>> listAllStep();

    // Also hands the session (or its absence) to the media access token holder.
    void setActive(std::optional<AuthSession> session);
    static void useForMedia(const std::optional<AuthSession>& session);
    void forgetActive();

    std::shared_ptr<SharedPreferences> m_preferences;
    std::shared_ptr<SecureStorage> m_secureStorage;
    AsyncSerialQueue m_queue;
    int m_pending = 0;
    // The active session as stored, once an operation has found it out.
    bool m_activeKnown = false;
    std::optional<AuthSession> m_active;
};

// The one shared session store.
extern const Provider<std::shared_ptr<AuthSessionStore>> authSessionStoreProvider;

} // namespace velorune
