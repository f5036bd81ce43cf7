/*
 * Turns one scope's cache into JSON and back, and makes altered copies of it. Stored text enters
 * through fromStoredText, which accepts only a JSON object and passes it to fromJson; that reads
 * each key separately, so damage under one key leaves the others readable. toJson writes the same
 * keys, leaving out the optional ones when they hold nothing. No method here changes the cache it
 * is called on.
 */
#include "features/collections/domain/collections_cache.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velorune {

CollectionsCache CollectionsCache::copyWith(const Changes& changes) const
{
    CollectionsCache next = *this;
    // An unset optional means "keep", while a set but empty one is a real value: passing an empty
    // outbox clears the queue.
    if (changes.snapshot)
        next.snapshot = *changes.snapshot;
    if (changes.outbox)
        next.outbox = *changes.outbox;
    if (changes.legacyImported)
        next.legacyImported = *changes.legacyImported;
    if (changes.playlistIdMappings)
        next.playlistIdMappings = *changes.playlistIdMappings;
    // Changes has no field for a new legacyImportSnapshot, so a copy can only keep it or drop it.
    if (changes.clearLegacyImportSnapshot)
        next.legacyImportSnapshot.reset();
    return next;
}

OrderedJsonObject CollectionsCache::toJson() const
{
    OrderedJsonArray items;
    for (const CollectionsOutboxItem& item : outbox)
        items.append(item.toJson());
    OrderedJsonObject json{
        {QStringLiteral("snapshot"), snapshot.toJson()},
        {QStringLiteral("outbox"), items},
        {QStringLiteral("legacyImported"), legacyImported},
    };
    if (legacyImportSnapshot)
        json.insert(QStringLiteral("legacyImportSnapshot"), legacyImportSnapshot->toJson());
    if (!playlistIdMappings.isEmpty()) {
        OrderedJsonObject mappings;
        for (auto it = playlistIdMappings.cbegin(); it != playlistIdMappings.cend(); ++it)
            mappings.insert(it.key(), it.value());
        json.insert(QStringLiteral("playlistIdMappings"), mappings);
    }
    return json;
}

CollectionsCache CollectionsCache::fromJson(const QJsonObject& json)
{
    CollectionsCache cache;
    const QJsonValue snapshot = json.value(QStringLiteral("snapshot"));
    if (snapshot.isObject())
        cache.snapshot = CollectionsSnapshot::fromJson(snapshot.toObject());
    const QJsonValue legacy = json.value(QStringLiteral("legacyImportSnapshot"));
    if (legacy.isObject())
        cache.legacyImportSnapshot = CollectionsSnapshot::fromJson(legacy.toObject());
    const QJsonValue mappings = json.value(QStringLiteral("playlistIdMappings"));
    if (mappings.isObject()) {
        const QJsonObject object = mappings.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString local = trimText(it.key());
            // A value that is not a string becomes an empty one here, so the check below drops
            // that mapping.
            const QString remote = it.value().isString() ? trimText(it.value().toString()) : QString();
            // Keys are trimmed before the insert, so two stored keys can meet: with " a" and "a"
            // the later one read replaces the earlier.
            if (!local.isEmpty() && !remote.isEmpty())
                cache.playlistIdMappings.insert(local, remote);
        }
    }
    const QJsonValue outbox = json.value(QStringLiteral("outbox"));
    if (outbox.isArray()) {
        for (const QJsonValue& element : outbox.toArray()) {
            if (!element.isObject())
                continue;
            // The try sits inside the loop so that one bad item costs only itself. Only
            // FormatError is absorbed; any other exception leaves fromJson.
            try {
                cache.outbox.append(CollectionsOutboxItem::fromJson(element.toObject()));
            } catch (const FormatError&) {
                // A damaged item is dropped; the others stay in order.
            }
        }
    }
    const QJsonValue imported = json.value(QStringLiteral("legacyImported"));
    // A missing or non-boolean flag reads as true, the same as the member's default, so an import
    // counts as pending only when false was really stored.
    cache.legacyImported = imported.isBool() ? imported.toBool() : true;
    return cache;
}

std::optional<CollectionsCache> CollectionsCache::fromStoredText(const QString& text)
{
    if (isBlank(text))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text such as "[]" parses without error but is no object and gives none, while "{}" gives a
    // cache with every default.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

} // namespace velorune
