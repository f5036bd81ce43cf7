#pragma once

// What is kept locally for one scope: the snapshot the user sees, the edits
// the server has not confirmed, the one-time import of signed-out data, and
// which server id each playlist made on this device got.

#include "features/collections/domain/collection_records.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velorune {

// Local playlist id -> server playlist id, in the order of the local ids (the
// order the stored JSON object gives them back in).
using PlaylistIdMappings = QMap<QString, QString>;

struct CollectionsCache {
    CollectionsSnapshot snapshot;
    QList<CollectionsOutboxItem> outbox; // oldest first
    // False while legacyImportSnapshot still has to go to the server's import call.
    bool legacyImported = true;
    std::optional<CollectionsSnapshot> legacyImportSnapshot;
    PlaylistIdMappings playlistIdMappings;

    // Each given value replaces the current one; legacyImportSnapshot stays
    // unless clearLegacyImportSnapshot.
    struct Changes {
        std::optional<CollectionsSnapshot> snapshot;
        std::optional<QList<CollectionsOutboxItem>> outbox;
        std::optional<bool> legacyImported;
        std::optional<PlaylistIdMappings> playlistIdMappings;
        bool clearLegacyImportSnapshot = false;
    };
    CollectionsCache copyWith(const Changes& changes) const;

    // "snapshot", "outbox", "legacyImported", then "legacyImportSnapshot" when
    // present and "playlistIdMappings" when not empty.
    OrderedJsonObject toJson() const;
    // Tolerant: damaged parts read as their defaults, damaged outbox items
    // and mappings with a blank side are dropped one by one; never fails.
    static CollectionsCache fromJson(const QJsonObject& json);
    // The stored text of a scope's entry: none when it is blank, not JSON or
    // not a JSON object (then the entry counts as missing).
    static std::optional<CollectionsCache> fromStoredText(const QString& text);
};

} // namespace velorune
