#include "fnos_standin_nas.h"

#include "core/network/http/http_exception.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/util/errors.h"
#include "support/await_task.h"
#include "support/self_signed_certificate.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslKey>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace velorune::testing {
namespace {

// Only borrows the pointer; the `shared_ptr` keeps ownership, so callers must not free it.
EVP_PKEY* pkey(const std::shared_ptr<void>& key)
{
    return static_cast<EVP_PKEY*>(key.get());
}

// Returns the number big-endian in its shortest form: 65537 gives the three bytes 01 00 01.
// OpenSSL allocates the BIGNUM because the pointer starts out null, and it has to be freed here.
QByteArray bignum(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        throw std::runtime_error("cannot read an RSA parameter");
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

std::optional<QByteArray> rsaDecrypt(EVP_PKEY* key, const QByteArray& cipher, int padding)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    std::optional<QByteArray> result;
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());
    // The first decrypt call has no output buffer and only reports the room needed, which is the
    // modulus size. The second decrypts and sets `length` to the bytes really written, so a
    // 32-byte key text under a 1024-bit key shrinks the buffer from 128 to 32.
    if (context && EVP_PKEY_decrypt_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, padding) == 1
        && EVP_PKEY_decrypt(context, nullptr, &length, in, size_t(cipher.size())) == 1) {
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        if (EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(out.data()), &length, in,
                             size_t(cipher.size()))
            == 1) {
            out.truncate(qsizetype(length));
            result = out;
        }
    }
    EVP_PKEY_CTX_free(context);
    return result;
}

} // namespace

QString NasSignInOutcome::message() const
{
    // A stored exception can only be examined by throwing it again.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeException(e);
    }
    return QStringLiteral("<no failure>");
}

QString NasSignInOutcome::errorText() const
{
    const std::optional<HttpException> http = failure<HttpException>();
    return http ? http->errorText() : QString();
}

std::optional<qint64> NasSignInOutcome::errnoCode() const
{
    // Empty in two cases: the failure was of another type, or the rejection carried no number.
    const std::optional<FnosAuthException> rejected = failure<FnosAuthException>();
    return rejected ? rejected->errnoCode() : std::nullopt;
}

NasSignInOutcome nasSignIn(const FnosAuthClient& client, const QString& host, const QString& password,
                           const QString& user)
{
    // Catches everything, so exactly one of `result` and `error` is set and a test can examine a
    // failure without a try block of its own.
    try {
        return {awaitTask(client.authenticate(host, password, user)), {}};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// `EVP_PKEY_Q_keygen` reads the size as a `size_t` from its variable arguments, so the cast is
// required. The deleter is tied to the pointer at once and also runs when the constructor throws;
// `EVP_PKEY_free` accepts null.
TestRsaKey::TestRsaKey(int bits)
    : m_bits(bits)
    , m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits)), [](void* key) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
    })
{
    if (!m_key)
        throw std::runtime_error("RSA key generation failed");
}

std::shared_ptr<const TestRsaKey> TestRsaKey::shared1024()
{
    // Generating a key is slow, so tests share this one. A static local is initialised once even
    // with several threads, and is tried again on the next call if generation throws.
    static const auto key = std::make_shared<const TestRsaKey>(1024);
    return key;
}

std::shared_ptr<const TestRsaKey> TestRsaKey::shared2048()
{
    static const auto key = std::make_shared<const TestRsaKey>(2048);
    return key;
}

QString TestRsaKey::publicKeyPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pkey(m_key));
    char* data = nullptr;
    // `data` points into the BIO's own buffer and is not null-terminated, so the text is copied by
    // length before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    const QString pem = QString::fromLatin1(data, length);
    BIO_free(bio);
    return pem;
}

