/*
 * Saves server profiles across two places: the list in the preferences and the secrets in the
 * secure storage, one entry per profile id. Both public operations read the list, change it in
 * memory and hand it to writeProfiles, which does all the writing. snapshotActive takes its new
 * profile from captureActive, which joins the stored configuration with the active session;
 * removeSecretsOf only takes secrets away. The two providers at the end offer these operations as
 * plain functions, so their callers need no store object.
 */
#include "features/settings/data/server_profiles_store.h"

#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_url.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "core/platform/storage/shared_preferences_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace velorune {
namespace {

// captureActive only reads these two keys, so they must stay equal to the ones the session data is
// written under.
const QString kSessionUsernameKey = QStringLiteral("auth_session_username");
const QString kSessionValidatedAtKey = QStringLiteral("auth_session_last_online_validated_at");

// Both members are written even when one is absent: a profile with only a token gets a null
// offlineCredential.
QString secretText(const ServerProfile& profile)
{
    const auto text = [](const std::optional<QString>& value) {
        return value ? OrderedJsonValue(*value) : OrderedJsonValue();
    };
    return QString::fromUtf8(OrderedJsonObject{
        {QStringLiteral("token"), text(profile.token)},
        {QStringLiteral("offlineCredential"), text(profile.offlineCredential)},
    }.toCompactJson());
}

// Tests presence, not content: an optional that holds an empty text still counts as a secret.
bool hasSecrets(const ServerProfile& profile)
{
    return profile.token || profile.offlineCredential;
}

} // namespace

ServerProfilesStore::ServerProfilesStore(std::shared_ptr<SharedPreferences> preferences,
                                         std::shared_ptr<SecureStorage> secureStorage,
                                         std::shared_ptr<AuthSessionStore> sessionStore)
    : m_preferences(std::move(preferences))
    , m_secureStorage(std::move(secureStorage))
    , m_sessionStore(std::move(sessionStore))
{
}

// Entries already stored are found only under this exact form, so a change to the prefix or the
// encoding would orphan them.
QString ServerProfilesStore::secretKey(const QString& profileId)
{
    // Percent-encoded: keyrings take keys as C strings.
    return QStringLiteral("server_profile_secret.v1:") + encodeUriComponent(profileId);
}

// Missing, blank or malformed text and JSON that is no array all give an empty list instead of an
// exception, so a snapshot can still be saved and then replaces that text.
QList<ServerProfile> ServerProfilesStore::readProfiles() const
{
    const std::optional<QString> text = m_preferences->getString(profilesKey);
    if (!text || isBlank(*text))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<ServerProfile> profiles;
    for (const QJsonValue& entry : document.array()) {
        if (!entry.isObject())
            continue;
        // One record with an id of another kind must not make every later
        // snapshot fail: it is dropped like an element that is no object.
        const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
        // fromJson throws TypeError for such an id, so the same test has to run before it is
        // called.
        if (!id.isUndefined() && !id.isNull() && !id.isString())
            continue;
        ServerProfile profile = ServerProfile::fromJson(entry.toObject());
        // Without an id a record cannot be matched by a later snapshot, and all such records would
        // share one secret key.
        if (!profile.id.isEmpty())
            profiles.append(std::move(profile));
    }
    return profiles;
}

