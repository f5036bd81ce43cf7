/*
 * Keeps accounts in two storages: the preferences hold session JSON without secrets, the active
 * user of each server and a flat mirror of the active session, while the secure storage holds
 * tokens and offline credentials. An account is usable only when both halves can be joined.
 * Operations are queued one at a time through serialized(), which first moves secrets still in the
 * preferences and then runs the matching step; only a read with a known result and nothing pending
 * skips the queue. setActive keeps the cached session and MediaAccessToken in step.
 * StoreSessionAccess offers the network client a reduced view of the same store.
 */
#include "features/auth/data/auth_session_store.h"

#include "core/async/await_all.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/active_session.h"
#include "core/network/media_access_token.h"
#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"
#include "features/auth/data/auth_session_keys.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <vector>

namespace velorune {

namespace {

const QString kAccountsKey = QStringLiteral("auth_sessions_by_server_user.v1");
const QString kActiveUsersKey = QStringLiteral("auth_active_user_by_server.v1");
const QString kLegacySessionsKey = QStringLiteral("auth_sessions_by_server.v1");
// Older versions kept the active session's secrets here; they are only read
// (to move them to the secure storage) and removed.
const QString kMirrorTokenKey = QStringLiteral("auth_session_token");
const QString kMirrorOfflineCredentialKey = QStringLiteral("auth_session_offline_credential");
const QString kMirrorUsernameKey = QStringLiteral("auth_session_username");
const QString kMirrorBaseUrlKey = QStringLiteral("auth_session_server_base_url");
const QString kMirrorScopeIdKey = QStringLiteral("auth_session_server_scope_id");
const QString kMirrorValidatedAtKey = QStringLiteral("auth_session_last_online_validated_at");

// These names serve both the session JSON and the secret's JSON: storedJson removes them and
// sessionWithSecret puts them back before AuthSession::fromJson. They have to match the names
// AuthSession uses.
const QString kTokenMember = QStringLiteral("token");
const QString kOfflineCredentialMember = QStringLiteral("offlineCredential");

using Tasks = VoidTasks;

// ---- preferences values

// A JSON object stored as text; anything unreadable is an empty object.
QJsonObject readJsonObject(const SharedPreferences& preferences, const QString& key)
{
    // A missing key, blank text, broken JSON and a JSON array all look the same to callers: a map
    // without entries, not a failure.
    const std::optional<QString> text = preferences.getString(key);
    if (!text || isBlank(*text))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QMap<QString, QJsonObject> objectEntries(const QJsonObject& map)
{
    QMap<QString, QJsonObject> entries;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Members that are not objects are dropped, so they also disappear when the account map is
        // next written from these entries.
        if (it.value().isObject())
            entries.insert(it.key(), it.value().toObject());
    }
    return entries;
}

QMap<QString, QString> readActiveUsers(const SharedPreferences& preferences)
{
    QMap<QString, QString> users;
    const QJsonObject map = readJsonObject(preferences, kActiveUsersKey);
    for (auto it = map.begin(); it != map.end(); ++it) {
        // The stored user is normalized again, so "Ann " and "ann" lead to the same account key.
        // Blank or unreadable values are skipped, which leaves that server without an active user.
        const QString userKey = authUserKey(readText(it.value()).value_or(QString()));
        if (!userKey.isEmpty())
            users.insert(it.key(), userKey);
    }
    return users;
}

QString jsonText(const OrderedJsonObject& object)
{
    return QString::fromUtf8(object.toCompactJson());
}

// The session JSON as the preferences keep it: without the secrets.
OrderedJsonObject storedJson(const AuthSession& session)
{
    OrderedJsonObject json = session.toJson();
    json.remove(kTokenMember);
    json.remove(kOfflineCredentialMember);
    return json;
}

// The stored accounts, and the records of `kept` as they are, by account key.
QString accountsText(const QMap<QString, AuthSession>& accounts, const QMap<QString, QJsonObject>& kept = {})
{
    // Collected in a QMap first, so the text is ordered by account key whatever the source.
    // Accounts go in after the kept records and replace a kept one with the same key.
    QMap<QString, OrderedJsonValue> members;
    for (auto it = kept.begin(); it != kept.end(); ++it)
        members.insert(it.key(), OrderedJsonValue(QJsonValue(it.value())));
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        members.insert(it.key(), OrderedJsonValue(storedJson(it.value())));
    OrderedJsonObject map;
    for (auto it = members.begin(); it != members.end(); ++it)
        map.insert(it.key(), it.value());
    return jsonText(map);
}

QString activeUsersText(const QMap<QString, QString>& users)
{
    OrderedJsonObject map;
    for (auto it = users.begin(); it != users.end(); ++it)
        map.insert(it.key(), it.value());
    return jsonText(map);
}

bool hasText(const QJsonObject& entry, const QString& member)
{
    const QJsonValue value = entry.value(member);
    return value.isString() && !isBlank(value.toString());
}

// The user name and base URL that a session needs besides its token.
bool hasSessionFields(const QJsonObject& entry)
{
    return hasText(entry, QStringLiteral("username")) && hasText(entry, QStringLiteral("serverBaseUrl"));
}

// The active session's fields mirrored in flat keys.
struct Mirror {
    QString username;
    QString baseUrl;
    std::optional<QString> scopeId;
    std::optional<QDateTime> validatedAt;
    // Derived by readMirror from the fields above, with the same functions as the keys of the
    // account map, so the two can be compared directly.
    QString scopeKey;
    QString accountKey;