QByteArray TestRsaKey::publicKeyDer() const
{
    // Has to start as null: that makes `i2d_PUBKEY` allocate the buffer, which is then released
    // with `OPENSSL_free`.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(pkey(m_key), &der);
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QByteArray TestRsaKey::modulus() const
{
    return bignum(pkey(m_key), OSSL_PKEY_PARAM_RSA_N);
}

QByteArray TestRsaKey::exponent() const
{
    return bignum(pkey(m_key), OSSL_PKEY_PARAM_RSA_E);
}

std::optional<QByteArray> TestRsaKey::decrypt(const QByteArray& cipher) const
{
    return rsaDecrypt(pkey(m_key), cipher, RSA_PKCS1_PADDING);
}

std::optional<QByteArray> TestRsaKey::rawDecrypt(const QByteArray& cipher) const
{
    // Nothing is stripped, so the leading 0x00 and the padding stay in place for the block layout
    // to be checked.
    return rsaDecrypt(pkey(m_key), cipher, RSA_NO_PADDING);
}

std::optional<QByteArray> aesCbcDecrypt(const QByteArray& iv, const QByteArray& key, const QByteArray& cipher)
{
    // OpenSSL takes bare pointers and reads 32 and 16 bytes from them, so other sizes have to be
    // refused before the call.
    if (key.size() != 32 || iv.size() != 16)
        return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The update call may write up to one block more than its input, hence the 16 spare bytes.
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    // The steps run in this order and stop at the first failure. The final call checks the
    // padding, so a wrong key usually shows up there, as does a length that is no multiple of 16.
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData()))
            == 1
        && EVP_DecryptUpdate(context, buffer, &written, reinterpret_cast<const unsigned char*>(cipher.constData()),
                             int(cipher.size()))
            == 1
        && EVP_DecryptFinal_ex(context, buffer + written, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    // 20 plaintext bytes arrive as 32: the update writes 16 and holds back the last block, the
    // final call writes 4, and the 48-byte buffer is cut to 20.
    out.truncate(written + tail);
    return out;
}

FnosStandinNas::FnosStandinNas(std::shared_ptr<const TestRsaKey> key)
    : m_key(std::move(key))
{
}

FnosStandinNas::~FnosStandinNas()
{
    stop();
    if (m_trustedBefore)
        QSslConfiguration::setDefaultConfiguration(*m_trustedBefore);
}

bool FnosStandinNas::start(const QByteArray& tlsHostName)
{
    // `stop()` keeps the server object, so an instance that has listened cannot be started again.
    if (m_server)
        return false;
    if (tlsHostName.isEmpty()) {
        m_server = new QWebSocketServer(QStringLiteral("standin-nas"), QWebSocketServer::NonSecureMode, this);
    } else {
        QSslCertificate certificate;
        QSslKey privateKey;
        if (!QSslSocket::supportsSsl() || !makeSelfSignedCertificate(&certificate, &privateKey, nullptr, tlsHostName))
            return false;
        m_server = new QWebSocketServer(QStringLiteral("standin-nas"), QWebSocketServer::SecureMode, this);
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(certificate);
        serving.setPrivateKey(privateKey);
        m_server->setSslConfiguration(serving);
        // Saved before the certificate is added, as the destructor restores exactly this. The
        // certificate is self-signed, so clients in this process accept it only once it counts as
        // a CA.
        m_trustedBefore = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = *m_trustedBefore;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    connect(m_server, &QWebSocketServer::newConnection, this, [this] { onConnection(); });
    // Port 0 lets the system choose a free port, so `port()` and `host()` are useful only after
    // this.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

void FnosStandinNas::stop()
{
    if (m_server)
        m_server->close();
}

quint16 FnosStandinNas::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString FnosStandinNas::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void FnosStandinNas::onConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        ++connections;
        ++openSockets;
        requestUrls.append(socket->requestUrl());
        cookies.append(QString::fromLatin1(socket->request().rawHeader("Cookie")));
        origins.append(socket->origin());
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            --openSockets;
            // Deleted later because this runs inside a signal of the socket itself.
            socket->deleteLater();
        });
    }
}

void FnosStandinNas::onText(QWebSocket* socket, const QString& text)
{
    received.append(text);
    // Text that is not a JSON object becomes an empty object, matches neither request and gets no
    // answer, but is still in `received`.
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.value(QStringLiteral("req")).toString() == QLatin1String("util.crypto.getRSAPub"))
        answerKey(socket);
    else if (message.value(QStringLiteral("req")).toString() == QLatin1String("encrypted"))
        answerLogin(socket, message, text);
}

