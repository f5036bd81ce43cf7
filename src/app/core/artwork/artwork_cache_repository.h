#pragma once

#include "core/artwork/artwork_cache_entry.h"
#include "core/artwork/artwork_cache_keys.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/async/serial_queue.h"
#include "core/async/shared_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
struct HttpResponse;

struct ArtworkCacheRepositoryOptions {
    // Local time now; empty: the system clock.
    std::function<QDateTime()> clock;
    // Image bytes kept before the least-used entries are evicted.
    qint64 quotaBytes = kArtworkCacheQuotaBytes;
};

// The on-disk artwork cache of one server and user. Every scope shares the
// one directory and its "index.json"; keys keep them apart.
//
// resolve() answers the local file of a request: a fresh entry without
// asking the server, otherwise after a download (a conditional one when the
// entry has an entity tag). Network failures never remove artwork: the last
// stored file is served until the server answers again. Downloads go through
// the process-wide limiter; index writes are chained, one at a time.
class ArtworkCacheRepository : public std::enable_shared_from_this<ArtworkCacheRepository> {
public:
    using Options = ArtworkCacheRepositoryOptions;

    // `directory` is the cache directory itself (see artworkCacheDirectory).
    static std::shared_ptr<ArtworkCacheRepository> create(QString directory, ArtworkCacheScope scope,
                                                          std::shared_ptr<HttpClient> client,
                                                          Options options = {});

    // The file URI of the image, or none when there is no usable file.
    // Failures other than HTTP and file-system ones are passed on.
    QCoro::Task<std::optional<QUrl>> resolve(ArtworkCacheRequest request);
    // Starts reading the index now, so the first lookups need not wait for
    // it (the first screen of a page asks for a dozen covers at once).
    void preload();

    const QString& directory() const { return m_directory; }
    const ArtworkCacheScope& scope() const { return m_scope; }
    const std::shared_ptr<HttpClient>& client() const { return m_client; }

private:
    ArtworkCacheRepository(QString directory, ArtworkCacheScope scope, std::shared_ptr<HttpClient> client,
                           Options options);

    // Reads the index once; later calls wait for the first one.
    QCoro::Task<void> initialize();
    QCoro::Task<void> load();
    QCoro::Task<HttpResponse> download(const ArtworkCacheRequest& request, const std::optional<QString>& etag) const;

    QDateTime now() const;
    QString filePath(const QString& fileName) const;
    std::optional<QString> existingFile(const QString& fileName) const;
    // hits + 1 and lastAccessedAt now (and a new expiry when given) on the
    // entry of `key`, when it still names `entry`'s file; schedules a write.
    void touch(const QString& key, const ArtworkCacheEntry& entry, std::optional<QDateTime> expiresAt = {});
    void writeImage(const QString& path, const QByteArray& bytes) const;
    void deleteFile(const QString& fileName) const;
    // Evicts the least-used entries while the total is over the quota; the
    // entry `stored` (just stored by this lookup) only when it alone is over.
    void enforceQuota(const QString& stored);
    void scheduleWrite();
    void writeIndex() const;

    QString m_directory;
    ArtworkCacheScope m_scope;
    QString m_scopeKey;
    std::shared_ptr<HttpClient> m_client;
    Options m_options;

    ArtworkCacheEntries m_entries;
    SharedTask<void> m_load;
    bool m_loaded = false;
    AsyncSerialQueue m_writes;
    // A queued write that has not started yet picks up every later change.
    bool m_writePending = false;
};

} // namespace velorune
