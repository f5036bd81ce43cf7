/*
 * Turns the NAS's PEM text into an OpenSSL key, then reads its numbers or encrypts a short message
 * with it. Both public methods start at loadPublicKey, which strips the PEM down to DER, lets
 * OpenSSL decode it and accepts RSA keys only. When that is refused, OutlineReader walks the same
 * DER to choose the text of the FormatError. The unique_ptr aliases own the OpenSSL objects, so
 * these are freed on thrown paths as well.
 */
#include "core/network/nas/fnos_rsa.h"

#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <QRegularExpression>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace velorune {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;

const QString kInvalidKey = QStringLiteral("Invalid RSA public key in SubjectPublicKeyInfo");

// The DER bytes inside the PEM text: marker lines and all white space removed.
QByteArray pemBody(const QString& pem)
{
    static const QRegularExpression markers(QStringLiteral("-----(BEGIN|END) [A-Z ]*PUBLIC KEY-----"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString body = pem;
    body.remove(markers);
    body.remove(blanks);
    const std::optional<QByteArray> der = decodeBase64(body);
    if (!der)
        throw FormatError(QStringLiteral("Invalid Base64 in RSA public key PEM"));
    return *der;
}

// A light walk over the key's outline (BIT STRING, SEQUENCE, two INTEGERs) that
// names what is wrong with a key OpenSSL refused.
class OutlineReader {
public:
    explicit OutlineReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Single-byte reads go through this check, so a truncated key ends in FormatError and not in a
    // read past the buffer.
    quint8 at(qsizetype index) const
    {
        if (index < 0 || index >= m_bytes.size())
            throw FormatError(kInvalidKey);
        return quint8(m_bytes.at(index));
    }
    // Skips a length field: one byte below 0x81, else one plus the count in
    // its low seven bits.
    qsizetype skipLength(qsizetype at) const
    {
        // The bytes 82 01 0f, for instance, move the position by three: the marker and its two
        // count bytes.
        const quint8 first = this->at(at);
        return first < 0x81 ? at + 1 : at + 1 + (first & 0x7f);
    }
    // Returns the length and moves `at` past its field: 82 01 0a has two count bytes and gives (1
    // << 8) | 10 = 266.
    qsizetype readLength(qsizetype& at) const
    {
        const quint8 first = this->at(at++);
        if (first < 0x81)
            return first;
        const int count = first & 0x7f;
        // Four bytes already hold lengths far beyond a key's, and the limit keeps the shifts below
        // within a 64-bit qsizetype.
        if (count > 4)
            throw FormatError(kInvalidKey);
        qsizetype length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | this->at(at++);
        return length;
    }
    void readInteger(qsizetype& at) const
    {
        if (this->at(at) != 0x02)
            throw FormatError(QStringLiteral("Expected ASN.1 INTEGER tag (0x02)"));
        ++at;
        const qsizetype length = readLength(at);
        // readLength leaves `at` no further than the end, so the difference is not negative; `at`
        // is advanced only once the content is known to fit.
        if (length > m_bytes.size() - at)
            throw FormatError(kInvalidKey);
        at += length;
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Throws on every path: the first defect met picks the text, and a key whose outline passes gets
// the general one, since OpenSSL has already refused it.
[[noreturn]] void throwOutlineError(const QByteArray& der)
{
    const qsizetype bitString = der.indexOf('\x03');
    if (bitString < 0)
        throw FormatError(QStringLiteral("No BIT STRING found in SubjectPublicKeyInfo"));
    const OutlineReader spki(der);
    const qsizetype payloadStart = spki.skipLength(bitString + 1) + 1; // the unused-bits byte
    const QByteArray payload = payloadStart < der.size() ? der.mid(payloadStart) : QByteArray();
    if (payload.size() < 2 || quint8(payload.at(0)) != 0x30)
        throw FormatError(QStringLiteral("Expected SEQUENCE in RSAPublicKey payload"));
    const OutlineReader key(payload);
    // Index 0 is the SEQUENCE tag, so its length field starts at 1 and the modulus follows
    // directly after it.
    qsizetype at = key.skipLength(1);
    key.readInteger(at); // modulus
    key.readInteger(at); // public exponent
    throw FormatError(kInvalidKey);
}

PkeyPtr loadPublicKey(const QString& pem)
{
    const QByteArray der = pemBody(pem);
    // d2i_PUBKEY moves this cursor, while `der` itself stays whole for the outline check.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, long(der.size())));
    // Keys of other types, such as elliptic-curve ones, decode as well, so the type is tested
    // separately.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        ERR_clear_error();
        throwOutlineError(der);
    }
    return key;
}

QByteArray bignumParam(const EVP_PKEY* key, const char* name)
{
    // A null pointer makes OpenSSL allocate the number, which the caller must free; BignumPtr
    // takes that over.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
        ERR_clear_error();
        throw FormatError(kInvalidKey);
    }
    const BignumPtr number(raw);
    // BN_bn2bin writes exactly this many bytes, big-endian and without leading zeros.
    QByteArray bytes(BN_num_bytes(number.get()), Qt::Uninitialized);
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

} // namespace

int FnosRsaPublicKey::modulusLength() const
{
    // The bytes 00 c1 05 count as length 2; an empty or all-zero modulus gives 0.
    qsizetype start = 0;
    while (start < modulus.size() && modulus.at(start) == '\0')
        ++start;
    return int(modulus.size() - start);
}

FnosRsaPublicKey FnosRsa::parsePublicKeyPem(const QString& pem)
{
    const PkeyPtr key = loadPublicKey(pem);
    return FnosRsaPublicKey{
        .modulus = bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_N),
        .exponent = bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_E),
    };
}

QString FnosRsa::encrypt(const QString& message, const QString& pem)
{
    const PkeyPtr key = loadPublicKey(pem);
    const int k = EVP_PKEY_get_size(key.get());
    const QByteArray plain = message.toUtf8();
    // UTF-8 bytes count here, not characters. A 2048-bit key has k = 256 and takes up to 245
    // bytes, so a 32-character ASCII key text fits easily.
    if (plain.size() > k - 11) {
        throw ArgumentError(QStringLiteral("Message is too long for RSA key size: %1 > %2")
                                .arg(plain.size())
                                .arg(k - 11));
    }

    const PkeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 0;
    const auto* input = reinterpret_cast<const unsigned char*>(plain.constData());
    // The null output pointer asks only for the room needed. `length` then tells the second call
    // how large the buffer is and comes back as the number of bytes written.
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(context.get(), nullptr, &length, input, size_t(plain.size())) != 1) {
        ERR_clear_error();
        throw AppException(QStringLiteral("RSA encryption failed"));
    }
    QByteArray cipher(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length, input,
                         size_t(plain.size()))
        != 1) {
        ERR_clear_error();
        throw AppException(QStringLiteral("RSA encryption failed"));
    }
    cipher.truncate(qsizetype(length));
    // The block is k bytes; keep leading zero bytes should the library drop them.
    if (cipher.size() < k)
        cipher.prepend(QByteArray(k - cipher.size(), '\0'));
    return encodeBase64(cipher);
}

} // namespace velorune
