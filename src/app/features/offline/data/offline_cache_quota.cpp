// Usage and quota, availability, and the lyrics and artwork side files.

#include "core/async/await_all.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository_impl.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velorune {

using namespace offline_store;

namespace {

// Usage takes in part files on top of the managed files, whereas enforceQuota sums managed files
// alone, so the two totals can differ while downloads are unfinished.
bool isCounted(const QString& path)
{
    return isManagedOfflineFile(path) || path.endsWith(QStringLiteral(".part"));
}

enum class SideFile { lyrics, artwork };

// The side file of an indexed track, by its stored name (else the track-key
// name), when it exists.
QCoro::Task<std::optional<QString>> sideFilePath(OfflineStore store, QString trackId, SideFile kind)
{
    const QString key = offlineTrackKey(trackId);
    // The index says which stored name to look for, so a side file lying on disk for a track
    // without an entry is not found here.
    const OfflineIndex index = co_await readIndex(store);
    const auto found = index.constFind(trackId);
    if (found == index.cend())
        co_return std::nullopt;
    const OfflineSupplementalResources& resources = found->resources();
    const QString path = kind == SideFile::lyrics
        ? store->resourcePath(resources.lyricsFileName, key + QStringLiteral(".lyrics.json"))
        : store->resourcePath(resources.artworkFileName, key + QStringLiteral(".artwork"));
    if (!co_await store->fs->fileExists(path))
        co_return std::nullopt;
    co_return path;
}

} // namespace

QCoro::Task<qint64> OfflineCacheRepository::storageUsage()
{
    // The copied pointer lives in the coroutine frame, so the store's state stays alive across
    // each suspension even if the repository object is destroyed meanwhile.
    const OfflineStore store = d;
    co_await ensureInitialized(store);
    const QList<OfflineFileInfo> files = co_await store->fs->listFiles(store->scopeDirectory);
    qint64 used = 0;
    // The index is not consulted, so managed files that no entry names count as well, until
    // enforceQuota sweeps them.
    for (const OfflineFileInfo& file : files) {
        if (isCounted(file.path))
            used += file.bytes;
    }
    co_return used;
}

// Adds up recorded sizes without touching the disk. An entry's byte count is the length of its
// media file, so side files are left out: an entry of 5000 bytes and a partial with 1200
// downloaded give 6200.
qint64 OfflineCacheRepository::estimatedStorageUsage(const QList<OfflineCacheEntry>& entries,
                                                     const QList<OfflinePartialDownload>& partials)
{
    qint64 used = 0;
    for (const OfflineCacheEntry& entry : entries)
        used += entry.bytes();
    for (const OfflinePartialDownload& partial : partials)
        used += partial.downloadedBytes();
    return used;
}

