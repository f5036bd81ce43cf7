// The offline store's "index.json". The reader keeps entries with a track id,
// a size and a safe file name, and what it reads encodes to a file that reads
// the same. Then the store works on the index as found on disk (migrating its
// names, checking, reading side files, sweeping and evicting, removing) over
// a file system that fails the run when any path leaves the scope directory;
// each index the store writes back reads as the entries it holds.

#include "await_task.h"
#include "fuzz_support.h"
#include "offline_store_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_store_files.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

OfflineIndex indexOf(const QList<OfflineCacheEntry>& entries)
{
    OfflineIndex index;
    for (const OfflineCacheEntry& entry : entries)
        index.insert(entry.trackId(), entry);
    return index;
}

void checkEntry(const OfflineCacheEntry& entry)
{
    FUZZ_CHECK(!isBlank(entry.trackId()));
    FUZZ_CHECK(entry.bytes() >= 0);
    FUZZ_CHECK(isSafeManagedOfflineFileName(entry.fileName()), entry.fileName());
}

// The names an entry gives its files, as files of the scope directory, so
// that migration and the sweep find them.
void placeNamedFiles(fuzz::ConfinedStore& confined, const QList<OfflineCacheEntry>& entries)
{
    for (const OfflineCacheEntry& entry : entries) {
        const OfflineSupplementalResources& resources = entry.resources();
        for (const std::optional<QString>& name :
             {std::optional(entry.fileName()), resources.lyricsFileName, resources.artworkFileName}) {
            if (name && fuzz::isPlainFileName(*name))
                confined.fs->files.insert(confined.path(*name), QByteArray(int(entry.bytes() % 7), 'x'));
        }
        if (const std::optional<QString>& url = entry.trackSnapshot().artworkUrl) {
            const QString name = offlineFileNameOf(QUrl(*url).path());
            if (fuzz::isPlainFileName(name))
                confined.fs->files.insert(confined.path(name), QByteArrayLiteral("art"));
        }
    }
}

// The index on disk holds what the store says it holds.
void checkWrittenIndex(fuzz::ConfinedStore& confined, const QList<OfflineCacheEntry>& listed)
{
    const QByteArray written = confined.fs->files.value(confined.path(QStringLiteral("index.json")));
    const OfflineIndexFile file = readOfflineIndexFile(written);
    if (!file.readable) {
        // An index that does not read is left as found until the store has
        // something to write: it holds nothing.
        FUZZ_CHECK(listed.isEmpty(), QStringLiteral("%1 entries from an unreadable index").arg(listed.size()));
        return;
    }
    FUZZ_CHECK(indexOf(file.entries) == indexOf(listed),
               QStringLiteral("the store lists %1 entries, its index reads as %2")
                   .arg(listed.size())
                   .arg(indexOf(file.entries).size()));
    for (const OfflineCacheEntry& entry : listed)
        checkEntry(entry);
}

void runStore(const QByteArray& bytes, const QList<OfflineCacheEntry>& entries)
{
    fuzz::ConfinedStore confined;
    OfflineCacheRepository& store = *confined.store;
    confined.fs->files.insert(confined.path(QStringLiteral("index.json")), bytes);
    placeNamedFiles(confined, entries);

    auto listing = store.listEntries();
    const QList<OfflineCacheEntry> listed = awaitTask(listing);
    checkWrittenIndex(confined, listed);
    for (const OfflineCacheEntry& entry : listed) {
        auto checking = store.evaluateAvailability(entry.trackId());
        awaitTask(checking);
        auto lyrics = store.readLyrics(entry.trackId());
        try {
            awaitTask(lyrics);
        } catch (const AppException&) {
            // a lyrics file that does not read
        }
        auto artwork = store.readArtworkUri(entry.trackId());
        awaitTask(artwork);
        auto marking = store.markAccessed(entry.trackId());
        awaitTask(marking);
    }
    auto sweeping = store.enforceQuota(0, 8);
    try {
        awaitTask(sweeping);
    } catch (const OfflineQuotaExceededException&) {
    }
    auto relisting = store.listEntries();
    const QList<OfflineCacheEntry> kept = awaitTask(relisting);
    if (!kept.isEmpty()) {
        auto removing = store.removeEntry(kept.constFirst().trackId());
        awaitTask(removing);
        auto listingAgain = store.listEntries();
        checkWrittenIndex(confined, awaitTask(listingAgain));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::inputBytes(data, size);
    OfflineIndexFile file;
    try {
        file = readOfflineIndexFile(bytes);
    } catch (const AppException&) {
        // The store refuses such an index: no operation of it may succeed.
        fuzz::ConfinedStore confined;
        confined.fs->files.insert(confined.path(QStringLiteral("index.json")), bytes);
        auto listing = confined.store->listEntries();
        bool refused = false;
        try {
            awaitTask(listing);
        } catch (const AppException&) {
            refused = true;
        }
        FUZZ_CHECK(refused, QStringLiteral("the store read an index its reader refuses"));
        return 0;
    }
    for (const OfflineCacheEntry& entry : file.entries)
        checkEntry(entry);
    const OfflineIndex index = indexOf(file.entries);
    const OfflineIndexFile again = readOfflineIndexFile(encodeOfflineIndex(index, fuzz::fuzzScope()));
    FUZZ_CHECK(again.readable && !again.needsWrite);
    FUZZ_CHECK(indexOf(again.entries) == index, QStringLiteral("%1 entries read back otherwise").arg(index.size()));
    runStore(bytes, file.entries);
    return 0;
}
