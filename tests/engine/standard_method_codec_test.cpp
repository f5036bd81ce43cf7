/*
 * Checks how StandardMethodCodec turns method calls and replies into bytes and back. A call is a
 * method name followed by its arguments, both written as standard values. A reply is an envelope
 * that starts with 00 for success, followed by one value, or with 01 for an error, followed by
 * code, message and details and possibly a stack trace. A reply with no bytes means not
 * implemented. Input that breaks these rules must make the decoder throw CodecError.
 */
#include "engine_test_support.h"
#include "support/test_registry.h"

#include "engine/standard_codec.h"

#include <QTest>

using namespace velorune::engine;

namespace {

// Takes hex digits and spaces only. Names inside a message are appended by the callers as plain
// text.
QByteArray methodHex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class StandardMethodCodecTest : public QObject {
    Q_OBJECT

private slots:
    void encodesAndDecodesCalls()
    {
        const auto& codec = StandardMethodCodec::instance();
        const MethodCall call{QStringLiteral("setCloseToTray"), EncodableMap{{"enabled", true}}};
        const QByteArray bytes = codec.encodeMethodCall(call);
        // 0e is 14, the length of "setCloseToTray". Then 0d 01 opens a map with one entry, 07 07
        // announces the seven-letter key "enabled", and the final 01 is true.
        QCOMPARE(bytes, methodHex("07 0e") + QByteArray("setCloseToTray") + methodHex("0d 01 07 07") + QByteArray("enabled")
                            + methodHex("01"));
        const MethodCall decoded = codec.decodeMethodCall(bytes);
        QCOMPARE(decoded.method, call.method);
        VELORUNE_COMPARE_VALUES(decoded.arguments, call.arguments);

        // A call without arguments still carries a null.
        QCOMPARE(codec.encodeMethodCall({QStringLiteral("minimize"), {}}), methodHex("07 08") + "minimize" + methodHex("00"));
    }

    void rejectsMalformedCalls_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // The first value is a well-formed int32 and a null follows, so only the type of the name
        // is wrong.
        QTest::newRow("method name not a string") << methodHex("03 01000000 00");
        // The name "a" is complete but nothing follows it. A call without arguments has to say so
        // with a null.
        QTest::newRow("arguments missing") << methodHex("07 01 61");
        // The first 00 is the arguments, so the second is one value too many.
        QTest::newRow("trailing bytes") << methodHex("07 01 61 00 00");
        QTest::newRow("truncated arguments") << methodHex("07 01 61 03 0100");
    }

