// The envelope that carries a session from the authorising device to the
// requesting one: what it holds, and how each kind of damage is refused.

#include "core/network/lan_qr_crypto.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "features/auth/data/qr_session_envelope.h"
#include "features/auth/domain/qr_authorization.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;

namespace {

// Includes a null member and a token with a non-ASCII character, so a round trip shows that both
// survive JSON, UTF-8 and encryption.
OrderedJsonObject sampleSession()
{
    return OrderedJsonObject{
        {QStringLiteral("server_base_url"), QStringLiteral("http://192.168.1.20:8080")},
        {QStringLiteral("internal_base_url"), nullptr},
        {QStringLiteral("token"), QStringLiteral("tok-\u4e2d")},
        {QStringLiteral("username"), QStringLiteral("alice")},
    };
}

// Takes off the outer base64 layer and leaves the JSON text. The result is dereferenced unchecked,
// so this is only for envelopes known to be valid base64.
QByteArray unwrap(const QString& envelope)
{
    return *decodeBase64(envelope);
}

// The reverse of unwrap, for members that a test has changed. QJsonObject sorts its keys, so the
// members come out in alphabetical order, unlike in an envelope from encryptQrSessionEnvelope.
QString wrap(const QJsonObject& members)
{
    return encodeBase64(QJsonDocument(members).toJson(QJsonDocument::Compact));
}

// An envelope built from the primitives, so that the plaintext can be anything.
QJsonObject handMade(const X25519KeyPair& sender, const X25519KeyPair& receiver, const QByteArray& plaintext)
{
    // X25519 gives both sides the same secret: the sender's private key with the receiver's public
    // key, or the other way round. That is why the sender's public key has to travel along as
    // peer_public_key.
    const AesGcmSealed sealed = aesGcmSeal(sender.sharedSecret(receiver.publicKey()), plaintext);
    return QJsonObject{
        {QStringLiteral("session"), encodeBase64(sealed.cipherText)},
        {QStringLiteral("nonce"), encodeBase64(sealed.nonce)},
        {QStringLiteral("mac"), encodeBase64(sealed.tag)},
        {QStringLiteral("peer_public_key"), encodeBase64(sender.publicKey())},
    };
}

// Flips the lowest bit of the first byte, for example 0x41 to 0x40. The length and the base64 stay
// valid, so the damage can be noticed only when the tag is verified. The input must decode to at
// least one byte.
QString flipFirstByte(const QString& base64)
{
    QByteArray bytes = *decodeBase64(base64);
    bytes[0] = char(bytes[0] ^ 0x01);
    return encodeBase64(bytes);
}

} // namespace

