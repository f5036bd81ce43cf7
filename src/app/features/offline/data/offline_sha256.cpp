/*
 * Feeds bytes into one OpenSSL digest context and turns the final value into hex text. The
 * constructor starts the digest, addData extends it and hexResult closes it; an OpenSSL call that
 * fails becomes a StateError.
 */
#include "features/offline/data/offline_sha256.h"

#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <openssl/evp.h>

namespace velorune {

struct OfflineSha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

OfflineSha256::OfflineSha256() : m_context(std::make_unique<Context>())
{
    // The null test comes first because the allocation in Context can fail. On a throw, m_context
    // is already built and frees what it holds.
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw StateError(QStringLiteral("Cannot start a SHA-256 digest."));
}

OfflineSha256::~OfflineSha256() = default;

void OfflineSha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size())) != 1)
        throw StateError(QStringLiteral("Cannot update a SHA-256 digest."));
}

QString OfflineSha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, digest, &length) != 1)
        throw StateError(QStringLiteral("Cannot finish a SHA-256 digest."));
    // SHA-256 sets length to 32, so only those bytes of the larger buffer become the 64 digits.
    return toHexLower(QByteArrayView(reinterpret_cast<const char*>(digest), qsizetype(length)));
}

} // namespace velorune
