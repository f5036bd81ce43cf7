/*
 * Turns the artwork cache index into JSON text and back. Encoding wraps the entries in an object
 * with a version number. Decoding checks that wrapper first and gives an empty map when it does
 * not fit; after that each entry is judged alone, so one bad entry is dropped and the others are
 * kept.
 */
#include "core/artwork/artwork_cache_entry.h"

#include "core/artwork/artwork_cache_keys.h"
#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace velorune {

namespace {

// Written by the encoder and required by the decoder, so changing it makes an index stored under
// the old number read as empty.
constexpr int kIndexVersion = 1;

QDateTime epoch()
{
    return QDateTime::fromMSecsSinceEpoch(0);
}

QDateTime readTime(const QJsonValue& value)
{
    if (!value.isString())
        return epoch();
    const std::optional<QDateTime> parsed = parseIsoDateTime(value.toString());
    return parsed ? *parsed : epoch();
}

qint64 readInteger(const QJsonValue& value)
{
    // A value of another type becomes 0, which passes the range check in fromJson, so the entry
    // survives.
    return isJsonInt(value) ? value.toInteger() : 0;
}

} // namespace

qint64 nextArtworkHits(qint64 hits)
{
    // Comparing before adding keeps the sum from overflowing. A negative count is raised to 0
    // first: -5 gives 1, and a count already at the limit stays there.
    return hits < kArtworkEntryMaxHits ? std::max<qint64>(hits, 0) + 1 : kArtworkEntryMaxHits;
}

OrderedJsonObject ArtworkCacheEntry::toJson() const
{
    // Times are converted to local time first because the text carries no zone; a UTC time written
    // unconverted would read back shifted by the offset.
    return OrderedJsonObject{
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("etag"), etag ? OrderedJsonValue(*etag) : OrderedJsonValue()},
        {QStringLiteral("bytes"), bytes},
        {QStringLiteral("lastAccessedAt"), formatIsoDateTime(lastAccessedAt.toLocalTime())},
        {QStringLiteral("hits"), hits},
        {QStringLiteral("expiresAt"), formatIsoDateTime(expiresAt.toLocalTime())},
    };
}

std::optional<ArtworkCacheEntry> ArtworkCacheEntry::fromJson(const QJsonObject& json)
{
    ArtworkCacheEntry entry;
    const QJsonValue fileName = json.value(QLatin1String("fileName"));
    // A missing name becomes an empty string, which the check below refuses.
    entry.fileName = fileName.isString() ? fileName.toString() : QString();
    // Files are deleted by these names: one that could reach outside the
    // directory is never used.
    if (!isPlainFileName(entry.fileName))
        return std::nullopt;
    const QJsonValue etag = json.value(QLatin1String("etag"));
    if (etag.isString())
        entry.etag = etag.toString();
    entry.bytes = readInteger(json.value(QLatin1String("bytes")));
    entry.hits = readInteger(json.value(QLatin1String("hits")));
    // Both ends are checked here, so code using a decoded entry can add up sizes and counts
    // without meeting negative values.
    if (entry.bytes < 0 || entry.bytes > kArtworkEntryMaxBytes || entry.hits < 0 || entry.hits > kArtworkEntryMaxHits)
        return std::nullopt;
    entry.lastAccessedAt = readTime(json.value(QLatin1String("lastAccessedAt")));
    entry.expiresAt = readTime(json.value(QLatin1String("expiresAt")));
    return entry;
}

QByteArray encodeArtworkCacheIndex(const ArtworkCacheEntries& entries)
{
    OrderedJsonObject members;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        members.insert(it.key(), it.value().toJson());
    return OrderedJsonObject{
        {QStringLiteral("version"), kIndexVersion},
        {QStringLiteral("entries"), std::move(members)},
    }.toCompactJson();
}

ArtworkCacheEntries decodeArtworkCacheIndex(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QLatin1String("version"));
    const QJsonValue entries = root.value(QLatin1String("entries"));
    if (!isJsonInt(version) || version.toInteger() != kIndexVersion || !entries.isObject())
        return {};
    ArtworkCacheEntries result;
    const QJsonObject members = entries.toObject();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (!it.value().isObject())
            continue;
        // An entry refused by fromJson is left out, and the loop goes on with the next key.
        if (auto entry = ArtworkCacheEntry::fromJson(it.value().toObject()))
            result.insert(it.key(), std::move(*entry));
    }
    return result;
}

} // namespace velorune
