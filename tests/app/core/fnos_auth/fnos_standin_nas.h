#pragma once

// A stand-in fnOS NAS on 127.0.0.1 for sign-in tests: a WebSocket server with
// its own RSA key that hands out the public key, decrypts and checks the
// login envelope, and answers as the test scripts it.

#include "core/network/nas/fnos_auth_result.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace velorune {
class FnosAuthClient;
}

namespace velorune::testing {

// How one sign-in ended: its token, or what ended it.
struct NasSignInOutcome {
    std::optional<FnosAuthResult> result;
    std::exception_ptr error;

    // The failure's text; "<no failure>" without one.
    QString message() const;
    // An HttpException's text of the transport; empty for anything else.
    QString errorText() const;
    std::optional<qint64> errnoCode() const;
    template<class E>
    std::optional<E> failure() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    template<class E>
    bool failedWith() const
    {
        return failure<E>().has_value();
    }
};

// Signs in with `client` (by default as the account the stand-in knows) and
// waits for its end.
NasSignInOutcome nasSignIn(const FnosAuthClient& client, const QString& host,
                           const QString& password = QStringLiteral("s3cret-pass"),
                           const QString& user = QStringLiteral("alice"));

// An RSA key pair made with OpenSSL for the test run.
class TestRsaKey {
public:
    explicit TestRsaKey(int bits);

    // A 1024-bit and a 2048-bit key, each made once per test process.
    static std::shared_ptr<const TestRsaKey> shared1024();
    static std::shared_ptr<const TestRsaKey> shared2048();

    int bits() const { return m_bits; }
    // "-----BEGIN PUBLIC KEY-----" ... (SubjectPublicKeyInfo), with line breaks.
    QString publicKeyPem() const;
    // The public key's DER bytes.
    QByteArray publicKeyDer() const;
    QByteArray modulus() const;  // big-endian, no leading zeros
    QByteArray exponent() const;
    // PKCS#1 v1.5 decryption; none when the block is not valid.
    std::optional<QByteArray> decrypt(const QByteArray& cipher) const;
    // The raw RSA operation (no padding removed): the block as k bytes.
    std::optional<QByteArray> rawDecrypt(const QByteArray& cipher) const;

private:
    int m_bits;
    std::shared_ptr<void> m_key; // EVP_PKEY
};

// AES-256-CBC with PKCS#7 padding, decrypting; none when it fails.
std::optional<QByteArray> aesCbcDecrypt(const QByteArray& iv, const QByteArray& key, const QByteArray& cipher);

// One login envelope as the stand-in NAS received and opened it.
struct StandinNasLogin {
    QString envelopeText;   // the text frame as it came
    QString keyText;        // the AES key text, unwrapped with the private key
    QByteArray iv;
    QByteArray plaintext;   // the decrypted login request (compact JSON)
    QJsonObject request;
};

class FnosStandinNas : public QObject {
public:
    // What the NAS does with the key request.
    enum class KeyAnswer {
        publicKey,       // answers with "pub" (and "si" when set)
        noPublicKey,     // answers without "pub"
        emptyPublicKey,  // answers with "pub": ""
        close,           // closes the WebSocket cleanly
        abort,           // drops the TCP connection
        silence,         // never answers
    };

    explicit FnosStandinNas(std::shared_ptr<const TestRsaKey> key = TestRsaKey::shared1024());
    ~FnosStandinNas() override;

    // Listens on 127.0.0.1 with a free port; over TLS with a certificate
    // for `tlsHostName` when one is given, trusted by this process while
    // the stand-in lives.
    bool start(const QByteArray& tlsHostName = {});
    void stop();
    quint16 port() const;
    // "127.0.0.1:<port>", what a user would type for this NAS.
    QString host() const;

    // The script.
    KeyAnswer keyAnswer = KeyAnswer::publicKey;
    QString publicKeyOverride;          // sent as "pub" instead of the real key when not empty
    QString si;                         // sent with the key when not empty
    bool chatter = false;               // sends unrelated messages before every answer
    bool binaryFrames = false;          // answers in binary frames
    QList<QByteArray> rawBeforeKey;     // binary frames sent as they are before the key answer
    QStringList textBeforeKey;          // text frames sent as they are before the key answer
    std::optional<QJsonObject> loginAnswer; // replaces the computed answer ("reqid" is added)
    bool silentAfterKey = false;        // never answers the login
    QHash<QString, QString> accounts{{QStringLiteral("alice"), QStringLiteral("s3cret-pass")}};

    // What happened.
    int connections = 0;
    int openSockets = 0;                // connections not closed yet
    QList<QUrl> requestUrls;
    QStringList cookies;
    QStringList origins;
    QStringList received;               // every text frame
    QList<StandinNasLogin> logins;      // every envelope that could be opened
    int failedEnvelopes = 0;            // envelopes that could not be opened
    int issuedTokens = 0;

    // The token the n-th successful login gets (1-based).
    static QString tokenFor(int n) { return QStringLiteral("nas-token-%1").arg(n); }
    static QString longTokenFor(int n) { return QStringLiteral("nas-long-token-%1").arg(n); }

private:
    void onConnection();
    void onText(QWebSocket* socket, const QString& text);
    void answerKey(QWebSocket* socket);
    void answerLogin(QWebSocket* socket, const QJsonObject& envelope, const QString& text);
    void send(QWebSocket* socket, const QJsonObject& message);

    std::shared_ptr<const TestRsaKey> m_key;
    QWebSocketServer* m_server = nullptr;
    std::optional<QSslConfiguration> m_trustedBefore;
};

} // namespace velorune::testing