    // Has to be checked before accountKey is used: an empty mirror still gets the scope key "url:"
    // and an account key made from it and an empty user.
    bool present() const { return !username.isEmpty() && !baseUrl.isEmpty(); }
};

Mirror readMirror(const SharedPreferences& preferences)
{
    Mirror mirror;
    mirror.username = trimText(preferences.getString(kMirrorUsernameKey).value_or(QString()));
    mirror.baseUrl = trimText(preferences.getString(kMirrorBaseUrlKey).value_or(QString()));
    // May end up as an empty string, which authScopeKey treats like no scope id and answers with
    // the URL form.
    if (const auto scopeId = preferences.getString(kMirrorScopeIdKey))
        mirror.scopeId = trimText(*scopeId);
    if (const auto validatedAt = preferences.getString(kMirrorValidatedAtKey)) {
        const QString text = trimText(*validatedAt);
        if (!text.isEmpty()) {
            // A time that does not parse is left out; the rest of the mirror stays usable.
            if (const auto parsed = parseIsoDateTime(text))
                mirror.validatedAt = parsed->toUTC();
        }
    }
    mirror.scopeKey = authScopeKey(mirror.baseUrl, mirror.scopeId);
    mirror.accountKey = authAccountKey(mirror.scopeKey, authUserKey(mirror.username));
    return mirror;
}

Tasks writeActiveMirror(SharedPreferences& preferences, const AuthSession& session)
{
    Tasks writes;
    writes.push_back(preferences.setString(kMirrorUsernameKey, session.username));
    writes.push_back(preferences.setString(kMirrorBaseUrlKey, session.baseUrl));
    // The optional keys are removed when the session has no value for them. A scope id left from
    // the previous account would otherwise give the new mirror the wrong scope key, and
    // resolveActive would look up another server.
    if (session.serverScopeId)
        writes.push_back(preferences.setString(kMirrorScopeIdKey, *session.serverScopeId));
    else
        writes.push_back(preferences.remove(kMirrorScopeIdKey));
    if (session.lastOnlineValidatedAt && session.lastOnlineValidatedAt->isValid())
        writes.push_back(preferences.setString(kMirrorValidatedAtKey, formatIsoUtc(*session.lastOnlineValidatedAt)));
    else
        writes.push_back(preferences.remove(kMirrorValidatedAtKey));
    return writes;
}

Tasks removeActiveMirror(SharedPreferences& preferences)
{
    Tasks writes;
    // Covers the two secret keys of older versions as well, so nothing of the active session stays
    // behind in flat keys.
    for (const QString& key : {kMirrorUsernameKey, kMirrorBaseUrlKey, kMirrorScopeIdKey, kMirrorValidatedAtKey,
                               kMirrorTokenKey, kMirrorOfflineCredentialKey}) {
        if (preferences.containsKey(key))
            writes.push_back(preferences.remove(key));
    }
    return writes;
}

// ---- secrets

struct Secret {
    QString token;
    std::optional<QString> offlineCredential;
};

// A missing offline credential is written as an explicit null, which parseSecret reads back as
// none.
QString secretText(const Secret& secret)
{
    return jsonText(OrderedJsonObject{
        {kTokenMember, secret.token},
        {kOfflineCredentialMember,
         secret.offlineCredential ? OrderedJsonValue(*secret.offlineCredential) : OrderedJsonValue()},
    });
}

std::optional<Secret> parseSecret(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(kTokenMember);
    // Only the type is checked, so an empty token passes here; mirrorSession and moveInlineSecrets
    // test for blank ones themselves. A credential that is not text counts as absent instead of
    // spoiling the token.
    if (!token.isString())
        return std::nullopt;
    const QJsonValue credential = object.value(kOfflineCredentialMember);
    return Secret{token.toString(), credential.isString() ? std::optional(credential.toString()) : std::nullopt};
}

// Gives none both when nothing is stored and when the text does not parse; a failing storage
// throws instead. The parameters are values because the coroutine goes on using them after the
// caller's expressions have ended.
QCoro::Task<std::optional<Secret>> readSecret(std::shared_ptr<SecureStorage> secureStorage, QString key)
{
    auto reading = secureStorage->read(std::move(key));
    const std::optional<QString> text = co_await reading;
    if (!text)
        co_return std::nullopt;
    co_return parseSecret(*text);
}

QCoro::Task<void> writeSecret(std::shared_ptr<SecureStorage> secureStorage, QString key, Secret secret)
{
    auto writing = secureStorage->write(std::move(key), secretText(secret));
    co_await writing;
}

// Removes the secrets, stopping at the first failure.
QCoro::Task<void> removeSecrets(std::shared_ptr<SecureStorage> secureStorage, QStringList keys)
{
    for (const QString& key : keys) {
        auto removing = secureStorage->remove(key);
        co_await removing;
    }
}

// Tidying after the change was stored: a leftover is logged, not failed.
QCoro::Task<void> removeSecretsQuietly(std::shared_ptr<SecureStorage> secureStorage, QStringList keys)
{
    for (const QString& key : keys) {
        // The try stands inside the loop, so one key that cannot be removed does not keep the
        // remaining ones from being tried.
        try {
            auto removing = secureStorage->remove(key);
            co_await removing;
        } catch (...) {
            DiagLog::warn(QStringLiteral("auth"), QStringLiteral("session_secret_cleanup_failed"),
                          {.error = DiagLog::errorText(std::current_exception())});
        }
    }
}

// A stored entry with the secrets under `secretKey`; none when either is
// missing or unusable.
QCoro::Task<std::optional<AuthSession>> sessionWithSecret(std::shared_ptr<SecureStorage> secureStorage,
                                                          QJsonObject entry, QString secretKey)
{
    // Tested before the secret is read: an entry without a user name or base URL cannot become a
    // session, so the secure storage need not be asked.
    if (!hasSessionFields(entry))
        co_return std::nullopt;
    auto reading = readSecret(std::move(secureStorage), std::move(secretKey));
    const std::optional<Secret> secret = co_await reading;
    if (!secret)
        co_return std::nullopt;
    entry.insert(kTokenMember, secret->token);
    // Written even when there is no credential, so the secure storage alone decides and a value in
    // the entry itself does not come through.
    entry.insert(kOfflineCredentialMember,
                 secret->offlineCredential ? QJsonValue(*secret->offlineCredential) : QJsonValue());
    co_return AuthSession::fromJson(entry);
}

// The mirrored active session: no user id, role, status or libraries, and
// transcoding available, as older data of the mirror alone was written.
QCoro::Task<std::optional<AuthSession>> mirrorSession(std::shared_ptr<SecureStorage> secureStorage, Mirror mirror)
{
    if (!mirror.present())
        co_return std::nullopt;
    auto reading = readSecret(std::move(secureStorage), authAccountSecretKey(mirror.accountKey));
    const std::optional<Secret> secret = co_await reading;
    if (!secret)
        co_return std::nullopt;
    // A blank token is no session here, and a blank credential is treated as none, so the result
    // holds no empty secrets.
    const QString token = trimText(secret->token);
    if (token.isEmpty())
        co_return std::nullopt;
    std::optional<QString> credential;
    if (secret->offlineCredential && !isBlank(*secret->offlineCredential))
        credential = trimText(*secret->offlineCredential);
    co_return AuthSession{
        .token = token,
        .username = mirror.username,
        .baseUrl = mirror.baseUrl,
        .serverScopeId = mirror.scopeId,
        .offlineCredential = std::move(credential),
        .lastOnlineValidatedAt = mirror.validatedAt,
    };
}

// Every usable account, by account key.
QCoro::Task<QMap<QString, AuthSession>> loadAccounts(std::shared_ptr<SecureStorage> secureStorage,
                                                     QMap<QString, QJsonObject> entries)
{
    // Entries that cannot be completed are left out, not reported; outOfReach finds them later by
    // comparing the result with the entries. An exception from the secure storage ends the whole
    // load, so a step does not go on to write a map shortened by a failed read.
    QMap<QString, AuthSession> accounts;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto reading = sessionWithSecret(secureStorage, it.value(), authAccountSecretKey(it.key()));
        std::optional<AuthSession> session = co_await reading;
        if (session)
            accounts.insert(it.key(), std::move(*session));
    }
    co_return accounts;
}

// The active session: the active user of the mirrored server, else the older
// per-server entry of that server, else the mirror itself.
QCoro::Task<std::optional<AuthSession>> resolveActive(std::shared_ptr<SharedPreferences> preferences,
                                                      std::shared_ptr<SecureStorage> secureStorage)
{
    const Mirror mirror = readMirror(*preferences);
    // Only the mirror tells which server is current. The map of active users has an entry for each
    // server and cannot answer that by itself.
    const QString scopeKey = mirror.scopeKey;
    const QMap<QString, QJsonObject> accounts = objectEntries(readJsonObject(*preferences, kAccountsKey));
    const QMap<QString, QString> activeUsers = readActiveUsers(*preferences);
    const QMap<QString, QJsonObject> legacy = objectEntries(readJsonObject(*preferences, kLegacySessionsKey));

    // The mirror shares its account's secret, so without that secret there
    // is no mirror session either and this lookup finds nothing.
    std::optional<QString> userKey = activeUsers.contains(scopeKey) ? std::optional(activeUsers.value(scopeKey))
        : mirror.present()                                          ? std::optional(authUserKey(mirror.username))
                                                                    : std::nullopt;
    // The map of active users takes precedence over the mirror's own name: with "bob" active for
    // this server and "ann" in the mirror, bob's account is tried. An account whose entry or
    // secret is unusable does not end the search; the older sources below follow.
    if (userKey) {
        const QString accountKey = authAccountKey(scopeKey, *userKey);
        if (accounts.contains(accountKey)) {
            auto reading = sessionWithSecret(secureStorage, accounts.value(accountKey), authAccountSecretKey(accountKey));
            std::optional<AuthSession> session = co_await reading;
            if (session)
                co_return session;
        }
    }
    // The per-server map is keyed by scope key alone, and its secrets lie under a prefix of their
    // own, so they do not collide with those of the accounts.
    if (legacy.contains(scopeKey)) {
        auto reading = sessionWithSecret(secureStorage, legacy.value(scopeKey), authLegacySessionSecretKey(scopeKey));
        std::optional<AuthSession> session = co_await reading;
        if (session)
            co_return session;
    }
    auto reading = mirrorSession(secureStorage, mirror);
    std::optional<AuthSession> session = co_await reading;
    co_return session;
}

// ---- data of older versions

bool hasInlineSecrets(const QJsonObject& map)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        // The presence of the member counts, not its value, so an entry with a null credential is
        // cleaned up too.
        if (entry.contains(kTokenMember) || entry.contains(kOfflineCredentialMember))
            return true;
    }
    return false;
}

