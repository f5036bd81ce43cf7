#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velorune {

// What a login QR code carries: a server address, a server's web-login
// request (a QR session id), or a ready sign-in token.
struct QRLoginPayload {
    QString serverUrl;
    // The server's QR login session id; empty when the code has none.
    QString qrToken;
    // A ready bearer token and its user; only in the mobile-login form.
    std::optional<QString> token;
    std::optional<QString> username;
    bool mobileLogin = false;

    bool operator==(const QRLoginPayload&) const = default;

    // Reads the text of a login QR code (trimmed first; the first form that
    // applies wins):
    //   1. a URL with a scheme and a host whose path holds
    //      "/api/v1/auth/qr/sessions/<id>": the URL cut before the first such
    //      path, without query and fragment; the id URL-decoded;
    //   2. JSON "velorune-mobile-login" with "server_url" and "token";
    //   3. JSON "velorune-login" / "velorune-auth" with "server_url" and "qr_token";
    //   4. JSON "velorune-server" / "velorune-config" with "server_url";
    //   5. text that is not JSON but an http(s) URL with a host.
    // An "expires_at" (ISO 8601) not later than `nowUtc` makes forms 2 and 3
    // expired; one that does not read is no expiry. Throws FormatError with
    // the text shown to the user.
    static QRLoginPayload parse(const QString& text, QDateTime nowUtc = QDateTime::currentDateTimeUtc());
};

} // namespace velorune
