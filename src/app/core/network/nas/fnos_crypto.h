#pragma once

#include "core/util/ordered_json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velorune {

// The encryption of the NAS's WebSocket login: the request is encrypted with
// a fresh AES-256 key, and that key is wrapped with the NAS's RSA key.
class FnosCrypto {
public:
    static constexpr int kKeyTextLength = 32;
    static constexpr int kIvLength = 16;

    // {"req":"encrypted","iv","rsa","aes"}: "iv" is the Base64 of a random
    // 16-byte IV; "rsa" the key text (randomString) encrypted with FnosRsa
    // under `publicKeyPem`; "aes" the Base64 of the compact JSON of `login`
    // (with "si" set when `si` is present and not empty) encrypted with the
    // key text's UTF-8 bytes. Base64 is the standard alphabet with padding.
    // Throws what FnosRsa throws for a bad key.
    static OrderedJsonObject createEncryptedEnvelope(const OrderedJsonObject& login, const QString& publicKeyPem,
                                                     const std::optional<QString>& si);

    // AES-256 in CBC mode with PKCS#7 padding. The key must be 32 bytes and
    // the IV 16, else ArgumentError.
    static QByteArray aesCbcEncrypt(const QByteArray& iv, const QByteArray& key, const QByteArray& plaintext);

    // Bytes from the operating system's secure random source (16 by default).
    static QByteArray randomBytes(int count = kIvLength);

    // Characters drawn uniformly from 0-9, a-z and A-Z by the secure source
    // (32 by default).
    static QString randomString(int length = kKeyTextLength);
};

} // namespace velorune