QCoro::Task<std::optional<ServerProfile>> ServerProfilesStore::captureActive() const
{
    // The local copies keep both objects alive across the suspension below, and nothing after it
    // reads a member.
    const auto preferences = m_preferences;
    const auto sessionStore = m_sessionStore;

    std::optional<QString> internalText = preferences->getString(ServerConfigKeys::internalBaseUrl);
    // The fallback applies only when no internal address is stored at all; a stored one that
    // normalizes to nothing does not trigger it.
    if (!internalText)
        internalText = preferences->getString(ServerConfigKeys::baseUrl);
    const std::optional<QString> internal = normalizeOptionalServerUrl(internalText);
    const std::optional<QString> external =
        normalizeOptionalServerUrl(preferences->getString(ServerConfigKeys::externalBaseUrl));
    if (!internal && !external)
        co_return std::nullopt;

    std::optional<QString> id = trimmedOrNone(preferences->getString(ServerConfigKeys::identity));
    // A stored identity wins. Otherwise the id is derived from the normalized addresses, the
    // internal one first; at least one exists, since the case of neither has returned above.
    if (!id) {
        QStringList urls;
        if (internal)
            urls << *internal;
        if (external)
            urls << *external;
        id = serverIdentityForUrls(urls);
    }
    ServerProfile profile{
        .id = *id,
        .internalBaseUrl = internal,
        .externalBaseUrl = external,
        .username = trimmedOrNone(preferences->getString(kSessionUsernameKey)),
        .lastOnlineValidatedAt = preferences->getString(kSessionValidatedAtKey),
    };

    // The active session's secrets are in the secure storage; the session
    // store knows where.
    auto reading = sessionStore->read();
    const std::optional<AuthSession> session = co_await reading;
    // Without a session both secrets stay empty, which makes writeProfiles delete what an earlier
    // snapshot stored under this id.
    if (session) {
        // A blank token counts as none, while the offline credential is passed on exactly as the
        // session holds it.
        profile.token = trimmedOrNone(session->token);
        profile.offlineCredential = session->offlineCredential;
    }
    co_return profile;
}

QCoro::Task<void> ServerProfilesStore::snapshotActive()
{
    QList<ServerProfile> profiles = readProfiles();
    auto capturing = captureActive();
    const std::optional<ServerProfile> captured = co_await capturing;
    if (!captured)
        co_return;

    // Replacing in place keeps the order: with the list A, B, capturing B leaves A, B, while
    // capturing a new C gives C, A, B.
    const auto same = std::find_if(profiles.begin(), profiles.end(),
                                   [&](const ServerProfile& profile) { return profile.id == captured->id; });
    if (same != profiles.end())
        *same = *captured;
    else
        profiles.prepend(*captured);

    // The captured profile goes along separately because writeProfiles must know whose secrets to
    // replace; the list alone does not tell.
    auto writing = writeProfiles(std::move(profiles), captured);
    co_await writing;
}

QCoro::Task<void> ServerProfilesStore::removeSecretsOf(QString username, QString baseUrl)
{
    const std::optional<QString> base = normalizeOptionalServerUrl(baseUrl);
    const QString name = trimText(username);
    // An absent address would compare equal to a profile's absent address below and match the
    // wrong profiles, so the return must come first.
    if (!base || name.isEmpty())
        co_return;
    QList<ServerProfile> profiles = readProfiles();
    QStringList cleared;
    for (ServerProfile& profile : profiles) {
        // Both sides are trimmed or normalized before comparing, and a match on either address is
        // enough.
        const bool sameAccount = profile.username && trimText(*profile.username) == name
            && (normalizeOptionalServerUrl(profile.internalBaseUrl) == base
                || normalizeOptionalServerUrl(profile.externalBaseUrl) == base);
        if (!sameAccount)
            continue;
        // The id makes writeProfiles delete the secure storage entry; the resets drop secrets that
        // were read inline from the list.
        cleared.append(profile.id);
        profile.token.reset();
        profile.offlineCredential.reset();
    }
    if (cleared.isEmpty())
        co_return;
    auto writing = writeProfiles(std::move(profiles), std::nullopt, std::move(cleared));
    co_await writing;
}