// Tests sealing and opening as a pair, then opening alone with damaged input, then sealing alone
// with unusable keys. The damaged envelopes come from handMade and not from
// encryptQrSessionEnvelope, because they need plaintexts that are no session map at all.
class QrSessionEnvelopeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripGivesTheSessionMapBack()
    {
        const X25519KeyPair requester = X25519KeyPair::generate();
        const X25519KeyPair sender = X25519KeyPair::generate();
        const QString envelope =
            encryptQrSessionEnvelope(sender, encodeBase64(requester.publicKey()), sampleSession());

        // Only the requester's pair is passed in; the sender's public key is taken from the
        // envelope.
        const QJsonObject session = decryptQrSessionEnvelope(envelope, requester);
        // The sample goes through its JSON text to become a QJsonObject too. This comparison
        // ignores member order.
        QCOMPARE(session, QJsonDocument::fromJson(sampleSession().toCompactJson()).object());
        // isNull() is true only for a null that is present; a missing member would be undefined
        // and fail here.
        QVERIFY(session.value(QStringLiteral("internal_base_url")).isNull());
        QCOMPARE(session.value(QStringLiteral("token")).toString(), QStringLiteral("tok-\u4e2d"));
    }

    void envelopeHoldsItsMembersInOrder()
    {
        const X25519KeyPair requester = X25519KeyPair::generate();
        const X25519KeyPair sender = X25519KeyPair::generate();
        const QString envelope =
            encryptQrSessionEnvelope(sender, encodeBase64(requester.publicKey()), sampleSession());
        const QByteArray text = unwrap(envelope);
        QVERIFY2(text.startsWith("{\"session\":\""), text.constData());
        // A missing member gives index -1, which makes one of these comparisons false, so they
        // check presence as well as order.
        QVERIFY(text.indexOf("\"session\"") < text.indexOf("\"nonce\""));
        QVERIFY(text.indexOf("\"nonce\"") < text.indexOf("\"mac\""));
        QVERIFY(text.indexOf("\"mac\"") < text.indexOf("\"peer_public_key\""));

        const QJsonObject members = QJsonDocument::fromJson(text).object();
        // 12 bytes is the usual nonce size for AES-GCM and 16 bytes its full tag.
        QCOMPARE(decodeBase64(members.value("nonce").toString())->size(), 12);
        QCOMPARE(decodeBase64(members.value("mac").toString())->size(), 16);
        QCOMPARE(*decodeBase64(members.value("peer_public_key").toString()), sender.publicKey());
        // A fresh nonce each time: the same session never seals the same way.
        const QString again = encryptQrSessionEnvelope(sender, encodeBase64(requester.publicKey()), sampleSession());
        // Sender, receiver and session are the same in both calls, so only a new nonce can make
        // the two texts differ.
        QVERIFY(again != envelope);
    }

    void damagedEnvelopesAreRefused_data()
    {
        // Each row names one kind of damage and the exact failure expected for it. hasDetail is
        // false where the input could be read but had the wrong shape, and true where decoding,
        // parsing or decrypting failed.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("hasDetail");

        QTest::newRow("not base64") << "not base64" << "invalid_payload" << "encrypted" << true;
        QTest::newRow("base64 of non-JSON") << "base64 of non-JSON" << "invalid_payload" << "encrypted" << true;
        QTest::newRow("base64 of a list") << "base64 of a list" << "invalid_payload" << "encrypted" << false;
        QTest::newRow("member missing") << "member missing" << "invalid_payload" << "encrypted" << false;
        QTest::newRow("member empty") << "member empty" << "invalid_payload" << "encrypted" << false;
        QTest::newRow("tag changed") << "tag changed" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("cipher text changed") << "cipher text changed" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("sealed for another key") << "sealed for another key" << "decrypt_failed" << "encrypted" << true;
        // Bad base64 inside a member counts as decrypt_failed, while bad base64 around the whole
        // envelope is invalid_payload.
        QTest::newRow("member not base64") << "member not base64" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("peer key of low order") << "peer key of low order" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("peer key too short") << "peer key too short" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("nonce of 16 bytes") << "nonce of 16 bytes" << "decrypt_failed" << "encrypted" << true;
        QTest::newRow("plaintext not JSON") << "plaintext not JSON" << "decrypt_failed" << "encrypted" << true;
        // The one row that blames "session": the envelope opens and its content parses as JSON,
        // but it is a list where an object is needed.
        QTest::newRow("plaintext a list") << "plaintext a list" << "invalid_payload" << "session" << false;
    }
    void damagedEnvelopesAreRefused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, error);
        QFETCH(QString, field);
        QFETCH(bool, hasDetail);

        const X25519KeyPair requester = X25519KeyPair::generate();
        const X25519KeyPair sender = X25519KeyPair::generate();
        // Starts from an envelope that would open, so the single change made below is the only
        // reason for a refusal.
        QJsonObject members = handMade(sender, requester, sampleSession().toCompactJson());
        QString envelope;
        // The first three branches replace the whole text, the others change members only. The
        // size rows miss by a clear amount: a key of 31 bytes where X25519 needs 32, and a nonce
        // of 16 where the envelope uses 12.
        if (damage == "not base64")
            envelope = QStringLiteral("{\"session\":1}");
        else if (damage == "base64 of non-JSON")
            envelope = encodeBase64("session=1");
        else if (damage == "base64 of a list")
            envelope = encodeBase64("[\"session\"]");
        else if (damage == "member missing")
            members.remove(QStringLiteral("mac"));
        else if (damage == "member empty")
            members.insert(QStringLiteral("nonce"), QString());
        else if (damage == "tag changed")
            members.insert(QStringLiteral("mac"), flipFirstByte(members.value("mac").toString()));
        else if (damage == "cipher text changed")
            members.insert(QStringLiteral("session"), flipFirstByte(members.value("session").toString()));
        else if (damage == "sealed for another key")
            members = handMade(sender, X25519KeyPair::generate(), sampleSession().toCompactJson());
        else if (damage == "member not base64")
            members.insert(QStringLiteral("session"), QStringLiteral("***"));
        else if (damage == "peer key of low order")
            members.insert(QStringLiteral("peer_public_key"), encodeBase64(QByteArray(32, '\0')));
        else if (damage == "peer key too short")
            members.insert(QStringLiteral("peer_public_key"), encodeBase64(QByteArray(31, 'k')));
        else if (damage == "nonce of 16 bytes")
            members.insert(QStringLiteral("nonce"), encodeBase64(QByteArray(16, 'n')));
        else if (damage == "plaintext not JSON")
            members = handMade(sender, requester, "session");
        else if (damage == "plaintext a list")
            members = handMade(sender, requester, "[1,2]");
        // Still empty means that only members were changed. A row name without a branch would also
        // end up here with an undamaged envelope and be caught by the QFAIL.
        if (envelope.isEmpty())
            envelope = wrap(members);

        try {
            decryptQrSessionEnvelope(envelope, requester);
            QFAIL("the envelope was accepted");
        } catch (const QrAuthorizationFailure& failure) {
            // The status is 400 for all kinds of damage; only the error code, field and detail
            // tell them apart.
            QCOMPARE(failure.statusCode(), 400);
            QCOMPARE(failure.error(), error);
            QCOMPARE(failure.field(), std::optional<QString>(field));
            QCOMPARE(failure.detail().has_value(), hasDetail);
            // Checks only that the detail says something, so its wording can change without
            // breaking the test.
            if (hasDetail)
                QVERIFY(!failure.detail()->isEmpty());
        }
    }

    // Opening reports trouble through the codes of QrAuthorizationFailure; sealing reports an
    // unusable receiver key through the type of the exception.
    void sealingForAnUnusableKeyFails()
    {
        const X25519KeyPair sender = X25519KeyPair::generate();
        // Text that is not base64 and a decoded key of 16 bytes instead of 32 are both format
        // errors, found from the form of the key alone.
        QVERIFY_THROWS_EXCEPTION(FormatError, encryptQrSessionEnvelope(sender, QStringLiteral("%%%"), sampleSession()));
        QVERIFY_THROWS_EXCEPTION(FormatError, encryptQrSessionEnvelope(sender, encodeBase64(QByteArray(16, 'k')),
                                                                       sampleSession()));
        // This key has the right length, so it passes the format check and is refused only by the
        // key agreement, with a different exception type.
        QVERIFY_THROWS_EXCEPTION(LanQrCryptoError, encryptQrSessionEnvelope(sender, encodeBase64(QByteArray(32, '\0')),
                                                                            sampleSession()));
    }
};

VELORUNE_TEST_CLASS(QrSessionEnvelopeTest)

#include "qr_session_envelope_test.moc"
