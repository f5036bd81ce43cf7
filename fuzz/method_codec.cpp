// The method messages between host and application: a bare message, a method
// call (what a handler on either side receives) and a reply envelope (what a
// caller receives). Each decoder either gives a value or throws CodecError,
// and a decoded value encodes to bytes that decode to the same value.

#include "fuzz_support.h"

#include "engine/standard_codec.h"

using namespace velorune::engine;
using velorune::fuzz::inputBytes;

namespace {

const StandardMessageCodec& messages = StandardMessageCodec::instance();
const StandardMethodCodec& methods = StandardMethodCodec::instance();

void checkMessage(const QByteArray& bytes)
{
    EncodableValue value;
    try {
        value = messages.decodeMessage(bytes);
    } catch (const CodecError&) {
        return;
    }
    const QByteArray again = messages.encodeMessage(value);
    FUZZ_CHECK(messages.decodeMessage(again) == value, QStringLiteral("a decoded message reads back otherwise"));
    // What the app sees of it: converting must not throw.
    (void)value.toVariant();
}

void checkMethodCall(const QByteArray& bytes)
{
    MethodCall call;
    try {
        call = methods.decodeMethodCall(bytes);
    } catch (const CodecError&) {
        return;
    }
    const MethodCall again = methods.decodeMethodCall(methods.encodeMethodCall(call));
    FUZZ_CHECK(again.method == call.method && again.arguments == call.arguments,
               QStringLiteral("method call %1 reads back otherwise").arg(call.method));
}

void checkEnvelope(const QByteArray& bytes)
{
    MethodResponse response;
    try {
        response = methods.decodeEnvelope(bytes);
    } catch (const CodecError&) {
        return;
    }
    if (response.isSuccess()) {
        const MethodResponse again = methods.decodeEnvelope(methods.encodeSuccessEnvelope(response.value));
        FUZZ_CHECK(again.isSuccess() && again.value == response.value);
    } else if (response.isError()) {
        const MethodResponse again = methods.decodeEnvelope(
            methods.encodeErrorEnvelope(response.errorCode, response.errorMessage, response.errorDetails));
        FUZZ_CHECK(again.isError() && again.errorCode == response.errorCode
                   && again.errorMessage == response.errorMessage && again.errorDetails == response.errorDetails);
    } else {
        FUZZ_CHECK(bytes.isEmpty(), QStringLiteral("only an empty reply means not implemented"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = inputBytes(data, size);
    checkMessage(bytes);
    checkMethodCall(bytes);
    checkEnvelope(bytes);
    return 0;
}
