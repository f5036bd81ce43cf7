/*
 * Checks the RSA side of the fnOS sign-in, reading a PEM public key and encrypting a short text
 * with PKCS#1 v1.5 padding, against keys whose private half the test holds. Qt Test calls each
 * `_data` method first and then the test of the same name once per row, so column names and types
 * must match the `QFETCH` lines. What the code under test encrypts is opened again with
 * `TestRsaKey`, an OpenSSL path of its own. The failure tests pin the exact message as well as the
 * exception type.
 */
#include "core/network/nas/fnos_rsa.h"
#include "core/util/errors.h"
#include "fnos_standin_nas.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Takes any bytes, valid DER or not, so a row can put a broken structure inside a sound PEM frame
// and Base64.
QString pemOf(const QByteArray& der)
{
    return QStringLiteral("-----BEGIN PUBLIC KEY-----\n") + QString::fromLatin1(der.toBase64())
        + QStringLiteral("\n-----END PUBLIC KEY-----\n");
}

std::shared_ptr<const TestRsaKey> keyOfSize(int bits)
{
    // Any size but 2048 gets the 1024-bit key; a row with a third size would need its own branch
    // here.
    return bits == 2048 ? TestRsaKey::shared2048() : TestRsaKey::shared1024();
}

} // namespace

