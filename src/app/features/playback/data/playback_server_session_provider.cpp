/*
 * Supplies a function that works out the current playback session each time it is called, from the
 * server configuration and the sign-in state at that moment. It answers with none until both have
 * loaded and a session with a non-blank token belongs to the configured server.
 */
#include "core/network/playback_server_session.h"

#include "core/config/server_config_controller.h"
#include "features/auth/application/auth_controller.h"
#include "features/playback/domain/playback_persistence_scope.h"

namespace velorune {

// The session of the account whose data the player keeps, keyed by the
// player's persistence scope: the per-account writers share that key.
const Provider<PlaybackServerSessionSource> playbackServerSessionProvider(
    QStringLiteral("playbackServerSessionProvider"), [](Ref& ref) -> PlaybackServerSessionSource {
        // Copied because the returned function runs after this builder has returned, when the
        // reference parameter must not be used any more.
        const Ref reader = ref;
        return [reader]() -> std::optional<PlaybackServerSession> {
            const AsyncValue<ServerConfig> config = reader.read(serverConfigControllerProvider);
            const AsyncValue<AuthState> auth = reader.read(authControllerProvider);
            if (!config.value() || !auth.value() || !auth.value()->session)
                return std::nullopt;
            const AuthSession& session = *auth.value()->session;
            const QString scopeId = config.value()->cacheScopeId();
            if (!session.isForServer(scopeId) || session.token.trimmed().isEmpty())
                return std::nullopt;
            try {
                const PlaybackPersistenceScope scope(scopeId, session.stableUserId());
                return PlaybackServerSession{config.value()->baseUrl, session.token.trimmed(), scope.storageKey(),
                                             session.username.trimmed(), session.baseUrl};
            } catch (const ArgumentError&) {
                // A server id or user id that the scope's constructor rejects counts as having no
                // session.
                return std::nullopt;
            }
        };
    });

} // namespace velorune