// Moves the secrets of every entry of `map` to the secure storage and gives
// the map's text without them. Entries that are not sessions keep their other
// members.
QCoro::Task<QString> moveEntrySecrets(std::shared_ptr<SecureStorage> secureStorage, QJsonObject map,
                                      QString (*secretKeyOf)(const QString&))
{
    OrderedJsonObject stripped;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isObject()) {
            stripped.insert(it.key(), QJsonValue(it.value()));
            continue;
        }
        QJsonObject entry = it.value().toObject();
        const bool inline_ = entry.contains(kTokenMember) || entry.contains(kOfflineCredentialMember);
        // An entry without inline secrets is not parsed. It takes the branch below and is copied
        // as it stands, and the secret it already has in the secure storage is not overwritten.
        const std::optional<AuthSession> session = inline_ ? AuthSession::fromJson(entry) : std::nullopt;
        if (session) {
            auto writing = writeSecret(secureStorage, secretKeyOf(it.key()),
                                       Secret{session->token, session->offlineCredential});
            // Awaited before the next entry, so by the time the stripped text is returned every
            // secret moved out of it has been written. A failure leaves this coroutine without a
            // result, and the caller then changes no preferences.
            co_await writing;
            stripped.insert(it.key(), storedJson(*session));
        } else {
            entry.remove(kTokenMember);
            entry.remove(kOfflineCredentialMember);
            stripped.insert(it.key(), entry);
        }
    }
    co_return jsonText(stripped);
}

