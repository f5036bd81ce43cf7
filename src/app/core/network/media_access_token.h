#pragma once

// The short-lived media token and the session it belongs to, held process-wide
// for the URLs handed to things that cannot send headers (the audio backend,
// image loading, the lyrics fetch, the event stream): those carry the token as
// the query parameter "access_token".
//
// The token goes only to the configured server: a URL whose origin is none of
// the configured endpoints gets no token, and loses one it carries.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velorune {

class MediaAccessToken {
public:
    // Set by the authentication controller; none after a failed refresh.
    static std::optional<QString> mediaToken();
    static void setMediaToken(const std::optional<QString>& token);

    static std::optional<QString> sessionToken();
    // Base URL of the active session, without trailing slashes.
    static std::optional<QString> serverBaseUrl();

    // Holds the session's token and base URL (both trimmed, trailing slashes
    // removed, empty held as none). A different session drops the media token.
    static void useSession(const QString& baseUrl, const QString& sessionToken);

    // No session: media token, session token and base URL all none.
    static void clear();

    // The configured server's endpoints (base URLs), the only origins a URL
    // may carry the token to. Kept in step with the server configuration by
    // the shared client's provider; none while it is not there.
    static QStringList serverEndpoints();
    static void useServerEndpoints(const QStringList& endpoints);
    // Whether `uri` is on the origin of one of the server endpoints.
    static bool isServerOrigin(const QUrl& uri);

    // The trimmed media token, else the trimmed session token, else none.
    static std::optional<QString> effectiveToken();

    static void resetForTesting()
    {
        clear();
        useServerEndpoints({});
    }
};

// The URI with "access_token" set to the trimmed token (the given one, else
// the effective token), keeping the other parameters in their order (one value
// per name) and an existing "access_token" in its place. Without a token, or
// for a URI that is not on a server endpoint's origin (a relative one
// included), an existing "access_token" is removed and any other URI is
// returned unchanged.
QUrl appendMediaAccessToken(const QUrl& uri, const std::optional<QString>& token = std::nullopt);

// A track's stream, artwork or lyrics URL, or any URL that already carries
// "access_token", gets the current token (or loses it when there is none or
// the URL is not on a server endpoint's origin); other URIs are returned
// unchanged.
QUrl refreshMediaAccessToken(const QUrl& uri);

// refreshMediaAccessToken on text; text that is not a URI, or that needs no
// change, is returned as it is.
QString refreshMediaAccessTokenUrl(const QString& text);

} // namespace velorune
