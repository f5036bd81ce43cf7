/*
 * Turns the store's JSON files into records and back. Each reader of bytes first decodes strict
 * UTF-8 and then hands the text to its twin, which checks the top level before it looks at
 * elements. The two summary readers drop unusable elements one by one, while the part state and
 * lyrics readers answer for a single record. The encoders build the outer object by hand and
 * append each record's compact JSON, so an index can be put together from texts kept since an
 * earlier call.
 */
#include "features/offline/data/offline_store_files.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_cache_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace velorune {

namespace {

// Written by encodeOfflineIndex and compared by readOfflineIndexText: any other value still reads,
// but marks the file for rewriting.
constexpr qint64 kIndexVersion = 5;
constexpr qint64 kPartialIndexVersion = 1;

// The top-level object of a store file, or none when the text is not JSON or
// not an object.
std::optional<QJsonObject> topLevelObject(const QString& text)
{
    // Qt's parser takes bytes, so the decoded text goes back to UTF-8. A top-level array parses
    // without error, which is why isObject is tested as well.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The object and its array member, or none.
std::optional<QJsonArray> listOf(const std::optional<QJsonObject>& object, QLatin1StringView key)
{
    // An absent object passes straight through, so callers can chain this onto topLevelObject and
    // test one result. A missing key gives an undefined value, which is not an array either.
    if (!object)
        return std::nullopt;
    const QJsonValue list = object->value(key);
    if (!list.isArray())
        return std::nullopt;
    return list.toArray();
}

} // namespace

OfflineIndexFile readOfflineIndexFile(QByteArrayView bytes)
{
    const std::optional<QString> text = decodeUtf8Strict(bytes);
    return text ? readOfflineIndexText(*text) : OfflineIndexFile{};
}

OfflineIndexFile readOfflineIndexText(const QString& text)
{
    OfflineIndexFile file;
    const std::optional<QJsonObject> top = topLevelObject(text);
    const std::optional<QJsonArray> entries = listOf(top, QLatin1StringView("entries"));
    if (!entries)
        return file;
    file.readable = true;
    // top holds a value here, since listOf gives a list only when there was an object.
    const QJsonValue version = top->value(QLatin1StringView("version"));
    // A missing version, or 4, sets needsWrite, yet the entries below are read the same way.
    // Dropped elements do not affect the flag.
    file.needsWrite = !(isJsonInt(version) && version.toInteger() == kIndexVersion);
    file.entries.reserve(entries->size());
    for (const QJsonValue element : *entries) {
        if (!element.isObject())
            continue;
        OfflineCacheEntry entry = OfflineCacheEntry::fromJson(element.toObject());
        // fromJson turns absent members into empty text or 0, so an element without a track id or
        // file name gets this far and is dropped here. A size of 0 is accepted.
        if (isBlank(entry.trackId()) || entry.bytes() < 0 || !isSafeManagedOfflineFileName(entry.fileName()))
            continue;
        file.entries.append(std::move(entry));
    }
    return file;
}

QByteArray encodeOfflineIndex(const OfflineIndex& index, const OfflineCacheScope& scope, OfflineEntryTexts* kept)
{
    QByteArray out;
    // A size estimate that saves regrowing the buffer: 3 entries reserve 64 + 3 * 1024 = 3136
    // bytes. Longer output still fits, as append grows the array.
    out.reserve(64 + index.size() * 1024);
    out.append("{\"entries\":[");
    bool first = true;
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        if (!kept) {
            it->toJson().writeCompact(out);
            continue;
        }
        auto known = kept->find(it.key());
        // The whole entry is compared, not just its id, so a changed lastAccessedAt alone is
        // enough to encode it again. insert then replaces the old pair under the same key.
        if (known == kept->end() || known->first != *it) {
            QByteArray text;
            it->toJson().writeCompact(text);
            known = kept->insert(it.key(), {*it, std::move(text)});
        }
        out.append(known->second);
    }
    // After the loop kept has a text for each id in the index, so a larger size can only mean
    // leftovers. With a and b in the index and a, b and c kept, 3 > 2 and c is removed; with equal
    // sizes the key sets match and the scan is skipped.
    if (kept && kept->size() > index.size())
        kept->removeIf([&index](const auto& item) { return !index.contains(item.key()); });
    out.append("],\"scope\":");
    scope.toJson().writeCompact(out);
    out.append(",\"version\":");
    out.append(QByteArray::number(kIndexVersion));
    out.append('}');
    return out;
}

OfflinePartialIndexFile readOfflinePartialIndexFile(QByteArrayView bytes, const OfflineCacheScope& scope)
{
    const std::optional<QString> text = decodeUtf8Strict(bytes);
    return text ? readOfflinePartialIndexText(*text, scope) : OfflinePartialIndexFile{};
}

OfflinePartialIndexFile readOfflinePartialIndexText(const QString& text, const OfflineCacheScope& scope)
{
    OfflinePartialIndexFile file;
    const std::optional<QJsonArray> partials = listOf(topLevelObject(text), QLatin1StringView("partials"));
    if (!partials)
        return file;
    file.readable = true;
    for (const QJsonValue element : *partials) {
        if (!element.isObject())
            continue;
        try {
            // The catch sits inside the loop so that the elements after a bad one are still read.
            // A partial of another scope is left out without an error.
            OfflinePartialDownload partial = OfflinePartialDownload::fromJson(element.toObject());
            if (partial.scope().cacheKey() == scope.cacheKey() && !isBlank(partial.trackId()))
                file.partials.append(std::move(partial));
        } catch (const AppException&) {
            // One line that does not read costs that line, not the summary.
        }
    }
    return file;
}

QByteArray encodeOfflinePartialIndex(const QMap<QString, OfflinePartialDownload>& partials,
                                     const OfflineCacheScope& scope)
{
    QByteArray out;
    out.append("{\"partials\":[");
    bool first = true;
    for (const OfflinePartialDownload& partial : partials) {
        if (!first)
            out.append(',');
        first = false;
        partial.toJson().writeCompact(out);
    }
    out.append("],\"scope\":");
    scope.toJson().writeCompact(out);
    out.append(",\"version\":");
    out.append(QByteArray::number(kPartialIndexVersion));
    out.append('}');
    return out;
}

std::optional<OfflinePartialDownload> readOfflinePartialStateFile(QByteArrayView bytes)
{
    const std::optional<QString> text = decodeUtf8Strict(bytes);
    return text ? readOfflinePartialStateText(*text) : std::nullopt;
}

std::optional<OfflinePartialDownload> readOfflinePartialStateText(const QString& text)
{
    const std::optional<QJsonObject> object = topLevelObject(text);
    if (!object)
        return std::nullopt;
    // Only FormatError becomes none; other exceptions reach the caller, unlike in the partial
    // index reader, which catches the wider AppException.
    try {
        return OfflinePartialDownload::fromJson(*object);
    } catch (const FormatError&) {
        return std::nullopt; // a source URI that does not parse
    }
}

std::optional<OfflineCachedLyrics> readOfflineLyricsFile(QByteArrayView bytes)
{
    // A byte-order mark before the JSON (a file saved by another program).
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // The mark is cut off as bytes before this, so that the text given to the JSON parser starts
    // with the JSON itself. Bad UTF-8 throws, while text that is not a JSON object gives none, so
    // a caller can tell the two apart.
    const std::optional<QString> text = decodeUtf8Strict(bytes);
    if (!text)
        throw FormatError(QStringLiteral("The lyrics file is not UTF-8 text."));
    return OfflineCachedLyrics::tryDecode(*text);
}

} // namespace velorune
