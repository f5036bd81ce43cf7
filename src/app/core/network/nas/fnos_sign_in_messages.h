#pragma once

// The messages the NAS sends during a WebSocket sign-in, read apart from the
// socket: what the exchange acts on, and the one reader a fuzz target drives.

#include "core/network/nas/fnos_auth_result.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>

namespace velorune {

// The answer to the key request ("reqid" "get_key").
struct FnosKeyAnswer {
    QString publicKey; // never empty
    std::optional<QString> si;
};

// The answer to the login ("reqid" "do_login"): a token, or the text shown for
// the refusal with the NAS's error number and result word when it sent them.
struct FnosLoginAnswer {
    std::optional<FnosAuthResult> result;
    QString rejection; // empty when result is set
    std::optional<qint64> errnoCode;
    std::optional<QString> resultWord;
};

// Anything else (another "reqid", a value that is not an object) is none.
using FnosSignInMessage = std::variant<std::monostate, FnosKeyAnswer, FnosLoginAnswer>;

// Reads one text message. Throws FormatError for text that is not JSON and
// FnosAuthException "Failed to retrieve RSA public key from fnOS." for a key
// answer without a key.
FnosSignInMessage readFnosSignInMessage(const QString& text);
// A binary message is UTF-8 text (FormatError when it is not), read as above.
FnosSignInMessage readFnosSignInBinaryMessage(QByteArrayView bytes);

} // namespace velorune
