#pragma once

#include <QByteArray>
#include <QString>

namespace velorune {

// The numbers of an RSA public key, unsigned big-endian without leading zero
// bytes.
struct FnosRsaPublicKey {
    QByteArray modulus;
    QByteArray exponent;

    bool operator==(const FnosRsaPublicKey&) const = default;

    // k: the length of the modulus in bytes (its bit length plus 7, over 8).
    int modulusLength() const;
};

// RSA with PKCS#1 v1.5 padding (block type 2) under the public key the NAS
// hands out as PEM text holding an X.509 SubjectPublicKeyInfo.
//
// Malformed keys throw FormatError with these texts:
//   "No BIT STRING found in SubjectPublicKeyInfo"
//   "Expected SEQUENCE in RSAPublicKey payload"
//   "Expected ASN.1 INTEGER tag (0x02)"
// or, for a key whose outline is right but whose content is not a usable RSA
// key, "Invalid RSA public key in SubjectPublicKeyInfo" (also for text that is
// not Base64: "Invalid Base64 in RSA public key PEM").
class FnosRsa {
public:
    static FnosRsaPublicKey parsePublicKeyPem(const QString& pem);

    // The UTF-8 bytes of `message`, padded with fresh random non-zero bytes and
    // encrypted: Base64 (standard alphabet, padded) of k bytes. A message
    // longer than k - 11 bytes throws ArgumentError
    // "Message is too long for RSA key size: <length> > <k - 11>".
    static QString encrypt(const QString& message, const QString& pem);
};

} // namespace velorune
