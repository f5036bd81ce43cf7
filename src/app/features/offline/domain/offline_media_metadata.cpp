/*
 * Collects what response headers or stored JSON say about a media file and derives the SHA-256 its
 * bytes should have. The values are kept as text and interpreted only in expectedSha256, so a tag
 * or version that is no hash is still stored. There each source is tried in turn, and a helper
 * that finds no usable hash returns none, which lets the next one answer. The computed sha256
 * takes no part in that search.
 */
#include "features/offline/domain/offline_media_metadata.h"

#include "core/util/json_read.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/offline/domain/offline_json.h"

#include <QRegularExpression>

namespace velorune {

namespace {

// Only the received header name is lower-cased, so the name to look for must be passed in lower
// case or it never matches.
std::optional<QString> firstHeader(const OfflineHttpHeaders& headers, QStringView name)
{
    for (const auto& [key, value] : headers) {
        if (key.toLower() == name)
            return trimmedOrNone(value);
    }
    return std::nullopt;
}

// 64 hex digits in any case, lower-cased.
std::optional<QString> normalizedHex(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Lower-casing before the digit check lets that check accept just 0-9 and a-f.
    const QString hex = trimText(*text).toLower();
    if (hex.size() != 64)
        return std::nullopt;
    for (const QChar ch : hex) {
        if (!((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f')))
            return std::nullopt;
    }
    return hex;
}

std::optional<QString> unquoted(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = trimText(*text);
    // The length test keeps a lone quote from counting as both the opening and the closing one. A
    // weak tag such as W/"abc" does not start with a quote, so it is returned whole and later
    // fails the hex check.
    if (trimmed.size() > 1 && trimmed.startsWith(u'"') && trimmed.endsWith(u'"'))
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

std::optional<QString> digestSha256(const std::optional<QString>& header)
{
    if (!header)
        return std::nullopt;
    // The member must start the header or follow a comma, so the name is not matched inside a
    // longer one. In `md5=x, sha-256="abc="` the capture is `abc=`: the padding sign is kept,
    // while quotes, commas and spaces end it.
    static const QRegularExpression member(QStringLiteral(R"re((?:^|,)\s*sha-256\s*=\s*"?([^",\s]+)"?)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = member.match(*header);
    if (!match.hasMatch())
        return std::nullopt;
    const QString base64 = match.captured(1);
    std::optional<QByteArray> bytes = decodeBase64(base64);
    // The URL-safe alphabet is tried only after the plain one fails to decode.
    if (!bytes)
        bytes = decodeBase64Url(base64);
    // A SHA-256 is 32 bytes, which become 64 hex digits below, the same form normalizedHex
    // returns; a digest of any other length is dropped.
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    return toHexLower(*bytes);
}

} // namespace

OfflineMediaMetadata OfflineMediaMetadata::fromHeaders(const OfflineHttpHeaders& headers)
{
    // sha256 stays unset because it is computed from the finished file; copyWithSha256 adds it to
    // a copy.
    return OfflineMediaMetadata{
        .eTag = firstHeader(headers, u"etag"),
        .digest = firstHeader(headers, u"digest"),
        .mediaVersion = firstHeader(headers, u"x-media-version"),
        .sha256 = std::nullopt,
        .contentType = firstHeader(headers, u"content-type"),
    };
}

OfflineMediaMetadata OfflineMediaMetadata::fromJson(const QJsonObject& json)
{
    return OfflineMediaMetadata{
        .eTag = readTextMember(json, QLatin1StringView("eTag")),
        .digest = readTextMember(json, QLatin1StringView("digest")),
        .mediaVersion = readTextMember(json, QLatin1StringView("mediaVersion")),
        .sha256 = readTextMember(json, QLatin1StringView("sha256")),
        .contentType = readTextMember(json, QLatin1StringView("contentType")),
    };
}

OrderedJsonObject OfflineMediaMetadata::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("contentType"), optionalJson(contentType)},
        {QStringLiteral("digest"), optionalJson(digest)},
        {QStringLiteral("eTag"), optionalJson(eTag)},
        {QStringLiteral("mediaVersion"), optionalJson(mediaVersion)},
        {QStringLiteral("sha256"), optionalJson(sha256)},
    };
}

OfflineMediaMetadata OfflineMediaMetadata::copyWithSha256(const QString& newSha256) const
{
    OfflineMediaMetadata copy = *this;
    copy.sha256 = newSha256;
    return copy;
}

std::optional<QString> OfflineMediaMetadata::expectedSha256() const
{
    if (std::optional<QString> fromVersion = normalizedHex(mediaVersion))
        return fromVersion;
    // The quotes have to go first: a quoted hash is 66 characters long and would fail the length
    // test of normalizedHex.
    if (std::optional<QString> fromTag = normalizedHex(unquoted(eTag)))
        return fromTag;
    return digestSha256(digest);
}

} // namespace velorune
