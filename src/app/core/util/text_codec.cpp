/*
 * Converts between bytes and their text forms: UTF-8, percent-encoding, Base64 in two alphabets,
 * and hex, also of a SHA-256 digest. The Base64 and UTF-8 functions are thin fronts that choose
 * the alphabet, padding or error handling for shared helpers. Decoders that return an optional
 * give none for malformed input instead of a partial result, while the lenient UTF-8 decoder
 * always returns text. Percent-decoding first rebuilds the bytes and then leaves their validity to
 * the strict UTF-8 decoder.
 */
#include "core/util/text_codec.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QUrl>

namespace velorune {

namespace {

// Decodes `bytes` as one whole text: stateless, so a sequence cut at the end
// counts as malformed; an initial byte-order mark is kept as text.
QString decodeUtf8(QByteArrayView bytes, bool* hadError)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder does its work when the result is converted to a QString, so hasError can be
    // asked only after this line.
    QString text = decoder.decode(bytes);
    if (hadError)
        *hadError = decoder.hasError();
    return text;
}

int hexValue(char16_t ch)
{
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'a' && ch <= u'f')
        return ch - u'a' + 10;
    if (ch >= u'A' && ch <= u'F')
        return ch - u'A' + 10;
    return -1;
}

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Values 0 to 61 are the same in both alphabets and are computed; only the last two characters are
// looked up. So "+" is refused under the URL alphabet and "-" under the standard one.
int base64Value(char16_t ch, const char* alphabet)
{
    if (ch >= u'A' && ch <= u'Z')
        return ch - u'A';
    if (ch >= u'a' && ch <= u'z')
        return ch - u'a' + 26;
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0' + 52;
    if (ch == char16_t(alphabet[62]))
        return 62;
    if (ch == char16_t(alphabet[63]))
        return 63;
    return -1;
}

std::optional<QByteArray> decodeBase64With(QStringView text, const char* alphabet)
{
    qsizetype dataLength = text.size();
    if (text.endsWith(u'=')) {
        // Padding only completes the last group of four: "xx==" or "xxx=".
        if (text.size() % 4 != 0)
            return std::nullopt;
        dataLength = text.endsWith(u"==") ? text.size() - 2 : text.size() - 1;
    }
    // Two characters left after the groups of four give one byte and three give two, but a single
    // one carries only 6 bits. Text without padding is accepted at the other lengths.
    if (dataLength % 4 == 1)
        return std::nullopt;

    QByteArray out;
    out.reserve(dataLength * 3 / 4);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int value = base64Value(text[i].unicode(), alphabet);
        if (value < 0)
            return std::nullopt;
        // Only the lowest `bits` bits still matter; older ones drift up and fall off. For "TWE="
        // the values are 19, 22 and 4: after the second there are 12 bits, giving 0x4D and leaving
        // 4; the third makes 10, giving 0x61, and the last 2 are dropped.
        buffer = (buffer << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

QString encodeBase64With(QByteArrayView bytes, const char* alphabet, bool pad)
{
    QString out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to quint8 comes first because char may be signed, and a byte such as 0xFF would
        // then fill the upper bits of the group with ones.
        const quint32 group = (quint32(quint8(bytes[i])) << 16) | (quint32(quint8(bytes[i + 1])) << 8)
                              | quint32(quint8(bytes[i + 2]));
        out += QLatin1Char(alphabet[(group >> 18) & 63]);
        out += QLatin1Char(alphabet[(group >> 12) & 63]);
        out += QLatin1Char(alphabet[(group >> 6) & 63]);
        out += QLatin1Char(alphabet[group & 63]);
    }
    const qsizetype rest = bytes.size() - i;
    // The missing low bits count as zero. One byte left, 0x4D, gives the values 19 and 16, so
    // "TQ", or "TQ==" with padding.
    if (rest > 0) {
        quint32 group = quint32(quint8(bytes[i])) << 16;
        if (rest == 2)
            group |= quint32(quint8(bytes[i + 1])) << 8;
        out += QLatin1Char(alphabet[(group >> 18) & 63]);
        out += QLatin1Char(alphabet[(group >> 12) & 63]);
        if (rest == 2)
            out += QLatin1Char(alphabet[(group >> 6) & 63]);
        if (pad)
            out += rest == 2 ? QStringLiteral("=") : QStringLiteral("==");
    }
    return out;
}

} // namespace

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    bool hadError = false;
    QString text = decodeUtf8(bytes, &hadError);
    if (hadError)
        return std::nullopt;
    return text;
}

QString decodeUtf8Lenient(QByteArrayView bytes)
{
    return decodeUtf8(bytes, nullptr);
}

QString encodeUriComponent(QStringView text)
{
    // QString::toUtf8 would turn an unpaired surrogate into "?".
    QString clean = text.toString();
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar ch = clean[i];
        if (ch.isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            clean[i] = QChar::ReplacementCharacter;
    }
    // The listed characters stay as they are, along with letters, digits, "-", "." and "_". The
    // rest is escaped byte by byte from its UTF-8 form: "/" gives %2F and "é" gives %C3%A9.
    return QString::fromLatin1(QUrl::toPercentEncoding(clean, QByteArrayLiteral("!~*'()")));
}

// Escapes are collected as bytes and decoded together at the end, because one character may span
// several: %C3%A9 is a single "é". A plus sign stays a plus sign.
std::optional<QString> decodeUriComponent(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != u'%') {
            ++i;
            continue;
        }
        bytes += text.sliced(runStart, i - runStart).toUtf8();
        // Both digits must be there: in "a%4" the sign is at 1 and i + 2 equals the size 3, so the
        // text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1].unicode());
        const int low = hexValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 3;
        runStart = i;
    }
    bytes += text.sliced(runStart).toUtf8();
    return decodeUtf8Strict(bytes);
}

QString encodeBase64(QByteArrayView bytes)
{
    return encodeBase64With(bytes, standardAlphabet, true);
}

QString encodeBase64Url(QByteArrayView bytes)
{
    return encodeBase64With(bytes, urlAlphabet, true);
}

QString encodeBase64UrlUnpadded(QByteArrayView bytes)
{
    return encodeBase64With(bytes, urlAlphabet, false);
}

std::optional<QByteArray> decodeBase64(QStringView text)
{
    return decodeBase64With(text, standardAlphabet);
}

std::optional<QByteArray> decodeBase64Url(QStringView text)
{
    return decodeBase64With(text, urlAlphabet);
}

QString toHexLower(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

// The digest has 32 bytes, so the result is 64 lower-case digits whatever the input length, zero
// included.
QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace velorune
