// Moving a whole store from one root to another.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository_impl.h"

namespace velorune {

namespace offline_store {

QCoro::Task<qint64> copyFileFrom(OfflineStore d, OfflineStore source, QString from, QString to)
{
    const qint64 length = co_await source->fs->fileLength(from);
    const QString temporary = to + QStringLiteral(".transfer");
    co_await d->fs->deleteFile(temporary);
    std::exception_ptr failure;
    try {
        std::unique_ptr<OfflineFileWriter> writer = co_await d->fs->openWrite(temporary, false);
        std::unique_ptr<OfflineFileReader> reader = source->fs->openRead(from);
        try {
            for (;;) {
                QByteArray chunk = co_await reader->next();
                if (chunk.isEmpty())
                    break;
                co_await writer->write(std::move(chunk));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Both are closed whatever happened; the first failure wins.
        try {
            co_await reader->close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        try {
            co_await writer->close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (!failure) {
            if (co_await d->fs->fileLength(temporary) != length)
                throw StateError(QStringLiteral("Offline file changed while it was being moved."));
            co_await d->fs->rename(temporary, to);
        }
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await d->fs->deleteFile(temporary);
        } catch (const std::exception&) {
            // The copy's own failure is what the caller needs to see.
        }
        std::rethrow_exception(failure);
    }
    co_return length;
}

} // namespace offline_store

using namespace offline_store;

namespace {

struct TransferRun {
    OfflineStore target;
    OfflineStore source;
    QList<OfflineCacheEntry> entries;
    QList<OfflinePartialDownload> partials;
    OfflineCacheRepository::TransferProgress progress;
    int total = 0;
    int done = 0;
    QStringList movedEntries;
    QStringList movedPartials;

    void report()
    {
        ++done;
        if (progress)
            progress(OfflineCacheTransferProgress{done, total});
    }
};

// Copies the finished downloads and indexes them, as one step of the target's
// queue: no sweep of another run sees a copied file before its entry.
QCoro::Task<void> moveEntries(std::shared_ptr<TransferRun> run)
{
    const OfflineStore& d = run->target;
    const OfflineStore& source = run->source;
    OfflineIndex index = co_await loadIndex(d);
    for (const OfflineCacheEntry& entry : std::as_const(run->entries)) {
        const QString& trackId = entry.trackId();
        const QString from = source->entryPath(entry);
        if (!co_await source->fs->fileExists(from))
            throw StateError(QStringLiteral("Offline media is missing for %1.").arg(trackId));
        if (co_await source->fs->fileLength(from) != entry.bytes())
            throw StateError(QStringLiteral("Offline media size changed for %1.").arg(trackId));
        QString name = entry.fileName();
        for (const OfflineCacheEntry& other : std::as_const(index)) {
            if (other.fileName() == name && other.trackId() != trackId) {
                name = offlineTrackKey(trackId) + QStringLiteral(".media");
                break;
            }
        }
        co_await copyFileFrom(d, source, from, d->path(name));

        OfflineSupplementalResources resources = entry.resources();
        const std::optional<QString> lyrics = resources.lyricsFileName;
        if (isSafeManagedOfflineFileName(lyrics)) {
            if (co_await source->fs->fileExists(source->path(*lyrics)))
                co_await copyFileFrom(d, source, source->path(*lyrics), d->path(*lyrics));
            else
                resources = resources.copyWith({.clearLyrics = true});
        }
        const std::optional<QString> artwork = resources.artworkFileName;
        if (isSafeManagedOfflineFileName(artwork)) {
            if (co_await source->fs->fileExists(source->path(*artwork)))
                co_await copyFileFrom(d, source, source->path(*artwork), d->path(*artwork));
            else
                resources = resources.copyWith({.clearArtwork = true});
        }
        OfflineTrackSnapshot snapshot = entry.trackSnapshot();
        if (resources.artworkFileName) {
            const QUrl uri = co_await d->fs->fileUri(d->path(*resources.artworkFileName));
            snapshot.artworkUrl = uri.toString(QUrl::FullyEncoded);
        }
        index.insert(trackId, entry.copyWith({.fileName = name, .trackSnapshot = snapshot, .resources = resources}));
        run->movedEntries.append(trackId);
        run->report();
    }
    co_await saveIndex(d, std::move(index));
}

} // namespace

QCoro::Task<OfflineCacheTransferResult> OfflineCacheRepository::transferFrom(const OfflineCacheRepository& source,
                                                                              TransferProgress progress)
{
    const auto run = std::make_shared<TransferRun>();
    run->target = d;
    run->source = source.d;
    run->progress = std::move(progress);
    checkScope(run->target, run->source->scope, QStringLiteral("source.scope"));
    if (run->source->rootPath == run->target->rootPath)
        co_return OfflineCacheTransferResult{};

    co_await ensureInitialized(run->source);
    co_await ensureInitialized(run->target);
    run->entries = co_await offline_store::listEntries(run->source);
    run->partials = co_await offline_store::listPartials(run->source);
    run->total = int(run->entries.size() + run->partials.size());
    if (run->total == 0)
        co_return OfflineCacheTransferResult{};

    co_await serialized<void>(run->target, [run]() { return moveEntries(run); });

    for (const OfflinePartialDownload& partial : std::as_const(run->partials)) {
        const OfflineIndex index = co_await readIndex(run->target);
        // A finished copy wins over the unfinished one.
        if (!index.contains(partial.trackId())) {
            co_await copyFileFrom(run->target, run->source, run->source->partPath(partial.trackId()),
                                  run->target->partPath(partial.trackId()));
            co_await offline_store::writePartial(run->target, partial);
        }
        run->movedPartials.append(partial.trackId());
        run->report();
    }

    // The source is cleaned only once everything is in place here.
    for (const QString& trackId : std::as_const(run->movedEntries))
        co_await offline_store::removeEntry(run->source, trackId);
    for (const QString& trackId : std::as_const(run->movedPartials))
        co_await offline_store::discardPartial(run->source, trackId);
    co_return OfflineCacheTransferResult{int(run->movedEntries.size()), int(run->movedPartials.size())};
}

} // namespace velorune
