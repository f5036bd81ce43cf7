#pragma once

#include "core/platform/storage/secure_storage.h"
#include "core/platform/storage/shared_preferences.h"
#include "features/auth/data/auth_session_store.h"
#include "features/settings/data/server_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

// The saved server profiles: one list under "server_profiles.v1" in the
// preferences, without secrets; each profile's token and offline credential
// live in the secure storage under a key made from its id. The store keeps no
// state: every operation reads afresh.
class ServerProfilesStore {
public:
    static inline const QString profilesKey = QStringLiteral("server_profiles.v1");

    ServerProfilesStore(std::shared_ptr<SharedPreferences> preferences, std::shared_ptr<SecureStorage> secureStorage,
                        std::shared_ptr<AuthSessionStore> sessionStore);

    // Saves the stored server configuration and the active session as a
    // profile: it replaces the profile with the same id in place, or goes to
    // the front. Nothing is written when no server address is stored. An
    // unreadable list counts as empty; every other failure is thrown.
    QCoro::Task<void> snapshotActive();

    // Removes from the secure storage the secrets of every profile of this
    // account: its user name, and `baseUrl` among its addresses. The profiles
    // keep their addresses and user name. Nothing is written when none
    // matches.
    QCoro::Task<void> removeSecretsOf(QString username, QString baseUrl);

    // The secure storage key of a profile's secrets.
    static QString secretKey(const QString& profileId);

private:
    QList<ServerProfile> readProfiles() const;
    QCoro::Task<std::optional<ServerProfile>> captureActive() const;
    // Writes the list after the secrets: `captured`'s own are replaced, those
    // of `cleared` removed, and inline secrets of the others move to the
    // secure storage.
    QCoro::Task<void> writeProfiles(QList<ServerProfile> profiles, std::optional<ServerProfile> captured,
                                    QStringList cleared = {});

    std::shared_ptr<SharedPreferences> m_preferences;
    std::shared_ptr<SecureStorage> m_secureStorage;
    std::shared_ptr<AuthSessionStore> m_sessionStore;
};

} // namespace velorune
