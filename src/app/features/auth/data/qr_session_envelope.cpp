/*
 * Seals a session for another device and opens such an envelope again. Both directions get the AES
 * key from one side's private and the other side's public key, so the sealing side ships its own
 * public key in the envelope. Opening goes in stages, first the outer Base64 and JSON, then the
 * four members, then decryption with the inner JSON, and the stage that fails decides which
 * QrAuthorizationFailure is thrown. Sealing lets its errors through unchanged.
 */
#include "features/auth/data/qr_session_envelope.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"
#include "features/auth/data/lan_qr_json.h"
#include "features/auth/domain/qr_authorization.h"

namespace velorune {
namespace {

const QString kEncryptedField = QStringLiteral("encrypted");

QrAuthorizationFailure invalidEnvelope(std::optional<QString> detail = std::nullopt)
{
    return QrAuthorizationFailure(400, QStringLiteral("invalid_payload"), kEncryptedField, std::move(detail));
}

// Its FormatError names the member; decryptQrSessionEnvelope calls this inside its second try
// block, which turns the error into "decrypt_failed".
QByteArray decodeMember(const QString& text, const char* name)
{
    const auto bytes = decodeBase64(text);
    if (!bytes)
        throw FormatError(QStringLiteral("The envelope's \"%1\" is not valid Base64.").arg(QLatin1StringView(name)));
    return *bytes;
}

} // namespace

QString encryptQrSessionEnvelope(const X25519KeyPair& own, const QString& peerPublicKey,
                                 const OrderedJsonObject& session)
{
    const auto peerKey = decodeBase64(peerPublicKey);
    if (!peerKey || peerKey->size() != X25519KeyPair::kKeyLength)
        throw FormatError(QStringLiteral("The other device's public key is not a Base64 X25519 key."));
    // The agreed secret goes to the cipher as it is; a derivation step added here would have to be
    // added to decryptQrSessionEnvelope too.
    const QByteArray secret = own.sharedSecret(*peerKey);
    const AesGcmSealed sealed = aesGcmSeal(secret, session.toCompactJson());
    const OrderedJsonObject envelope{
        {QStringLiteral("session"), encodeBase64(sealed.cipherText)},
        {QStringLiteral("nonce"), encodeBase64(sealed.nonce)},
        {QStringLiteral("mac"), encodeBase64(sealed.tag)},
        {QStringLiteral("peer_public_key"), encodeBase64(own.publicKey())},
    };
    return encodeBase64(envelope.toCompactJson());
}

QJsonObject decryptQrSessionEnvelope(const QString& envelope, const X25519KeyPair& own)
{
    QJsonValue outer;
    try {
        const auto bytes = decodeBase64(envelope);
        if (!bytes)
            throw FormatError(QStringLiteral("The envelope is not valid Base64."));
        outer = lanqr::decodeJsonText(*bytes);
    } catch (const FormatError& error) {
        throw invalidEnvelope(error.message());
    }
    if (!outer.isObject())
        throw invalidEnvelope();
    const QJsonObject members = outer.toObject();
    // A member that is absent and one that is empty both come out as an empty string, so the
    // single check below covers both.
    const auto member = [&members](const char* key) {
        return readText(members.value(QLatin1StringView(key))).value_or(QString());
    };
    const QString session = member("session");
    const QString nonce = member("nonce");
    const QString peerPublicKey = member("peer_public_key");
    const QString mac = member("mac");
    if (session.isEmpty() || nonce.isEmpty() || peerPublicKey.isEmpty() || mac.isEmpty())
        throw invalidEnvelope();

    QJsonValue decoded;
    try {
        const QByteArray secret = own.sharedSecret(decodeMember(peerPublicKey, "peer_public_key"));
        const AesGcmSealed sealed{
            .cipherText = decodeMember(session, "session"),
            .nonce = decodeMember(nonce, "nonce"),
            .tag = decodeMember(mac, "mac"),
        };
        // Parsing stays inside the try block, so an opened text that fails to parse is reported as
        // "decrypt_failed"; only parsed JSON of another kind, such as an array, reaches the object
        // check below.
        decoded = lanqr::decodeJsonText(aesGcmOpen(secret, sealed));
    } catch (const std::exception& error) {
        throw QrAuthorizationFailure(400, QStringLiteral("decrypt_failed"), kEncryptedField,
                                     describeException(error));
    }
    if (!decoded.isObject())
        throw QrAuthorizationFailure(400, QStringLiteral("invalid_payload"), QStringLiteral("session"));
    return decoded.toObject();
}

} // namespace velorune