// Older versions kept tokens and offline credentials in the preferences: in
// the account map, the per-server map and the mirror keys. They move to the
// secure storage, and only then leave the preferences, so a failure midway
// loses nothing and the next operation tries again.
QCoro::Task<void> moveInlineSecrets(std::shared_ptr<SharedPreferences> preferences,
                                    std::shared_ptr<SecureStorage> secureStorage)
{
    const QJsonObject accounts = readJsonObject(*preferences, kAccountsKey);
    const QJsonObject legacy = readJsonObject(*preferences, kLegacySessionsKey);
    const bool accountsInline = hasInlineSecrets(accounts);
    const bool legacyInline = hasInlineSecrets(legacy);
    // Tests whether the keys exist, not what they hold, so blank leftovers are removed as well.
    const bool mirrorInline =
        preferences->containsKey(kMirrorTokenKey) || preferences->containsKey(kMirrorOfflineCredentialKey);
    // This runs ahead of each queued step; once nothing is inline it costs only the lookups above
    // and touches neither storage.
    if (!accountsInline && !legacyInline && !mirrorInline)
        co_return;

    QString accountsStripped;
    QString legacyStripped;
    if (accountsInline) {
        // Each map needs the key function that fits its keys: account keys here, scope keys for
        // the per-server map below. They must be the functions that resolveActive uses, or the
        // moved secrets would not be found again.
        auto moving = moveEntrySecrets(secureStorage, accounts, &authAccountSecretKey);
        accountsStripped = co_await moving;
    }
    if (legacyInline) {
        auto moving = moveEntrySecrets(secureStorage, legacy, &authLegacySessionSecretKey);
        legacyStripped = co_await moving;
    }
    if (mirrorInline) {
        const Mirror mirror = readMirror(*preferences);
        const QString token = trimText(preferences->getString(kMirrorTokenKey).value_or(QString()));
        // Without a user name and base URL there is no account key to file the token under.
        if (mirror.present() && !token.isEmpty()) {
            // The mirror shares its account's secret; a stored account keeps its own.
            const QString secretKey = authAccountSecretKey(mirror.accountKey);
            // The account map was handled first, so a secret just moved out of it is already found
            // here and wins over the mirror's copy.
            auto reading = readSecret(secureStorage, secretKey);
            const std::optional<Secret> existing = co_await reading;
            if (!existing || isBlank(existing->token)) {
                std::optional<QString> credential;
                if (const auto stored = preferences->getString(kMirrorOfflineCredentialKey))
                    credential = trimText(*stored);
                if (credential && credential->isEmpty())
                    credential.reset();
                auto writing = writeSecret(secureStorage, secretKey, Secret{token, credential});
                co_await writing;
            }
        }
    }

    // Nothing in the preferences changes before this point. A map without inline secrets is not
    // rewritten, because its stripped text was never filled.
    Tasks writes;
    if (accountsInline)
        writes.push_back(preferences->setString(kAccountsKey, accountsStripped));
    if (legacyInline)
        writes.push_back(preferences->setString(kLegacySessionsKey, legacyStripped));
    if (preferences->containsKey(kMirrorTokenKey))
        writes.push_back(preferences->remove(kMirrorTokenKey));
    if (preferences->containsKey(kMirrorOfflineCredentialKey))
        writes.push_back(preferences->remove(kMirrorOfflineCredentialKey));
    auto writing = awaitAll(std::move(writes));
    co_await writing;
}

