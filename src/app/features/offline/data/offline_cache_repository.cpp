/*
 * Keeps the index of finished downloads in step with the files of its scope directory, and builds
 * the paths used for both. Readers get a copy of the index held in memory as long as the file's
 * change token still matches; otherwise the file is parsed again, its entries are migrated to the
 * current names, and the result is written back if anything changed. Operations that alter entries
 * run as one queued step that loads the index, works on the files and saves. The in-memory copy,
 * its token and the initialized flag belong to a directory object shared by the stores of one
 * folder.
 */
#include "features/offline/data/offline_cache_repository.h"

#include "core/async/await_all.h"
#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository_impl.h"
#include "features/offline/data/offline_work.h"
#include "features/offline/domain/offline_errors.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velorune {

namespace offline_store {

namespace {

const QString kIndexName = QStringLiteral("index.json");
const QString kPartialIndexName = QStringLiteral("partials.json");

// One shared state per scope directory (by its identity: two names of one
// folder share it), for as long as a store uses it.
std::shared_ptr<OfflineStoreDirectory> directoryFor(const QString& key)
{
    // Weak pointers, so the table does not keep a directory's state alive once its last store is
    // gone.
    static QHash<QString, std::weak_ptr<OfflineStoreDirectory>> directories;
    std::shared_ptr<OfflineStoreDirectory> shared = directories.value(key).lock();
    if (!shared) {
        // Dead items are dropped whenever a new one is added, so opening many folders in turn does
        // not make the table grow without end.
        directories.removeIf([](const auto& item) { return item.value().expired(); });
        shared = std::make_shared<OfflineStoreDirectory>();
        directories.insert(key, shared);
    }
    return shared;
}

// The entry changed in what the index records of its files.
bool entryChanged(const OfflineCacheEntry& before, const OfflineCacheEntry& after)
{
    // These are the fields migrateEntry can alter. A field it starts to change must be added here,
    // or the migrated value is not written back on its account.
    return before.fileName() != after.fileName()
        || before.resources().lyricsFileName != after.resources().lyricsFileName
        || before.resources().artworkFileName != after.resources().artworkFileName
        || before.resources().artworkContentType != after.resources().artworkContentType
        || before.trackSnapshot().artworkUrl != after.trackSnapshot().artworkUrl;
}

// The name of a local artwork file an older layout pointed the snapshot at.
std::optional<QString> localArtworkFileName(const std::optional<QString>& url)
{
    if (!url)
        return std::nullopt;
    const QUrl uri(*url);
    if (uri.scheme() != u"file")
        return std::nullopt;
    const QString name = offlineFileNameOf(uri.path());
    // Only the last part of the path is kept, so the file is looked for in the present scope
    // directory, wherever the old URL pointed.
    return isSafeManagedOfflineFileName(name) ? std::optional(name) : std::nullopt;
}

// Names of the files directly in the scope directory, kept up to date while
// an index is migrated.
struct DirectoryNames {
    // Stands for the directory's contents during a migration. Each rename must be mirrored here,
    // because later entries consult this set and not the disk.
    QSet<QString> names;
    // Media names and the track whose entry claims each (the first entry of
    // the file that names it, then the migrated targets).
    QHash<QString, QString> claimedMedia;
};

QCoro::Task<DirectoryNames> directoryNames(OfflineStore d, const QList<OfflineCacheEntry>& entries)
{
    DirectoryNames names;
    const QList<OfflineFileInfo> files = co_await d->fs->listFiles(d->scopeDirectory);
    for (const OfflineFileInfo& file : files) {
        const QString name = offlineFileNameOf(file.path);
        if (file.path == d->path(name))
            names.names.insert(name);
    }
    for (const OfflineCacheEntry& entry : entries) {
        // The first entry in file order wins, so when two entries name the same media file the
        // second cannot take it over.
        if (!names.claimedMedia.contains(entry.fileName()))
            names.claimedMedia.insert(entry.fileName(), entry.trackId());
    }
    co_return names;
}

// The target when it exists, else the first candidate found, renamed to the
// target; none when there is neither.
QCoro::Task<std::optional<QString>> migrateManagedFile(OfflineStore d, QStringList candidates, QString target,
                                                       DirectoryNames& names)
{
    // An existing target wins over the candidates, which then stay where they are and are not
    // renamed over it.
    if (names.names.contains(target))
        co_return target;
    for (const QString& candidate : candidates) {
        // Candidates come from stored text, so a name that fails the check is skipped before it is
        // joined into a path.
        if (!isSafeManagedOfflineFileName(candidate) || !names.names.contains(candidate))
            continue;
        co_await d->fs->rename(d->path(candidate), d->path(target));
        names.names.remove(candidate);
        names.names.insert(target);
        co_return target;
    }
    co_return std::nullopt;
}

// Brings an entry of an older layout to the current names and follows side
// files that appeared or vanished.
QCoro::Task<OfflineCacheEntry> migrateEntry(OfflineStore d, OfflineCacheEntry entry, DirectoryNames& names)
{
    const QString& trackId = entry.trackId();
    const QString key = offlineTrackKey(trackId);
    const QString keyMedia = key + QStringLiteral(".media");

    QString target = offlineHumanMediaFileName(trackId, entry.trackSnapshot());
    // When no readable name can be made from the snapshot, a readable name the entry already has
    // is kept and not turned back into the key name.
    if (target == keyMedia && isOfflineHumanMediaFileName(entry.fileName()))
        target = entry.fileName();
    // A readable name that another track's entry holds stays that track's.
    if (names.claimedMedia.value(target, trackId) != trackId)
        target = keyMedia;
    // An unclaimed name yields this track's own id in the lookup above and passes. If tracks A and
    // B lead to the same target, A claims it first and B falls back to its key name, which is then
    // claimed here for B.
    names.claimedMedia.insert(target, trackId);
    QStringList mediaCandidates;
    // The entry's current file is offered only if this track holds the claim on it; otherwise the
    // rename would carry off another track's media.
    if (names.claimedMedia.value(entry.fileName(), trackId) == trackId)
        mediaCandidates.append(entry.fileName());
    mediaCandidates.append(keyMedia);
    // The result is not used: the entry takes the target name even when no file was found, and
    // evaluateAvailability later reports the file as missing.
    co_await migrateManagedFile(d, mediaCandidates, target, names);

    QStringList lyricsCandidates;
    if (entry.resources().lyricsFileName)
        lyricsCandidates.append(*entry.resources().lyricsFileName);
    // Unlike the media name, this becomes empty when no file exists, so an entry does not go on
    // naming lyrics that vanished.
    const std::optional<QString> lyricsName =
        co_await migrateManagedFile(d, lyricsCandidates, key + QStringLiteral(".lyrics.json"), names);

    QStringList artworkCandidates;
    if (entry.resources().artworkFileName)
        artworkCandidates.append(*entry.resources().artworkFileName);
    // Tried after the stored name, for entries whose artwork is known only through the snapshot's
    // local URL.
    if (const std::optional<QString> local = localArtworkFileName(entry.trackSnapshot().artworkUrl))
        artworkCandidates.append(*local);
    const std::optional<QString> artworkName =
        co_await migrateManagedFile(d, artworkCandidates, key + QStringLiteral(".artwork"), names);

    // The content type goes together with the file it describes.
    OfflineSupplementalResources resources{
        .lyricsFileName = lyricsName,
        .artworkFileName = artworkName,
        .artworkContentType = artworkName ? entry.resources().artworkContentType : std::nullopt,
    };
    OfflineTrackSnapshot snapshot = entry.trackSnapshot();
    if (artworkName) {
        // Made anew from the present folder, so after the root has moved the URL differs,
        // entryChanged notices, and the index is written back.
        const QUrl uri = co_await d->fs->fileUri(d->path(*artworkName));
        snapshot.artworkUrl = uri.toString(QUrl::FullyEncoded);
    }
    co_return entry.copyWith({.fileName = target, .trackSnapshot = snapshot, .resources = resources});
}

// Must run inside the directory's queue, since migration renames files and may save the index. The
// token is the one taken before the file was read.
QCoro::Task<OfflineIndex> readIndexFromDisk(OfflineStore d, std::optional<QByteArray> token)
{
    OfflineStoreDirectory& directory = *d->directory;
    const QString path = d->indexPath();
    OfflineIndexFile file;
    if (co_await d->fs->fileExists(path)) {
        std::optional<QString> text;
        try {
            text = co_await d->fs->readString(path);
        } catch (const FormatError&) {
            // Not UTF-8: as unreadable as malformed JSON.
        }
        // The lambda refers to locals of this coroutine, which stay valid because the frame waits
        // here until the parsing is done.
        if (text)
            co_await runOffLoop([&file, &text] { file = readOfflineIndexText(*text); });
    }
    OfflineIndex index;
    // Being unreadable is no reason by itself to rewrite the file, so a damaged index is not
    // replaced merely because someone read it.
    bool needsWrite = file.readable && file.needsWrite;
    if (!file.entries.isEmpty()) {
        // The listing is made once for all entries, and not at all for an empty index.
        DirectoryNames names = co_await directoryNames(d, file.entries);
        for (const OfflineCacheEntry& entry : std::as_const(file.entries)) {
            OfflineCacheEntry migrated = co_await migrateEntry(d, entry, names);
            needsWrite = needsWrite || entryChanged(entry, migrated);
            index.insert(migrated.trackId(), std::move(migrated));
        }
    }
    if (needsWrite) {
        // saveIndex stores the kept copy and a fresh token itself; the token passed in would
        // describe the file before this write.
        co_await saveIndex(d, index);
    } else {
        directory.index = index;
        // If the file changed between taking this token and reading the text, the next comparison
        // fails and the file is read again.
        directory.indexToken = token;
    }
    co_return index;
}

bool isCurrent(const OfflineStoreDirectory& directory, const std::optional<QByteArray>& token)
{
    // An absent token never counts as a match. Without that test two absent tokens would compare
    // equal and a copy of unknown age would be used.
    return directory.index && token && directory.indexToken == token;
}

} // namespace

QCoro::Task<void> ensureInitialized(OfflineStore d)
{
    if (d->directory->initialized)
        co_return;
    co_await d->fs->createDirectory(d->scopeDirectory);
    // Set only after the directory was created, so a failure is tried again by the next operation.
    // The flag is shared, so other stores of the folder skip the work.
    d->directory->initialized = true;
}

// For code that already runs as a queued step. It may rename files and write the index, which must
// not overlap with another change.
QCoro::Task<OfflineIndex> loadIndex(OfflineStore d)
{
    co_await ensureInitialized(d);
    std::optional<QByteArray> token = co_await d->fs->changeToken(d->indexPath());
    if (isCurrent(*d->directory, token)) {
        OfflineIndex kept = *d->directory->index; // co_return would move out of the member
        co_return kept;
    }
    co_return co_await readIndexFromDisk(d, std::move(token));
}

// For code outside the queue. A matching token is answered at once from the kept copy, without
// waiting for changes under way. Otherwise loadIndex runs as a queued step and compares tokens
// again, since a step ahead of it may already have refreshed the copy.
QCoro::Task<OfflineIndex> readIndex(OfflineStore d)
{
    co_await ensureInitialized(d);
    const std::optional<QByteArray> token = co_await d->fs->changeToken(d->indexPath());
    if (isCurrent(*d->directory, token)) {
        OfflineIndex kept = *d->directory->index; // co_return would move out of the member
        co_return kept;
    }
    auto loading = serialized<OfflineIndex>(d, [d]() { return loadIndex(d); });
    co_return co_await loading;
}

// Call it from within a queued step: it replaces the whole file, so an index loaded before another
// step's save would undo that step, and the encoder works on the entry texts shared by the
// directory.
QCoro::Task<void> saveIndex(OfflineStore d, OfflineIndex index)
{
    QByteArray text;
    auto encoding = runOffLoop([&text, &index, scope = d->scope, texts = &d->directory->entryTexts] {
        text = encodeOfflineIndex(index, scope, texts);
    });
    co_await encoding;
    // Until the new file is in place and known, the kept copy says nothing.
    d->directory->index.reset();
    // If the write throws, the kept copy stays empty and the next reader goes to the disk.
    co_await writeTextAtomically(d, d->indexPath(), std::move(text), OfflineFlush::toDisk);
    std::optional<QByteArray> token;
    try {
        token = co_await d->fs->changeToken(d->indexPath());
    } catch (const std::exception&) {
        co_return; // read from disk next time
    }
    // There is no suspension between these two assignments, so other coroutines on this thread do
    // not see the new index paired with the old token.
    d->directory->index = std::move(index);
    d->directory->indexToken = std::move(token);
}

// The text goes to a neighbouring file first, so a failed write leaves the previous contents
// alone. The temporary name depends only on the path, so two writes of the same path must not
// overlap.
QCoro::Task<void> writeTextAtomically(OfflineStore d, QString path, QByteArray text, OfflineFlush flush)
{
    const QString temporary = path + QStringLiteral(".tmp");
    co_await d->fs->writeUtf8(temporary, std::move(text), flush);
    co_await d->fs->rename(temporary, path);
}

QCoro::Task<void> writeBytesAtomically(OfflineStore d, QString path, QByteArray bytes)
{
    const QString temporary = path + QStringLiteral(".tmp");
    std::unique_ptr<OfflineFileWriter> writer = co_await d->fs->openWrite(temporary, false);
    std::exception_ptr failure;
    try {
        co_await writer->write(std::move(bytes));
    } catch (...) {
        // A handler may not contain co_await, so the exception is kept and the writer is closed
        // outside it. It is rethrown before the rename, so a partly written file does not take the
        // target's place.
        failure = std::current_exception();
    }
    co_await writer->close();
    if (failure)
        std::rethrow_exception(failure);
    co_await d->fs->rename(temporary, path);
}

// Tries every batch even after a failure and reports the first one at the end. A list of 100 paths
// runs as 48, 48 and 4.
QCoro::Task<void> deleteFiles(OfflineStore d, QStringList paths)
{
    // A few dozen at a time: enough to keep the pool busy, not so many that
    // a long list floods it.
    constexpr qsizetype kTogether = 48;
    std::exception_ptr failure;
    for (qsizetype start = 0; start < paths.size(); start += kTogether) {
        VoidTasks deletions;
        for (const QString& path : paths.mid(start, kTogether))
            deletions.push_back(d->fs->deleteFile(path));
        try {
            // Each batch is awaited before the next is started, which is what holds the limit.
            co_await awaitAll(std::move(deletions));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The side paths come from the track key and not from the stored names, and are listed whether or
// not such files exist. Migration brings side files to exactly these names.
QStringList entryFilePaths(const OfflineStore& d, const OfflineCacheEntry& entry)
{
    return {d->entryPath(entry), d->lyricsPath(entry.trackId()), d->artworkPath(entry.trackId())};
}

QCoro::Task<QList<OfflineCacheEntry>> listEntries(OfflineStore d)
{
    const OfflineIndex index = co_await readIndex(d);
    QList<OfflineCacheEntry> entries(index.begin(), index.end());
    // Most recent first, the reverse of the order in which enforceQuota evicts. Entries with equal
    // times keep the index's own order.
    std::stable_sort(entries.begin(), entries.end(), [](const OfflineCacheEntry& a, const OfflineCacheEntry& b) {
        return a.lastAccessedAt() > b.lastAccessedAt();
    });
    co_return entries;
}

// All ids are checked before the step is queued, so one blank id fails the call with nothing
// deleted.
QCoro::Task<void> removeEntries(OfflineStore d, QStringList trackIds)
{
    for (const QString& trackId : std::as_const(trackIds))
        offlineTrackKey(trackId);
    auto removing = serialized<void>(d, [d, trackIds]() -> QCoro::Task<void> {
        OfflineIndex index = co_await loadIndex(d);
        QStringList files;
        for (const QString& trackId : trackIds) {
            // take() removes the entry, so an id given twice adds its files only once. Unknown ids
            // are passed over.
            if (index.contains(trackId))
                files.append(entryFilePaths(d, index.take(trackId)));
        }
        // Each entry contributes three paths, so an empty list means that no id matched and the
        // index needs no write.
        if (files.isEmpty())
            co_return;
        // The files go first. If a deletion fails, the index on disk still names the entries, and
        // the removal can be repeated.
        co_await deleteFiles(d, files);
        co_await saveIndex(d, std::move(index));
    });
    co_await removing;
}

void checkScope(const OfflineStore& d, const OfflineCacheScope& scope, const QString& argument)
{
    if (scope != d->scope)
        throw offlineArgumentError(argument, QStringLiteral("Wrong scope."), scope.toString());
}

} // namespace offline_store

using namespace offline_store;

// Paths

QString OfflineCacheRepository::Impl::path(const QString& name) const
{
    return joinOfflinePath(scopeDirectory, name);
}

QString OfflineCacheRepository::Impl::indexPath() const
{
    return path(QStringLiteral("index.json"));
}

QString OfflineCacheRepository::Impl::partialIndexPath() const
{
    return path(QStringLiteral("partials.json"));
}

QString OfflineCacheRepository::Impl::partPath(const QString& trackId) const
{
    // The key is derived from the id on each call, so a blank id throws here and yields no path.
    return path(offlineTrackKey(trackId) + QStringLiteral(".part"));
}

QString OfflineCacheRepository::Impl::partStatePath(const QString& trackId) const
{
    return path(offlineTrackKey(trackId) + QStringLiteral(".part.json"));
}

QString OfflineCacheRepository::Impl::lyricsPath(const QString& trackId) const
{
    return path(offlineTrackKey(trackId) + QStringLiteral(".lyrics.json"));
}

QString OfflineCacheRepository::Impl::artworkPath(const QString& trackId) const
{
    return path(offlineTrackKey(trackId) + QStringLiteral(".artwork"));
}

QString OfflineCacheRepository::Impl::entryPath(const OfflineCacheEntry& entry) const
{
    // The media name cannot be derived from the track id alone, since it may be the readable or
    // the key form, so the recorded one is used.
    return path(entry.fileName());
}

QString OfflineCacheRepository::Impl::resourcePath(const std::optional<QString>& storedName,
                                                   const QString& fallbackName) const
{
    // An absent stored name must fail the check as well, because the name is dereferenced when it
    // passes. The fallback is the name a current layout would use.
    return path(isSafeManagedOfflineFileName(storedName) ? *storedName : fallbackName);
}

// The object

OfflineCacheRepository::OfflineCacheRepository(QString rootPath, OfflineCacheScope scope,
                                               std::shared_ptr<OfflineFileSystem> fileSystem, Clock clock)
    : d(std::make_shared<Impl>())
{
    d->rootPath = std::move(rootPath);
    d->scope = std::move(scope);
    d->fs = std::move(fileSystem);
    d->clock = std::move(clock);
    // The next three steps depend on one another: the folder comes from root and scope, its
    // identity from the folder, and the shared state from the identity.
    d->scopeDirectory = joinOfflinePath(d->rootPath, d->scope.cacheKey());
    d->folderIdentity = offlineFolderIdentity(d->scopeDirectory);
    d->directory = directoryFor(d->folderIdentity);
}

OfflineCacheRepository::~OfflineCacheRepository() = default;

const QString& OfflineCacheRepository::rootPath() const
{
    return d->rootPath;
}

const OfflineCacheScope& OfflineCacheRepository::scope() const
{
    return d->scope;
}

const std::shared_ptr<OfflineFileSystem>& OfflineCacheRepository::fileSystem() const
{
    return d->fs;
}

QString OfflineCacheRepository::scopeDirectory() const
{
    return d->scopeDirectory;
}

QString OfflineCacheRepository::folderIdentity() const
{
    return d->folderIdentity;
}

QString OfflineCacheRepository::partPath(const QString& trackId) const
{
    return d->partPath(trackId);
}

QString OfflineCacheRepository::partStatePath(const QString& trackId) const
{
    return d->partStatePath(trackId);
}

QString OfflineCacheRepository::lyricsPath(const QString& trackId) const
{
    return d->lyricsPath(trackId);
}

QString OfflineCacheRepository::artworkPath(const QString& trackId) const
{
    return d->artworkPath(trackId);
}

QString OfflineCacheRepository::humanMediaFileName(const QString& trackId, const OfflineTrackSnapshot& snapshot)
{
    return offlineHumanMediaFileName(trackId, snapshot);
}

QCoro::Task<void> OfflineCacheRepository::initialize()
{
    const OfflineStore store = d;
    // Does not look at the flag, unlike ensureInitialized, so calling this asks for the directory
    // again even if it was removed after the first use.
    co_await store->fs->createDirectory(store->scopeDirectory);
    store->directory->initialized = true;
}

// Answers from the index alone. Whether the media file is still there is for evaluateAvailability
// to say.
QCoro::Task<std::optional<OfflineCacheEntry>> OfflineCacheRepository::readEntry(QString trackId)
{
    const OfflineStore store = d;
    offlineTrackKey(trackId);
    const OfflineIndex index = co_await readIndex(store);
    const auto found = index.constFind(trackId);
    co_return found == index.cend() ? std::nullopt : std::optional(*found);
}

QCoro::Task<QList<OfflineCacheEntry>> OfflineCacheRepository::listEntries()
{
    return offline_store::listEntries(d);
}

QCoro::Task<void> OfflineCacheRepository::removeEntry(QString trackId)
{
    // A blank id does not throw from this call itself; the exception is stored in the returned
    // task and appears when it is awaited.
    return removeEntries(d, {std::move(trackId)});
}

QCoro::Task<std::optional<OfflineCacheEntry>> OfflineCacheRepository::markAccessed(QString trackId)
{
    const OfflineStore store = d;
    offlineTrackKey(trackId);
    auto marking = serialized<std::optional<OfflineCacheEntry>>(
        store, [store, trackId]() -> QCoro::Task<std::optional<OfflineCacheEntry>> {
            OfflineIndex index = co_await loadIndex(store);
            const auto found = index.constFind(trackId);
            // Checked inside the queued step, so a removal or quota sweep queued by a store of
            // this folder cannot delete the file between the check and the save.
            if (found == index.cend() || !co_await store->fs->fileExists(store->entryPath(*found)))
                co_return std::nullopt;
            OfflineCacheEntry updated = found->copyWith({.lastAccessedAt = store->clock()});
            // Inserted as a copy, so the entry can still be returned after the index has been
            // moved into saveIndex.
            index.insert(trackId, updated);
            co_await saveIndex(store, std::move(index));
            co_return updated;
        });
    co_return co_await marking;
}

// Removes what the two listings hold at the start, so a track that is added afterwards stays.
// Entries and partials go in separate calls: if removing the entries throws, the partials are left
// untouched.
QCoro::Task<void> OfflineCacheRepository::clear()
{
    const OfflineStore store = d;
    const QList<OfflineCacheEntry> entries = co_await offline_store::listEntries(store);
    const QList<OfflinePartialDownload> partials = co_await offline_store::listPartials(store);
    QStringList entryIds;
    for (const OfflineCacheEntry& entry : entries)
        entryIds.append(entry.trackId());
    QStringList partialIds;
    for (const OfflinePartialDownload& partial : partials)
        partialIds.append(partial.trackId());
    co_await removeEntries(store, entryIds);
    co_await discardPartials(store, partialIds);
}

} // namespace velorune
