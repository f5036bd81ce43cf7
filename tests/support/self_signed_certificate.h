#pragma once

// A certificate for 127.0.0.1 that nobody vouches for, made fresh by the test
// (OpenSSL), for TLS stand-ins on loopback. Suites that use it link
// OpenSSL::Crypto.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace velorune::testing {

namespace detail {

inline QByteArray readBio(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

inline bool addExtension(X509* x509, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        return false;
    const bool added = X509_add_ext(x509, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace detail

// The certificate names 127.0.0.1 as its subject and its IP address (and
// `hostName` as a DNS name, when given: a host reached through a proxy), and
// may serve as its own trust anchor, so a client told to trust exactly it
// accepts it; every other client refuses it.
inline bool makeSelfSignedCertificate(QSslCertificate* certificate, QSslKey* key, QByteArray* certificatePem = nullptr,
                                      const QByteArray& hostName = {})
{
    const QByteArray alternativeNames = "IP:127.0.0.1" + (hostName.isEmpty() ? QByteArray() : ",DNS:" + hostName);
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x509 = X509_new();
    BIO* certBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    bool ok = pkey && x509 && certBio && keyBio;
    if (ok) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        ok = detail::addExtension(x509, NID_basic_constraints, "critical,CA:TRUE")
            && detail::addExtension(x509, NID_key_usage, "critical,digitalSignature,keyCertSign")
            && detail::addExtension(x509, NID_subject_alt_name, alternativeNames.constData())
            && X509_sign(x509, pkey, EVP_sha256()) > 0 && PEM_write_bio_X509(certBio, x509) == 1
            && PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    if (ok) {
        const QByteArray pem = detail::readBio(certBio);
        *certificate = QSslCertificate(pem, QSsl::Pem);
        *key = QSslKey(detail::readBio(keyBio), QSsl::Ec, QSsl::Pem);
        if (certificatePem)
            *certificatePem = pem;
        ok = !certificate->isNull() && !key->isNull();
    }
    BIO_free(keyBio);
    BIO_free(certBio);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace velorune::testing
