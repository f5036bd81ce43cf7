#pragma once

// Pending edits laid over a snapshot, and the server's playlist ids turned
// back into the local ones the user sees.

#include "features/collections/domain/collection_records.h"
#include "features/collections/domain/collections_cache.h"

#include <QHash>
#include <QList>

namespace velorune {

// The snapshot with every outbox item applied in order; the revision stays.
// An item lacking a field its action needs throws FormatError "Invalid
// collections outbox item." (the playlist id of a playlist action at once,
// the other fields when they are used).
CollectionsSnapshot applyOutbox(const CollectionsSnapshot& snapshot, const QList<CollectionsOutboxItem>& outbox);

// The snapshot with each mapped server id replaced by its local id (when two
// local ids share a server id, the later one wins); everything else stays.
CollectionsSnapshot mapRemotePlaylistIds(const CollectionsSnapshot& snapshot, const PlaylistIdMappings& mappings);

// The server's id of a playlist: its mapped value, else the id itself.
QString remotePlaylistId(const PlaylistIdMappings& mappings, const QString& playlistId);

// The server id -> local id direction of the mappings (later local ids win).
QHash<QString, QString> localPlaylistIdsByRemoteId(const PlaylistIdMappings& mappings);

// The field an item's action needs; FormatError "Invalid collections outbox
// item." when it is missing or blank.
QString requireOutboxField(const std::optional<QString>& field);

} // namespace velorune
