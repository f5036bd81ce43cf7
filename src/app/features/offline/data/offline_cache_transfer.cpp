// Moving a whole store from one root to another.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository_impl.h"
#include "features/offline/data/offline_download_directory.h"

#include <optional>

namespace velorune {

namespace offline_store {

namespace {

// Streams `from` of the source into `temporary` of this store, the next
// chunk read while the last one is written. Reader and writer are closed
// whatever happens; the first failure is thrown.
QCoro::Task<void> streamFile(OfflineStore d, OfflineStore source, QString from, QString temporary)
{
    std::unique_ptr<OfflineFileWriter> writer = co_await d->fs->openWrite(temporary, false);
    std::unique_ptr<OfflineFileReader> reader = source->fs->openRead(from);
    std::exception_ptr failure;
    std::optional<QCoro::Task<QByteArray>> reading(reader->next());
    try {
        for (;;) {
            QByteArray chunk = co_await *reading;
            reading.reset();
            if (chunk.isEmpty())
                break;
            reading.emplace(reader->next());
            co_await writer->write(std::move(chunk));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (reading) {
        // A write failed with a read under way: let it end first.
        try {
            co_await *reading;
        } catch (...) {
        }
        reading.reset();
    }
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
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<qint64> copyFileFrom(OfflineStore d, OfflineStore source, QString from, QString to,
                                 OfflineFileSharing sharing, std::optional<qint64> knownLength)
{
    qint64 length = knownLength.value_or(0);
    if (!knownLength)
        length = co_await source->fs->fileLength(from);
    // Every way of copying starts the ".transfer" file anew, whatever a
    // failed move left there.
    const QString temporary = to + QStringLiteral(".transfer");
    std::exception_ptr failure;
    try {
        // One file system on both sides may copy the file by itself, or
        // give it a second name, which costs no copy and makes the source's
        // cleaning cheap: its names go, the bytes stay.
        std::optional<qint64> copied;
        if (source->fs == d->fs && sharing == OfflineFileSharing::mayShare) {
            auto sharingFile = d->fs->shareFile(from, temporary);
            copied = co_await sharingFile;
        } else if (source->fs == d->fs) {
            copied = co_await d->fs->copyFile(from, temporary);
        }
        if (!copied) {
            // A ".transfer" left there may be another name of a kept file,
            // which the stream must not write into.
            co_await d->fs->deleteFile(temporary);
            co_await streamFile(d, source, from, temporary);
            copied = co_await d->fs->fileLength(temporary);
        }
        if (*copied != length)
            throw StateError(QStringLiteral("Offline file changed while it was being moved."));
        co_await d->fs->rename(temporary, to);
    } catch (...) {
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

// The media file of an entry of this store is there with that many bytes.
QCoro::Task<bool> holdsMedia(OfflineStore d, OfflineCacheEntry held, qint64 bytes)
{
    const QString path = d->entryPath(held);
    if (!co_await d->fs->fileExists(path))
        co_return false;
    co_return co_await d->fs->fileLength(path) == bytes;
}

// Copies the finished downloads and indexes them, as one step of the target's
// queue: no sweep of another run sees a copied file before its entry.
QCoro::Task<void> moveEntries(std::shared_ptr<TransferRun> run)
{
    const OfflineStore& d = run->target;
    const OfflineStore& source = run->source;
    OfflineIndex index = co_await loadIndex(d);
    for (const OfflineCacheEntry& entry : std::as_const(run->entries)) {
        const QString& trackId = entry.trackId();
        // A sound copy here as new as this one or newer stays: the same one
        // from a move that was stopped, or one downloaded here since.
        if (const auto held = index.constFind(trackId);
            held != index.constEnd() && held->completedAt() >= entry.completedAt()
            && co_await holdsMedia(d, *held, held->bytes())) {
            run->movedEntries.append(trackId);
            run->report();
            continue;
        }
        const QString from = source->entryPath(entry);
        // One look at the file when all is well; a second one tells why not.
        std::optional<qint64> length;
        std::exception_ptr lengthFailure;
        try {
            length = co_await source->fs->fileLength(from);
        } catch (...) {
            lengthFailure = std::current_exception();
        }
        if (length != entry.bytes()) {
            if (!co_await source->fs->fileExists(from)) {
                // A move killed while it cleaned the source deletes files
                // before the source's index forgets them: the track is here
                // already, and the cleaning is what is left to do.
                const auto held = index.constFind(trackId);
                if (held != index.constEnd() && co_await holdsMedia(d, *held, entry.bytes())) {
                    run->movedEntries.append(trackId);
                    run->report();
                    continue;
                }
                throw StateError(QStringLiteral("Offline media is missing for %1.").arg(trackId));
            }
            if (lengthFailure)
                std::rethrow_exception(lengthFailure);
            throw StateError(QStringLiteral("Offline media size changed for %1.").arg(trackId));
        }
        QString name = entry.fileName();
        for (const OfflineCacheEntry& other : std::as_const(index)) {
            if (other.fileName() == name && other.trackId() != trackId) {
                name = offlineTrackKey(trackId) + QStringLiteral(".media");
                break;
            }
        }
        // Finished media and side files are never written in place (a new
        // version comes under a new file renamed over them): they may be
        // shared.
        co_await copyFileFrom(d, source, from, d->path(name), OfflineFileSharing::mayShare, length);

        OfflineSupplementalResources resources = entry.resources();
        const std::optional<QString> lyrics = resources.lyricsFileName;
        if (isSafeManagedOfflineFileName(lyrics)) {
            if (co_await source->fs->fileExists(source->path(*lyrics)))
                co_await copyFileFrom(d, source, source->path(*lyrics), d->path(*lyrics), OfflineFileSharing::mayShare);
            else
                resources = resources.copyWith({.clearLyrics = true});
        }
        const std::optional<QString> artwork = resources.artworkFileName;
        if (isSafeManagedOfflineFileName(artwork)) {
            if (co_await source->fs->fileExists(source->path(*artwork)))
                co_await copyFileFrom(d, source, source->path(*artwork), d->path(*artwork),
                                      OfflineFileSharing::mayShare);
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
    // One folder reached two ways (a link, a bind mount) would be copied
    // onto itself and then deleted.
    if (isSameOfflineDirectory(run->source->rootPath, run->target->rootPath))
        co_return OfflineCacheTransferResult{};

    co_await ensureInitialized(run->source);
    co_await ensureInitialized(run->target);
    run->entries = co_await offline_store::listEntries(run->source);
    run->partials = co_await offline_store::listPartials(run->source);
    run->total = int(run->entries.size() + run->partials.size());
    if (run->total == 0)
        co_return OfflineCacheTransferResult{};

    auto moving = serialized<void>(run->target, [run]() { return moveEntries(run); });
    co_await moving;

    for (const OfflinePartialDownload& partial : std::as_const(run->partials)) {
        const OfflineIndex index = co_await readIndex(run->target);
        // A finished copy wins over the unfinished one, and one begun here
        // since over an older one. One a stopped move copied already is
        // only recorded again (it may be missing from "partials.json").
        const std::optional<OfflinePartialDownload> held =
            co_await offline_store::readPartial(run->target, partial.trackId());
        const bool newerHere = held && held->updatedAt() > partial.updatedAt();
        if (!index.contains(partial.trackId()) && !newerHere) {
            if (!held || held->updatedAt() != partial.updatedAt())
                co_await copyFileFrom(run->target, run->source, run->source->partPath(partial.trackId()),
                                      run->target->partPath(partial.trackId()), OfflineFileSharing::copyOnly);
            co_await offline_store::writePartial(run->target, partial);
        }
        run->movedPartials.append(partial.trackId());
        run->report();
    }

    // The source is cleaned only once everything is in place here.
    co_await removeEntries(run->source, run->movedEntries);
    co_await discardPartials(run->source, run->movedPartials);
    co_return OfflineCacheTransferResult{int(run->movedEntries.size()), int(run->movedPartials.size())};
}

} // namespace velorune
