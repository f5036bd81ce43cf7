#pragma once

// The offline store of one account scope on disk: finished downloads (media
// files with their lyrics and artwork side files) indexed in "index.json",
// unfinished ones as part files with state files summed up in
// "partials.json", one directory per scope below the root.
//
//     root/<scope cacheKey>/index.json
//                          /partials.json
//                          /<track key>.part, <track key>.part.json
//                          /Evening Song (1f3a09c2).flac   (or <track key>.media)
//                          /<track key>.lyrics.json, <track key>.artwork
//
// Every change of "index.json" and of "partials.json" runs as one step of a
// serial queue that all store objects of one directory in the process share
// (however they reach it, through a link too), and each store keeps the
// parsed index of its directory, read again from disk when the file changes
// there. Entries whose side files vanished are
// repaired when the index is read from disk.

#include "core/util/iso_date_time.h"
#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_partial_download.h"
#include "features/offline/domain/offline_store_results.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class OfflineFileSystem;
class OfflineFileWriter;

// The arguments of writeSupplementalResources: only what is to be replaced
// is touched.
struct OfflineSupplementalWrite {
    std::optional<OfflineCachedLyrics> lyrics; // absent or blank content: removed
    bool replaceLyrics = false;
    std::optional<QByteArray> artworkBytes; // absent or empty: removed
    std::optional<QString> artworkContentType; // absent keeps the previous one
    bool replaceArtwork = false;
};

class OfflineCacheRepository {
public:
    using Clock = std::function<Instant()>;
    using TransferProgress = std::function<void(const OfflineCacheTransferProgress&)>;

    OfflineCacheRepository(QString rootPath, OfflineCacheScope scope, std::shared_ptr<OfflineFileSystem> fileSystem,
                           Clock clock = &Instant::now);
    ~OfflineCacheRepository();
    OfflineCacheRepository(const OfflineCacheRepository&) = delete;
    OfflineCacheRepository& operator=(const OfflineCacheRepository&) = delete;

    const QString& rootPath() const;
    const OfflineCacheScope& scope() const;
    const std::shared_ptr<OfflineFileSystem>& fileSystem() const;

    // The root joined with the scope's cache key.
    QString scopeDirectory() const;
    // The scope directory however it is reached (offlineFolderIdentity): what
    // the store objects and the downloads of one folder share their work by.
    QString folderIdentity() const;
    // Paths in the scope directory by track id; a blank id throws
    // ArgumentError naming "trackId".
    QString partPath(const QString& trackId) const;
    QString partStatePath(const QString& trackId) const;
    QString lyricsPath(const QString& trackId) const;
    QString artworkPath(const QString& trackId) const;

    static QString humanMediaFileName(const QString& trackId, const OfflineTrackSnapshot& snapshot);

    // Creates the scope directory and its parents.
    QCoro::Task<void> initialize();
    // Whether the scope directory has an index or a partial index; creates nothing.
    QCoro::Task<bool> holdsStoreFiles();

    // Entries. An index that is not JSON reads as empty; an entry with a
    // member of the wrong type fails the operation.
    QCoro::Task<std::optional<OfflineCacheEntry>> readEntry(QString trackId);
    // The most recently accessed first.
    QCoro::Task<QList<OfflineCacheEntry>> listEntries();
    // The entry and its media, lyrics and artwork files; nothing for a
    // track without an entry.
    QCoro::Task<void> removeEntry(QString trackId);
    // Sets the access time of an entry whose media file exists; none
    // otherwise, and nothing changes.
    QCoro::Task<std::optional<OfflineCacheEntry>> markAccessed(QString trackId);
    // Every entry and every partial download.
    QCoro::Task<void> clear();

    // Partial downloads.
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openPartWriter(QString trackId, bool append);
    // The state file, then the partial's line in "partials.json". A partial
    // of another scope throws ArgumentError ("Wrong scope.").
    QCoro::Task<void> writePartial(OfflinePartialDownload partial);
    // The partial with the part file's real length, or none when a file is
    // missing, the state does not read, belongs elsewhere, or the part file
    // is longer than the total.
    QCoro::Task<std::optional<OfflinePartialDownload>> readPartial(QString trackId);
    QCoro::Task<void> discardPartial(QString trackId);
    // Moves a verified part file into place and indexes it (replacing the
    // track's previous entry and its files), with the side files of `side`
    // when given (as writeSupplementalResources stores them, in the same
    // index write; side files that fail are logged and left out). The index
    // is written before the state file and the summary line go, so a kill at
    // any moment leaves the track indexed or resumable; the directory is
    // flushed after it, so that the entry and the file it names outlast a
    // crash of the machine. The part file's bytes must be on the disk before
    // (OfflineFileWriter::sync).
    QCoro::Task<OfflineCacheEntry> completePartial(OfflinePartialDownload partial,
                                                   std::optional<OfflineSupplementalWrite> side = std::nullopt);
    // The valid partials found on disk, newest first; "partials.json" is
    // rewritten to hold exactly these.
    QCoro::Task<QList<OfflinePartialDownload>> listPartials();
    // The partials of "partials.json", newest first; a summary that does not
    // read at all is rebuilt from the state files.
    QCoro::Task<QList<OfflinePartialDownload>> listIndexedPartials();
    QCoro::Task<bool> hasPartialIndex();
    QCoro::Task<QString> digestPart(QString trackId);

    // Quota and availability.
    // Bytes of the media, side and part files on disk.
    QCoro::Task<qint64> storageUsage();
    static qint64 estimatedStorageUsage(const QList<OfflineCacheEntry>& entries,
                                        const QList<OfflinePartialDownload>& partials);
    // Deletes the managed files no entry names, then evicts the least
    // recently accessed entries (never a protected one) until the incoming
    // bytes fit. Throws OfflineQuotaExceededException when they cannot,
    // after the evictions that were possible.
    QCoro::Task<OfflineQuotaResult> enforceQuota(qint64 incomingBytes, qint64 limitBytes,
                                                 QSet<QString> protectedTrackIds = {});
    QCoro::Task<OfflineAvailability> evaluateAvailability(QString trackId,
                                                          std::optional<QString> requiredMediaVersion = std::nullopt);

    // Side files.
    QCoro::Task<void> writeSupplementalResources(QString trackId, OfflineSupplementalWrite write);
    QCoro::Task<std::optional<OfflineCachedLyrics>> readLyrics(QString trackId);
    QCoro::Task<std::optional<QUrl>> readArtworkUri(QString trackId);

    // Copies every finished and unfinished download of the same scope from
    // the source's root into this one, then removes them at the source.
    QCoro::Task<OfflineCacheTransferResult> transferFrom(const OfflineCacheRepository& source,
                                                         TransferProgress progress = {});

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace velorune
