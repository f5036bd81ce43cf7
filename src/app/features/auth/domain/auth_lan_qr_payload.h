#pragma once

// The QR code of a device that asks another, signed-in device on the LAN to
// sign it in, and the six-digit confirm code both devices show.

#include "core/util/ordered_json.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace velorune {

struct AuthLanQrPayload {
    // The type every QR text is written with.
    static constexpr QLatin1StringView kType{"velorune-authorize"};
    // How long a QR text stays good after it was made.
    static constexpr qint64 kLifetimeMs = 120'000;

    QString id;
    // Base64 of 32 random bytes.
    QString challenge;
    // "http://<LAN IPv4>:<port>/authorize" of the requesting device.
    QString callbackUrl;
    // Base64 of the requesting device's ephemeral X25519 public key.
    QString publicKey;
    std::optional<QString> deviceName;
    // Milliseconds since the epoch; only ever positive.
    std::optional<qint64> createdAt;

    bool operator==(const AuthLanQrPayload&) const = default;

    // Reads a QR text. Throws FormatError with the text to show when it is not
    // such a code, lacks a member, has an unusable callback URL, or is older
    // than the lifetime at `nowMs` (a creation time in the future passes).
    static AuthLanQrPayload parse(const QString& text);
    static AuthLanQrPayload parse(const QString& text, qint64 nowMs);

    // The value, as text and trimmed, is one of the accepted types (the
    // standard, the photo and the player kind).
    static bool isSupportedType(const QJsonValue& value);

    // "type", "id", "challenge", "callback_url", "public_key", "device_name"
    // (only when not empty), "created_at" (createdAt, else `nowMs`), in this
    // order. The type is always the standard one, whatever was read.
    OrderedJsonObject toJson() const;
    OrderedJsonObject toJson(qint64 nowMs) const;
};

// The code a person compares on both devices: six digits, 100000 to 999999,
// derived from the challenge. The photo kind uses another tag and so gives
// another code for the same challenge.
QString confirmCodeForChallenge(const QString& challenge);
QString confirmCodeForPhotoChallenge(const QString& challenge);

} // namespace velorune
