#pragma once

// Byte <-> text codecs with exact, documented rules: UTF-8 (strict and
// lenient), URI components, Base64 (standard and URL-safe), hex, SHA-256.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace velorune {

// UTF-8 to text. Strict: none on any malformed, overlong, surrogate or
// truncated sequence. Lenient: malformed sequences become U+FFFD. Both keep a
// leading byte-order mark as U+FEFF (the bytes are decoded as they are).
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);
QString decodeUtf8Lenient(QByteArrayView bytes);

// Percent-encoding of one URI component, as JavaScript's encodeURIComponent:
// A-Z a-z 0-9 - _ . ! ~ * ' ( ) are kept, every other character is written as
// its UTF-8 bytes in "%XX" form with upper-case hex ("a/b" -> "a%2Fb",
// " " -> "%20"). An unpaired surrogate is encoded as U+FFFD.
QString encodeUriComponent(QStringView text);

// Undoes encodeUriComponent: every "%XX" becomes its byte and the result must
// be UTF-8. "+" stays "+". None for a "%" not followed by two hex digits or
// for bytes that are not UTF-8.
std::optional<QString> decodeUriComponent(QStringView text);

// Base64 of RFC 4648. encodeBase64 uses the standard alphabet ("+", "/") with
// "=" padding; encodeBase64Url the URL-safe one ("-", "_") with padding;
// encodeBase64UrlUnpadded the URL-safe one without any "=".
QString encodeBase64(QByteArrayView bytes);
QString encodeBase64Url(QByteArrayView bytes);
QString encodeBase64UrlUnpadded(QByteArrayView bytes);

// Strict decoding: characters outside the alphabet (including blanks and the
// other alphabet's "+/" or "-_"), a length that leaves one spare character,
// or "=" anywhere but as the padding of the last group give none. The padding
// may be left out ("YQ" and "YQ==" both give "a"); when present it must
// complete the last group of four.
std::optional<QByteArray> decodeBase64(QStringView text);
std::optional<QByteArray> decodeBase64Url(QStringView text);

// Lower-case hex of the bytes ("\x0f\xa0" -> "0fa0").
QString toHexLower(QByteArrayView bytes);

// Lower-case hex of the SHA-256 of the bytes (64 characters). Hash text by
// passing its UTF-8: sha256Hex(text.toUtf8()).
QString sha256Hex(QByteArrayView bytes);

} // namespace velorune