class FnosRsaTest : public QObject {
    Q_OBJECT

private slots:
    void readsModulusAndExponent_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("layout");
        QTest::newRow("1024, as written") << 1024 << "pem";
        QTest::newRow("2048, as written") << 2048 << "pem";
        QTest::newRow("1024, CRLF line breaks") << 1024 << "crlf";
        QTest::newRow("2048, one line") << 2048 << "oneline";
    }

    void readsModulusAndExponent()
    {
        QFETCH(int, bits);
        QFETCH(QString, layout);
        const auto key = keyOfSize(bits);
        QString pem = key->publicKeyPem();
        // Removing every line feed also joins the BEGIN and END markers to the Base64, so the
        // parser cannot rely on lines.
        if (layout == QLatin1String("crlf"))
            pem.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        else if (layout == QLatin1String("oneline"))
            pem.remove(QLatin1Char('\n'));

        const FnosRsaPublicKey parsed = FnosRsa::parsePublicKeyPem(pem);
        // DER puts a 0x00 before a modulus whose top bit is set, 129 bytes for a 1024-bit key,
        // while `modulus()` has none. Equality therefore requires the parser to drop that byte.
        QCOMPARE(parsed.modulus.toHex(), key->modulus().toHex());
        QCOMPARE(parsed.exponent.toHex(), QByteArray("010001"));
        QCOMPARE(parsed.modulusLength(), bits / 8);
    }

    void encryptsWithPkcs1Padding_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("message");
        QTest::newRow("32-character key text, 1024") << 1024 << "0123456789abcdefghijABCDEFGHIJkl";
        // PKCS#1 v1.5 costs at least 11 bytes: 128 - 11 = 117 here, and 256 - 11 = 245 for the
        // 2048-bit key.
        QTest::newRow("longest message, 1024") << 1024 << QString(117, QLatin1Char('m'));
        QTest::newRow("longest message, 2048") << 2048 << QString(245, QLatin1Char('m'));
        QTest::newRow("non-ASCII text") << 1024 << QStringLiteral("schlüssel-密钥");
        QTest::newRow("empty") << 1024 << QString();
    }

    void encryptsWithPkcs1Padding()
    {
        QFETCH(int, bits);
        QFETCH(QString, message);
        const auto key = keyOfSize(bits);
        const int k = bits / 8;

        const QString encrypted = FnosRsa::encrypt(message, key->publicKeyPem());
        // By default Qt skips characters that are not Base64; aborting on them makes a stray line
        // break in the output a failure.
        const auto cipher = QByteArray::fromBase64Encoding(encrypted.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(cipher);
        QCOMPARE(cipher.decoded.size(), k);
        QCOMPARE(key->decrypt(*cipher).value_or("<failed>"), message.toUtf8());

        // The block: 0x00 0x02, non-zero padding, 0x00, the message.
        const QByteArray block = key->rawDecrypt(*cipher).value_or(QByteArray());
        // A failed raw decryption becomes an empty array and stops here, before the `at()` calls
        // below could read out of range.
        QCOMPARE(block.size(), k);
        const QByteArray utf8 = message.toUtf8();
        QCOMPARE(quint8(block.at(0)), quint8(0x00));
        QCOMPARE(quint8(block.at(1)), quint8(0x02));
        // With a 32-byte message and k = 128 the separator is at 95 and the padding fills 2 to 94.
        // With 117 bytes it is at 10, leaving the minimum of 8 padding bytes.
        const qsizetype separator = k - utf8.size() - 1;
        for (qsizetype i = 2; i < separator; ++i)
            QVERIFY2(block.at(i) != '\0', qPrintable(QString::number(i)));
        QCOMPARE(quint8(block.at(separator)), quint8(0x00));
        QCOMPARE(block.mid(separator + 1), utf8);
    }

    void paddingIsFreshEachTime()
    {
        const QString pem = TestRsaKey::shared1024()->publicKeyPem();
        // The padding is random, so equal results for the same text and key would mean that it
        // repeats.
        QVERIFY(FnosRsa::encrypt(QStringLiteral("same"), pem) != FnosRsa::encrypt(QStringLiteral("same"), pem));
    }

    void refusesMessagesTooLongForTheKey_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("118 bytes, 1024") << 1024 << QString(118, QLatin1Char('m'))
                                         << "Message is too long for RSA key size: 118 > 117";
        QTest::newRow("246 bytes, 2048") << 2048 << QString(246, QLatin1Char('m'))
                                         << "Message is too long for RSA key size: 246 > 245";
        // The limit counts UTF-8 bytes: U+00E9 takes two, so 59 characters make 118 bytes though
        // they are far fewer than 117 characters.
        QTest::newRow("59 two-byte characters count as 118 bytes")
            << 1024 << QString(59, QChar(0x00e9)) << "Message is too long for RSA key size: 118 > 117";
    }

    void refusesMessagesTooLongForTheKey()
    {
        QFETCH(int, bits);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        try {
            FnosRsa::encrypt(message, keyOfSize(bits)->publicKeyPem());
            QFAIL("no failure");
        } catch (const ArgumentError& error) {
            QCOMPARE(error.message(), expected);
        }
    }

    void namesWhatIsWrongWithAMalformedKey_data()
    {
        QTest::addColumn<QString>("pem");
        QTest::addColumn<QString>("expected");

        const QString noBitString = QStringLiteral("No BIT STRING found in SubjectPublicKeyInfo");
        const QString noSequence = QStringLiteral("Expected SEQUENCE in RSAPublicKey payload");
        const QString noInteger = QStringLiteral("Expected ASN.1 INTEGER tag (0x02)");
        const QString invalid = QStringLiteral("Invalid RSA public key in SubjectPublicKeyInfo");

        QTest::newRow("no BIT STRING") << pemOf(QByteArray::fromHex("300102")) << noBitString;
        QTest::newRow("empty body") << QStringLiteral("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----")
                                    << noBitString;
        // The BIT STRING (03, length 02) holds its unused-bits byte 00 and then 31, the tag of a
        // SET, where 30 is expected.
        QTest::newRow("payload is not a SEQUENCE") << pemOf(QByteArray::fromHex("0302003100")) << noSequence;
        QTest::newRow("payload too short") << pemOf(QByteArray::fromHex("03020030")) << noSequence;
        // The SEQUENCE is in place, but its first element has tag 04, an OCTET STRING.
        QTest::newRow("modulus is not an INTEGER") << pemOf(QByteArray::fromHex("0305003003040105")) << noInteger;
        // The modulus reads as the INTEGER 5; the next byte is 04 instead of the exponent's 02.
        QTest::newRow("exponent missing") << pemOf(QByteArray::fromHex("030600300402010504")) << noInteger;
        // Modulus 5 and exponent 3 both read as INTEGERs, so the walk through the tags succeeds
        // and a later check has to refuse the key.
        QTest::newRow("outline right, no real key") << pemOf(QByteArray::fromHex("0309003006020105020103"))
                                                    << invalid;
        QTest::newRow("real key cut short") << pemOf(TestRsaKey::shared1024()->publicKeyDer().left(100)) << invalid;
        QTest::newRow("not Base64") << QStringLiteral("-----BEGIN PUBLIC KEY-----\n@@@@\n-----END PUBLIC KEY-----")
                                    << QStringLiteral("Invalid Base64 in RSA public key PEM");
    }

    void namesWhatIsWrongWithAMalformedKey()
    {
        QFETCH(QString, pem);
        QFETCH(QString, expected);
        // Both entry points must report the same text. The message is only three bytes long, so
        // its length cannot be what fails.
        for (const bool encrypting : {false, true}) {
            try {
                if (encrypting)
                    FnosRsa::encrypt(QStringLiteral("key"), pem);
                else
                    FnosRsa::parsePublicKeyPem(pem);
                QFAIL("no failure");
            } catch (const FormatError& error) {
                QCOMPARE(error.message(), expected);
            }
        }
    }
};

#include "fnos_rsa_test.moc"
VELORUNE_TEST_CLASS(FnosRsaTest)