QCoro::Task<OfflineQuotaResult> OfflineCacheRepository::enforceQuota(qint64 incomingBytes, qint64 limitBytes,
                                                                      QSet<QString> protectedTrackIds)
{
    // Zero is allowed for both. The check comes before any work is queued, so a bad call deletes
    // nothing.
    if (incomingBytes < 0 || limitBytes < 0)
        throw ArgumentError(QStringLiteral("Quota and incoming byte counts must be non-negative."));
    const OfflineStore store = d;
    co_await ensureInitialized(store);
    // From the listing to the index write one step: no completion can land a
    // file between the sweep's listing and its deletions.
    auto sweeping = serialized<OfflineQuotaResult>(
        store, [store, incomingBytes, limitBytes, protectedTrackIds]() -> QCoro::Task<OfflineQuotaResult> {
            const QList<OfflineFileInfo> files = co_await store->fs->listFiles(store->scopeDirectory);
            // Finished entries are what eviction can free: part files (a run
            // under way, or one that will start over) are left out of the
            // comparison, so that they never evict every entry and then fail.
            qint64 used = 0;
            for (const OfflineFileInfo& file : files) {
                if (isManagedOfflineFile(file.path))
                    used += file.bytes;
            }
            OfflineIndex index = co_await loadIndex(store);

            // Every file name the index vouches for, media and side files alike. A managed file
            // outside this set is an orphan.
            QSet<QString> named;
            for (const OfflineCacheEntry& entry : std::as_const(index)) {
                named.insert(entry.fileName());
                if (entry.resources().lyricsFileName)
                    named.insert(*entry.resources().lyricsFileName);
                if (entry.resources().artworkFileName)
                    named.insert(*entry.resources().artworkFileName);
            }
            // Sizes of the files directly in the directory, by name.
            QHash<QString, qint64> sizes;
            // The listing made at the start of the step serves both the sum and this sweep, so
            // each orphan's bytes were counted once and are taken off once.
            QStringList orphans;
            for (const OfflineFileInfo& file : files) {
                const QString name = offlineFileNameOf(file.path);
                if (isManagedOfflineFile(file.path) && !named.contains(name)) {
                    orphans.append(file.path);
                    used -= file.bytes;
                } else if (file.path == store->path(name)) {
                    // Only a path that equals the directory joined with the name is recorded, so a
                    // file of the same name deeper down cannot be credited to an entry.
                    sizes.insert(name, file.bytes);
                }
            }
            // Orphans go before any entry is considered, since the space they free may make
            // evictions unnecessary.
            co_await deleteFiles(store, orphans);

            // A copy, so that removing entries from the index below does not disturb the loop.
            QList<OfflineCacheEntry> oldestFirst(index.cbegin(), index.cend());
            std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                             [](const OfflineCacheEntry& a, const OfflineCacheEntry& b) {
                                 return a.lastAccessedAt() < b.lastAccessedAt();
                             });
            OfflineQuotaResult result;
            for (const OfflineCacheEntry& entry : std::as_const(oldestFirst)) {
                // Tested before each eviction, so no more goes than needed. With a limit of 100,
                // 30 incoming and entries of 40, 30 and 20 from the oldest, 90 + 30 is too much;
                // evicting the first leaves 50 + 30, which fits, and the loop ends.
                if (used + incomingBytes <= limitBytes)
                    break;
                if (protectedTrackIds.contains(entry.trackId()))
                    continue;
                const QString key = offlineTrackKey(entry.trackId());
                // These match the three files entryFilePaths lists for deletion. take() gives 0
                // for a name that is not there and removes the one it finds, so no size is
                // subtracted twice.
                for (const QString& name : {entry.fileName(), key + QStringLiteral(".lyrics.json"),
                                            key + QStringLiteral(".artwork")})
                    used -= sizes.take(name);
                co_await deleteFiles(store, entryFilePaths(store, entry));
                index.remove(entry.trackId());
                result.evictedTrackIds.append(entry.trackId());
            }
            // Orphans were never in the index, so a sweep that evicted nothing leaves it
            // unwritten.
            if (!result.evictedTrackIds.isEmpty())
                co_await saveIndex(store, std::move(index));
            // Comes after the index is saved, so the index already reflects the evictions when
            // this throws. What remains in the sum then belongs to protected entries or to files
            // no eviction could subtract.
            if (used + incomingBytes > limitBytes)
                throw OfflineQuotaExceededException(limitBytes, incomingBytes, used);
            co_return result;
        });
    co_return co_await sweeping;
}

// Runs from the index to the disk to the version, and the first check that fails decides the
// answer. Apart from the missing entry, each answer carries the entry and its path.
QCoro::Task<OfflineAvailability> OfflineCacheRepository::evaluateAvailability(QString trackId,
                                                                               std::optional<QString> requiredMediaVersion)
{
    const OfflineStore store = d;
    // Called for its check alone: a blank id throws here, before the index is read.
    offlineTrackKey(trackId);
    const OfflineIndex index = co_await readIndex(store);
    const auto found = index.constFind(trackId);
    if (found == index.cend())
        co_return OfflineAvailability::missingEntry;
    const OfflineCacheEntry entry = *found;
    const QString path = store->entryPath(entry);
    const auto answer = [&](OfflineAvailabilityReason reason) { return OfflineAvailability{reason, entry, path}; };
    if (!co_await store->fs->fileExists(path))
        co_return answer(OfflineAvailabilityReason::missingFile);
    // The recorded size must match exactly, so a truncated media file is told apart from a missing
    // one.
    if (co_await store->fs->fileLength(path) != entry.bytes())
        co_return answer(OfflineAvailabilityReason::sizeMismatch);
    // An absent or blank requirement accepts whatever version is stored. Only the required text is
    // trimmed, so " v2 " matches a stored "v2".
    if (requiredMediaVersion && !isBlank(*requiredMediaVersion)
        && entry.metadata().mediaVersion != trimText(*requiredMediaVersion))
        co_return answer(OfflineAvailabilityReason::mediaVersionMismatch);
    co_return answer(OfflineAvailabilityReason::available);
}

