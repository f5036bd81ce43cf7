#pragma once

// The primitives of the LAN device authorisation: ephemeral X25519 keys,
// AES-256-GCM and the secure random source (OpenSSL 3).

#include "core/util/errors.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace velorune {

// A failure of a cryptographic step: a bad key, a refused key agreement, a
// message whose authentication tag does not match.
class LanQrCryptoError : public AppException {
public:
    using AppException::AppException;
};

// An X25519 key pair. Copies share the same key; the private half never
// leaves the object.
class X25519KeyPair {
public:
    static constexpr int kKeyLength = 32;

    // A new pair from the secure random source.
    static X25519KeyPair generate();

    // The raw 32-byte public key.
    QByteArray publicKey() const;

    // The raw 32-byte X25519 shared secret with `peerPublicKey`. Throws
    // LanQrCryptoError for a key that is not 32 bytes and for a peer key of
    // low order (the agreement would give the all-zero secret).
    QByteArray sharedSecret(QByteArrayView peerPublicKey) const;

private:
    struct Key;
    explicit X25519KeyPair(std::shared_ptr<const Key> key) : m_key(std::move(key)) {}
    std::shared_ptr<const Key> m_key;
};

struct AesGcmSealed {
    QByteArray cipherText;
    QByteArray nonce; // 12 bytes
    QByteArray tag;   // 16 bytes
};

constexpr int kAesGcmNonceLength = 12;
constexpr int kAesGcmTagLength = 16;

// AES-256-GCM without associated data. The key must be 32 bytes; sealing
// draws a fresh random nonce. Opening checks the nonce and tag lengths and
// the tag; any mismatch throws LanQrCryptoError.
AesGcmSealed aesGcmSeal(QByteArrayView key, QByteArrayView plaintext);
QByteArray aesGcmOpen(QByteArrayView key, const AesGcmSealed& sealed);

// `count` bytes from the operating system's secure random source.
QByteArray secureRandomBytes(int count);

} // namespace velorune