QStringList secretKeysOf(const QSet<QString>& accountKeys)
{
    QStringList keys;
    for (const QString& accountKey : accountKeys)
        keys.append(authAccountSecretKey(accountKey));
    // A QSet has no fixed order. Sorting makes the order of the removals repeatable, which matters
    // to removeSecrets because it stops at the first failure.
    keys.sort();
    return keys;
}

// Account keys whose secrets nothing refers to any more.
QSet<QString> unreferenced(const QMap<QString, QJsonObject>& before, const Mirror& mirrorBefore,
                           const QMap<QString, AuthSession>& after, const std::optional<QString>& mirrorAfter)
{
    // Everything referred to before, less everything referred to afterwards. With accounts A and B
    // stored, C in the mirror, A alone remaining and no mirror afterwards, the result is B and C.
    QSet<QString> keys(before.keyBegin(), before.keyEnd());
    if (mirrorBefore.present())
        keys.insert(mirrorBefore.accountKey);
    for (auto it = after.keyBegin(); it != after.keyEnd(); ++it)
        keys.remove(*it);
    if (mirrorAfter)
        keys.remove(*mirrorAfter);
    return keys;
}

// The records whose secrets this run cannot read because it has no keyring:
// they are kept as they are, for a run that has one. With a keyring, a record
// without its secret is no account and goes at the next write.
QMap<QString, QJsonObject> outOfReach(const SecureStorage& secureStorage, const QMap<QString, QJsonObject>& entries,
                                      const QMap<QString, AuthSession>& accounts)
{
    QMap<QString, QJsonObject> kept;
    if (!secureStorage.keepsSecretsInMemoryOnly())
        return kept;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // With entries A and B of which only A could be loaded, B is kept. The callers pass the
        // result to accountsText, so B's record survives the rewrite.
        if (!accounts.contains(it.key()))
            kept.insert(it.key(), it.value());
    }
    return kept;
}

// A kept record stays in the account map and still refers to its secret, so that secret must not
// be among those removed.
QSet<QString> without(QSet<QString> keys, const QMap<QString, QJsonObject>& kept)
{
    for (auto it = kept.keyBegin(); it != kept.keyEnd(); ++it)
        keys.remove(*it);
    return keys;
}

// Lowers the count when it goes out of scope, so a step that throws is counted off like one that
// returns. The matching increment is made in serialized. Copying is disabled because a copy would
// lower the count a second time.
class PendingCount {
public:
    explicit PendingCount(int& count) : m_count(count) {}
    PendingCount(const PendingCount&) = delete;
    PendingCount& operator=(const PendingCount&) = delete;
    ~PendingCount() { --m_count; }

private:
    int& m_count;
};

} // namespace

AuthSessionStore::~AuthSessionStore() = default;

// The store has to be owned by a shared_ptr from the start, since serialized calls
// shared_from_this.
std::shared_ptr<SharedPreferencesAuthSessionStore>
SharedPreferencesAuthSessionStore::create(std::shared_ptr<SharedPreferences> preferences,
                                          std::shared_ptr<SecureStorage> secureStorage)
{
    return std::make_shared<SharedPreferencesAuthSessionStore>(Token{}, std::move(preferences),
                                                               std::move(secureStorage));
}

SharedPreferencesAuthSessionStore::SharedPreferencesAuthSessionStore(Token,
                                                                     std::shared_ptr<SharedPreferences> preferences,
                                                                     std::shared_ptr<SecureStorage> secureStorage)
    : m_preferences(std::move(preferences))
    , m_secureStorage(std::move(secureStorage))
{
}

template<class T, class Step>
QCoro::Task<T> SharedPreferencesAuthSessionStore::serialized(Step step)
{
    // Counted when the step is queued, not when it starts. A read() called right after a write()
    // therefore sees work pending and waits behind it instead of answering from the cache.
    ++m_pending;
    // The store stays alive until its queued steps have run.
    return m_queue.enqueue([self = shared_from_this(), step = std::move(step)]() -> QCoro::Task<T> {
        const PendingCount pending(self->m_pending);
        try {
            // Runs before the step so that the step finds one layout only, with secrets in the
            // secure storage. If the move throws, the step does not run and the caller gets the
            // failure.
            auto moving = moveInlineSecrets(self->m_preferences, self->m_secureStorage);
            co_await moving;
            auto running = step();
            // The result of a void task cannot be put in a variable, so that case is only awaited.
            if constexpr (std::is_void_v<T>) {
                co_await running;
            } else {
                auto result = co_await running;
                co_return result;
            }
        } catch (...) {
            // What is stored is no longer certain: find out again next time.
            self->forgetActive();
            throw;
        }
    });
}

