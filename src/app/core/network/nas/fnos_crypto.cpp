/*
 * Builds the encrypted login envelope and supplies the AES and random pieces it is made of. Data
 * flows one way: randomString gives the key text and randomBytes the IV, FnosRsa wraps the key
 * text, and aesCbcEncrypt encrypts the login's JSON under that same text. The characters of
 * randomString are filtered out of randomBytes, so both draw on one source. Nothing is kept
 * between calls, and OpenSSL failures leave as exceptions once its error queue is emptied.
 */
#include "core/network/nas/fnos_crypto.h"

#include "core/network/nas/fnos_rsa.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace velorune {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// sizeof counts the closing NUL, so one is taken off: 63 - 1 = 62.
constexpr int kAlphabetSize = int(sizeof(kAlphabet)) - 1;
// The largest multiple of 62 that a byte can hold: bytes at or above it are
// drawn again, so that every character is equally likely.
constexpr int kUniformLimit = (256 / kAlphabetSize) * kAlphabetSize;

[[noreturn]] void throwCipherFailure()
{
    // OpenSSL queues errors per thread; a leftover entry could be mistaken for the failure of a
    // later, unrelated call.
    ERR_clear_error();
    throw AppException(QStringLiteral("AES encryption failed"));
}

} // namespace

OrderedJsonObject FnosCrypto::createEncryptedEnvelope(const OrderedJsonObject& login, const QString& publicKeyPem,
                                                      const std::optional<QString>& si)
{
    const QString keyText = randomString();
    const QByteArray iv = randomBytes();
    const QString wrappedKey = FnosRsa::encrypt(keyText, publicKeyPem);

    OrderedJsonObject request = login;
    if (si && !si->isEmpty())
        request.insert(QStringLiteral("si"), *si);
    // The 32 key characters are all ASCII, so their UTF-8 form is exactly the 32 bytes AES-256
    // needs.
    const QByteArray cipher = aesCbcEncrypt(iv, keyText.toUtf8(), request.toCompactJson());

    return OrderedJsonObject{
        {QStringLiteral("req"), QStringLiteral("encrypted")},
        {QStringLiteral("iv"), encodeBase64(iv)},
        {QStringLiteral("rsa"), wrappedKey},
        {QStringLiteral("aes"), encodeBase64(cipher)},
    };
}

QByteArray FnosCrypto::aesCbcEncrypt(const QByteArray& iv, const QByteArray& key, const QByteArray& plaintext)
{
    if (key.size() != 32)
        throw ArgumentError(QStringLiteral("AES-256 needs a 32-byte key, got %1 bytes").arg(key.size()));
    if (iv.size() != kIvLength)
        throw ArgumentError(QStringLiteral("AES-CBC needs a 16-byte IV, got %1 bytes").arg(iv.size()));

    const CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
            != 1)
        throwCipherFailure();

    // PKCS#7 padding (on by default) adds one block at most.
    QByteArray cipher(plaintext.size() + kIvLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          int(plaintext.size()))
        != 1)
        throwCipherFailure();
    int tail = 0;
    if (EVP_EncryptFinal_ex(context.get(), out + written, &tail) != 1)
        throwCipherFailure();
    // A 20-byte text gives 16 bytes from the update and 16 from the final call, so the 36-byte
    // buffer is cut to 32.
    cipher.truncate(written + tail);
    return cipher;
}

QByteArray FnosCrypto::randomBytes(int count)
{
    if (count < 0)
        throw ArgumentError(QStringLiteral("Cannot draw a negative number of random bytes"));
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        ERR_clear_error();
        throw AppException(QStringLiteral("The secure random source failed"));
    }
    return bytes;
}

QString FnosCrypto::randomString(int length)
{
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        // Eight spare bytes make up for rejected ones, so a second round is rare: 32 characters
        // draw 40 bytes, and only the values 248 to 255 are skipped.
        const QByteArray batch = randomBytes(length - int(text.size()) + 8);
        for (const char byte : batch) {
            const int value = quint8(byte);
            if (value >= kUniformLimit)
                continue;
            // Each character has four byte values: 0, 62, 124 and 186 all give '0', and 247 gives
            // 'Z'.
            text.append(QLatin1Char(kAlphabet[value % kAlphabetSize]));
            if (text.size() == length)
                break;
        }
    }
    return text;
}

} // namespace velorune
