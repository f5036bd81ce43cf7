/*
 * Keeps collections in the shared preferences: a signed-in scope as one compact JSON text, the
 * signed-out scope as a string list plus a playlists text. A signed-in load tries the kept parse,
 * then parses the stored text, and only then builds a new cache, which it saves before returning.
 * Loads and saves share the kept entry, and a load uses it only when key and text both match what
 * the store holds at that moment.
 */
#include "features/collections/data/collections_repository.h"

#include "core/async/await_all.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QRandomGenerator>

namespace velorune {

namespace {

// Called only for remote scopes; load and save handle the signed-out one before they need a key.
QString cacheKey(const CollectionsScope& scope)
{
    return CollectionsStorageKeys::cachePrefix + scope.storageKey();
}

// Writes the camel-case form in display order. An empty list gives "[]", which
// legacyCollectionsSnapshot reads back as no playlists.
QString playlistsText(const QList<Playlist>& playlists)
{
    OrderedJsonArray array;
    for (const Playlist& playlist : playlists)
        array.append(playlist.toJson());
    return QString::fromUtf8(array.toCompactJson());
}

} // namespace

CollectionsSnapshot legacyCollectionsSnapshot(const QStringList& favoriteTrackIds,
                                              const std::optional<QString>& playlistsText)
{
    // Both values are put into the store's own JSON shape, so CollectionsSnapshot::fromJson does
    // the trimming and the dropping of repeats here too.
    QJsonObject json{{QStringLiteral("favoriteTrackIds"), QJsonArray::fromStringList(favoriteTrackIds)}};
    if (playlistsText && !isBlank(*playlistsText)) {
        // Text that does not parse leaves the key out, and fromJson ignores a parsed value that is
        // not an array. The favourites survive either way.
        if (const std::optional<QJsonValue> playlists = parseJsonValue(*playlistsText))
            json.insert(QStringLiteral("playlists"), *playlists);
    }
    CollectionsSnapshot snapshot = CollectionsSnapshot::fromJson(json);
    snapshot.revision.reset();
    return snapshot;
}

QString requireCollectionsValue(const QString& value, const QString& name)
{
    const QString trimmed = trimText(value);
    // The two-argument arg fills both places in one pass, so a value that itself contains "%1" is
    // quoted as it stands.
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("Invalid argument (%1): Must not be empty.: \"%2\"").arg(name, value));
    return trimmed;
}

SharedPreferencesCollectionsRepository::SharedPreferencesCollectionsRepository(
    std::shared_ptr<SharedPreferences> preferences)
    : m_preferences(std::move(preferences))
{
}

CollectionsSnapshot SharedPreferencesCollectionsRepository::readLegacySnapshot() const
{
    // A value of another kind under the favourites key is the store's fault: it passes on.
    const QStringList favorites =
        m_preferences->getStringListStrict(CollectionsStorageKeys::legacyFavorites).value_or(QStringList());
    return legacyCollectionsSnapshot(favorites, m_preferences->getString(CollectionsStorageKeys::legacyPlaylists));
}

QCoro::Task<CollectionsCache> SharedPreferencesCollectionsRepository::load(CollectionsScope scope)
{
    // The coroutine holds its own reference, because the repository may be gone when a suspended
    // load resumes. No member is used after the first co_await.
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    if (!scope.isRemote) {
        CollectionsCache cache;
        cache.snapshot = readLegacySnapshot();
        co_return cache;
    }

    const QString key = cacheKey(scope);
    const auto parsed = m_parsed;
    if (const std::optional<QString> stored = preferences->getString(key)) {
        // The text comes fresh from the store on each load, so an entry for another scope, or one
        // changed since, fails this test and is parsed anew.
        if (*parsed && (*parsed)->key == key && (*parsed)->text == *stored) {
            // A copy: co_return would move out of the kept entry.
            CollectionsCache kept = (*parsed)->cache;
            co_return kept;
        }
        // Unreadable text is treated like a missing entry: the code below builds a new cache and
        // saves it under the same key.
        if (std::optional<CollectionsCache> cache = CollectionsCache::fromStoredText(*stored)) {
            *parsed = ParsedEntry{key, *stored, *cache};
            co_return *cache;
        }
    }

    const bool takesOver = isBlank(preferences->getString(CollectionsStorageKeys::legacyOwner).value_or(QString()));
    const CollectionsSnapshot snapshot = takesOver ? readLegacySnapshot() : CollectionsSnapshot();
    CollectionsCache cache;
    cache.snapshot = snapshot;
    // With nothing to import, the import counts as done. Two favourites and no playlists, for
    // instance, give false here and a legacyImportSnapshot holding both ids.
    cache.legacyImported = snapshot.isEmpty();
    if (!snapshot.isEmpty())
        cache.legacyImportSnapshot = snapshot;

    // The entry first: once it holds the data, the signed-out keys may go.
    auto saving = save(scope, cache);
    co_await saving;
    if (takesOver) {
        // Set even when the signed-out data was empty, so favourites added later while signed out
        // are not taken over by another scope.
        auto owning = preferences->setString(CollectionsStorageKeys::legacyOwner, scope.storageKey());
        co_await owning;
        VoidTasks removals;
        removals.push_back(preferences->remove(CollectionsStorageKeys::legacyFavorites));
        removals.push_back(preferences->remove(CollectionsStorageKeys::legacyPlaylists));
        auto removing = awaitAll(std::move(removals));
        co_await removing;
    }
    co_return cache;
}

QCoro::Task<void> SharedPreferencesCollectionsRepository::save(CollectionsScope scope, CollectionsCache cache)
{
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    if (scope.isRemote) {
        const auto parsed = m_parsed;
        const QString key = cacheKey(scope);
        // The same text goes to the store and into the kept entry, which lets the next load match
        // it without parsing.
        const QString text = QString::fromUtf8(cache.toJson().toCompactJson());
        auto writing = preferences->setString(key, text);
        // The kept entry is replaced only after this succeeds, since the move below also gives the
        // cache away.
        co_await writing;
        *parsed = ParsedEntry{key, text, std::move(cache)};
        co_return;
    }
    // The revision is dropped as well; neither key has a place for it.
    VoidTasks writes;
    writes.push_back(preferences->setStringList(CollectionsStorageKeys::legacyFavorites,
                                                cache.snapshot.favoriteTrackIds));
    writes.push_back(preferences->setString(CollectionsStorageKeys::legacyPlaylists,
                                            playlistsText(cache.snapshot.playlists)));
    auto writing = awaitAll(std::move(writes));
    co_await writing;
}

QString SharedPreferencesCollectionsRepository::createPlaylistId()
{
    const qint64 micros = Instant::now().microsecondsSinceEpoch;
    // Ids made in the same microsecond differ unless these 32 bits match too. The base 36 text is
    // not padded, so its length varies: 35 gives "z" and 36 gives "10".
    const quint32 random = QRandomGenerator::system()->generate();
    return QStringLiteral("playlist_%1_%2").arg(micros).arg(QString::number(random, 36));
}

const Provider<std::shared_ptr<CollectionsRepository>> collectionsRepositoryProvider(
    QStringLiteral("collectionsRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<CollectionsRepository> {
        return std::make_shared<SharedPreferencesCollectionsRepository>(ref.watch(sharedPreferencesProvider));
    });

} // namespace velorune
