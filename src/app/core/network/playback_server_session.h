#pragma once

#include "core/state/provider.h"

#include <QString>

#include <functional>
#include <optional>

namespace velorune {

class HttpClient;
struct HttpRequest;

// The signed-in account as a per-account server request needs it (the
// player's resume point and listening events, and every other writer of one
// account's data), taken when the request is made: the server it goes to,
// the bearer token it carries, and whose data it is (the scope key, the user
// name).
// Requests pinned to it can never carry one account's data under another
// account's credentials, however late they are sent.
struct PlaybackServerSession {
    QString baseUrl;
    QString token;
    QString scopeKey;
    QString username;
    // The base URL the session itself belongs to (its listening outbox's).
    QString accountBaseUrl;
};

using PlaybackServerSessionSource = std::function<std::optional<PlaybackServerSession>()>;

// The request with the session's server, path and bearer token, and without
// the shared client's own session (which may be another account by the time
// the request is sent).
HttpRequest pinnedSessionRequest(const PlaybackServerSession& session, const QByteArray& method,
                                 const QString& path);

// The current session when the server configuration and a signed-in session
// for that server are both there; none otherwise. Read at call time. The
// playback feature defines it: the scope key is its persistence scope's.
extern const Provider<PlaybackServerSessionSource> playbackServerSessionProvider;

} // namespace velorune
