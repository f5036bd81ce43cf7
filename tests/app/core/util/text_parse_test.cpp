// Trimming and number texts: the accepted sets are pinned row by row, since
// servers and users send every odd form.

#include "core/util/text_parse.h"
#include "support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace velorune;

namespace {

// Rows mark "no value" with this; real values are compared exactly.
constexpr double kNone = -12345.678;

// Builds a QString from a UTF-16 literal, so that rows can spell out invisible or non-ASCII
// characters as escapes. The text must end in a null character, because QStringView finds the
// length by looking for it.
QString str(const char16_t* text)
{
    return QStringView(text).toString(); // fromUtf16 would drop a leading U+FEFF
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", so a new case
// is normally just a new row. The last slot has no rows: it feeds the output of doubleText into
// parseDoubleText, so a change to either function has to keep the two in step.
class TextParseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trimText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii blanks") << QStringLiteral("  abc  ") << QStringLiteral("abc");
        QTest::newRow("control blanks") << QStringLiteral("\t\n\v\f\r x \r\n") << QStringLiteral("x");
        QTest::newRow("no-break and ideographic") << str(u"\u00A0x\u3000") << QStringLiteral("x");
        QTest::newRow("byte-order mark") << str(u"\uFEFFx\uFEFF") << QStringLiteral("x");
        QTest::newRow("line separators") << str(u"\u2028\u2029x\u205F\u202F") << QStringLiteral("x");
        QTest::newRow("next line and ogham") << str(u"\u0085\u1680x") << QStringLiteral("x");
        QTest::newRow("en quad to hair space") << str(u"\u2000\u200Ax") << QStringLiteral("x");
        // U+200B is invisible but not in the trimmed set, so the text comes back with it still in
        // front.
        QTest::newRow("zero-width space is text") << str(u"\u200Bx") << str(u"\u200Bx");
        QTest::newRow("inner blanks kept") << QStringLiteral(" a  b ") << QStringLiteral("a  b");
        // A null QString equals an empty one in QCOMPARE, so this row does not tell the two apart.
        QTest::newRow("empty") << QString() << QString();
        // Mixes an ASCII space, an ideographic space and a byte-order mark, so trimming has to
        // carry on across different kinds of blank until nothing is left.
        QTest::newRow("only blanks") << str(u" \u3000\uFEFF ") << QString();
    }

