#pragma once

#include "core/async/shared_task.h"
#include "core/config/server_config.h"
#include "core/network/nas/fnos_auth_result.h"
#include "core/network/silent_token_refresher.h"
#include "core/state/provider.h"
#include "features/auth/data/fnos_credential_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

struct FnosSilentTokenRefresherSettings {
    // An unforced refresh within this time of the last success does nothing.
    std::chrono::milliseconds minimumInterval{std::chrono::seconds(300)};
    // The wall clock; empty: the system's.
    std::function<QDateTime()> clock;
};

// Renews the NAS session token in the background with the stored NAS account
// and hands it to the server configuration. Single flight: calls that arrive
// while a refresh runs share its answer, whatever they ask for, so the NAS
// sees at most one sign-in at a time. Answers false for every reason it
// cannot renew; the reason is in the diagnostics log.
class FnosSilentTokenRefresher final : public FnosSilentRefresher,
                                       public std::enable_shared_from_this<FnosSilentTokenRefresher> {
public:
    struct Dependencies {
        // The configuration now, waiting for the start-up load; none when
        // there is none.
        std::function<QCoro::Task<std::optional<ServerConfig>>()> loadConfig;
        // Stores a new NAS token in the configuration.
        std::function<QCoro::Task<void>(QString token)> updateFnosToken;
        std::shared_ptr<FnosCredentialStore> credentials;
        std::function<QCoro::Task<FnosAuthResult>(QString host, QString password, QString username)> authenticate;
    };

    static std::shared_ptr<FnosSilentTokenRefresher> create(Dependencies dependencies,
                                                            FnosSilentTokenRefresherSettings settings = {});

    // True when the NAS token is fresh: renewed now, or (not forced) renewed
    // less than the minimum interval ago.
    QCoro::Task<bool> refresh(bool force) override;
    QCoro::Task<bool> operator()(bool force = false) { return refresh(force); }

    std::optional<QDateTime> lastSuccess() const { return m_lastSuccess; }
    bool isRefreshing() const { return m_inFlight.isRunning(); }

private:
    FnosSilentTokenRefresher(Dependencies dependencies, FnosSilentTokenRefresherSettings settings);

    QCoro::Task<bool> run(bool force);
    QDateTime now() const;

    Dependencies m_dependencies;
    FnosSilentTokenRefresherSettings m_settings;
    SharedTask<bool> m_inFlight;
    std::optional<QDateTime> m_lastSuccess;
};

// The refresher's timing; tests override it.
extern const Provider<FnosSilentTokenRefresherSettings> fnosSilentTokenRefresherSettingsProvider;

// The application's refresher, bound to the server configuration controller,
// fnosCredentialStoreProvider and fnosAuthClientProvider: the body of
// fnosSilentTokenRefresherProvider. It reads what it needs and watches
// nothing, so it lives, with its last success, as long as the application.
std::shared_ptr<FnosSilentRefresher> createFnosSilentTokenRefresher(Ref& ref);

} // namespace velorune
