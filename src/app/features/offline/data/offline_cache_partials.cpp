// Partial downloads: part files, their state files and "partials.json".

#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository_impl.h"
#include "features/offline/domain/offline_errors.h"

#include <algorithm>

namespace velorune {

namespace offline_store {

namespace {

// The sort is stable, so partials with the same update time keep the order in which they arrived.
void sortNewestFirst(QList<OfflinePartialDownload>& partials)
{
    std::stable_sort(partials.begin(), partials.end(),
                     [](const OfflinePartialDownload& a, const OfflinePartialDownload& b) {
                         return a.updatedAt() > b.updatedAt();
                     });
}

// "partials.json"; a missing file reads as unreadable too, so callers that
// need the list rebuild it from the state files.
QCoro::Task<OfflinePartialIndexFile> readPartialIndexFile(OfflineStore d, bool* missing = nullptr)
{
    co_await ensureInitialized(d);
    const QString path = d->partialIndexPath();
    if (!co_await d->fs->fileExists(path)) {
        // The flag is only ever set to true, so the caller must start it as false. It separates an
        // absent file from one that is there but does not read.
        if (missing)
            *missing = true;
        co_return OfflinePartialIndexFile{};
    }
    try {
        co_return readOfflinePartialIndexText(co_await d->fs->readString(path), d->scope);
    } catch (const FormatError&) {
        co_return OfflinePartialIndexFile{}; // not UTF-8
    }
}

QCoro::Task<void> writePartialIndex(OfflineStore d, OfflinePartialMap partials)
{
    co_await writeTextAtomically(d, d->partialIndexPath(), encodeOfflinePartialIndex(partials, d->scope),
                                 OfflineFlush::none);
}

} // namespace

// Reads the summary, applies the change to a map keyed by track id and writes the map back. Two
// overlapping runs could both start from the old list and the later write would drop the other's
// change, so callers run it inside a serialized block: either through queuePartialIndexChange or
// from a block they have already entered.
QCoro::Task<void> changePartialIndex(OfflineStore d, std::function<void(OfflinePartialMap&)> change)
{
    bool missing = false;
    const OfflinePartialIndexFile file = co_await readPartialIndexFile(d, &missing);
    // The state files are the authority: a summary that is gone or does not
    // read is rebuilt from them, never from nothing.
    QList<OfflinePartialDownload> current = file.partials;
    if (!file.readable)
        current = co_await collectPartials(d);
    OfflinePartialMap partials;
    for (const OfflinePartialDownload& partial : current)
        partials.insert(partial.trackId(), partial);
    // The copy is what the result is compared with, since the change edits the map in place.
    const OfflinePartialMap before = partials;
    change(partials);
    // A change that changes nothing (a discard of a track never started)
    // leaves a readable summary as it is, and a store without partials
    // without one.
    if ((file.readable || (missing && before.isEmpty())) && partials == before)
        co_return;
    co_await writePartialIndex(d, std::move(partials));
}

// The entry for callers that are not yet inside a serialized block. The lambda holds its own
// copies of the store and the change, so it does not depend on the caller's variables.
QCoro::Task<void> queuePartialIndexChange(OfflineStore d, std::function<void(OfflinePartialMap&)> change)
{
    auto changing = serialized<void>(d, [d, change]() { return changePartialIndex(d, change); });
    co_await changing;
}

// Gives a partial only when the part file and its state file both exist and agree. The state
// supplies the description, the part file the byte count; any mismatch gives none, so the caller
// sees no partial instead of a wrong one.
QCoro::Task<std::optional<OfflinePartialDownload>> readPartial(OfflineStore d, QString trackId)
{
    co_await ensureInitialized(d);
    const QString partPath = d->partPath(trackId);
    const QString statePath = d->partStatePath(trackId);
    if (!co_await d->fs->fileExists(partPath) || !co_await d->fs->fileExists(statePath))
        co_return std::nullopt;
    std::optional<OfflinePartialDownload> partial;
    try {
        partial = readOfflinePartialStateText(co_await d->fs->readString(statePath));
    } catch (const FormatError&) {
        co_return std::nullopt; // not UTF-8
    }
    if (!partial)
        co_return std::nullopt;
    const qint64 length = co_await d->fs->fileLength(partPath);
    if (partial->scope() != d->scope || partial->trackId() != trackId)
        co_return std::nullopt;
    // More bytes on disk than the stated total means that the two files do not belong together: a
    // total of 1000 with 1200 bytes gives none. Equal numbers pass, as that is a finished download
    // not yet completed.
    if (partial->totalBytes() && *partial->totalBytes() < length)
        co_return std::nullopt;
    // The measured length replaces the recorded count, which may differ from it: a state that says
    // 4096 beside a file of 6144 bytes gives 6144.
    co_return partial->copyWith({.downloadedBytes = length});
}

// Rebuilds the list from the directory without using the summary. Each state file is read first to
// learn its track id, then readPartial reads it again by that id and applies the checks against
// the part file.
QCoro::Task<QList<OfflinePartialDownload>> collectPartials(OfflineStore d)
{
    co_await ensureInitialized(d);
    const QList<OfflineFileInfo> files = co_await d->fs->listFiles(d->scopeDirectory);
    QList<OfflinePartialDownload> partials;
    for (const OfflineFileInfo& file : files) {
        // "partials.json" does not end in ".part.json", so the summary is never taken for a state
        // file.
        if (!file.path.endsWith(QStringLiteral(".part.json")))
            continue;
        // One state file that does not read costs that partial only.
        try {
            const std::optional<OfflinePartialDownload> stated =
                readOfflinePartialStateText(co_await d->fs->readString(file.path));
            if (!stated || stated->scope() != d->scope || stated->trackId().isEmpty())
                continue;
            if (std::optional<OfflinePartialDownload> partial = co_await readPartial(d, stated->trackId()))
                partials.append(std::move(*partial));
        } catch (const AppException&) {
            continue;
        }
    }
    sortNewestFirst(partials);
    co_return partials;
}

QCoro::Task<QList<OfflinePartialDownload>> listPartials(OfflineStore d)
{
    // Scan and rewrite share one serialized block, so no queued summary change can run between
    // them and then be overwritten by the older scan.
    auto listing = serialized<QList<OfflinePartialDownload>>(
        d, [d]() -> QCoro::Task<QList<OfflinePartialDownload>> {
            const QList<OfflinePartialDownload> partials = co_await collectPartials(d);
            co_await changePartialIndex(d, [&partials](OfflinePartialMap& map) {
                // The scan replaces the whole map, so entries whose files are gone disappear. If
                // the result equals the old summary, changePartialIndex skips the write.
                map.clear();
                for (const OfflinePartialDownload& partial : partials)
                    map.insert(partial.trackId(), partial);
            });
            co_return partials;
        });
    co_return co_await listing;
}

QCoro::Task<void> writePartial(OfflineStore d, OfflinePartialDownload partial)
{
    checkScope(d, partial.scope(), QStringLiteral("partial.scope"));
    co_await ensureInitialized(d);
    // The state file comes before the summary: if the summary then fails to be written,
    // readPartial still finds the partial, as it does not consult the summary.
    co_await writeTextAtomically(d, d->partStatePath(partial.trackId()), partial.toJson().toCompactJson(),
                                 OfflineFlush::none);
    auto recording =
        queuePartialIndexChange(d, [partial](OfflinePartialMap& map) { map.insert(partial.trackId(), partial); });
    co_await recording;
}

QCoro::Task<void> discardPartials(OfflineStore d, QStringList trackIds)
{
    QStringList files;
    for (const QString& trackId : std::as_const(trackIds))
        files << d->partPath(trackId) << d->partStatePath(trackId);
    if (files.isEmpty())
        co_return;
    // The files go first. If the summary were changed first and the files stayed behind, the next
    // scan would list the partials again. All ids are then removed in a single change, so the
    // summary is written once at most.
    co_await deleteFiles(d, files);
    auto forgetting = queuePartialIndexChange(d, [trackIds](OfflinePartialMap& map) {
        for (const QString& trackId : trackIds)
            map.remove(trackId);
    });
    co_await forgetting;
}

} // namespace offline_store

using namespace offline_store;

QCoro::Task<std::unique_ptr<OfflineFileWriter>> OfflineCacheRepository::openPartWriter(QString trackId, bool append)
{
    // The store handle is copied into the coroutine, so steps after a suspension do not read the
    // repository's member.
    const OfflineStore store = d;
    const QString path = store->partPath(trackId);
    co_return co_await store->fs->openWrite(path, append);
}

QCoro::Task<void> OfflineCacheRepository::writePartial(OfflinePartialDownload partial)
{
    return offline_store::writePartial(d, std::move(partial));
}

QCoro::Task<std::optional<OfflinePartialDownload>> OfflineCacheRepository::readPartial(QString trackId)
{
    return offline_store::readPartial(d, std::move(trackId));
}

QCoro::Task<void> OfflineCacheRepository::discardPartial(QString trackId)
{
    return discardPartials(d, {std::move(trackId)});
}

// Turns a fully staged part file into an indexed media file. The load, change and save of the
// index run in one serialized block, so another serialized change cannot work from the same old
// index and undo this one.
QCoro::Task<OfflineCacheEntry> OfflineCacheRepository::completePartial(OfflinePartialDownload partial,
                                                                       std::optional<OfflineSupplementalWrite> side)
{
    const OfflineStore store = d;
    checkScope(store, partial.scope(), QStringLiteral("partial.scope"));
    auto completing = serialized<OfflineCacheEntry>(store, [store, partial, side]() -> QCoro::Task<OfflineCacheEntry> {
        const QString& trackId = partial.trackId();
        const QString partPath = store->partPath(trackId);
        if (!co_await store->fs->fileExists(partPath))
            throw StateError(QStringLiteral("No partial file exists for %1.").arg(trackId));
        const qint64 length = co_await store->fs->fileLength(partPath);
        // The last check before anything is changed: a partial that claims 5000 bytes over a file
        // of 4096 throws, with the index and the files as they were.
        if (length != partial.downloadedBytes())
            throw StateError(QStringLiteral("Partial byte count does not match the staged file."));

        OfflineIndex index = co_await loadIndex(store);
        QString name = offlineHumanMediaFileName(trackId, partial.trackSnapshot());
        // Another track's readable name stays that track's file.
        for (const OfflineCacheEntry& other : std::as_const(index)) {
            // The readable name carries only 8 digits of the key, so two ids can still meet in one
            // name. The fallback uses the full key.
            if (other.fileName() == name && other.trackId() != trackId) {
                name = offlineTrackKey(trackId) + QStringLiteral(".media");
                break;
            }
        }
        // The old entry's files are deleted before the rename. The old and new names can be the
        // same, and deleting afterwards could then remove the file just moved into place.
        if (index.contains(trackId)) {
            const OfflineCacheEntry previous = index.take(trackId);
            co_await deleteFiles(store, entryFilePaths(store, previous));
        }
        // The rename replaces a stray file of that name in one step.
        co_await store->fs->rename(partPath, store->path(name));

        // One clock reading serves both times of the entry, so they start out equal.
        const Instant now = store->clock();
        OfflineCacheEntry entry(trackId, name, length, partial.metadata(), partial.trackSnapshot(), {}, now, now);
        if (side) {
            // Side files that cannot be written cost only themselves.
            std::exception_ptr failure;
            try {
                // The entry is assigned only when the call succeeds; after a failure the plain
                // media entry built above is the one indexed.
                entry = co_await writeSideFiles(store, entry, *side);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                DiagLog::warn(QStringLiteral("offline"), QStringLiteral("fallback_after_error"),
                              {.error = DiagLog::errorText(failure)});
        }
        index.insert(trackId, entry);
        // Indexed first: until the state goes, the track stays resumable.
        co_await saveIndex(store, std::move(index));
        co_await store->fs->syncDirectory(store->scopeDirectory);
        // If the run stops before this line, the leftover state file gives no partial, because
        // readPartial also needs the part file, which the rename has moved away.
        co_await store->fs->deleteFile(store->partStatePath(trackId));
        // Called directly and not through queuePartialIndexChange, because this code already runs
        // inside a serialized block.
        auto forgetting = changePartialIndex(store, [trackId](OfflinePartialMap& map) { map.remove(trackId); });
        co_await forgetting;
        co_return entry;
    });
    co_return co_await completing;
}

QCoro::Task<QList<OfflinePartialDownload>> OfflineCacheRepository::listPartials()
{
    return offline_store::listPartials(d);
}

// The quick listing: it trusts a readable summary and measures no part file, so byte counts are
// those last recorded there. listPartials is the one that checks the files.
QCoro::Task<QList<OfflinePartialDownload>> OfflineCacheRepository::listIndexedPartials()
{
    const OfflineStore store = d;
    // Asked first because readPartialIndexFile reports a missing summary as unreadable, which
    // would start a full scan below. Without a summary the answer is simply empty.
    if (!co_await store->fs->fileExists(store->partialIndexPath()))
        co_return QList<OfflinePartialDownload>();
    OfflinePartialIndexFile file = co_await readPartialIndexFile(store);
    // The summary exists but does not read, so listPartials scans the state files and writes it
    // anew.
    if (!file.readable)
        co_return co_await offline_store::listPartials(store);
    sortNewestFirst(file.partials);
    co_return file.partials;
}

QCoro::Task<bool> OfflineCacheRepository::hasPartialIndex()
{
    const OfflineStore store = d;
    co_await ensureInitialized(store);
    co_return co_await store->fs->fileExists(store->partialIndexPath());
}

// Looks only for the two index files and, unlike hasPartialIndex, does not call ensureInitialized.
// Part files without a summary do not count.
QCoro::Task<bool> OfflineCacheRepository::holdsStoreFiles()
{
    const OfflineStore store = d;
    if (co_await store->fs->fileExists(store->indexPath()))
        co_return true;
    co_return co_await store->fs->fileExists(store->partialIndexPath());
}

// Reads the part path, so it belongs before completePartial, which renames that file away.
QCoro::Task<QString> OfflineCacheRepository::digestPart(QString trackId)
{
    const OfflineStore store = d;
    const QString path = store->partPath(trackId);
    co_return co_await store->fs->digestSha256(path);
}

} // namespace velorune