    void trimText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The slot has the same name as the function under test and hides it inside the class, so
        // the call needs the namespace.
        QCOMPARE(velorune::trimText(input), expected);
        QCOMPARE(trimTextView(input).toString(), expected);
        // An empty expected text doubles as the blank flag: the "only blanks" row needs true here,
        // while the zero-width space row needs false.
        QCOMPARE(isBlank(input), expected.isEmpty());
        const std::optional<QString> none = std::nullopt;
        QCOMPARE(velorune::trimmedOrNone(input), expected.isEmpty() ? none : std::optional(expected));
        // The overload taking an optional must agree with the plain one on a filled input and pass
        // an absent one through as absent.
        QCOMPARE(velorune::trimmedOrNone(std::optional(input)), velorune::trimmedOrNone(input));
        QCOMPARE(velorune::trimmedOrNone(none), none);
    }

    void parseIntText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        // The values must be streamed in the order of the columns above, with matching types,
        // hence the qint64 parameter rather than a bare int.
        const auto ok = [](const char* name, const QString& text, qint64 value) {
            QTest::newRow(name) << text << true << value;
        };
        // The zero only fills the third column; the test does not compare it when the row is
        // marked invalid.
        const auto none = [](const char* name, const QString& text) {
            QTest::newRow(name) << text << false << qint64(0);
        };
        ok("plain", QStringLiteral("42"), 42);
        ok("blanks around", QStringLiteral(" 42\t"), 42);
        ok("unicode blanks around", str(u"\u00A042\uFEFF"), 42);
        ok("plus", QStringLiteral("+7"), 7);
        ok("minus", QStringLiteral("-7"), -7);
        ok("minus zero", QStringLiteral("-0"), 0);
        ok("leading zeros", QStringLiteral("007"), 7);
        // 0x1F is 1 * 16 + 15 = 31. The next rows show that the prefix and the digits may be in
        // either case, and that a sign goes before the prefix.
        ok("hex", QStringLiteral("0x1F"), 31);
        ok("hex upper prefix", QStringLiteral("0X1f"), 31);
        ok("negative hex", QStringLiteral("-0x10"), -16);
        ok("largest", QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max());
        // The magnitude here is one more than the largest qint64, so reading the digits into a
        // signed 64-bit number first and negating afterwards would overflow.
        ok("smallest", QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min());
        ok("largest hex", QStringLiteral("0x7fffffffffffffff"), std::numeric_limits<qint64>::max());
        none("fraction", QStringLiteral("12.5"));
        // Refused although the value is whole: the form of the text decides, not the number it
        // stands for.
        none("integral fraction", QStringLiteral("2.0"));
        none("exponent", QStringLiteral("1e3"));
        none("empty", QString());
        none("blank", QStringLiteral("   "));
        none("sign only", QStringLiteral("+"));
        none("double sign", QStringLiteral("--1"));
        none("mixed signs", QStringLiteral("+-1"));
        none("hex prefix only", QStringLiteral("0x"));
        none("inner blank", QStringLiteral("1 2"));
        none("trailing letter", QStringLiteral("12a"));
        // The blank sits between sign and digit, so trimming the ends does not remove it and the
        // text stays invalid.
        none("sign after blank inside", QStringLiteral("- 1"));
        // Unicode classes these characters as decimal digits, so a check such as QChar::isDigit
        // would let them in. Only ASCII digits may count.
        none("full-width digits", str(u"\uFF19"));
        none("arabic-indic digits", str(u"\u0661\u0662"));
        // One past the largest value. Numbers out of range give no value; they are neither clamped
        // nor wrapped.
        none("above range", QStringLiteral("9223372036854775808"));
        none("below range", QStringLiteral("-9223372036854775809"));
        // This is 2^63, one above the largest hex row. Read as a raw bit pattern it would turn
        // into the smallest qint64, so it has to be refused instead.
        none("hex above range", QStringLiteral("0x8000000000000000"));
        none("hex digit in decimal", QStringLiteral("1f"));
    }

    void parseIntText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        const std::optional<qint64> parsed = velorune::parseIntText(text);
        // Presence is compared first, and the value is read only for valid rows, so an empty
        // optional is not dereferenced.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    void parseDoubleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // kNone: no value; NaN: NaN
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("fraction") << QStringLiteral("1.5") << 1.5;
        QTest::newRow("integer") << QStringLiteral(" 2 ") << 2.0;
        QTest::newRow("negative") << QStringLiteral("-0.5") << -0.5;
        QTest::newRow("point first") << QStringLiteral("+.5") << 0.5;
        QTest::newRow("point last") << QStringLiteral("5.") << 5.0;
        QTest::newRow("exponent") << QStringLiteral("1e3") << 1000.0;
        QTest::newRow("negative exponent") << QStringLiteral("1E-2") << 0.01;
        QTest::newRow("point before exponent") << QStringLiteral("-1.e3") << -1000.0;
        QTest::newRow("unicode blanks") << str(u"\u00A03.25\u3000") << 3.25;
        QTest::newRow("nan") << QStringLiteral("NaN") << std::numeric_limits<double>::quiet_NaN();
        // The sign of a NaN is accepted but not checked: the test only asks whether the result is
        // NaN.
        QTest::newRow("signed nan") << QStringLiteral("-NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << QStringLiteral("Infinity") << inf;
        QTest::newRow("minus infinity") << QStringLiteral("-Infinity") << -inf;
        // Unlike the integer parser, a number too large for a double is still valid and becomes
        // infinity with the sign of the text.
        QTest::newRow("overflow") << QStringLiteral("1e400") << inf;
        QTest::newRow("negative overflow") << QStringLiteral("-123.4e350") << -inf;
        QTest::newRow("underflow") << QStringLiteral("1e-400") << 0.0;
        // 0.0001e-330 is 1e-334, well below the smallest subnormal of about 5e-324, so it rounds
        // to zero rather than failing.
        QTest::newRow("underflow with zeros") << QStringLiteral("0.0001e-330") << 0.0;
        // The exponent is already the largest signed 64-bit number, and 55 is 5.5e1, so adding the
        // mantissa's own power of ten would overflow. The next row does the same at the lower end,
        // where 0.05 takes two more off the smallest exponent.
        QTest::newRow("overflow, exponent at the 64-bit limit") << QStringLiteral("-55e009223372036854775807") << -inf;
        QTest::newRow("underflow, exponent at the 64-bit limit") << QStringLiteral("0.05e-9223372036854775808") << 0.0;
        // The smallest positive double must survive and not be flushed to zero.
        QTest::newRow("subnormal") << QStringLiteral("5e-324") << 5e-324;
        QTest::newRow("empty") << QString() << kNone;
        QTest::newRow("point only") << QStringLiteral(".") << kNone;
        QTest::newRow("exponent only") << QStringLiteral("e5") << kNone;
        QTest::newRow("exponent without digits") << QStringLiteral("1e") << kNone;
        QTest::newRow("exponent sign only") << QStringLiteral("1e+") << kNone;
        QTest::newRow("inf") << QStringLiteral("inf") << kNone;
        QTest::newRow("nan lower case") << QStringLiteral("nan") << kNone;
        // Hex is accepted by parseIntText but not here.
        QTest::newRow("hex") << QStringLiteral("0x10") << kNone;
        QTest::newRow("comma") << QStringLiteral("1,5") << kNone;
        QTest::newRow("two points") << QStringLiteral("1.5.2") << kNone;
        QTest::newRow("inner blank") << QStringLiteral("1 .5") << kNone;
        QTest::newRow("arabic-indic digit") << str(u"\u0661") << kNone;
    }

    void parseDoubleText()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        const std::optional<double> parsed = velorune::parseDoubleText(text);
        // A NaN compares unequal to everything, so NaN rows pass this test and go on to the check
        // below. The fallback of 0 is only used to print a message.
        if (value == kNone) {
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
            return;
        }
        QVERIFY(parsed);
        if (std::isnan(value)) {
            QVERIFY(std::isnan(*parsed));
            return;
        }
        QCOMPARE(*parsed, value);
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own; the underflow rows,
        // for instance, must give a positive zero.
        QCOMPARE(std::signbit(*parsed), std::signbit(value));
    }

    void doubleText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // Whole numbers in plain notation keep a ".0", which tells them apart from integer text.
        QTest::newRow("integral") << 7.0 << QStringLiteral("7.0");
        QTest::newRow("negative integral") << -300.0 << QStringLiteral("-300.0");
        QTest::newRow("tenth") << 0.1 << QStringLiteral("0.1");
        QTest::newRow("fraction") << 123.456 << QStringLiteral("123.456");
        // The sum is not the double nearest to 0.3, so it takes all 17 significant digits to read
        // back as the same number.
        QTest::newRow("shortest round trip") << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
        QTest::newRow("negative zero") << -0.0 << QStringLiteral("-0.0");
        QTest::newRow("1e20 plain") << 1e20 << QStringLiteral("100000000000000000000.0");
        // Plain notation ends between 1e20 and 1e21. Exponent form writes the plus sign and adds
        // no ".0" to a single-digit mantissa.
        QTest::newRow("1e21 exponent") << 1e21 << QStringLiteral("1e+21");
        QTest::newRow("large with digits") << 1.2345e25 << QStringLiteral("1.2345e+25");
        QTest::newRow("1e-6 plain") << 0.000001 << QStringLiteral("0.000001");
        QTest::newRow("small plain") << 0.00012 << QStringLiteral("0.00012");
        // The lower switch: 0.000001 is still written out, while anything at this size takes an
        // exponent.
        QTest::newRow("1e-7 exponent") << 1e-7 << QStringLiteral("1e-7");
        QTest::newRow("small exponent") << 1.5e-7 << QStringLiteral("1.5e-7");
        QTest::newRow("largest") << std::numeric_limits<double>::max()
                                 << QStringLiteral("1.7976931348623157e+308");
        QTest::newRow("smallest subnormal") << 5e-324 << QStringLiteral("5e-324");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("NaN");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("Infinity");
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity()
                                        << QStringLiteral("-Infinity");
    }

    void doubleText()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(velorune::doubleText(value), expected);
    }

    void doubleTextReadsBackExactly()
    {
        // The fixed seed gives the same sequence on each run, so a failure can be repeated.
        QRandomGenerator random(20240305);
        for (int i = 0; i < 2000; ++i) {
            // Random bit patterns reach every exponent, subnormals included.
            double value = 0;
            const quint64 bits = random.generate64();
            // Copying the bytes reinterprets the bits as a double without breaking the aliasing
            // rules, as a pointer cast would.
            std::memcpy(&value, &bits, sizeof value);
            // Infinities and NaNs share the exponent with all bits set, about one pattern in 2048,
            // and have their own rows above.
            if (!std::isfinite(value))
                continue;
            const QString text = velorune::doubleText(value);
            const std::optional<double> back = velorune::parseDoubleText(text);
            // Uses == because QCOMPARE on doubles tolerates a small relative difference, which
            // would hide a lost last digit. The optional is tested first, so a failed parse
            // reports the text instead of being dereferenced.
            QVERIFY2(back && *back == value && std::signbit(*back) == std::signbit(value), qPrintable(text));
        }
    }
};

#include "text_parse_test.moc"
VELORUNE_TEST_CLASS(TextParseTest)
