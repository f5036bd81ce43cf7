/*
 * Reads and prints numbers in text by fixed rules that do not depend on the locale. The two
 * parsers run the same course: trimTextView strips the blanks, one sign is taken off, the digits
 * are checked, and the sign is put back at the end. Anything left over makes the result none, so a
 * number followed by other text is not half read. doubleText goes the other way, and
 * parseDoubleText accepts what it writes, infinities and NaN included.
 */
#include "core/util/text_parse.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace velorune {

bool isTrimSpace(char16_t ch) noexcept
{
    if (ch <= 0x20)
        return ch == 0x20 || (ch >= 0x09 && ch <= 0x0D);
    switch (ch) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return ch >= 0x2000 && ch <= 0x200A;
    }
}

QStringView trimTextView(QStringView text) noexcept
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    // The bound is begin, not 0: in all-blank text the first loop has already met end, and
    // sliced() then gets a length of 0.
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimText(const QString& text)
{
    const QStringView trimmed = trimTextView(text);
    if (trimmed.size() == text.size())
        return text; // shares the data
    return trimmed.toString();
}

std::optional<QString> trimmedOrNone(const QString& text)
{
    QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> trimmedOrNone(const std::optional<QString>& text)
{
    return text ? trimmedOrNone(*text) : std::nullopt;
}

bool isBlank(QStringView text) noexcept
{
    return trimTextView(text).isEmpty();
}

namespace {

int digitValue(char16_t ch, int radix) noexcept
{
    int value = -1;
    if (ch >= u'0' && ch <= u'9')
        value = ch - u'0';
    else if (ch >= u'a' && ch <= u'z')
        value = ch - u'a' + 10;
    else if (ch >= u'A' && ch <= u'Z')
        value = ch - u'A' + 10;
    // Letters run up to 35, so the radix decides: "g" is 16 and fails for hex, "a" is 10 and fails
    // for decimal.
    return value < radix ? value : -1;
}

bool isAsciiDigit(char16_t ch) noexcept
{
    return ch >= u'0' && ch <= u'9';
}

} // namespace

std::optional<qint64> parseIntText(QStringView text)
{
    QStringView rest = trimTextView(text);
    bool negative = false;
    if (!rest.isEmpty() && (rest[0] == u'+' || rest[0] == u'-')) {
        negative = rest[0] == u'-';
        rest = rest.sliced(1);
    }
    int radix = 10;
    // A bare "0x" is too short for this branch; it stays decimal and fails on the x.
    if (rest.size() > 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        radix = 16;
        rest = rest.sliced(2);
    }
    if (rest.isEmpty())
        return std::nullopt;

    // Accumulate as a negative number: its range holds the minimum as well.
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar ch : rest) {
        const int digit = digitValue(ch.unicode(), radix);
        if (digit < 0)
            return std::nullopt;
        // Tested before the step, since signed overflow is undefined. With radix 10 and value
        // -922337203685477580, a digit 8 gives the limit -922337203685477580 and passes, reaching
        // the minimum exactly; a digit 9 gives the limit -922337203685477579 and is refused.
        if (value < (minimum + digit) / radix)
            return std::nullopt;
        value = value * radix - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart: "9223372036854775808" gives none, while the same
    // digits after a minus were returned above.
    if (value == minimum)
        return std::nullopt;
    return -value;
}

std::optional<double> parseDoubleText(QStringView text)
{
    QStringView rest = trimTextView(text);
    bool negative = false;
    if (!rest.isEmpty() && (rest[0] == u'+' || rest[0] == u'-')) {
        negative = rest[0] == u'-';
        rest = rest.sliced(1);
    }
    // A sign before NaN is accepted and dropped.
    if (rest == u"NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (rest == u"Infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();

    // Check the grammar by hand; from_chars alone would accept "inf", "nan"
    // and hex forms and stop silently at the first unknown character.
    qsizetype i = 0;
    const qsizetype n = rest.size();
    qsizetype intDigits = 0;
    qsizetype fracDigits = 0;
    while (i < n && isAsciiDigit(rest[i].unicode())) {
        ++i;
        ++intDigits;
    }
    if (i < n && rest[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(rest[i].unicode())) {
            ++i;
            ++fracDigits;
        }
    }
    // One digit on either side of the point is enough: "1." and ".5" pass, "." and "e5" do not.
    if (intDigits == 0 && fracDigits == 0)
        return std::nullopt;
    if (i < n && (rest[i] == u'e' || rest[i] == u'E')) {
        ++i;
        if (i < n && (rest[i] == u'+' || rest[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && isAsciiDigit(rest[i].unicode())) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;

    // Only ASCII digits, a point, an exponent letter and its sign can be left here, so the Latin-1
    // copy loses nothing.
    const std::string ascii = rest.toLatin1().toStdString();
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: tell them apart by where the first significant
        // digit sits.
        const std::string::size_type e = ascii.find_first_of("eE");
        const std::string mantissa = ascii.substr(0, e);
        long long exponent = 0;
        if (e != std::string::npos) {
            const std::string expText = ascii.substr(e + 1);
            // from_chars takes a minus but no plus, so a plus is stepped over. On overflow it
            // leaves exponent unwritten, and the sign character then picks the end of the range.
            const auto expResult = std::from_chars(
                expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(), exponent);
            if (expResult.ec == std::errc::result_out_of_range)
                exponent = expText[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
            // Far beyond any double either way; bounded so that adding the
            // mantissa's magnitude cannot overflow.
            exponent = std::clamp<long long>(exponent, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        }
        const auto point = mantissa.find('.');
        const auto intPart = mantissa.substr(0, point);
        const auto firstNonZero = mantissa.find_first_of("123456789");
        // With magnitude m the mantissa lies from 10^(m-1) up to but excluding 10^m: 123.4 gives
        // 3, 0.5 gives 0 and 0.001 gives -2. So "1e400" sums to 401 and becomes infinity, while
        // "0.001e-400" sums to -402 and becomes 0.
        long long magnitude = 0;
        if (firstNonZero == std::string::npos)
            magnitude = std::numeric_limits<int>::min(); // all zeros
        else if (point == std::string::npos || firstNonZero < point)
            magnitude = static_cast<long long>((point == std::string::npos ? mantissa.size() : point) - firstNonZero);
        else
            magnitude = -static_cast<long long>(firstNonZero - point - 1);
        value = (magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    // Negating last keeps the sign of a zero: "-0" gives -0.0.
    return negative ? -value : value;
}

QString doubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // -0.0 compares equal to 0, so only signbit tells the two apart.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: "d.ddde+XX".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                      std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string digits;
    for (std::string::size_type i = 0; i < e; ++i) {
        if (scientific[i] != '.')
            digits.push_back(scientific[i]);
    }
    // stoi takes the plus sign and the padding zero, so "-07" becomes -7.
    const int exponent = std::stoi(scientific.substr(e + 1));
    const int k = static_cast<int>(digits.size());
    const int point = exponent + 1; // position of the decimal point after the first digit

    std::string out = value < 0 ? "-" : "";
    // The value is 0.digits times 10^point. 7.0 has k 1 and point 1 and takes the first branch;
    // 1234.5 has k 5 and point 4 and takes the second; 0.000001 has point -5 and takes the third
    // with five zeros; 1e21 has point 22 and falls to the last.
    if (point >= k && point <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(point - k), '0');
        out += ".0";
    } else if (point > 0 && point <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -6 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += point - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(point - 1));
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace velorune
