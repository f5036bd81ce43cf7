/*
 * Wraps OpenSSL's EVP interface for key agreement and authenticated encryption. Two sides each
 * generate a pair, exchange public keys and derive the same 32 bytes; sealing and opening take a
 * 32-byte key and pass cipher text, nonce and tag together in one struct. OpenSSL objects are held
 * by owning pointers, so they are released when a step throws. Failed OpenSSL calls go through one
 * helper that empties the library's error queue before throwing.
 */
#include "core/network/lan_qr_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velorune {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Call this only with Latin-1 text. It does not return, so the code after a failed check may rely
// on the check having held.
[[noreturn]] void fail(const char* what)
{
    // OpenSSL's queue would otherwise leak into the next unrelated call.
    ERR_clear_error();
    throw LanQrCryptoError(QString::fromLatin1(what));
}

// The pointer is borrowed and lasts only as long as the buffer behind the view.
const unsigned char* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

void checkKey(QByteArrayView key)
{
    // The cipher setup receives a bare pointer and reads 32 bytes from it, so a shorter key would
    // be read past its end.
    if (key.size() != 32)
        fail("AES-256 needs a 32-byte key");
}

} // namespace

// Defined here so that the header needs no OpenSSL types. The key is freed when the last copy of
// the pair goes.
struct X25519KeyPair::Key {
    PkeyPtr pkey;
};

X25519KeyPair X25519KeyPair::generate()
{
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
        fail("Could not create an X25519 key pair");
    auto key = std::make_shared<Key>();
    // Key generation hands ownership of the raw pointer to the caller, so it is wrapped at once.
    key->pkey.reset(raw);
    return X25519KeyPair(std::move(key));
}

QByteArray X25519KeyPair::publicKey() const
{
    QByteArray out(kKeyLength, Qt::Uninitialized);
    // The length goes in as the buffer's capacity and comes back as the number of bytes written,
    // which is why it is checked again after the call.
    size_t length = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(m_key->pkey.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1
        || length != size_t(kKeyLength))
        fail("Could not read the X25519 public key");
    return out;
}

QByteArray X25519KeyPair::sharedSecret(QByteArrayView peerPublicKey) const
{
    if (peerPublicKey.size() != kKeyLength)
        fail("The peer's X25519 public key is not 32 bytes long");
    const PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey),
                                                   size_t(peerPublicKey.size())));
    if (!peer)
        fail("The peer's X25519 public key is not usable");
    const PkeyCtxPtr context(EVP_PKEY_CTX_new(m_key->pkey.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        fail("The X25519 key agreement could not start");
    QByteArray secret(kKeyLength, Qt::Uninitialized);
    size_t length = size_t(secret.size());
    // OpenSSL refuses a low-order peer key here (the secret would be all zero).
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1
        || length != size_t(kKeyLength))
        fail("The X25519 key agreement failed");
    return secret;
}

AesGcmSealed aesGcmSeal(QByteArrayView key, QByteArrayView plaintext)
{
    checkKey(key);
    AesGcmSealed sealed;
    // GCM loses its protection if a nonce is used twice with one key, so each call draws its own.
    sealed.nonce = secureRandomBytes(kAesGcmNonceLength);
    const CipherCtxPtr context(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded, because the nonce is read with the length in force.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceLength, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(sealed.nonce)) != 1)
        fail("AES-GCM encryption could not start");

    sealed.cipherText = QByteArray(plaintext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.cipherText.data());
    int written = 0;
    // An empty message skips the update and leaves written at 0, but it still gets a nonce and a
    // tag.
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(context.get(), out, &written, bytes(plaintext), int(plaintext.size())) != 1)
        fail("AES-GCM encryption failed");
    int tail = 0;
    if (EVP_EncryptFinal_ex(context.get(), out + written, &tail) != 1)
        fail("AES-GCM encryption failed");
    // GCM adds no padding, so a 20-byte message gives 20 bytes of cipher text, with the 16-byte
    // tag kept apart.
    sealed.cipherText.truncate(written + tail);

    sealed.tag = QByteArray(kAesGcmTagLength, Qt::Uninitialized);
    // The tag exists only after the final step, so it cannot be fetched earlier.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagLength, sealed.tag.data()) != 1)
        fail("AES-GCM encryption failed");
    return sealed;
}

QByteArray aesGcmOpen(QByteArrayView key, const AesGcmSealed& sealed)
{
    checkKey(key);
    // The nonce and tag are passed on as pointers with fixed lengths, so both sizes must be right
    // before OpenSSL reads them.
    if (sealed.nonce.size() != kAesGcmNonceLength)
        fail("The AES-GCM nonce is not 12 bytes long");
    if (sealed.tag.size() != kAesGcmTagLength)
        fail("The AES-GCM authentication tag is not 16 bytes long");
    const CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceLength, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(sealed.nonce)) != 1)
        fail("AES-GCM decryption could not start");

    QByteArray plain(sealed.cipherText.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    // The bytes written here are not yet authenticated. They stay in this local buffer until the
    // final step has compared the tag.
    if (!sealed.cipherText.isEmpty()
        && EVP_DecryptUpdate(context.get(), out, &written, bytes(sealed.cipherText), int(sealed.cipherText.size()))
            != 1)
        fail("AES-GCM decryption failed");
    QByteArray tag = sealed.tag; // the control call wants a writable buffer
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagLength, tag.data()) != 1)
        fail("AES-GCM decryption failed");
    int tail = 0;
    // The tag must be set before this call, which does the comparison. On a mismatch the exception
    // discards the decrypted bytes, so a caller gets the whole message or nothing.
    if (EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1)
        fail("The message authentication failed: the data was changed or the key is wrong");
    plain.truncate(written + tail);
    return plain;
}

QByteArray secureRandomBytes(int count)
{
    // A negative count is a caller's mistake and throws ArgumentError, not LanQrCryptoError. A
    // count of 0 gives an empty array without asking the random source.
    if (count < 0)
        throw ArgumentError(QStringLiteral("Cannot draw a negative number of random bytes"));
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        fail("The secure random source failed");
    return out;
}

} // namespace velorune
