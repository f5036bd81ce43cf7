/*
 * Pins the exact bytes of StandardMessageCodec and checks that it reads back what it writes. Each
 * row of the byte table is used both ways, to encode the value and to decode the bytes, so a
 * change on either side shows up. A second table feeds broken input and expects a CodecError whose
 * text names the cause. As the rows show, a value starts with a type byte, followed where needed
 * by a size, zero padding and little endian data. The padding depends on the position in the whole
 * buffer, so the same value can take a different number of bytes in different places.
 */
#include "engine_test_support.h"
#include "support/test_registry.h"

#include "engine/standard_codec.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace velorune::engine;
using velorune::engine::testing::describe;

namespace {

// Spaces are removed so that rows can group the digits by field. Use only hex digits besides them,
// because fromHex skips other characters without an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Moves the type byte of last to a chosen offset, since a null takes one byte. With count 5 the
// list header fills offsets 0 and 1, the nulls 2 to 6, and last starts at 7.
EncodableValue nulls(int count, EncodableValue last)
{
    // The parentheses matter: they create count default values, which are nulls, while braces
    // would make a list holding the number itself.
    EncodableList list(count);
    list.append(std::move(last));
    return list;
}

} // namespace

class StandardMessageCodecTest : public QObject {
    Q_OBJECT

private slots:
    // The offsets in these rows count from the first byte of the message, which is offset 0.
    void encodesExactBytes_data()
    {
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("null") << EncodableValue() << hex("00");
        QTest::newRow("true") << EncodableValue(true) << hex("01");
        QTest::newRow("false") << EncodableValue(false) << hex("02");
        QTest::newRow("int32 zero") << EncodableValue(std::int32_t(0)) << hex("03 00000000");
        QTest::newRow("int32 -1") << EncodableValue(std::int32_t(-1)) << hex("03 ffffffff");
        QTest::newRow("int32 little endian") << EncodableValue(std::int32_t(0x12345678)) << hex("03 78563412");
        // The width follows the type held, not the size of the number: 1 as an int64 takes type 04
        // and eight bytes, as an int32 it would take type 03 and four.
        QTest::newRow("int64 keeps its width for a small value")
            << EncodableValue(std::int64_t(1)) << hex("04 0100000000000000");
        QTest::newRow("int64 min") << EncodableValue(std::numeric_limits<std::int64_t>::min())
                                   << hex("04 0000000000000080");
        // The type byte is at offset 0, so seven zero bytes fill offsets 1 to 7.
        QTest::newRow("float64 at the start pads to offset 8")
            << EncodableValue(1.5) << hex("06 00000000000000 000000000000f83f");
        // The list header takes offsets 0 and 1 and the type byte 2, which leaves 3 to 7 to fill.
        QTest::newRow("float64 after 1 byte of a list pads 5")
            << EncodableValue(EncodableList{1.5}) << hex("0c 01 06 0000000000 000000000000f83f");
        // The type byte lands at 7, so the value can start at 8 directly.
        QTest::newRow("float64 at offset 8 needs no padding")
            << nulls(5, -2.0) << hex("0c 06 0000000000 06 00000000000000c0");
        // One null more puts the type byte at 8. The next multiple of 8 is then 16, so offsets 9
        // to 15 are padding.
        QTest::newRow("float64 type byte at offset 8 pads 7")
            << nulls(6, 0.0) << hex("0c 07 000000000000 06 00000000000000 0000000000000000");
        QTest::newRow("empty string") << EncodableValue(QString()) << hex("07 00");
        // The size counts UTF-8 bytes, not characters: 1 + 2 + 3 gives 6 for three characters.
        QTest::newRow("utf-8 string") << EncodableValue(QStringLiteral("h\u00e9\u4e16")) << hex("07 06 68 c3a9 e4b896");
        // 253 is the largest size that fits in the size byte itself, because 254 and 255 announce
        // a longer size field. This row and the next three sit on both sides of each limit.
        QTest::newRow("string of 253 bytes: one size byte")
            << EncodableValue(QString(253, QLatin1Char('a'))) << hex("07 fd") + QByteArray(253, 'a');
        QTest::newRow("string of 254 bytes: 254 then uint16")
            << EncodableValue(QString(254, QLatin1Char('a'))) << hex("07 fe fe00") + QByteArray(254, 'a');
        QTest::newRow("string of 65535 bytes: 254 then uint16")
            << EncodableValue(QString(65535, QLatin1Char('a'))) << hex("07 fe ffff") + QByteArray(65535, 'a');
        QTest::newRow("string of 65536 bytes: 255 then uint32")
            << EncodableValue(QString(65536, QLatin1Char('a'))) << hex("07 ff 00000100") + QByteArray(65536, 'a');
        // Single bytes need no alignment, so the data follows the size at once, unlike in the
        // wider number lists below.
        QTest::newRow("uint8 list") << EncodableValue(hex("0102ff")) << hex("08 03 0102ff");
        QTest::newRow("uint8 list of 65536")
            << EncodableValue(QByteArray(65536, '\x7f')) << hex("08 ff 00000100") + QByteArray(65536, '\x7f');
        QTest::newRow("int32 list aligns to 4")
            << EncodableValue(QList<std::int32_t>{1, -1}) << hex("09 02 0000 01000000 ffffffff");
        // The two padding bytes are written even when no element follows, so a reader must skip
        // them for an empty list as well.
        QTest::newRow("empty int32 list still aligns") << EncodableValue(QList<std::int32_t>{}) << hex("09 00 0000");
        QTest::newRow("int64 list aligns to 8")
            << EncodableValue(QList<std::int64_t>{1}) << hex("0a 01 000000000000 0100000000000000");
        QTest::newRow("float64 list aligns to 8")
            << EncodableValue(QList<double>{1.5, -0.0}) << hex("0b 02 000000000000 000000000000f83f 0000000000000080");
        QTest::newRow("float32 list aligns to 4")
            << EncodableValue(QList<float>{1.5f}) << hex("0e 01 0000 0000c03f");
        // The header, the bool, the inner type byte and the inner size fill offsets 0 to 4, so
        // three bytes of padding lead to 8. Counting from the start of the inner list would give
        // two and misplace the data.
        QTest::newRow("int32 list inside a list aligns to the message")
            << EncodableValue(EncodableList{true, QList<std::int32_t>{7}}) << hex("0c 02 01 09 01 000000 07000000");
        QTest::newRow("list") << EncodableValue(EncodableList{std::int32_t(1), "a"})
                              << hex("0c 02 03 01000000 07 01 61");
        QTest::newRow("list of 254 nulls") << EncodableValue(EncodableList(254)) << hex("0c fe fe00") + QByteArray(254, '\0');
        // The entries are written in key order, not in the order given here: the int32 key 2 comes
        // before "a". The empty braces are a null value.
        QTest::newRow("map in key order") << EncodableValue(EncodableMap{{"a", std::int32_t(1)}, {std::int32_t(2), {}}})
                                          << hex("0d 02 03 02000000 00 07 01 61 03 01000000");
        QTest::newRow("empty map") << EncodableValue(EncodableMap{}) << hex("0d 00");
    }

