#pragma once

// Parsing and printing of numbers and blanks in text, with the same rules
// everywhere: what a server or a user typed is judged the same way by every
// reader.

#include <QString>
#include <QStringView>
#include <optional>

namespace velorune {

// True for the characters that trimming removes: Unicode White_Space
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) and U+FEFF. QString::trimmed() keeps U+FEFF
// and some of these, so never use it on outside text.
bool isTrimSpace(char16_t ch) noexcept;

// `text` without leading and trailing isTrimSpace characters.
QString trimText(const QString& text);
QStringView trimTextView(QStringView text) noexcept;

// True when `text` is empty after trimText.
bool isBlank(QStringView text) noexcept;

// trimText of the text; none when that is empty or there is no text.
std::optional<QString> trimmedOrNone(const QString& text);
std::optional<QString> trimmedOrNone(const std::optional<QString>& text);

// An integer written in `text`. Accepted, after trimText: an optional "+" or
// "-", then ASCII decimal digits, or "0x"/"0X" and hex digits ("-0x1f" is -31).
// Everything else gives none: fractions ("2.0", "12.5"), exponents, inner
// blanks, empty text, values outside the 64-bit range.
std::optional<qint64> parseIntText(QStringView text);

// A real number written in `text`. Accepted, after trimText: an optional sign,
// then "NaN", "Infinity", or a decimal mantissa ("1", "1.", ".5", "1.5") with an
// optional exponent ("e"/"E", optional sign, digits). Too large magnitudes give
// +-infinity, too small ones +-0. Hex, "inf", "nan" and inner blanks give none.
std::optional<double> parseDoubleText(QStringView text);

// The text form of a real number: the shortest text that reads back as the same
// double, always with a fraction or an exponent so it still reads as a real:
// 7.0 -> "7.0", 0.1 -> "0.1", -0.0 -> "-0.0", 1e21 -> "1e+21", 1.5e-7 ->
// "1.5e-7", 0.000001 -> "0.000001"; NaN -> "NaN", infinities -> "Infinity",
// "-Infinity". Plain decimal notation is used from 1e-6 up to (excluding) 1e21.
QString doubleText(double value);

} // namespace velorune
