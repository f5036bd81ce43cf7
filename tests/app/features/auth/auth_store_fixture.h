/*
 * Lets a test act through the store and then look directly at what reached the two storages
 * beneath it. StoreFixture shares one preferences object and one secure storage with each store it
 * creates, so data outlives any single store. The free functions build sessions, JSON and keys to
 * seed or compare with, and run turns a coroutine task into a plain call.
 */
#pragma once

// A session store over in-memory preferences and secure storage, and helpers
// to write the stored values of older versions by hand.

#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/auth/data/auth_session_store.h"
#include "support/await_task.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace velorune::testing {

// A Task<void> goes to the overload below, since a non-template function wins over an equally good
// template.
template<class T>
T run(QCoro::Task<T>&& task)
{
    return awaitTask(task);
}

inline void run(QCoro::Task<void>&& task)
{
    awaitTask(task);
}

inline AuthSession makeSession(const QString& username, const QString& baseUrl,
                               std::optional<QString> scopeId = std::nullopt, QString token = {})
{
    return AuthSession{
        .token = token.isEmpty() ? QStringLiteral("tok-") + username + QLatin1Char('@') + baseUrl : token,
        .username = username,
        .baseUrl = baseUrl,
        .userId = QStringLiteral("id-") + username,
        .role = QStringLiteral("user"),
        .libraries = {{QStringLiteral("lib"), QStringLiteral("Main"), QStringLiteral("rw"), QStringLiteral("music")}},
        .serverScopeId = std::move(scopeId),
        .offlineCredential = QStringLiteral("cred-") + username,
        .lastOnlineValidatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC),
    };
}

inline QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QJsonObject jsonObjectOf(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The session JSON with its secrets, as older versions stored it.
inline QJsonObject inlineJson(const AuthSession& session)
{
    return QJsonDocument::fromJson(session.toJson().toCompactJson()).object();
}

// The NUL separator keeps pairs apart that plain joining would merge, such as "a" + "bc" and "ab"
// + "c". QString stores its length, so the NUL does not end the text.
inline QString accountKeyOf(const QString& scopeKey, const QString& userKey)
{
    return scopeKey + QChar(u'\0') + userKey;
}

struct StoreFixture {
    explicit StoreFixture(PreferenceMap seed = {})
        : preferences(InMemorySharedPreferences::create(std::move(seed)))
        , secureStorage(std::make_shared<InMemorySecureStorage>())
        , store(SharedPreferencesAuthSessionStore::create(preferences, secureStorage))
    {
    }

    // Another store over the same storage, as after a restart.
    std::shared_ptr<SharedPreferencesAuthSessionStore> reopened() const
    {
        return SharedPreferencesAuthSessionStore::create(preferences, secureStorage);
    }

    // A missing key gives a null string. A value of another type makes std::get throw, so ask only
    // for text keys.
    QString stored(const QString& key) const
    {
        const auto values = preferences->storedValues();
        const auto it = values.constFind(key);
        return it == values.cend() ? QString() : std::get<QString>(*it);
    }

    QJsonObject storedObject(const QString& key) const { return jsonObjectOf(stored(key)); }

    // Every stored preference string, joined: what a reader of the file sees.
    QString everythingStored() const
    {
        QStringList texts;
        const auto values = preferences->storedValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // Keys are included even when their value is not text, as a key can reveal something
            // too.
            texts << it.key();
            if (const auto* text = std::get_if<QString>(&it.value()))
                texts << *text;
        }
        return texts.join(QLatin1Char('\n'));
    }

    QString everythingSecret() const { return secureStorage->entries().values().join(QLatin1Char('\n')); }

    // The order matters: members are initialized as declared, and store is created from the two
    // above it.
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<SharedPreferencesAuthSessionStore> store;
};

} // namespace velorune::testing
