// What another device posts to the LAN sign-in callback: the request body the
// callback checks, the envelope inside it, and the session sealed in the
// envelope. The first input byte picks which of the three the rest is:
//   0: the callback body, checked against a fixed open authorisation;
//   1: the envelope text, opened with this device's key;
//   2: the session text, sealed properly for this device and then opened, so
//      that the reader behind the cipher is reached too.
// Every reader gives a value or its refusal (FormatError,
// QrAuthorizationFailure); a sealed session object opens as itself.

#include "fuzz_support.h"

#include "core/network/lan_qr_crypto.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "features/auth/data/lan_qr_json.h"
#include "features/auth/data/qr_session_envelope.h"
#include "features/auth/domain/qr_authorization.h"

#include <QDateTime>
#include <QJsonDocument>

using namespace velorune;

namespace {

const X25519KeyPair& ownKey()
{
    static const X25519KeyPair key = X25519KeyPair::generate();
    return key;
}

const X25519KeyPair& peerKey()
{
    static const X25519KeyPair key = X25519KeyPair::generate();
    return key;
}

void checkCallbackBody(const QByteArray& body)
{
    QJsonValue request;
    try {
        request = lanqr::decodeJsonText(body);
    } catch (const FormatError&) {
        return;
    }
    if (!request.isObject())
        return;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);
    const QrAuthorizationValidator validator{
        .expectedId = QStringLiteral("auth-1"),
        .expectedChallenge = QStringLiteral("Y2hhbGxlbmdl"),
        .expiresAt = now.addSecs(120),
    };
    if (const auto failure = validator.validate(request.toObject(), now))
        FUZZ_CHECK(failure->statusCode() >= 400 && failure->statusCode() < 500);
}

QJsonObject open(const QString& envelope)
{
    return decryptQrSessionEnvelope(envelope, ownKey());
}

void checkEnvelope(const QByteArray& text)
{
    try {
        (void)open(decodeUtf8Lenient(text));
    } catch (const QrAuthorizationFailure& failure) {
        FUZZ_CHECK(failure.statusCode() == 400, failure.error());
    }
}

void checkSealedSession(const QByteArray& session)
{
    const AesGcmSealed sealed = aesGcmSeal(peerKey().sharedSecret(ownKey().publicKey()), session);
    const OrderedJsonObject envelope{
        {QStringLiteral("session"), encodeBase64(sealed.cipherText)},
        {QStringLiteral("nonce"), encodeBase64(sealed.nonce)},
        {QStringLiteral("mac"), encodeBase64(sealed.tag)},
        {QStringLiteral("peer_public_key"), encodeBase64(peerKey().publicKey())},
    };
    QJsonObject opened;
    try {
        opened = open(encodeBase64(envelope.toCompactJson()));
    } catch (const QrAuthorizationFailure& failure) {
        FUZZ_CHECK(failure.statusCode() == 400, failure.error());
        return;
    }
    // Only a JSON object in strict UTF-8 opens, and it opens as itself.
    const std::optional<QString> text = decodeUtf8Strict(session);
    FUZZ_CHECK(text.has_value(), QStringLiteral("a session that is not UTF-8 opened"));
    const std::optional<QJsonValue> value = parseJsonValue(*text);
    FUZZ_CHECK(value && value->isObject() && value->toObject() == opened);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    switch (input.selector % 3) {
    case 0:
        checkCallbackBody(input.rest);
        break;
    case 1:
        checkEnvelope(input.rest);
        break;
    case 2:
        checkSealedSession(input.rest);
        break;
    }
    return 0;
}