QCoro::Task<std::optional<AuthSession>> SharedPreferencesAuthSessionStore::read()
{
    // m_activeKnown is separate from m_active because "nobody is signed in" is also a known
    // answer, which is then given without touching the storages.
    if (m_pending == 0 && m_activeKnown) {
        useForMedia(m_active);
        // co_return of a member would move out of it.
        std::optional<AuthSession> active = m_active;
        co_return active;
    }
    auto reading = serialized<std::optional<AuthSession>>([this] { return readStep(); });
    std::optional<AuthSession> session = co_await reading;
    co_return session;
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::write(AuthSession session)
{
    // The closure owns its copy of the session, and writeStep takes another by value, so the
    // queued write does not depend on anything the caller holds.
    return serialized<void>([this, session = std::move(session)] { return writeStep(session); });
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::clear()
{
    return serialized<void>([this] { return clearStep(); });
}

QCoro::Task<std::optional<AuthSession>> SharedPreferencesAuthSessionStore::activate(
    QString baseUrl, std::optional<QString> serverScopeId, QString username)
{
    return serialized<std::optional<AuthSession>>(
        [this, baseUrl = std::move(baseUrl), serverScopeId = std::move(serverScopeId), username = std::move(username)] {
            return activateStep(baseUrl, serverScopeId, username);
        });
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::removeSavedAccount(AuthSession session)
{
    return serialized<void>([this, session = std::move(session)] { return removeSavedAccountStep(session); });
}

QCoro::Task<QList<AuthSession>> SharedPreferencesAuthSessionStore::listAll()
{
    return serialized<QList<AuthSession>>([this] { return listAllStep(); });
}

QCoro::Task<std::optional<AuthSession>> SharedPreferencesAuthSessionStore::readStep()
{
    // Looked at again inside the queue: a step that ran while this read waited may have set the
    // active session already, and the storages need not be read then.
    if (!m_activeKnown) {
        auto resolving = resolveActive(m_preferences, m_secureStorage);
        std::optional<AuthSession> session = co_await resolving;
        setActive(std::move(session));
    } else {
        useForMedia(m_active);
    }
    std::optional<AuthSession> active = m_active;
    co_return active;
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::writeStep(AuthSession session)
{
    const QString scopeKey = authScopeKey(session.baseUrl, session.serverScopeId);
    const QString accountKey = authAccountKey(scopeKey, authUserKey(session.username));
    // Read before anything is written, because writeActiveMirror replaces these values and the
    // tidying at the end needs the previous account key.
    const Mirror mirrorBefore = readMirror(*m_preferences);
    const QMap<QString, QJsonObject> entries = objectEntries(readJsonObject(*m_preferences, kAccountsKey));
    // All accounts are loaded although only one changes, because the account map is stored as a
    // single text and has to be written whole.
    auto loading = loadAccounts(m_secureStorage, entries);
    QMap<QString, AuthSession> accounts = co_await loading;
    QMap<QString, QJsonObject> kept = outOfReach(*m_secureStorage, entries, accounts);
    // The new session replaces a record that was kept for the same account only because its secret
    // was out of reach.
    kept.remove(accountKey);

    // The secret goes first, so the account map does not come to name a new account whose secret
    // was never stored. A failure here leaves the preferences as they were.
    auto writingSecret =
        writeSecret(m_secureStorage, authAccountSecretKey(accountKey), Secret{session.token, session.offlineCredential});
    co_await writingSecret;

    accounts.insert(accountKey, session);
    // The exception is carried out of the handler because the tidying below has to co_await, which
    // a catch handler does not allow.
    std::exception_ptr failure;
    try {
        auto writingAccounts = m_preferences->setString(kAccountsKey, accountsText(accounts, kept));
        co_await writingAccounts;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing refers to the secret of an account that was not stored before.
        if (!entries.contains(accountKey) && !(mirrorBefore.present() && mirrorBefore.accountKey == accountKey)) {
            auto tidying = removeSecretsQuietly(m_secureStorage, {authAccountSecretKey(accountKey)});
            co_await tidying;
        }
        std::rethrow_exception(failure);
    }

    QMap<QString, QString> activeUsers = readActiveUsers(*m_preferences);
    // Replaces the active user of this server only; those of other servers stay as they are.
    activeUsers.insert(scopeKey, authUserKey(session.username));
    auto writingActive = m_preferences->setString(kActiveUsersKey, activeUsersText(activeUsers));
    co_await writingActive;

    auto writingMirror = awaitAll(writeActiveMirror(*m_preferences, session));
    co_await writingMirror;
    // The cache changes only after all three preference writes succeeded. If one fails, serialized
    // forgets the cached session instead.
    setActive(session);

    // Leftovers here are the accounts that loadAccounts could not complete, now gone from the map,
    // and a previous mirror without an account of its own. This comes last and cannot fail the
    // write, since the session is already stored.
    auto tidying = removeSecretsQuietly(
        m_secureStorage, secretKeysOf(without(unreferenced(entries, mirrorBefore, accounts, accountKey), kept)));
    co_await tidying;
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::clearStep()
{
    // Resolved from the storages and not taken from m_active, which may be unknown at this point.
    auto resolving = resolveActive(m_preferences, m_secureStorage);
    const std::optional<AuthSession> active = co_await resolving;

    const Mirror mirrorBefore = readMirror(*m_preferences);
    const QMap<QString, QJsonObject> entries = objectEntries(readJsonObject(*m_preferences, kAccountsKey));
    auto loading = loadAccounts(m_secureStorage, entries);
    QMap<QString, AuthSession> accounts = co_await loading;
    const QMap<QString, QJsonObject> kept = outOfReach(*m_secureStorage, entries, accounts);
    QMap<QString, QString> activeUsers = readActiveUsers(*m_preferences);
    // Only the active account is taken out; the others stay saved and can be activated later. With
    // no active session, the step still removes the mirror and the records that could not be
    // loaded.
    if (active) {
        const QString scopeKey = authScopeKey(active->baseUrl, active->serverScopeId);
        accounts.remove(authAccountKey(scopeKey, authUserKey(active->username)));
        activeUsers.remove(scopeKey);
    }

    // The secrets go first: should the preferences fail afterwards, the
    // account is already unusable rather than left signed in.
    auto removing = removeSecrets(
        m_secureStorage, secretKeysOf(without(unreferenced(entries, mirrorBefore, accounts, std::nullopt), kept)));
    // Awaited before the preferences are written. No mirror account is passed as remaining, so the
    // mirror's secret goes too, unless its account is still among the saved ones.
    co_await removing;

    auto writingAccounts = m_preferences->setString(kAccountsKey, accountsText(accounts, kept));
    co_await writingAccounts;
    auto writingActive = m_preferences->setString(kActiveUsersKey, activeUsersText(activeUsers));
    co_await writingActive;
    // Done before the mirror is removed, so media access ends even if that removal fails.
    setActive(std::nullopt);
    auto removingMirror = awaitAll(removeActiveMirror(*m_preferences));
    co_await removingMirror;
}

QCoro::Task<std::optional<AuthSession>> SharedPreferencesAuthSessionStore::activateStep(
    QString baseUrl, std::optional<QString> serverScopeId, QString username)
{
    const QString scopeKey = authScopeKey(baseUrl, serverScopeId);
    const QString accountKey = authAccountKey(scopeKey, authUserKey(username));
    const QMap<QString, QJsonObject> entries = objectEntries(readJsonObject(*m_preferences, kAccountsKey));
    // An unknown account, or one whose secret is missing, gives none and leaves the current active
    // session untouched, because nothing has been written yet.
    if (!entries.contains(accountKey))
        co_return std::nullopt;
    auto reading = sessionWithSecret(m_secureStorage, entries.value(accountKey), authAccountSecretKey(accountKey));
    const std::optional<AuthSession> stored = co_await reading;
    if (!stored)
        co_return std::nullopt;

    // Taken before the mirror is overwritten; the tidying below needs to know whom it named.
    const Mirror mirrorBefore = readMirror(*m_preferences);
    QMap<QString, QString> activeUsers = readActiveUsers(*m_preferences);
    // The account map itself is not rewritten here. Switching accounts changes only the active
    // user of this server and the mirror.
    activeUsers.insert(scopeKey, authUserKey(stored->username));
    auto writingActive = m_preferences->setString(kActiveUsersKey, activeUsersText(activeUsers));
    co_await writingActive;
    auto writingMirror = awaitAll(writeActiveMirror(*m_preferences, *stored));
    co_await writingMirror;
    setActive(stored);

    // A mirror of older data that had no account of its own is gone now.
    if (mirrorBefore.present() && mirrorBefore.accountKey != accountKey && !entries.contains(mirrorBefore.accountKey)) {
        auto tidying = removeSecretsQuietly(m_secureStorage, {authAccountSecretKey(mirrorBefore.accountKey)});
        co_await tidying;
    }
    co_return stored;
}

QCoro::Task<void> SharedPreferencesAuthSessionStore::removeSavedAccountStep(AuthSession session)
{
    const QString scopeKey = authScopeKey(session.baseUrl, session.serverScopeId);
    const QString userKey = authUserKey(session.username);
    const QString accountKey = authAccountKey(scopeKey, userKey);
    const Mirror mirror = readMirror(*m_preferences);
    const QMap<QString, QJsonObject> entries = objectEntries(readJsonObject(*m_preferences, kAccountsKey));
    auto loading = loadAccounts(m_secureStorage, entries);
    QMap<QString, AuthSession> accounts = co_await loading;
    QMap<QString, QJsonObject> kept = outOfReach(*m_secureStorage, entries, accounts);
    // Dropped explicitly, so the account goes even when its secret cannot be read in this run;
    // otherwise outOfReach would preserve the record.
    kept.remove(accountKey);
    accounts.remove(accountKey);
    QMap<QString, QString> activeUsers = readActiveUsers(*m_preferences);
    // Another user may be the active one on the same server, and that choice must survive.
    // Removing ann while bob is active leaves bob's entry in place.
    if (activeUsers.contains(scopeKey) && activeUsers.value(scopeKey) == userKey)
        activeUsers.remove(scopeKey);
    // Judged by the mirror, which names the one session that is active across all servers; a user
    // who is active on some other server does not count.
    const bool isActive = mirror.present() && mirror.accountKey == accountKey;

    // When the mirror names a different account, that account is passed as still referred to,
    // since it may live in the mirror alone and would lose its only secret. When the removed
    // account is the active one, nothing is passed and its secret is among those deleted. As in
    // clearStep, secrets go before the records.
    auto removing = removeSecrets(
        m_secureStorage,
        secretKeysOf(without(unreferenced(entries, mirror, accounts,
                                          mirror.present() && !isActive ? std::optional(mirror.accountKey)
                                                                        : std::nullopt),
                             kept)));
    co_await removing;

    Tasks writes;
    writes.push_back(m_preferences->setString(kAccountsKey, accountsText(accounts, kept)));
    writes.push_back(m_preferences->setString(kActiveUsersKey, activeUsersText(activeUsers)));
    // The mirror belongs to the active session, so it is cleared only together with that account.
    if (isActive) {
        for (auto& removal : removeActiveMirror(*m_preferences))
            writes.push_back(std::move(removal));
    }
    auto writing = awaitAll(std::move(writes));
    co_await writing;
    // Removing the active account means that nobody is signed in, which is known at once. After
    // removing another one, the next read works out the active session from the storages again.
    if (isActive)
        setActive(std::nullopt);
    else
        forgetActive();
}

QCoro::Task<QList<AuthSession>> SharedPreferencesAuthSessionStore::listAllStep()
{
    const QMap<QString, QJsonObject> entries = objectEntries(readJsonObject(*m_preferences, kAccountsKey));
    auto loading = loadAccounts(m_secureStorage, entries);
    const QMap<QString, AuthSession> accounts = co_await loading;
    QList<AuthSession> sessions = accounts.values();
    std::stable_sort(sessions.begin(), sessions.end(), [](const AuthSession& a, const AuthSession& b) {
        if (a.baseUrl != b.baseUrl)
            return a.baseUrl < b.baseUrl;
        return a.username.toLower() < b.username.toLower();
    });
    co_return sessions;
}

// The one place where the cached session becomes known. Passing none records that nobody is signed
// in, which differs from forgetActive.
void SharedPreferencesAuthSessionStore::setActive(std::optional<AuthSession> session)
{
    m_active = std::move(session);
    m_activeKnown = true;
    useForMedia(m_active);
}

void SharedPreferencesAuthSessionStore::useForMedia(const std::optional<AuthSession>& session)
{
    // The address and token are handed over together, so the token stays tied to its server.
    // Without a session the previous account's token must not remain in use for media.
    if (session)
        MediaAccessToken::useSession(session->baseUrl, session->token);
    else
        MediaAccessToken::clear();
}

// Makes the next read resolve the session from the storages. MediaAccessToken is not touched here;
// it is set again when that read finishes.
void SharedPreferencesAuthSessionStore::forgetActive()
{
    m_activeKnown = false;
    m_active.reset();
}

const Provider<std::shared_ptr<AuthSessionStore>> authSessionStoreProvider(
    QStringLiteral("authSessionStoreProvider"), [](Ref& ref) -> std::shared_ptr<AuthSessionStore> {
        return SharedPreferencesAuthSessionStore::create(ref.watch(sharedPreferencesProvider),
                                                         ref.watch(secureStorageProvider));
    });

namespace {

// The shared client's view of the active account.
class StoreSessionAccess final : public ActiveSessionAccess {
public:
    explicit StoreSessionAccess(std::shared_ptr<AuthSessionStore> store)
        : m_store(std::move(store))
    {
    }

    QCoro::Task<std::optional<ActiveSession>> read() override
    {
        // The local copy keeps the store alive until the read has finished, even if this object is
        // destroyed while it is suspended.
        const auto store = m_store;
        auto reading = store->read();
        const std::optional<AuthSession> session = co_await reading;
        if (!session)
            co_return std::nullopt;
        // Only what a request needs is passed on; the offline credential and the account details
        // stay in the store.
        co_return ActiveSession{.token = session->token,
                                .baseUrl = session->baseUrl,
                                .serverScopeId = session->serverScopeId};
    }

    QCoro::Task<void> clear() override
    {
        const auto store = m_store;
        // This is the store's full clear: it deletes the active account and its secret, not just
        // the client's view of the session.
        auto clearing = store->clear();
        co_await clearing;
    }

private:
    std::shared_ptr<AuthSessionStore> m_store;
};

} // namespace

const Provider<std::shared_ptr<ActiveSessionAccess>> activeSessionAccessProvider(
    QStringLiteral("activeSessionAccessProvider"), [](Ref& ref) -> std::shared_ptr<ActiveSessionAccess> {
        // Wraps the store from authSessionStoreProvider instead of creating one, so both sides
        // share one queue and one cached session.
        return std::make_shared<StoreSessionAccess>(ref.watch(authSessionStoreProvider));
    });

} // namespace velorune
