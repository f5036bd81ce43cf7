/*
 * Holds the records for a finished download, its side files and its cached lyrics, and converts
 * them to and from JSON. An entry nests its metadata, track snapshot and resources, and its
 * fromJson and toJson delegate to theirs. Changes are made by copyWith, which returns an altered
 * copy and leaves the original as it was. Reading fills in defaults but does not judge them:
 * whether an entry is usable is decided by the code that reads the index.
 */
#include "features/offline/domain/offline_cache_entry.h"

#include "core/util/json_read.h"
#include "features/offline/domain/offline_json.h"

namespace velorune {

// An empty optional in Changes means "keep", so it cannot also mean "remove"; the clear flags do
// that. With clearLyrics set and a new lyrics name given, the copy has no lyrics name.
OfflineSupplementalResources OfflineSupplementalResources::copyWith(const Changes& changes) const
{
    OfflineSupplementalResources copy = *this;
    if (changes.clearLyrics)
        copy.lyricsFileName.reset();
    else if (changes.lyricsFileName)
        copy.lyricsFileName = changes.lyricsFileName;
    if (changes.clearArtwork) {
        copy.artworkFileName.reset();
        copy.artworkContentType.reset();
    } else {
        // Name and type are replaced separately here: a new artwork name given without a type
        // keeps the old type. Only clearing treats them as a pair.
        if (changes.artworkFileName)
            copy.artworkFileName = changes.artworkFileName;
        if (changes.artworkContentType)
            copy.artworkContentType = changes.artworkContentType;
    }
    return copy;
}

OfflineSupplementalResources OfflineSupplementalResources::fromJson(const QJsonObject& json)
{
    return OfflineSupplementalResources{
        .lyricsFileName = readTextMember(json, QLatin1StringView("lyricsFileName")),
        .artworkFileName = readTextMember(json, QLatin1StringView("artworkFileName")),
        .artworkContentType = readTextMember(json, QLatin1StringView("artworkContentType")),
    };
}

OrderedJsonObject OfflineSupplementalResources::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("artworkContentType"), optionalJson(artworkContentType)},
        {QStringLiteral("artworkFileName"), optionalJson(artworkFileName)},
        {QStringLiteral("lyricsFileName"), optionalJson(lyricsFileName)},
    };
}

// path and encoding stay absent when the file lacks them, whereas absent content becomes empty
// text. Stripping the mark here gives content the same form whether or not the JSON reader has
// dropped it already.
OfflineCachedLyrics OfflineCachedLyrics::fromJson(const QJsonObject& json)
{
    return OfflineCachedLyrics{
        .path = readTextMember(json, QLatin1StringView("path")),
        .encoding = readTextMember(json, QLatin1StringView("encoding")),
        .content = withoutByteOrderMark(readTextMember(json, QLatin1StringView("content")).value_or(QString())),
    };
}

QString OfflineCachedLyrics::withoutByteOrderMark(QString content)
{
    // Takes off one mark at most: text that starts with two keeps the second. Empty text comes
    // back unchanged.
    if (content.startsWith(QChar(QChar::ByteOrderMark)))
        content.remove(0, 1);
    return content;
}

OrderedJsonObject OfflineCachedLyrics::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("content"), content},
        {QStringLiteral("encoding"), optionalJson(encoding)},
        {QStringLiteral("path"), optionalJson(path)},
    };
}

QByteArray OfflineCachedLyrics::encode() const
{
    return toJson().toCompactJson();
}

// Gives none when the text as a whole is not a JSON object. Once it is one, fromJson decides, and
// its TypeError passes through to the caller.
std::optional<OfflineCachedLyrics> OfflineCachedLyrics::tryDecode(const QString& text)
{
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value || !value->isObject())
        return std::nullopt;
    return fromJson(value->toObject());
}

// Stores the values as given, without checks; a blank track id or a negative size is turned away
// in readOfflineIndexText, not here.
OfflineCacheEntry::OfflineCacheEntry(QString trackId, QString fileName, qint64 bytes, OfflineMediaMetadata metadata,
                                     OfflineTrackSnapshot trackSnapshot, OfflineSupplementalResources resources,
                                     Instant completedAt, Instant lastAccessedAt)
    : m_trackId(std::move(trackId))
    , m_fileName(std::move(fileName))
    , m_bytes(bytes)
    , m_metadata(std::move(metadata))
    , m_trackSnapshot(std::move(trackSnapshot))
    , m_resources(std::move(resources))
    , m_completedAt(completedAt)
    , m_lastAccessedAt(lastAccessedAt)
{
}

OfflineCacheEntry OfflineCacheEntry::copyWith(const Changes& changes) const
{
    OfflineCacheEntry copy = *this;
    if (changes.fileName)
        copy.m_fileName = *changes.fileName;
    if (changes.trackSnapshot)
        copy.m_trackSnapshot = *changes.trackSnapshot;
    // Replaces the resources as a whole rather than merging them. To change just the lyrics name,
    // build the new value with resources().copyWith first, or the artwork fields are lost.
    if (changes.resources)
        copy.m_resources = *changes.resources;
    if (changes.lastAccessedAt)
        copy.m_lastAccessedAt = *changes.lastAccessedAt;
    return copy;
}

// An empty object reads as an entry with an empty track id and 0 bytes instead of failing, so
// callers must check the result before using it as a download.
OfflineCacheEntry OfflineCacheEntry::fromJson(const QJsonObject& json)
{
    return OfflineCacheEntry(
        readTextMember(json, QLatin1StringView("trackId")).value_or(QString()),
        readTextMember(json, QLatin1StringView("fileName")).value_or(QString()),
        readExactInt(json.value(QLatin1StringView("bytes")), u"bytes").value_or(0),
        OfflineMediaMetadata::fromJson(readObjectMember(json, QLatin1StringView("metadata"))),
        OfflineTrackSnapshot::fromJson(readObjectMember(json, QLatin1StringView("trackSnapshot"))),
        OfflineSupplementalResources::fromJson(readObjectMember(json, QLatin1StringView("resources"))),
        readInstantMember(json, QLatin1StringView("completedAt")),
        readInstantMember(json, QLatin1StringView("lastAccessedAt")));
}

// Must write each member that fromJson reads, under the same key, or the value falls back to its
// default at the next load. encodeOfflineIndex reuses this output for as long as two entries
// compare equal, so the text must depend on nothing but the compared members.
OrderedJsonObject OfflineCacheEntry::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("bytes"), m_bytes},
        {QStringLiteral("completedAt"), instantJson(m_completedAt)},
        {QStringLiteral("fileName"), m_fileName},
        {QStringLiteral("lastAccessedAt"), instantJson(m_lastAccessedAt)},
        {QStringLiteral("metadata"), m_metadata.toJson()},
        {QStringLiteral("resources"), m_resources.toJson()},
        {QStringLiteral("trackSnapshot"), m_trackSnapshot.toJson()},
        {QStringLiteral("trackId"), m_trackId},
    };
}

} // namespace velorune
