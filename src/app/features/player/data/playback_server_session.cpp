/*
 * Supplies the signed-in session for the configured server and builds requests tied to one such
 * session. The provider hands out a function, not a session: each call reads configuration and
 * sign-in state afresh and gives nothing unless they agree. pinnedSessionRequest takes address and
 * token from the session it is given, so the two stay together even if the state changes
 * meanwhile.
 */
#include "features/player/data/playback_server_session.h"

#include "core/config/server_config_controller.h"
#include "core/network/dio_request_extras.h"
#include "core/network/http/http_request.h"
#include "features/auth/application/auth_controller.h"
#include "features/player/domain/playback_persistence_scope.h"

namespace velorune {

HttpRequest pinnedSessionRequest(const PlaybackServerSession& session, const QByteArray& method,
                                  const QString& path)
{
    HttpRequest request;
    request.method = method;
    // Absolute: the shared client would otherwise steer it to whatever
    // endpoint is active when it is sent.
    request.path = joinRequestUrl(session.baseUrl, path).toString(QUrl::FullyEncoded);
    request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + session.token);
    request.extras.insert(DioRequestExtras::skipAuthentication, true);
    return request;
}

const Provider<PlaybackServerSessionSource> playbackServerSessionProvider(
    QStringLiteral("playbackServerSessionProvider"), [](Ref& ref) -> PlaybackServerSessionSource {
        // Copied because the returned function outlives this call and its reference parameter.
        const Ref reader = ref;
        return [reader]() -> std::optional<PlaybackServerSession> {
            const AsyncValue<ServerConfig> config = reader.read(serverConfigControllerProvider);
            const AsyncValue<AuthState> auth = reader.read(authControllerProvider);
            if (!config.value() || !auth.value() || !auth.value()->session)
                return std::nullopt;
            const AuthSession& session = *auth.value()->session;
            const QString scopeId = config.value()->cacheScopeId();
            // A session that belongs to another server must not lend its token to this one, and a
            // token of blanks counts as none.
            if (!session.isForServer(scopeId) || session.token.trimmed().isEmpty())
                return std::nullopt;
            // The scope's constructor throws when either id is blank; that ends as no session
            // instead of an exception in the caller.
            try {
                const PlaybackPersistenceScope scope(scopeId, session.stableUserId());
                return PlaybackServerSession{config.value()->baseUrl, session.token.trimmed(), scope.storageKey(),
                                             session.username.trimmed(), session.baseUrl};
            } catch (const ArgumentError&) {
                return std::nullopt;
            }
        };
    });

} // namespace velorune
