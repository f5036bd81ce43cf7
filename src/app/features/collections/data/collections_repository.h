#pragma once

// The local store of the collections: one JSON entry per signed-in scope, and
// the signed-out scope under two older keys that the first signed-in scope
// without an entry takes over once.

#include "core/state/provider.h"
#include "features/collections/domain/collections_cache.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class SharedPreferences;

struct CollectionsStorageKeys {
    // Followed by the scope's storage key; the JSON text of its cache.
    static inline const QString cachePrefix = QStringLiteral("collections.cache.v2.");
    // The signed-out favourites (string list) and playlists (JSON array text).
    static inline const QString legacyFavorites = QStringLiteral("collections.favorite_track_ids.v1");
    static inline const QString legacyPlaylists = QStringLiteral("collections.playlists.v1");
    // The storage key of the scope that took the signed-out data over; set once.
    static inline const QString legacyOwner = QStringLiteral("collections.legacy_owner.v2");
};

class CollectionsRepository {
public:
    virtual ~CollectionsRepository() = default;

    // Never absent. Failures of the preferences store pass on.
    virtual QCoro::Task<CollectionsCache> load(CollectionsScope scope) = 0;
    virtual QCoro::Task<void> save(CollectionsScope scope, CollectionsCache cache) = 0;
    // "playlist_" <µs since the epoch> "_" <32 random bits in base 36>.
    virtual QString createPlaylistId() = 0;
};

class SharedPreferencesCollectionsRepository final : public CollectionsRepository {
public:
    explicit SharedPreferencesCollectionsRepository(std::shared_ptr<SharedPreferences> preferences);

    // Signed out: the legacy keys, nothing written. Signed in: the scope's
    // entry; without a readable one a new cache, which takes the signed-out
    // data over when no scope has done so yet. The take-over stores the
    // scope's entry first, then the owner key, and removes the signed-out
    // keys last, so a failing write never loses the signed-out data.
    QCoro::Task<CollectionsCache> load(CollectionsScope scope) override;
    // Signed out: only the snapshot, under the legacy keys (the outbox, the
    // mappings and the import state are not kept). Signed in: the whole cache.
    QCoro::Task<void> save(CollectionsScope scope, CollectionsCache cache) override;
    QString createPlaylistId() override;

private:
    CollectionsSnapshot readLegacySnapshot() const;

    std::shared_ptr<SharedPreferences> m_preferences;
    // The entry text last read or written and what it reads as: a load that
    // finds the same text again skips parsing it (every edit loads the whole
    // cache, which is large for a large library).
    struct ParsedEntry {
        QString key;
        QString text;
        CollectionsCache cache;
    };
    std::shared_ptr<std::optional<ParsedEntry>> m_parsed = std::make_shared<std::optional<ParsedEntry>>();
};

// The signed-out snapshot from what the legacy keys hold: the favourite ids
// and the playlists' JSON array text (blank or damaged text: no playlists),
// cleaned as every snapshot is; no revision.
CollectionsSnapshot legacyCollectionsSnapshot(const QStringList& favoriteTrackIds,
                                              const std::optional<QString>& playlistsText);

// The value trimmed; a blank one throws ArgumentError "Must not be empty."
// naming the argument, with the value as given.
QString requireCollectionsValue(const QString& value, const QString& name);

extern const Provider<std::shared_ptr<CollectionsRepository>> collectionsRepositoryProvider;

} // namespace velorune
