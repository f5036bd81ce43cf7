#pragma once

// What identifies the bytes of one media file.

#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velorune {

// Response headers as the download transport delivers them: names in lower
// case, in the order received.
using OfflineHttpHeaders = QList<std::pair<QString, QString>>;

struct OfflineMediaMetadata {
    std::optional<QString> eTag;         // the ETag header as received, quotes kept
    std::optional<QString> digest;       // the Digest header as received
    std::optional<QString> mediaVersion; // the server's X-Media-Version
    std::optional<QString> sha256;       // lower-case hex computed over the finished file
    std::optional<QString> contentType;

    // For "etag", "digest", "x-media-version" and "content-type": the first
    // header whose lower-cased name matches, trimmed; none when that is
    // empty (later headers of the name are not looked at).
    static OfflineMediaMetadata fromHeaders(const OfflineHttpHeaders& headers);
    // A member that is not text throws TypeError.
    static OfflineMediaMetadata fromJson(const QJsonObject& json);
    // "contentType", "digest", "eTag", "mediaVersion", "sha256".
    OrderedJsonObject toJson() const;

    OfflineMediaMetadata copyWithSha256(const QString& newSha256) const;

    // The SHA-256 the server promises, as 64 lower-case hex digits: the
    // media version when it is one, else the unquoted ETag when it is one,
    // else the Base64 "sha-256" member of the Digest header when it decodes
    // to 32 bytes; none otherwise.
    std::optional<QString> expectedSha256() const;

    bool operator==(const OfflineMediaMetadata&) const = default;
};

} // namespace velorune
