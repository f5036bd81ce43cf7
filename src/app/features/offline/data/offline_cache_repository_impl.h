#pragma once

// Inside the offline store: what its source files share. Not for other users.

#include "core/async/serial_queue.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_store_files.h"

#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// What every store object on one scope directory shares in the process: the
// queue of its index and summary changes, and the parsed index.
struct OfflineStoreDirectory {
    AsyncSerialQueue queue;
    // The index as last read or written, and the change token of the file
    // it came from.
    std::optional<OfflineIndex> index;
    std::optional<QByteArray> indexToken;
    // Used by the one index write running at a time.
    OfflineEntryTexts entryTexts;
    bool initialized = false;
};

using OfflinePartialMap = QMap<QString, OfflinePartialDownload>;

struct OfflineCacheRepository::Impl {
    QString rootPath;
    OfflineCacheScope scope;
    std::shared_ptr<OfflineFileSystem> fs;
    Clock clock;
    QString scopeDirectory;
    QString folderIdentity;
    std::shared_ptr<OfflineStoreDirectory> directory;

    QString path(const QString& name) const;
    QString indexPath() const;
    QString partialIndexPath() const;
    QString partPath(const QString& trackId) const;
    QString partStatePath(const QString& trackId) const;
    QString lyricsPath(const QString& trackId) const;
    QString artworkPath(const QString& trackId) const;
    QString entryPath(const OfflineCacheEntry& entry) const;
    // The stored name when it is a safe managed name, else the fallback.
    QString resourcePath(const std::optional<QString>& storedName, const QString& fallbackName) const;
};

using OfflineStore = std::shared_ptr<OfflineCacheRepository::Impl>;

namespace offline_store {

// Runs `step` as one step of the directory's queue.
template<class T>
QCoro::Task<T> serialized(const OfflineStore& d, std::function<QCoro::Task<T>()> step)
{
    return d->directory->queue.enqueue<T>(std::move(step));
}

QCoro::Task<void> ensureInitialized(OfflineStore d);

// The index: from the kept copy while the file is unchanged, else from disk
// (in a step of the queue).
QCoro::Task<OfflineIndex> readIndex(OfflineStore d);
// The same, for code already running as a step.
QCoro::Task<OfflineIndex> loadIndex(OfflineStore d);
// Writes the index atomically and keeps it; only inside a step.
QCoro::Task<void> saveIndex(OfflineStore d, OfflineIndex index);

// Compact JSON or other UTF-8 text through path + ".tmp". The index and the
// side files are flushed; the records of partial downloads are not: a record
// lost with the machine costs a resumption, never a finished track, because
// the part file's length and the digest decide what its bytes are worth.
QCoro::Task<void> writeTextAtomically(OfflineStore d, QString path, QByteArray text, OfflineFlush flush);
QCoro::Task<void> writeBytesAtomically(OfflineStore d, QString path, QByteArray bytes);
// Deletes the files together and waits for all of them; the first failure
// is passed on.
QCoro::Task<void> deleteFiles(OfflineStore d, QStringList paths);
// The media, lyrics and artwork files of an entry.
QStringList entryFilePaths(const OfflineStore& d, const OfflineCacheEntry& entry);

// One change of "partials.json" (only inside a step). A summary that is
// missing or does not read is rebuilt from the state files first.
QCoro::Task<void> changePartialIndex(OfflineStore d, std::function<void(OfflinePartialMap&)> change);
// The same as a step of the queue.
QCoro::Task<void> queuePartialIndexChange(OfflineStore d, std::function<void(OfflinePartialMap&)> change);
QCoro::Task<std::optional<OfflinePartialDownload>> readPartial(OfflineStore d, QString trackId);
// The partials whose state files read, newest first (no summary write).
QCoro::Task<QList<OfflinePartialDownload>> collectPartials(OfflineStore d);
QCoro::Task<QList<OfflinePartialDownload>> listPartials(OfflineStore d);
QCoro::Task<void> writePartial(OfflineStore d, OfflinePartialDownload partial);
// The partials' files and their lines, with one summary change.
QCoro::Task<void> discardPartials(OfflineStore d, QStringList trackIds);
// The entries and their files, with one index write; nothing is written when
// none of them is indexed.
QCoro::Task<void> removeEntries(OfflineStore d, QStringList trackIds);
QCoro::Task<QList<OfflineCacheEntry>> listEntries(OfflineStore d);

// Writes or removes the side files the write asks for and gives the entry
// naming them (the index is not written); only inside a step.
QCoro::Task<OfflineCacheEntry> writeSideFiles(OfflineStore d, OfflineCacheEntry entry, OfflineSupplementalWrite write);

// Whether a moved file may become a second name of the source's file. A part
// file may not: the download resuming at a kept source appends to it.
enum class OfflineFileSharing { copyOnly, mayShare };

// Copies `from` of the source store to `to` of this one through a
// ".transfer" file; the bytes copied. A copy of another length than `from`
// had (`knownLength`, when the caller has just looked) fails.
QCoro::Task<qint64> copyFileFrom(OfflineStore d, OfflineStore source, QString from, QString to,
                                 OfflineFileSharing sharing, std::optional<qint64> knownLength = std::nullopt);

// ArgumentError naming `argument`: "Wrong scope.".
void checkScope(const OfflineStore& d, const OfflineCacheScope& scope, const QString& argument);

} // namespace offline_store

} // namespace velorune