namespace offline_store {

// Writes or deletes the files and returns the changed entry without saving it. The caller must put
// it in the index, within the same queued step, or the files and the index drift apart.
QCoro::Task<OfflineCacheEntry> writeSideFiles(OfflineStore d, OfflineCacheEntry entry, OfflineSupplementalWrite write)
{
    const QString& trackId = entry.trackId();
    const QString key = offlineTrackKey(trackId);
    OfflineSupplementalResources resources = entry.resources();
    // The two side files are written together; the index names them once both are there.
    VoidTasks files;
    if (write.replaceLyrics) {
        // Blank lyrics count as none: the file is deleted and its name cleared, so that the index
        // does not name an empty document.
        if (!write.lyrics || isBlank(write.lyrics->content)) {
            files.push_back(d->fs->deleteFile(d->lyricsPath(trackId)));
            resources = resources.copyWith({.clearLyrics = true});
        } else {
            files.push_back(writeTextAtomically(d, d->lyricsPath(trackId), write.lyrics->encode(), OfflineFlush::toDisk));
            resources = resources.copyWith({.lyricsFileName = key + QStringLiteral(".lyrics.json")});
        }
    }
    if (write.replaceArtwork) {
        if (!write.artworkBytes || write.artworkBytes->isEmpty()) {
            files.push_back(d->fs->deleteFile(d->artworkPath(trackId)));
            resources = resources.copyWith({.clearArtwork = true});
        } else {
            files.push_back(writeBytesAtomically(d, d->artworkPath(trackId), *write.artworkBytes));
            resources = resources.copyWith(
                {.artworkFileName = key + QStringLiteral(".artwork"), .artworkContentType = write.artworkContentType});
        }
    }
    // If this throws, no changed entry is returned and the caller does not reach its index write.
    co_await awaitAll(std::move(files));
    // A downloaded track never points at the server for its artwork.
    OfflineTrackSnapshot snapshot = entry.trackSnapshot();
    // Cleared first, so an entry without stored artwork ends up with no URL, even when the caller
    // replaced only the lyrics.
    snapshot.artworkUrl.reset();
    if (resources.artworkFileName) {
        const QUrl uri =
            co_await d->fs->fileUri(d->resourcePath(resources.artworkFileName, key + QStringLiteral(".artwork")));
        // The encoded form keeps the text a valid URL when the folder has unusual characters, for
        // example a space becomes %20.
        snapshot.artworkUrl = uri.toString(QUrl::FullyEncoded);
    }
    co_return entry.copyWith({.trackSnapshot = snapshot, .resources = resources});
}

} // namespace offline_store

QCoro::Task<void> OfflineCacheRepository::writeSupplementalResources(QString trackId, OfflineSupplementalWrite write)
{
    const OfflineStore store = d;
    offlineTrackKey(trackId);
    auto writing = serialized<void>(store, [store, trackId, write]() -> QCoro::Task<void> {
        // This step already holds the queue, so it uses loadIndex: readIndex may queue a step of
        // its own, which would wait behind this one.
        OfflineIndex index = co_await loadIndex(store);
        const auto found = index.constFind(trackId);
        // Without an entry nothing is written, so no side file is left behind that the index does
        // not name.
        if (found == index.cend())
            co_return;
        index.insert(trackId, co_await writeSideFiles(store, *found, write));
        co_await saveIndex(store, std::move(index));
    });
    co_await writing;
}

QCoro::Task<std::optional<OfflineCachedLyrics>> OfflineCacheRepository::readLyrics(QString trackId)
{
    const OfflineStore store = d;
    const std::optional<QString> path = co_await sideFilePath(store, trackId, SideFile::lyrics);
    if (!path)
        co_return std::nullopt;
    co_return OfflineCachedLyrics::tryDecode(co_await store->fs->readString(*path));
}

QCoro::Task<std::optional<QUrl>> OfflineCacheRepository::readArtworkUri(QString trackId)
{
    const OfflineStore store = d;
    const std::optional<QString> path = co_await sideFilePath(store, trackId, SideFile::artwork);
    if (!path)
        co_return std::nullopt;
    // Built from the file found now, not from the URL kept in the track snapshot, which may date
    // from an earlier place of the folder.
    co_return co_await store->fs->fileUri(*path);
}

} // namespace velorune
