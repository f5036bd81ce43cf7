/*
 * Checks the encryption used for the sign-in without starting a server: AES-256 in CBC mode
 * against fixed answers, the random key and IV, and the envelope made from them. The envelope
 * tests take the receiver's part. They unwrap the AES key with the RSA private key and then
 * decrypt the request with it, which shows that the iv, rsa and aes members belong together.
 */
#include "core/network/nas/fnos_crypto.h"
#include "core/util/errors.h"
#include "fnos_standin_nas.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

const QByteArray kNistKey =
    QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kNistIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// The quote and the ö in the password put an escaped and a multi-byte character into the
// plaintext, so a text conversion that loses bytes on the way to the cipher would show up.
OrderedJsonObject loginRequest()
{
    return OrderedJsonObject{
        {QStringLiteral("req"), QStringLiteral("user.login")},
        {QStringLiteral("reqid"), QStringLiteral("do_login")},
        {QStringLiteral("user"), QStringLiteral("alice")},
        {QStringLiteral("password"), QStringLiteral("pa\"ss/wörd")},
        {QStringLiteral("stay"), 2},
    };
}

// The ranges are spelled out because QChar's own letter test also accepts letters outside ASCII.
// Those take several bytes in UTF-8 and would break the 32-byte key length.
bool isKeyCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

} // namespace

class FnosCryptoTest : public QObject {
    Q_OBJECT

private slots:
    void aesMatchesKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("expected");