    void rejectsMalformedCalls()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::instance().decodeMethodCall(bytes));
    }

    void encodesEnvelopes_data()
    {
        // These bytes are both the expected result of encoding and the input for decoding.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariant>("message");  // invalid: no message
        QTest::addColumn<EncodableValue>("details");

        const int success = int(MethodResponse::Kind::Success);
        const int error = int(MethodResponse::Kind::Error);
        QTest::newRow("success with null") << methodHex("00 00") << success << EncodableValue() << QString() << QVariant()
                                           << EncodableValue();
        QTest::newRow("success with int32") << methodHex("00 03 05000000") << success << EncodableValue(std::int32_t(5))
                                            << QString() << QVariant() << EncodableValue();
        // The envelope byte counts for alignment: 6 bytes of padding, not 7.
        QTest::newRow("success float64 aligned after the envelope byte")
            << methodHex("00 06 000000000000 000000000000f83f") << success << EncodableValue(1.5) << QString() << QVariant()
            << EncodableValue();
        // A missing message and missing details are written as nulls, not left out, so the fields
        // keep their positions.
        QTest::newRow("error with null message and details")
            << methodHex("01 07 03 626164 00 00") << error << EncodableValue() << QStringLiteral("bad") << QVariant()
            << EncodableValue();
        // After 01 come the code "x", the message "hi" (size 02) and a list with the single int32
        // 7.
        QTest::newRow("error with message and details")
            << methodHex("01 07 01 78 07 02 6869 0c 01 03 07000000") << error << EncodableValue() << QStringLiteral("x")
            << QVariant(QStringLiteral("hi")) << EncodableValue(EncodableList{std::int32_t(7)});
    }

    void encodesEnvelopes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(EncodableValue, value);
        QFETCH(QString, code);
        QFETCH(QVariant, message);
        QFETCH(EncodableValue, details);
        const auto& codec = StandardMethodCodec::instance();
        const std::optional<QString> text = message.isValid() ? std::optional(message.toString()) : std::nullopt;

        // Kinds other than Success are encoded as an error here, so a not implemented row would
        // not work in this table.
        const QByteArray encoded = kind == int(MethodResponse::Kind::Success)
                                       ? codec.encodeSuccessEnvelope(value)
                                       : codec.encodeErrorEnvelope(code, text, details);
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(encoded.toHex(' '), bytes.toHex(' '));

        const MethodResponse response = codec.decodeEnvelope(bytes);
        QCOMPARE(int(response.kind), kind);
        VELORUNE_COMPARE_VALUES(response.value, value);
        QCOMPARE(response.errorCode, code);
        QCOMPARE(response.errorMessage, text);
        VELORUNE_COMPARE_VALUES(response.errorDetails, details);
        QVERIFY(!response.noHandler);
    }

    void emptyReplyIsNotImplemented()
    {
        const MethodResponse response = StandardMethodCodec::instance().decodeEnvelope(QByteArray());
        QVERIFY(response.isNotImplemented());
        // The decoder sees only an empty reply and cannot know of a missing handler, so it must
        // leave noHandler false.
        QVERIFY(!response.noHandler);
    }

    void acceptsATrailingStackTrace_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Code "e", null message, null details, then the extra string "at". The next row has a
        // null in that last place.
        QTest::newRow("stack trace text") << methodHex("01 07 01 65 00 00 07 02 6174");
        QTest::newRow("stack trace null") << methodHex("01 07 01 65 00 00 00");
    }

    void acceptsATrailingStackTrace()
    {
        QFETCH(QByteArray, bytes);
        const MethodResponse response = StandardMethodCodec::instance().decodeEnvelope(bytes);
        QVERIFY(response.isError());
        // The extra value must not shift or change the fields before it.
        QCOMPARE(response.errorCode, QStringLiteral("e"));
        QCOMPARE(response.errorMessage, std::nullopt);
    }

    void rejectsMalformedEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown envelope byte") << methodHex("02 00");
        // Even a null result needs its own byte, so the shortest success envelope is 00 00.
        QTest::newRow("success without a value") << methodHex("00");
        QTest::newRow("success truncated") << methodHex("00 03 0100");
        QTest::newRow("success with trailing bytes") << methodHex("00 00 00");
        QTest::newRow("error without a code") << methodHex("01");
        QTest::newRow("error code not a string") << methodHex("01 03 01000000 00 00");
        QTest::newRow("error message not a string") << methodHex("01 07 01 61 03 01000000 00");
        // The code "a" and a null message are there, but the details are not.
        QTest::newRow("error without details") << methodHex("01 07 01 61 00");
        // The last 01 is the value true, while a stack trace may only be a string or null.
        QTest::newRow("stack trace not a string") << methodHex("01 07 01 61 00 00 01");
        // A null stack trace is accepted, but it has to be the last value of the envelope.
        QTest::newRow("bytes after the stack trace") << methodHex("01 07 01 61 00 00 00 00");
    }

    void rejectsMalformedEnvelopes()
    {
        QFETCH(QByteArray, bytes);
        // Passes only for CodecError; returning normally or throwing another type fails the row.
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::instance().decodeEnvelope(bytes));
    }
};

#include "standard_method_codec_test.moc"
VELORUNE_TEST_CLASS(StandardMethodCodecTest)