QCoro::Task<void> ServerProfilesStore::writeProfiles(QList<ServerProfile> profiles,
                                                     std::optional<ServerProfile> captured, QStringList cleared)
{
    const auto preferences = m_preferences;
    const auto secureStorage = m_secureStorage;

    // Secrets first, so the list never names a profile whose secrets were lost.
    // The captured profile's entry is replaced (or removed when it has none);
    // other profiles only carry secrets when an older version stored them
    // inline, and those move to the secure storage now.
    if (captured && hasSecrets(*captured)) {
        auto storing = secureStorage->write(secretKey(captured->id), secretText(*captured));
        co_await storing;
    } else if (captured) {
        // Joins the removal loop below, so a session without secrets leaves no older ones behind
        // under its id.
        cleared.append(captured->id);
    }
    for (const QString& id : std::as_const(cleared)) {
        auto removing = secureStorage->remove(secretKey(id));
        co_await removing;
    }
    for (const ServerProfile& profile : std::as_const(profiles)) {
        // Compares ids, not positions: a second record with the same id may still hold inline
        // secrets, and must not overwrite the entry just written or bring back one just removed.
        const bool own = (captured && profile.id == captured->id) || cleared.contains(profile.id);
        if (!own && hasSecrets(profile)) {
            auto storing = secureStorage->write(secretKey(profile.id), secretText(profile));
            co_await storing;
        }
    }

    // toJson leaves the secrets out, so this write also takes inline ones out of the preferences.
    // An exception from the steps above leaves the old list, inline secrets included, as it was.
    OrderedJsonArray list;
    for (const ServerProfile& profile : std::as_const(profiles))
        list.append(profile.toJson());
    auto saving = preferences->setString(profilesKey, QString::fromUtf8(list.toCompactJson()));
    co_await saving;
}

namespace {

// The store is a local of this coroutine, so it lives until the operation has finished. Calling
// the member coroutine on a store local to the provider's lambda would leave it using a destroyed
// object.
QCoro::Task<void> snapshotActiveProfile(std::shared_ptr<SharedPreferences> preferences,
                                        std::shared_ptr<SecureStorage> secureStorage,
                                        std::shared_ptr<AuthSessionStore> sessionStore)
{
    ServerProfilesStore profiles(std::move(preferences), std::move(secureStorage), std::move(sessionStore));
    auto snapshot = profiles.snapshotActive();
    co_await snapshot;
}

// Owns its store for the same reason as snapshotActiveProfile, and holds the two texts by value
// for as long as it runs.
QCoro::Task<void> removeProfileSecrets(std::shared_ptr<SharedPreferences> preferences,
                                       std::shared_ptr<SecureStorage> secureStorage,
                                       std::shared_ptr<AuthSessionStore> sessionStore, QString username,
                                       QString baseUrl)
{
    ServerProfilesStore profiles(std::move(preferences), std::move(secureStorage), std::move(sessionStore));
    auto removing = profiles.removeSecretsOf(std::move(username), std::move(baseUrl));
    co_await removing;
}

} // namespace

const Provider<ServerProfileSecretsRemoval> serverProfileSecretsRemovalProvider(
    QStringLiteral("serverProfileSecretsRemovalProvider"), [](Ref& ref) -> ServerProfileSecretsRemoval {
        // The function captures the dependencies, not a store, and each call copies them into the
        // coroutine, so a running removal does not depend on this function object staying alive.
        return [preferences = ref.watch(sharedPreferencesProvider), secureStorage = ref.watch(secureStorageProvider),
                sessionStore = ref.watch(authSessionStoreProvider)](QString username, QString baseUrl) {
            return removeProfileSecrets(preferences, secureStorage, sessionStore, std::move(username),
                                        std::move(baseUrl));
        };
    });

const Provider<ServerProfileSnapshot> serverProfileSnapshotProvider(
    QStringLiteral("serverProfileSnapshotProvider"), [](Ref& ref) -> ServerProfileSnapshot {
        // Takes no arguments and saves whatever is stored when it runs, so a switch to another
        // server must call it before overwriting the configuration or the session.
        return [preferences = ref.watch(sharedPreferencesProvider), secureStorage = ref.watch(secureStorageProvider),
                sessionStore = ref.watch(authSessionStoreProvider)] {
            return snapshotActiveProfile(preferences, secureStorage, sessionStore);
        };
    });

} // namespace velorune