    void encodesExactBytes()
    {
        QFETCH(EncodableValue, value);
        QFETCH(QByteArray, bytes);
        const auto& codec = StandardMessageCodec::instance();
        const QByteArray encoded = codec.encodeMessage(value);
        // Compares the start as spaced hex first, so a mismatch prints readable bytes. 400
        // characters cover about 133 bytes, so the full comparison after it is still needed for
        // the long rows.
        QCOMPARE(encoded.toHex(' ').left(400), bytes.toHex(' ').left(400));
        QCOMPARE(encoded, bytes);
        // The same bytes decode to the same alternative and value.
        VELORUNE_COMPARE_VALUES(codec.decodeMessage(bytes), value);
    }

    void roundTripsNestedValues()
    {
        // This map is used twice in the value below, so its typed lists are written at more than
        // one place in the message. The byte array is given its length because it starts with a
        // zero, where a plain C string would end.
        EncodableMap inner{
            {"doubles", QList<double>{0.25, std::numeric_limits<double>::infinity()}},
            {"ints", QList<std::int32_t>{1, 2, 3}},
            {"longs", QList<std::int64_t>{std::numeric_limits<std::int64_t>::max()}},
            {"floats", QList<float>{0.5f}},
            {"bytes", QByteArray("\0\1\2", 3)},
            {std::int64_t(9), EncodableList{true, false, EncodableValue()}},
        };
        // The keys are strings, an int32 and even a list, since a key can be more than just text.
        EncodableValue value = EncodableMap{
            {"title", QStringLiteral("\u5f26\u6816")},
            {"nested", EncodableList{inner, EncodableList{}, EncodableMap{}, 3.25}},
            {std::int32_t(-7), inner},
            {EncodableList{"list", "key"}, std::int64_t(-1)},
        };
        const auto& codec = StandardMessageCodec::instance();
        const QByteArray bytes = codec.encodeMessage(value);
        const EncodableValue decoded = codec.decodeMessage(bytes);
        VELORUNE_COMPARE_VALUES(decoded, value);
        // Encoding the decoded value again must give identical bytes, so nothing that the format
        // records was lost on the way.
        QCOMPARE(codec.encodeMessage(decoded), bytes);

        // readValue honours the caller's offset for alignment.
        QByteArray prefixed("\x2a", 1);
        codec.writeValue(prefixed, 2.5);
        // The prefix is at offset 0, the type byte at 1, six padding bytes at 2 to 7 and the
        // double at 8 to 15.
        QCOMPARE(prefixed.size(), 16);
        // The position is an offset into the whole buffer and names the type byte. readValue moves
        // it past the value, here from 1 to 16.
        qsizetype pos = 1;
        VELORUNE_COMPARE_VALUES(codec.readValue(prefixed, pos), EncodableValue(2.5));
        QCOMPARE(pos, 16);
    }

