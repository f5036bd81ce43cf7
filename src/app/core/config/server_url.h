#pragma once

// The rules for server addresses: how a typed or stored address becomes the
// one normalised form every comparison, identity and request uses, and how
// request URLs are built under a base URL that may carry its own path.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace velorune {

// A server URL taken apart. Path segments are kept percent-encoded, the host
// lower-case and without the brackets of an IPv6 literal.
struct ServerUrlParts {
    QString scheme;  // "http" or "https"
    QString userInfo;
    QString host;
    bool ipv6Host = false;
    std::optional<int> port;  // only when given and not the scheme's default
    QStringList pathSegments;

    bool operator==(const ServerUrlParts&) const = default;

    int effectivePort() const;
    // The host as written in a URL (IPv6 literals in brackets).
    QString hostForUrl() const;
    QString toUrlString() const;
};

// Parses as normalizeServerUrl does; none where normalizeServerUrl fails.
std::optional<ServerUrlParts> parseServerUrl(const QString& value);

// Trims, puts "http://" in front of a text without a scheme, and rebuilds the
// URL from scheme, user info, host, non-default port and path segments without
// trailing slashes; query and fragment are dropped. Throws ArgumentError
// "Server URL must be an http(s) URL with a host." for anything that is not
// an http(s) URL with a host.
QString normalizeServerUrl(const QString& value);

// normalizeServerUrl for an address about to be stored: one with a user name
// or password in it is refused (ArgumentError "Server address must not
// contain a user name or password."), as the address is stored, shown and
// logged in the clear.
QString normalizeStoredServerUrl(const QString& value);
// Whether a typed address (with or without a scheme) carries a user name or
// password.
bool serverAddressHasUserInfo(const QString& value);

// normalizeServerUrl of a stored or given address; none for no text, a blank
// one, or one that is not a server URL.
std::optional<QString> normalizeOptionalServerUrl(const std::optional<QString>& value);

// For the address fields of forms: a text without a scheme gets https or http
// by the flag. Throws ArgumentError "Server address is required." when blank,
// "Server address must not contain query parameters or fragments." for a text
// without a scheme that has "?" or "#", and normalizeStoredServerUrl's errors.
QString normalizeServerAddress(const QString& value, bool useHttps);
// normalizeServerAddress, or none where it throws.
std::optional<QString> tryNormalizeServerAddress(const QString& value, bool useHttps);

// The form text of a stored URL: host, ":" and port when explicit, "/" and the
// path without its outer slashes. An IPv6 host keeps its brackets so that the
// text reads back as the same address.
QString serverAddressForEditing(const QString& url);

bool serverUrlUsesHttps(const QString& url);

using ServerQueryParameters = QList<std::pair<QString, QString>>;

// A URL under the server: the base URL's own non-empty path segments, then
// each given segment encoded as one segment ("a/b" -> "a%2Fb"), then the query
// parameters in their order (none when the list is empty).
QUrl buildServerUri(const QString& baseUrl, const QStringList& pathSegments,
                    const ServerQueryParameters& queryParameters = {});

// Blank entries dropped, the others normalised (normalizeServerUrl's error
// passes on), repeats removed keeping the first.
QStringList deduplicateServerUrls(const QStringList& urls);

// The identity of a set of addresses: the normalised, de-duplicated URLs in
// code-unit order as a compact JSON array, UTF-8, base64url with padding.
// Throws ArgumentError "At least one URL is required." when no URL remains.
QString serverIdentityForUrls(const QStringList& urls);

// The build's default server URL, normalised; "http://127.0.0.1:8080" when the
// build sets none.
QString resolveDefaultServerUrl();

} // namespace velorune
