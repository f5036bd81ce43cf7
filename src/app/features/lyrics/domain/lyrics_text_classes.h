#pragma once

// Character classes shared by the lyrics parser and the word timing
// synthesizer. They work on UTF-16 code units and follow the ECMAScript
// classes the lyrics formats were defined with: \d is 0-9 only, \s is the
// ECMAScript white space set (which, unlike Unicode's, leaves out U+0085).

namespace velorune::lyrics_text {

constexpr bool isDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

constexpr bool isAsciiLetter(char16_t c) noexcept
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

constexpr bool isSpace(char16_t c) noexcept
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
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
        return c >= 0x2000 && c <= 0x200A;
    }
}

// One CJK ideograph as the lyrics texts count them: U+3400-U+9FFF, U+F900-U+FAFF.
constexpr bool isCjkIdeograph(char16_t c) noexcept
{
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

constexpr bool isHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace velorune::lyrics_text