        // NIST SP 800-38A F.2.5 (CBC-AES256), followed by the full padding block.
        QTest::newRow("NIST four blocks")
            << kNistKey << kNistIv
            << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
            << QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"
                                   "3f461796d6b0d6b2e0c2a72b4d80e644");
        // Padding is added even when the input is empty or fills its last block: 0 bytes give 16,
        // 3 give 16, 16 give 32 and 64 give 80.
        QTest::newRow("empty: one padding block")
            << kNistKey << kNistIv << QByteArray() << QByteArray::fromHex("7e9248e5d829ca7593f0c549db2f5b8c");
        QTest::newRow("short text") << kNistKey << kNistIv << QByteArray("abc")
                                    << QByteArray::fromHex("83286afe49594ce405a251bdb203750f");
        // The characters of the text are the key bytes themselves, with no hex or Base64 step.
        // This is the form in which randomString supplies a key.
        QTest::newRow("key from a 32-character text")
            << QByteArray("abcdefghijklmnopqrstuvwxyz012345") << QByteArray("iv-iv-iv-iv-iv-i")
            << QByteArray("0123456789ABCDEF")
            << QByteArray::fromHex("b2d87f3b76128c49aea1f7ce7dc86921502bc336c6ce6cddbe23dc7d459c6885");
    }

    void aesMatchesKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, expected);

        // The IV comes before the key. Both are QByteArray, so swapped arguments would still
        // compile.
        const QByteArray cipher = FnosCrypto::aesCbcEncrypt(iv, key, plaintext);
        QCOMPARE(cipher.toHex(), expected.toHex());
        QCOMPARE(aesCbcDecrypt(iv, key, cipher).value_or("<failed>"), plaintext);
    }

    void aesRejectsWrongKeyAndIvSizes_data()
    {
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<int>("ivLength");
        // Sixteen bytes would be a valid key for AES-128, but it must be refused here instead of
        // quietly selecting the weaker cipher.
        QTest::newRow("AES-128 key") << 16 << 16;
        QTest::newRow("31-byte key") << 31 << 16;
        QTest::newRow("15-byte IV") << 32 << 15;
        QTest::newRow("no IV") << 32 << 0;
    }

    void aesRejectsWrongKeyAndIvSizes()
    {
        QFETCH(int, keyLength);
        QFETCH(int, ivLength);
        QVERIFY_THROWS_EXCEPTION(ArgumentError,
                                 FnosCrypto::aesCbcEncrypt(QByteArray(ivLength, 'i'), QByteArray(keyLength, 'k'), "x"));
    }

    void randomValuesHaveTheirShapeAndDiffer()
    {
        QSet<QByteArray> ivs;
        QSet<QString> keys;
        // With 62 equally likely characters, the chance that 6400 draws miss at least one is about
        // 4e-44, so the final check does not fail by bad luck.
        QSet<QChar> seen;
        for (int i = 0; i < 200; ++i) {
            const QByteArray iv = FnosCrypto::randomBytes();
            QCOMPARE(iv.size(), 16);
            ivs.insert(iv);
            const QString key = FnosCrypto::randomString();
            QCOMPARE(key.size(), 32);
            // The key is used as bytes, so its UTF-8 form must be 32 long as well, not only its
            // character count.
            QCOMPARE(key.toUtf8().size(), 32);
            for (const QChar c : key) {
                QVERIFY2(isKeyCharacter(c), qPrintable(key));
                seen.insert(c);
            }
            keys.insert(key);
        }
        QCOMPARE(ivs.size(), 200);
        QCOMPARE(keys.size(), 200);
        // 6400 draws reach every one of the 62 characters.
        QCOMPARE(seen.size(), 62);
    }

    void envelopeOpensWithThePrivateKey_data()
    {
        QTest::addColumn<QString>("si");
        QTest::addColumn<QByteArray>("expectedPlaintext");

        const QByteArray base = loginRequest().toCompactJson();
        QTest::newRow("without si") << QString() << base;
        QTest::newRow("empty si is left out") << QStringLiteral("") << base;
        // The closing brace is cut off and put back after the new member, so si is expected as the
        // last one.
        QByteArray withSi = base;
        withSi.chop(1);
        withSi += ",\"si\":\"session-42\"}";
        QTest::newRow("with si") << QStringLiteral("session-42") << withSi;
    }

    void envelopeOpensWithThePrivateKey()
    {
        QFETCH(QString, si);
        QFETCH(QByteArray, expectedPlaintext);
        const auto key = TestRsaKey::shared1024();

        // A null string becomes "no argument", while an empty one is passed on as a value. The
        // empty row therefore tests that createEncryptedEnvelope itself leaves si out.
        const std::optional<QString> siArgument = si.isNull() ? std::nullopt : std::optional<QString>(si);
        const QByteArray text = FnosCrypto::createEncryptedEnvelope(loginRequest(), key->publicKeyPem(), siArgument)
                                    .toCompactJson();

        // Member order is checked on the raw text, because QJsonObject sorts its keys and the
        // order is lost once the text is parsed.
        QVERIFY2(text.startsWith("{\"req\":\"encrypted\",\"iv\":\""), text.constData());
        const QJsonObject envelope = QJsonDocument::fromJson(text).object();
        QCOMPARE(envelope.keys().size(), 4);
        QVERIFY(text.indexOf("\"iv\"") < text.indexOf("\"rsa\""));
        QVERIFY(text.indexOf("\"rsa\"") < text.indexOf("\"aes\""));

        // By default Qt skips characters that are not Base64. Aborting on them makes a malformed
        // member fail the test.
        const auto decode = [&](const char* member) {
            const auto decoded = QByteArray::fromBase64Encoding(envelope.value(QLatin1String(member)).toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? *decoded : QByteArray("<not base64>");
        };
        const QByteArray iv = decode("iv");
        QCOMPARE(iv.size(), 16);
        const QByteArray wrapped = decode("rsa");
        // RSA output is as long as the modulus: 1024 bits are 128 bytes.
        QCOMPARE(wrapped.size(), 128);
        const std::optional<QByteArray> keyText = key->decrypt(wrapped);
        QVERIFY(keyText);
        QCOMPARE(keyText->size(), 32);
        const std::optional<QByteArray> plaintext = aesCbcDecrypt(iv, *keyText, decode("aes"));
        QVERIFY(plaintext);
        QCOMPARE(*plaintext, expectedPlaintext);
    }

    void eachEnvelopeHasItsOwnKeyAndIv()
    {
        const auto key = TestRsaKey::shared1024();
        const OrderedJsonObject first = FnosCrypto::createEncryptedEnvelope(loginRequest(), key->publicKeyPem(), {});
        const OrderedJsonObject second = FnosCrypto::createEncryptedEnvelope(loginRequest(), key->publicKeyPem(), {});
        const auto member = [](const OrderedJsonObject& envelope, const char* name) {
            return envelope.value(QLatin1String(name)).toCompactJson();
        };
        QVERIFY(member(first, "iv") != member(second, "iv"));
        QVERIFY(member(first, "aes") != member(second, "aes"));
        // Wrapped keys can differ through random padding alone, so the AES keys are unwrapped
        // before they are compared. If both unwraps failed, the two "<failed>" texts would be
        // equal and the check would fail.
        const auto unwrap = [&](const OrderedJsonObject& envelope) {
            const QJsonDocument doc = QJsonDocument::fromJson(envelope.toCompactJson());
            return key->decrypt(QByteArray::fromBase64(doc.object().value(QStringLiteral("rsa")).toString().toLatin1()))
                .value_or("<failed>");
        };
        QVERIFY(unwrap(first) != unwrap(second));
    }
};

#include "fnos_crypto_test.moc"
VELORUNE_TEST_CLASS(FnosCryptoTest)
