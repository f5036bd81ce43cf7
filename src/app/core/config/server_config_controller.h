#pragma once

#include "core/async/shared_task.h"
#include "core/config/server_config.h"
#include "core/state/async_notifier.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// Owns the application's one ServerConfig. The start-up load reads the stored
// server keys, repairs them and probes every candidate endpoint at once, so
// the application starts on one that answers. Afterwards only the operations
// below change the configuration, and each change is stored before it is
// published.
//
// The NAS token is a secret: it is kept in the secure storage (under
// "server_fnos_token"), never in the preferences; a token an older version
// left in the preferences moves to the secure storage at start-up.
//
// A move to another endpoint (start-up probe, re-probe, failover) takes the
// relay mode from the new endpoint's host.
class ServerConfigController final : public AsyncNotifier<ServerConfig>,
                                     public std::enable_shared_from_this<ServerConfigController> {
public:
    QCoro::Task<ServerConfig> build() override;

    // New addresses (blank is none). Probes the candidates (NAS identifiers
    // are resolved to the NAS's addresses) and stores the winner; before
    // addresses of another server are stored, the server being left is saved
    // as a server profile. Throws ArgumentError for an address that is not a
    // server URL, StateError "No configured server address passed the health
    // check." when no candidate answers, or the health check's own error
    // when there was only one candidate. Nothing changes on failure.
    QCoro::Task<void> setServerAddresses(std::optional<QString> internalBaseUrl,
                                         std::optional<QString> externalBaseUrl,
                                         std::optional<QString> fnosToken = std::nullopt);

    // One address that must pass the health check (its error is passed on).
    QCoro::Task<void> setBaseUrl(QString url, std::optional<QString> fnosToken = std::nullopt);

    // The server of a saved account, without a health check.
    QCoro::Task<void> setServerAddressForSwitch(QString serverBaseUrl, std::optional<QString> serverIdentity);

    // Stores a new NAS token; a blank one removes it. Waits for the start-up
    // load.
    QCoro::Task<void> updateFnosToken(QString token);

    // Probes every endpoint and moves to the winner when it differs from the
    // active one and the configuration did not change meanwhile. True when
    // the active endpoint changed.
    QCoro::Task<bool> refreshActiveEndpoint();

    // Moves away from an endpoint that just failed (none: the active one).
    // One failover runs at a time: concurrent callers share its answer. True
    // when the active endpoint is no longer the failed one.
    QCoro::Task<bool> failoverActiveEndpoint(std::optional<QString> failedBaseUrl = std::nullopt);

    // The configuration now published; none while loading or after a failed load.
    std::optional<ServerConfig> currentConfig() const;

private:
    QCoro::Task<bool> failoverFrom(ServerConfig config, QString failedUrl);
    QCoro::Task<void> activateEndpoint(ServerConfig config, QString url);
    // Writes every server key, then publishes.
    QCoro::Task<void> persist(ServerConfig config);

    SharedTask<bool> m_failover;
};

// Lives as long as the application.
extern const AsyncNotifierProvider<ServerConfigController> serverConfigControllerProvider;

// Keeps the details of the server being left as a saved server profile, when
// the addresses move to another server. Defined by the settings feature,
// which owns the saved profiles.
using ServerProfileSnapshot = std::function<QCoro::Task<void>()>;
extern const Provider<ServerProfileSnapshot> serverProfileSnapshotProvider;

// Removes the saved secrets of the profiles of one account (user name and one
// of the profile's addresses) when that account leaves this device. Defined by
// the settings feature too.
using ServerProfileSecretsRemoval = std::function<QCoro::Task<void>(QString username, QString baseUrl)>;
extern const Provider<ServerProfileSecretsRemoval> serverProfileSecretsRemovalProvider;

} // namespace velorune
