// The NAS's WebSocket messages during a sign-in: the first byte picks a text
// frame (even) or a binary one (odd), the rest is the frame's payload. Any
// message gives a key answer, a login answer or nothing, or the app's own
// error; a key answer has a key, and a login answer has either a token or a
// text to show for its refusal.

#include "fuzz_support.h"

#include "core/network/nas/fnos_sign_in_messages.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    FnosSignInMessage message;
    try {
        if (input.selector % 2 == 1) {
            message = readFnosSignInBinaryMessage(input.rest);
        } else {
            // A text frame that is not UTF-8 never reaches the reader: the socket refuses it.
            const std::optional<QString> text = decodeUtf8Strict(input.rest);
            if (!text)
                return 0;
            message = readFnosSignInMessage(*text);
        }
    } catch (const AppException&) {
        return 0;
    }
    if (const auto* key = std::get_if<FnosKeyAnswer>(&message))
        FUZZ_CHECK(!key->publicKey.isEmpty());
    if (const auto* login = std::get_if<FnosLoginAnswer>(&message)) {
        if (login->result)
            FUZZ_CHECK(!login->result->token.isEmpty() && login->rejection.isEmpty());
        else
            FUZZ_CHECK(!login->rejection.trimmed().isEmpty(), QStringLiteral("a refusal without a text to show"));
    }
    return 0;
}