    // The second column is a piece of the expected error text, so a row fails if the input is
    // refused for another reason.
    void rejectsMalformedInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mentions");

        QTest::newRow("empty") << QByteArray() << "empty";
        // 5 is a gap between int64 (04) and float64 (06), and 15 is the first number after the
        // float32 list (0e).
        QTest::newRow("type 5") << hex("05") << "unknown type byte 5";
        QTest::newRow("type 15") << hex("0f") << "unknown type byte 15";
        QTest::newRow("type 255") << hex("ff") << "unknown type byte 255";
        QTest::newRow("truncated int32") << hex("03 0102") << "truncated";
        QTest::newRow("truncated int64") << hex("04 01020304050607") << "truncated";
        QTest::newRow("float64 padding missing") << hex("06 000000") << "truncated";
        QTest::newRow("float64 value truncated") << hex("06 00000000000000 0000") << "truncated";
        QTest::newRow("missing size") << hex("07") << "truncated";
        QTest::newRow("string past the end") << hex("07 05 6162") << "truncated";
        QTest::newRow("uint16 size truncated") << hex("07 fe 01") << "truncated";
        QTest::newRow("uint32 size truncated") << hex("07 ff 010000") << "truncated";
        // The size field claims 4294967295 bytes while one is left.
        QTest::newRow("huge string size") << hex("07 ff ffffffff 61") << "truncated";
        QTest::newRow("bytes past the end") << hex("08 03 01") << "truncated";
        // An element takes at least one byte, so five elements cannot fit in the one byte left.
        QTest::newRow("list past the end") << hex("0c 05 00") << "past the end";
        QTest::newRow("huge list size") << hex("0c ff ffffff7f 00") << "past the end";
        // Two elements could fit in the two bytes left, so the count is accepted. The error comes
        // later, from the int32 without its data, hence the other wording.
        QTest::newRow("list element missing") << hex("0c 02 00 03") << "truncated";
        QTest::newRow("map value missing") << hex("0d 01 07 01 61") << "truncated";
        QTest::newRow("huge map size") << hex("0d ff ffffffff 00 00") << "past the end";
        QTest::newRow("map value truncated") << hex("0d 01 00 03 01") << "truncated";
        // Two int32 values need eight bytes after the padding, and only four are there.
        QTest::newRow("int32 list past the end") << hex("09 02 0000 01000000") << "past the end";
        QTest::newRow("int32 list padding missing") << hex("09 01 00") << "truncated";
        QTest::newRow("int64 list huge") << hex("0a ff ffffffff 0000 0000000000000000") << "past the end";
        QTest::newRow("float64 list truncated") << hex("0b 01 000000000000 0000") << "past the end";
        QTest::newRow("float32 list past the end") << hex("0e 02 0000 0000c03f") << "past the end";
        // A message is exactly one value, so bytes left after it are an error even when they would
        // form a valid value themselves.
        QTest::newRow("trailing byte after null") << hex("00 00") << "trailing";
        QTest::newRow("trailing bytes after a list") << hex("0c 00 01 02") << "trailing";
        QTest::newRow("invalid utf-8 byte") << hex("07 01 ff") << "UTF-8";
        QTest::newRow("lone continuation byte") << hex("07 01 80") << "UTF-8";
        // These two bytes spell the character zero in a longer form than needed, which UTF-8
        // forbids.
        QTest::newRow("overlong encoding") << hex("07 02 c080") << "UTF-8";
        QTest::newRow("cut multi-byte sequence") << hex("07 02 e282") << "UTF-8";
        // These three bytes would be U+D800, half of a surrogate pair, which has no valid UTF-8
        // form.
        QTest::newRow("encoded surrogate") << hex("07 03 eda080") << "UTF-8";
        QByteArray deep;
        // Builds 100000 lists, each holding the next, with a null in the innermost. Every byte is
        // well formed, so only the depth can be the reason for refusing it.
        for (int i = 0; i < 100000; ++i)
            deep.append(hex("0c 01"));
        deep.append('\0');
        QTest::newRow("nesting deeper than the stack allows") << deep << "deeper";
    }

    void rejectsMalformedInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mentions);
        try {
            const EncodableValue value = StandardMessageCodec::instance().decodeMessage(bytes);
            // Reached only if nothing was thrown; it then shows what the bytes were taken for.
            // Exceptions other than CodecError are not caught here.
            QFAIL(qPrintable(QStringLiteral("decoded to %1").arg(describe(value))));
        } catch (const CodecError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(mentions, Qt::CaseInsensitive), qPrintable(message));
        }
    }

    void keepsTheStringFormExactly()
    {
        // A leading byte order mark is text, not a marker to strip.
        const QByteArray bytes = hex("07 04 efbbbf 61");
        // The size of 4 covers three bytes for U+FEFF and one for "a", so the result must have two
        // characters.
        VELORUNE_COMPARE_VALUES(StandardMessageCodec::instance().decodeMessage(bytes),
                                EncodableValue(QStringLiteral("\ufeffa")));
    }

    void keepsDoubleBitPatterns()
    {
        const auto& codec = StandardMessageCodec::instance();
        const EncodableValue nan = std::numeric_limits<double>::quiet_NaN();
        const EncodableValue decoded = codec.decodeMessage(codec.encodeMessage(nan));
        // A NaN is not equal even to itself, so an ordinary comparison could not confirm it.
        QVERIFY(std::isnan(*decoded.get<double>()));
        const EncodableValue negativeZero = codec.decodeMessage(hex("06 00000000000000 0000000000000080"));
        // -0.0 compares equal to 0.0, so only the sign bit shows whether the pattern was kept.
        QVERIFY(std::signbit(*negativeZero.get<double>()));
    }
};

#include "standard_message_codec_test.moc"
VELORUNE_TEST_CLASS(StandardMessageCodecTest)
