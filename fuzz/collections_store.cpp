// The collections as the preferences keep them, read through the store: the
// first byte picks a signed-in account's entry (the cache: snapshot, outbox,
// import state, playlist ids), the signed-out keys taken over by an account
// without an entry, or the signed-out keys read as they are; the rest is the
// stored text (for the signed-out favourites, its JSON array of strings).
// Any text gives collections; favourites and playlist ids are unique and not
// blank, outbox items have ids, and what the store writes back reads as the
// same collections in a store that starts afresh.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/text_parse.h"
#include "features/collections/data/collections_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

const CollectionsScope kAccount{.serverKey = QStringLiteral("http://127.0.0.1:8080"),
                                .username = QStringLiteral("alice"),
                                .isRemote = true};

void checkSnapshot(const CollectionsSnapshot& snapshot)
{
    const QSet<QString> favorites(snapshot.favoriteTrackIds.cbegin(), snapshot.favoriteTrackIds.cend());
    FUZZ_CHECK(favorites.size() == snapshot.favoriteTrackIds.size(), QStringLiteral("a favourite twice"));
    for (const QString& id : snapshot.favoriteTrackIds)
        FUZZ_CHECK(!isBlank(id));
    QSet<QString> playlists;
    for (const Playlist& playlist : snapshot.playlists) {
        FUZZ_CHECK(!isBlank(playlist.id) && !playlists.contains(playlist.id), playlist.id);
        playlists.insert(playlist.id);
    }
}

QByteArray storedForm(const CollectionsCache& cache, bool signedIn)
{
    return signedIn ? cache.toJson().toCompactJson() : cache.snapshot.toJson().toCompactJson();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    const QString text = QString::fromUtf8(input.rest);
    const int variant = input.selector % 3;
    const bool signedIn = variant != 2;
    const CollectionsScope scope = signedIn ? kAccount : CollectionsScope::signedOut();

    PreferenceMap stored;
    if (variant == 0) {
        stored.insert(CollectionsStorageKeys::cachePrefix + kAccount.storageKey(), text);
    } else {
        QStringList favorites;
        for (const QJsonValue value : QJsonDocument::fromJson(input.rest).array())
            favorites.append(value.toString());
        stored.insert(CollectionsStorageKeys::legacyFavorites, favorites);
        stored.insert(CollectionsStorageKeys::legacyPlaylists, text);
    }
    const auto preferences = InMemorySharedPreferences::create(stored);

    SharedPreferencesCollectionsRepository repository(preferences);
    const CollectionsCache cache = awaitTask(repository.load(scope));
    checkSnapshot(cache.snapshot);
    if (cache.legacyImportSnapshot)
        checkSnapshot(*cache.legacyImportSnapshot);
    for (const CollectionsOutboxItem& item : cache.outbox)
        FUZZ_CHECK(!isBlank(item.id));

    awaitTask(repository.save(scope, cache));
    SharedPreferencesCollectionsRepository fresh(preferences);
    const CollectionsCache again = awaitTask(fresh.load(scope));
    FUZZ_CHECK(storedForm(again, signedIn) == storedForm(cache, signedIn), QString::fromUtf8(storedForm(cache, signedIn)));
    return 0;
}
