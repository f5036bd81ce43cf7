#pragma once

// The envelope in which an authorising device hands its session to the
// requesting device: the session JSON sealed with AES-256-GCM under the X25519
// secret of both devices' ephemeral keys.

#include "core/network/lan_qr_crypto.h"
#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QString>

namespace velorune {

// Base64 of {"session","nonce","mac","peer_public_key"} (each Base64): the
// session's compact JSON sealed for `peerPublicKey` (Base64 of 32 bytes),
// `own`'s public key as "peer_public_key". Throws FormatError for a peer key
// that is not Base64 of an X25519 public key, LanQrCryptoError when the key
// agreement or the cipher fails.
QString encryptQrSessionEnvelope(const X25519KeyPair& own, const QString& peerPublicKey,
                                 const OrderedJsonObject& session);

// The session map inside an envelope sealed for `own`. Throws
// QrAuthorizationFailure: 400 "invalid_payload" (field "encrypted") for an
// envelope that is not Base64 JSON of an object with the four members,
// 400 "invalid_payload" (field "session") for a session that is not a JSON
// object, and 400 "decrypt_failed" (field "encrypted", with a detail) when a
// member is not Base64, the key agreement fails or the tag does not match.
QJsonObject decryptQrSessionEnvelope(const QString& envelope, const X25519KeyPair& own);

} // namespace velorune
