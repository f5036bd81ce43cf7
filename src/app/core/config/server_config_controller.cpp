/*
 * Loads the server configuration at start-up, replaces it when the user changes servers, and moves
 * it to another address when the active one fails. New configurations pass through persist, which
 * writes preferences and secure storage before it publishes the state; a tunnel endpoint is
 * published without being stored. Start-up, refresh and failover pick an address by probing the
 * candidates in order of preference. Probing suspends the coroutine, so refresh and failover read
 * the state again afterwards and give way to a change made meanwhile.
 */
#include "core/config/server_config_controller.h"

#include "core/async/await_all.h"
#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_defaults.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_connect_resolver.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"

#include <exception>
#include <vector>

namespace velorune {
namespace {

using Keys = ServerConfigKeys;
using Tasks = VoidTasks;

const QString kModule = QStringLiteral("config");
const QString kNoHealthyAddress = QStringLiteral("No configured server address passed the health check.");

// Blank is none; an invalid address, or one with a user name or password,
// throws normalizeStoredServerUrl's error.
std::optional<QString> normalizeOptionalUrl(const std::optional<QString>& value)
{
    if (!value || isBlank(*value))
        return std::nullopt;
    return normalizeStoredServerUrl(*value);
}

// The parameters are taken by value because callers collect these tasks and await them later: the
// coroutine frame then owns its copies, and the caller's temporaries may go. A blank value removes
// the key, so a stored optional is either absent or has text.
QCoro::Task<void> writeOptionalString(std::shared_ptr<SharedPreferences> preferences, QString key,
                                      std::optional<QString> value)
{
    if (value && !isBlank(*value)) {
        auto writing = preferences->setString(key, *value);
        co_await writing;
    } else {
        auto removing = preferences->remove(key);
        co_await removing;
    }
}

// The counterpart of writeOptionalString for the secure storage; a missing or blank secret deletes
// the stored one.
QCoro::Task<void> writeOptionalSecret(std::shared_ptr<SecureStorage> secureStorage, QString key,
                                      std::optional<QString> value)
{
    if (value && !isBlank(*value)) {
        auto writing = secureStorage->write(key, *value);
        co_await writing;
    } else {
        auto removing = secureStorage->remove(key);
        co_await removing;
    }
}

// The NAS token from the secure storage. A token that an older version kept
// in the preferences moves to the secure storage, and only then leaves the
// preferences. Failures are logged: the configuration then has no token, or
// keeps using the old one for this run.
QCoro::Task<std::optional<QString>> loadFnosToken(std::shared_ptr<SharedPreferences> preferences,
                                                  std::shared_ptr<SecureStorage> secureStorage)
{
    std::optional<QString> token;
    // Tells a failed read from a storage that simply holds no token; the two lead to different
    // handling of the old token below.
    bool readable = true;
    try {
        auto reading = secureStorage->read(Keys::fnosToken);
        token = trimmedOrNone(co_await reading);
    } catch (...) {
        readable = false;
        DiagLog::warn(kModule, QStringLiteral("fnos_token_read_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    if (!preferences->containsKey(Keys::fnosToken))
        co_return token;

    const std::optional<QString> legacy = trimmedOrNone(preferences->getString(Keys::fnosToken));
    // The secure storage may hold a newer token that could not be read just now, so nothing is
    // moved or removed and the migration waits for a later start.
    if (!readable)
        co_return legacy;
    try {
        // A token already in the secure storage wins over the old one, which is then just removed.
        // The write has to finish before the removal, or a failure between the two would lose the
        // token.
        if (!token && legacy) {
            auto moving = secureStorage->write(Keys::fnosToken, *legacy);
            co_await moving;
            token = legacy;
        }
        auto removing = preferences->remove(Keys::fnosToken);
        co_await removing;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fnos_token_migration_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
        // Without a token here the move itself failed, so the old one serves. If just the removal
        // failed, the token is already set and the next start tries the removal again.
        if (!token)
            token = legacy;
    }
    co_return token;
}

// A peer-to-peer tunnel endpoint: loopback with a port above 32767.
bool isP2PLoopbackEndpoint(const QString& url)
{
    const auto parts = parseServerUrl(url);
    if (!parts || !parts->port || *parts->port <= 32767)
        return false;
    return parts->host == QLatin1String("127.0.0.1") || parts->host == QLatin1String("::1");
}

bool isP2PLoopbackEndpoint(const std::optional<QString>& url)
{
    return url && isP2PLoopbackEndpoint(*url);
}

// An identity that names a tunnel endpoint, itself or among the URLs
// encoded in it.
bool isP2PLoopbackIdentity(const std::optional<QString>& identity)
{
    if (!identity || isBlank(*identity))
        return false;
    if (isP2PLoopbackEndpoint(*identity))
        return true;
    QString padded = trimText(*identity);
    // Base64 text comes in groups of four characters, so stripped padding is put back first: 10
    // characters get two "=" to make 12.
    while (padded.size() % 4 != 0)
        padded += QChar('=');
    const std::optional<QByteArray> bytes = decodeBase64Url(padded);
    if (!bytes)
        return false;
    const QStringList pieces = decodeUtf8Lenient(*bytes).split(QChar('"'));
    for (const QString& piece : pieces) {
        if (piece.contains(QStringLiteral("://")) && isP2PLoopbackEndpoint(piece))
            return true;
    }
    return false;
}

QString hostOf(const QString& url)
{
    const auto parts = parseServerUrl(url);
    return parts ? parts->host : QString();
}

// Drops every URL whose host is the bare NAS id (no dot): it names no host.
void removeBareIdHosts(QStringList& urls, const QString& id)
{
    urls.removeIf([&id](const QString& url) {
        const QString host = hostOf(url);
        return !host.contains(QChar('.')) && host.compare(id, Qt::CaseInsensitive) == 0;
    });
}

// Keeps the first position of a repeated URL, which matters because the position in these lists is
// the order of preference.
void appendNew(QStringList& list, const QString& url)
{
    if (!list.contains(url))
        list.append(url);
}

// Whether the new reference URL names another server than the old one.
bool isDifferentServerInstance(const std::optional<ServerConfig>& current, const QString& oldReference,
                               const std::optional<QString>& newReference)
{
    // With nothing to compare, the answer is false. That does not mean the same server:
    // setServerAddresses also checks that a current configuration exists.
    if (!current || !newReference)
        return false;
    const auto oldParts = parseServerUrl(oldReference);
    const auto newParts = parseServerUrl(*newReference);
    if (!oldParts || !newParts)
        return false;
    // On one host the port decides: nas.example:8080 and nas.example:9090 are two servers. With
    // different hosts, the new address still belongs to the old server if that server already
    // lists it as an endpoint.
    if (oldParts->host.compare(newParts->host, Qt::CaseInsensitive) == 0)
        return oldParts->effectivePort() != newParts->effectivePort();
    return !current->endpointUrls().contains(*newReference);
}

// The order of the texts is their priority; the first one that yields an id ends the search.
std::optional<QString> firstFnosId(const QList<std::optional<QString>>& texts)
{
    for (const auto& text : texts) {
        if (!text)
            continue;
        if (auto id = FnosConnectResolver::extractFnosId(*text))
            return id;
    }
    return std::nullopt;
}

} // namespace

std::optional<ServerConfig> ServerConfigController::currentConfig() const
{
    // The controller may have been disposed while a coroutine was suspended, so callers resuming
    // from an await get no configuration instead of reading a dead state.
    if (!mounted())
        return std::nullopt;
    const AsyncValue<ServerConfig> value = state();
    if (!value.value())
        return std::nullopt;
    return *value.value();
}

// Start-up runs in a fixed order: read the stored values, remove tunnel addresses, choose a first
// address, then probe. Apart from the tunnel repair and the token migration, storage is changed
// only when probing finds a better address than the first choice.
QCoro::Task<ServerConfig> ServerConfigController::build()
{
    const auto preferences = ref().read(sharedPreferencesProvider);
    const auto secureStorage = ref().read(secureStorageProvider);
    const auto validator = ref().read(serverConnectionValidatorProvider);

    const std::optional<QString> base = normalizeOptionalServerUrl(preferences->getString(Keys::baseUrl));
    std::optional<QString> active = normalizeOptionalServerUrl(preferences->getString(Keys::activeBaseUrl));
    // Where the internal key is absent, the base URL stands in for it. A key that exists but holds
    // no usable URL does not fall back.
    std::optional<QString> internal = normalizeOptionalServerUrl(preferences->containsKey(Keys::internalBaseUrl)
                                                  ? preferences->getString(Keys::internalBaseUrl)
                                                  : preferences->getString(Keys::baseUrl));
    std::optional<QString> external = normalizeOptionalServerUrl(preferences->getString(Keys::externalBaseUrl));
    std::optional<QString> identity = trimmedOrNone(preferences->getString(Keys::identity));
    const std::optional<QString> id = trimmedOrNone(preferences->getString(Keys::fnosId));
    const bool relay = preferences->getBool(Keys::isRelayMode).value_or(false);

    // Nothing usable is stored, so the built-in address is used without probing or storing it, and
    // isConfigured tells the rest of the application that no server was chosen.
    if (!base && !internal && !external && !active && !id) {
        const QString url = resolveDefaultServerUrl();
        co_return ServerConfig{
            .baseUrl = url,
            .isRelayMode = false,
            .isConfigured = false,
            .serverIdentity = serverIdentityForUrls({url}),
        };
    }

    auto tokenLoading = loadFnosToken(preferences, secureStorage);
    const std::optional<QString> token = co_await tokenLoading;

    // A tunnel endpoint lives only as long as its tunnel: one that was stored
    // by mistake must not become the start-up endpoint.
    const bool p2pPersisted = isP2PLoopbackEndpoint(base) || isP2PLoopbackEndpoint(internal)
        || isP2PLoopbackEndpoint(active) || isP2PLoopbackIdentity(identity);
    if (p2pPersisted) {
        // The list holds pointers so that the loop resets the variables themselves. The base URL
        // is missing from it because it is not among the candidates built below.
        for (auto* url : {&internal, &external, &active}) {
            if (isP2PLoopbackEndpoint(*url))
                url->reset();
        }
    }

    QStringList candidates;
    // The order sets the preference: the last active address, then internal, external and, for a
    // NAS, its relay addresses.
    for (const auto& url : {active, internal, external}) {
        if (url)
            candidates.append(*url);
    }
    if (id) {
        candidates.append(fnosRelayUrls(*id));
        removeBareIdHosts(candidates, *id);
    }
    // Cleaning may have removed every stored address; first() below needs at least one entry.
    if (candidates.isEmpty())
        candidates.append(resolveDefaultServerUrl());
    candidates.removeDuplicates();

    // The active address may have been dropped as a bare NAS id, in which case the first remaining
    // candidate takes its place.
    const QString firstChoice = active && candidates.contains(*active) ? *active : candidates.first();

    if (p2pPersisted) {
        // An identity that does not name a tunnel is kept, so sessions and caches stored under it
        // are still found. One that does is computed again from the cleaned addresses.
        if (isP2PLoopbackIdentity(identity))
            identity = serverIdentityForUrls(candidates);
        Tasks writes;
        writes.push_back(preferences->setString(Keys::baseUrl, firstChoice));
        writes.push_back(preferences->setString(Keys::activeBaseUrl, firstChoice));
        writes.push_back(preferences->setString(Keys::identity, identity ? *identity : serverIdentityForUrls(candidates)));
        writes.push_back(preferences->setBool(Keys::isRelayMode, relay));
        // The token is not touched: the repair concerns addresses only.
        writes.push_back(writeOptionalString(preferences, Keys::fnosId, id));
        writes.push_back(writeOptionalString(preferences, Keys::internalBaseUrl, internal));
        writes.push_back(writeOptionalString(preferences, Keys::externalBaseUrl, external));
        try {
            auto writing = awaitAll(std::move(writes));
            co_await writing;
        } catch (...) {
            // The repaired configuration is still used; the next start repairs again.
            DiagLog::warn(kModule, QStringLiteral("server_config_repair_failed"),
                          {.error = DiagLog::errorText(std::current_exception())});
        }
    }

    // Covers a configuration stored without an identity, so that the cache scope does not depend
    // on whichever address happens to be active.
    if (!identity)
        identity = serverIdentityForUrls(candidates);

    const ServerConfig config{
        .baseUrl = firstChoice,
        .internalBaseUrl = internal,
        .externalBaseUrl = external,
        .isRelayMode = relay,
        .fnosToken = token,
        .fnosId = id,
        .isConfigured = true,
        .serverIdentity = identity,
    };

    // The last active address is probed first, and appendNew keeps endpointUrls from adding it a
    // second time.
    QStringList probeOrder;
    if (active)
        probeOrder.append(*active);
    for (const QString& url : config.endpointUrls())
        appendNew(probeOrder, url);
    auto probing = selectHealthyServerUrl(validator, probeOrder, token);
    const std::optional<QString> winner = co_await probing;
    // With no healthy address the first choice is still returned, so the application starts with
    // its configuration even when the server cannot be reached.
    if (!winner || *winner == firstChoice)
        co_return config;

    // Failing to store the winner is not fatal: this run uses it anyway, and the next start probes
    // again.
    try {
        Tasks writes;
        writes.push_back(preferences->setString(Keys::baseUrl, *winner));
        writes.push_back(preferences->setString(Keys::activeBaseUrl, *winner));
        auto writing = awaitAll(std::move(writes));
        co_await writing;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("server_active_url_persist_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    co_return config.copyWith({.baseUrl = *winner, .isRelayMode = isOnRelayDomain(*winner)});
}

// Builds a candidate list from the typed addresses and the NAS's own, decides whether they mean
// the current server or another, and probes them. The state and the stored values stay unchanged
// until persist at the end, so an invalid address or a failed probe leaves the old configuration
// in place.
QCoro::Task<void> ServerConfigController::setServerAddresses(std::optional<QString> internalBaseUrl,
                                                             std::optional<QString> externalBaseUrl,
                                                             std::optional<QString> fnosToken)
{
    // Holds the controller alive across the awaits below, during which its other owners may let go
    // of it.
    const auto self = shared_from_this();
    const std::optional<QString> internal = normalizeOptionalUrl(internalBaseUrl);
    std::optional<QString> external = normalizeOptionalUrl(externalBaseUrl);
    const auto validator = ref().read(serverConnectionValidatorProvider);
    const auto resolver = ref().read(fnosConnectResolverProvider);
    const ServerProfileSnapshot snapshotProfile = ref().read(serverProfileSnapshotProvider);

    QStringList direct;
    if (internal)
        appendNew(direct, *internal);
    if (external)
        appendNew(direct, *external);
    // Clearing both fields means returning to the built-in server.
    if (direct.isEmpty())
        direct.append(resolveDefaultServerUrl());

    // A NAS identifier stands for the NAS's own addresses.
    QStringList nasCandidates;
    // The texts are examined as typed, because an identifier is not yet a URL. A failure for one
    // of them does not stop the other from being resolved.
    for (const auto& raw : {internalBaseUrl, externalBaseUrl}) {
        if (!raw || !FnosConnectResolver::isFnosIdentifier(*raw))
            continue;
        try {
            auto resolving = resolver->resolveCandidates(*raw);
            const QList<FnosEndpointCandidate> resolved = co_await resolving;
            for (const FnosEndpointCandidate& candidate : resolved) {
                if (const auto url = normalizeOptionalServerUrl(candidate.url))
                    appendNew(nasCandidates, *url);
            }
        } catch (...) {
            // Without the NAS's addresses the typed ones are still tried.
        }
    }

    QStringList candidates = direct;
    for (const QString& url : std::as_const(nasCandidates))
        appendNew(candidates, url);
    // A typed NAS id is dropped as a host once real addresses were found for it. If none were, it
    // stays, since it could still be a name the local network resolves.
    if (!nasCandidates.isEmpty()) {
        candidates.removeIf([](const QString& url) {
            const QString host = hostOf(url);
            const auto id = FnosConnectResolver::extractFnosId(url);
            return id && !host.contains(QChar('.')) && host.compare(*id, Qt::CaseInsensitive) == 0;
        });
    }

    const std::optional<ServerConfig> current = currentConfig();
    // Old and new are compared by internal address first, as the active address may be a relay or
    // public one of the same server.
    const QString oldReference = current ? current->internalBaseUrl.value_or(current->baseUrl) : QString();
    const std::optional<QString> newReference =
        internal ? internal : (candidates.isEmpty() ? std::nullopt : std::optional(candidates.first()));
    const bool different = isDifferentServerInstance(current, oldReference, newReference);

    if (different) {
        const auto oldParts = parseServerUrl(oldReference);
        const bool leavingNas = current->fnosId && !current->fnosId->isEmpty();
        candidates.removeIf([&](const QString& url) {
            const auto parts = parseServerUrl(url);
            if (!parts)
                return false;
            if (oldParts && parts->host.compare(oldParts->host, Qt::CaseInsensitive) == 0
                && parts->effectivePort() == oldParts->effectivePort())
                return true;
            return leavingNas && isOnRelayDomain(parts->host);
        });
    }

    const bool sameServer = current && !different;
    std::optional<QString> token = trimmedOrNone(fnosToken);
    // An omitted token means "keep the one in use", but just for the same server; a session token
    // must not be sent to a different one.
    if (sameServer && !token)
        token = current->fnosToken;

    QStringList probeOrder;
    // The current server's most preferred address that is still a candidate moves to the front, so
    // editing one field does not needlessly change the endpoint in use.
    if (sameServer) {
        for (const QString& url : current->endpointUrls()) {
            if (candidates.contains(url)) {
                probeOrder.append(url);
                break;
            }
        }
    }
    for (const QString& url : std::as_const(candidates))
        appendNew(probeOrder, url);

    QString winner;
    // With a single address the validator is called directly, so its own error reaches the caller
    // and can say what went wrong. With several, the caller gets the general message that none was
    // healthy.
    if (candidates.size() == 1) {
        auto checking = validator->validate(candidates.first(), token);
        co_await checking;
        winner = candidates.first();
    } else {
        auto probing = selectHealthyServerUrl(validator, probeOrder, token);
        const std::optional<QString> found = co_await probing;
        if (!found)
            throw StateError(kNoHealthyAddress);
        winner = *found;
    }

    const bool relay = isOnRelayDomain(winner);
    // What the user typed goes before the winner, which may be a plain IP address that carries no
    // id.
    std::optional<QString> id = firstFnosId({internalBaseUrl, externalBaseUrl, winner});
    if (id && external) {
        const QString externalHost = hostOf(*external);
        if (!externalHost.contains(QChar('.')) && externalHost.compare(*id, Qt::CaseInsensitive) == 0)
            external = fnosRelayUrl(*id, ServerDefaults::current().primaryRelayDomain);
    }
    if (sameServer && !id)
        id = current->fnosId;

    QString identity;
    bool identityComputed = true;
    // One shared address is enough to keep the old cache scope, so adding or correcting an address
    // does not lose sessions and caches. Without one, the identity is computed from the new
    // candidates.
    if (sameServer) {
        for (const QString& url : current->endpointUrls()) {
            if (candidates.contains(url)) {
                identity = current->cacheScopeId();
                identityComputed = false;
                break;
            }
        }
    }
    if (identityComputed)
        identity = serverIdentityForUrls(candidates);

    // The server being left keeps its details as a saved profile.
    if (current && identityComputed) {
        // The snapshot has to come before persist, which replaces the state and the stored values.
        // If it fails, the switch goes on without a saved profile.
        try {
            auto snapshot = snapshotProfile();
            co_await snapshot;
        } catch (...) {
            DiagLog::warn(QStringLiteral("settings"), QStringLiteral("server_profile_snapshot_failed"),
                          {.error = DiagLog::errorText(std::current_exception())});
        }
    }

    // p2pBaseUrl is left unset, so a tunnel belonging to the previous configuration does not pass
    // to this one.
    const ServerConfig next{
        .baseUrl = winner,
        .internalBaseUrl = internal,
        .externalBaseUrl = external,
        .isRelayMode = relay,
        .fnosToken = token,
        .fnosId = id,
        .isConfigured = true,
        .serverIdentity = identity,
    };
    auto storing = persist(next);
    co_await storing;
}

// Replaces the whole configuration with one address once the validator accepts it. Nothing is
// inherited: the external address is gone, and a blank token deletes the stored one in persist.
QCoro::Task<void> ServerConfigController::setBaseUrl(QString url, std::optional<QString> fnosToken)
{
    const auto self = shared_from_this();
    const QString normalized = normalizeStoredServerUrl(url);
    const std::optional<QString> token = trimmedOrNone(fnosToken);
    const auto validator = ref().read(serverConnectionValidatorProvider);
    auto checking = validator->validate(normalized, token);
    co_await checking;

    const ServerConfig next{
        .baseUrl = normalized,
        .internalBaseUrl = normalized,
        .isRelayMode = isOnRelayDomain(normalized),
        .fnosToken = token,
        .fnosId = FnosConnectResolver::extractFnosId(normalized),
        .isConfigured = true,
        .serverIdentity = serverIdentityForUrls({normalized}),
    };
    auto storing = persist(next);
    co_await storing;
}

// Switches without contacting the server, so it also works while that server is offline. The new
// configuration has no token or NAS id, and persist therefore removes the stored ones.
QCoro::Task<void> ServerConfigController::setServerAddressForSwitch(QString serverBaseUrl,
                                                                    std::optional<QString> serverIdentity)
{
    const auto self = shared_from_this();
    const QString normalized = normalizeStoredServerUrl(serverBaseUrl);
    const std::optional<QString> identity = trimmedOrNone(serverIdentity);
    const ServerConfig next{
        .baseUrl = normalized,
        .internalBaseUrl = normalized,
        .isRelayMode = false,
        .isConfigured = true,
        .serverIdentity = identity ? *identity : serverIdentityForUrls({normalized}),
    };
    auto storing = persist(next);
    co_await storing;
}

QCoro::Task<void> ServerConfigController::updateFnosToken(QString token)
{
    const auto self = shared_from_this();
    auto loading = future();
    const ServerConfig loaded = co_await loading;
    // Waiting for future() makes sure start-up has finished. The state is then preferred to the
    // loaded value, as it may have changed by the time this coroutine resumes.
    const ServerConfig current = currentConfig().value_or(loaded);
    // Removing the token needs the flag, because an empty optional in Changes means "leave as is".
    const ServerConfig next = isBlank(token) ? current.copyWith({.clearFnosToken = true})
                                             : current.copyWith({.fnosToken = token});
    auto storing = persist(next);
    co_await storing;
}

// Returns true when the endpoint was switched; false covers an unchanged address, no healthy one
// and a configuration replaced meanwhile. Unlike failover, it lets exceptions reach the caller.
QCoro::Task<bool> ServerConfigController::refreshActiveEndpoint()
{
    const auto self = shared_from_this();
    const std::optional<ServerConfig> probed = currentConfig();
    if (!probed)
        co_return false;
    const auto validator = ref().read(serverConnectionValidatorProvider);
    auto probing = selectHealthyServerUrl(validator, probed->endpointUrls(), probed->fnosToken);
    const std::optional<QString> winner = co_await probing;
    if (!winner || *winner == probed->baseUrl)
        co_return false;
    const std::optional<ServerConfig> now = currentConfig();
    // The probe's result holds only for the configuration it was made from. If the server or its
    // active address changed during the wait, the result is dropped.
    if (!now || now->cacheScopeId() != probed->cacheScopeId() || now->baseUrl != probed->baseUrl)
        co_return false;
    // Starts from the state read after the probe, so a token updated meanwhile is not overwritten
    // with the old one.
    auto activating = activateEndpoint(*now, *winner);
    co_await activating;
    co_return true;
}

QCoro::Task<bool> ServerConfigController::failoverActiveEndpoint(std::optional<QString> failedBaseUrl)
{
    const std::optional<ServerConfig> current = currentConfig();
    if (!current)
        co_return false;
    const QString failed = normalizeOptionalServerUrl(failedBaseUrl).value_or(current->baseUrl);
    // The failed address is no longer the active one, so someone has already moved on. True tells
    // the caller that another endpoint is in place and a retry makes sense.
    if (current->baseUrl != failed)
        co_return true;

    // Callers that arrive while a failover runs join it.
    const auto self = shared_from_this();
    const ServerConfig config = *current;
    // The lambda copies what it needs, including the shared pointer, and failoverFrom takes its
    // arguments by value, so nothing refers to this coroutine's locals.
    auto running = m_failover.run([self, config, failed] { return self->failoverFrom(config, failed); });
    const bool moved = co_await running;
    co_return moved;
}

QCoro::Task<bool> ServerConfigController::failoverFrom(ServerConfig config, QString failedUrl)
{
    try {
        const auto validator = ref().read(serverConnectionValidatorProvider);
        QStringList candidates = config.endpointUrls();
        // The address that just failed is taken out, so a probe that happens to succeed on it
        // cannot select it again.
        candidates.removeAll(failedUrl);
        auto probing = selectHealthyServerUrl(validator, candidates, config.fnosToken);
        const std::optional<QString> winner = co_await probing;
        if (!winner)
            co_return false;
        const std::optional<ServerConfig> now = currentConfig();
        if (!now)
            co_return false;
        if (now->cacheScopeId() != config.cacheScopeId() || now->baseUrl != config.baseUrl)
            co_return now->baseUrl != failedUrl; // replaced meanwhile: that choice stands
        // Scope and base URL can be unchanged while the other addresses were edited, so the winner
        // must still belong to the configuration.
        if (!now->endpointUrls().contains(*winner))
            co_return false;
        auto activating = activateEndpoint(*now, *winner);
        co_await activating;
        co_return true;
    } catch (...) {
        // Failover ends in a plain false on errors, including a failed write in persist, so
        // callers handle one kind of failure.
        DiagLog::warn(QStringLiteral("network"), QStringLiteral("server_failover_failed"),
                      {.error = DiagLog::errorText(std::current_exception()),
                       .fields = {{QStringLiteral("baseUrl"), failedUrl}}});
        co_return false;
    }
}

QCoro::Task<void> ServerConfigController::activateEndpoint(ServerConfig config, QString url)
{
    // The relay mode follows the endpoint actually used, as at start-up.
    const ServerConfig next = config.copyWith({.baseUrl = url, .isRelayMode = isOnRelayDomain(url)});
    // The check comes before persist because persist writes the base URL it is given. The stored
    // addresses stay those of the last ordinary endpoint, ready for the next start.
    if (next.p2pBaseUrl && url == *next.p2pBaseUrl) {
        // A tunnel endpoint is never stored.
        setData(next);
        co_return;
    }
    auto storing = persist(next);
    co_await storing;
}

// The state is published last. If awaitAll throws, setData is not reached and watchers keep the
// previous configuration, although some keys may already hold new values.
QCoro::Task<void> ServerConfigController::persist(ServerConfig config)
{
    const auto preferences = ref().read(sharedPreferencesProvider);
    const auto secureStorage = ref().read(secureStorageProvider);
    Tasks writes;
    writes.push_back(preferences->setString(Keys::baseUrl, config.baseUrl));
    writes.push_back(preferences->setString(Keys::activeBaseUrl, config.baseUrl));
    // Stores the effective scope: without an identity the base URL is written, which then stays
    // the identity on later starts even if the active address changes.
    writes.push_back(preferences->setString(Keys::identity, config.cacheScopeId()));
    writes.push_back(preferences->setBool(Keys::isRelayMode, config.isRelayMode));
    // An absent token deletes the stored one, so callers that want to keep it must carry it in the
    // configuration.
    writes.push_back(writeOptionalSecret(secureStorage, Keys::fnosToken, config.fnosToken));
    writes.push_back(writeOptionalString(preferences, Keys::fnosId, config.fnosId));
    writes.push_back(writeOptionalString(preferences, Keys::internalBaseUrl, config.internalBaseUrl));
    writes.push_back(writeOptionalString(preferences, Keys::externalBaseUrl, config.externalBaseUrl));
    auto writing = awaitAll(std::move(writes));
    co_await writing;
    setData(std::move(config));
}

const AsyncNotifierProvider<ServerConfigController> serverConfigControllerProvider(
    QStringLiteral("serverConfigControllerProvider"));

} // namespace velorune