void FnosStandinNas::answerKey(QWebSocket* socket)
{
    // These three cases end before anything is sent, including the scripted frames below.
    switch (keyAnswer) {
    case KeyAnswer::close:
        socket->close();
        return;
    case KeyAnswer::abort:
        socket->abort();
        return;
    case KeyAnswer::silence:
        return;
    default:
        break;
    }
    // These frames bypass `send`, so `chatter` and `binaryFrames` do not affect them. Binary ones
    // go first, then text, then the key answer.
    for (const QByteArray& frame : rawBeforeKey)
        socket->sendBinaryMessage(frame);
    for (const QString& frame : textBeforeKey)
        socket->sendTextMessage(frame);
    QJsonObject answer{{QStringLiteral("reqid"), QStringLiteral("get_key")}, {QStringLiteral("result"), QStringLiteral("succ")}};
    // `noPublicKey` matches neither branch and still reports success, just without "pub".
    if (keyAnswer == KeyAnswer::publicKey)
        answer.insert(QStringLiteral("pub"), publicKeyOverride.isEmpty() ? m_key->publicKeyPem() : publicKeyOverride);
    else if (keyAnswer == KeyAnswer::emptyPublicKey)
        answer.insert(QStringLiteral("pub"), QString());
    if (!si.isEmpty())
        answer.insert(QStringLiteral("si"), si);
    send(socket, answer);
}

void FnosStandinNas::answerLogin(QWebSocket* socket, const QJsonObject& envelope, const QString& text)
{
    StandinNasLogin login;
    login.envelopeText = text;
    login.iv = QByteArray::fromBase64(envelope.value(QStringLiteral("iv")).toString().toLatin1());
    // A missing or damaged field decodes to few or no bytes; nothing is checked here, because the
    // decryption steps refuse it.
    const std::optional<QByteArray> keyBytes =
        m_key->decrypt(QByteArray::fromBase64(envelope.value(QStringLiteral("rsa")).toString().toLatin1()));
    std::optional<QByteArray> plaintext;
    if (keyBytes) {
        login.keyText = QString::fromUtf8(*keyBytes);
        // The AES key is the unwrapped text's own bytes, with no hex or Base64 step between, so
        // the text has to be 32 bytes long.
        plaintext = aesCbcDecrypt(login.iv, *keyBytes,
                                  QByteArray::fromBase64(envelope.value(QStringLiteral("aes")).toString().toLatin1()));
    }
    // Reached when the RSA step gives no key or the AES step fails. The envelope is only counted,
    // not added to `logins`.
    if (!plaintext) {
        // What a NAS answers to an envelope it cannot open.
        ++failedEnvelopes;
        if (!silentAfterKey)
            send(socket, QJsonObject{{QStringLiteral("reqid"), QStringLiteral("do_login")}, {QStringLiteral("errno"), 8192}});
        return;
    }
    login.plaintext = *plaintext;
    login.request = QJsonDocument::fromJson(*plaintext).object();
    // Recorded before the silence check, so a test can read the request even when the NAS never
    // answers it.
    logins.append(login);
    if (silentAfterKey)
        return;

    QJsonObject answer;
    // A scripted answer skips the account check and leaves `issuedTokens` alone.
    if (loginAnswer) {
        answer = *loginAnswer;
    } else {
        const QString user = login.request.value(QStringLiteral("user")).toString();
        const QString password = login.request.value(QStringLiteral("password")).toString();
        // `value()` gives an empty string for an unknown user, which would equal an empty
        // password, so `contains()` is needed as well.
        if (accounts.contains(user) && accounts.value(user) == password) {
            // Counted first, so the first login gets "nas-token-1".
            ++issuedTokens;
            answer = QJsonObject{{QStringLiteral("result"), QStringLiteral("succ")},
                                 {QStringLiteral("uid"), 1000},
                                 {QStringLiteral("token"), tokenFor(issuedTokens)},
                                 {QStringLiteral("longToken"), longTokenFor(issuedTokens)}};
        } else {
            answer = QJsonObject{{QStringLiteral("result"), QStringLiteral("fail")}, {QStringLiteral("errno"), 131072}};
        }
    }
    // Set last, so it also replaces a "reqid" in a scripted answer.
    answer.insert(QStringLiteral("reqid"), QStringLiteral("do_login"));
    send(socket, answer);
}

void FnosStandinNas::send(QWebSocket* socket, const QJsonObject& message)
{
    // Three things a client has to skip: JSON that is no object, another "reqid", and no "reqid"
    // at all. They are text frames even when `binaryFrames` is set.
    if (chatter) {
        socket->sendTextMessage(QStringLiteral("[\"not an object\"]"));
        socket->sendTextMessage(QStringLiteral("{\"reqid\":\"notify\",\"data\":{}}"));
        socket->sendTextMessage(QStringLiteral("{\"req\":\"push\"}"));
    }
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (binaryFrames)
        socket->sendBinaryMessage(text);
    else
        socket->sendTextMessage(QString::fromUtf8(text));
}

} // namespace velorune::testing
