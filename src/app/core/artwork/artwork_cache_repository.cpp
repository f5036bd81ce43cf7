/*
 * Serves artwork from local files, backed by an in-memory index that is read once from disk and
 * rewritten after changes. A lookup waits for the index, then returns a fresh file or downloads
 * through the shared limiter; the answer renews the old entry or replaces it, after which the
 * quota is enforced and an index write is queued. Lookups interleave at their waits, so what was
 * read from the entry map before a download must be checked again after it. Image files are
 * written before the entries that name them.
 */
#include "core/artwork/artwork_cache_repository.h"

#include "core/artwork/artwork_fetch_limiter.h"
#include "core/async/detached.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velorune {

namespace {

// A file of the cache could not be written.
class ArtworkFileError : public AppException {
public:
    using AppException::AppException;
};

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Writes `bytes` to `temporary`, flushed, then moves it over `target`.
void writeThenRename(const QString& temporary, const QString& target, const QByteArray& bytes)
{
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ArtworkFileError(QStringLiteral("Cannot create %1: %2").arg(temporary, file.errorString()));
    // A short write counts as a failure, and flush() brings out errors that buffering would hide.
    // The error text is read before close(), which clears it.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString writeError = file.errorString();
    file.close();
    if (!written) {
        // Only the temporary file is lost here; the target still has its previous content.
        QFile::remove(temporary);
        throw ArtworkFileError(QStringLiteral("Cannot write %1: %2").arg(temporary, writeError));
    }
    // rename() replaces the target in one step, so no reader sees a partial file.
    std::error_code error;
    std::filesystem::rename(nativePath(temporary), nativePath(target), error);
    if (error) {
        QFile::remove(temporary);
        throw ArtworkFileError(QStringLiteral("Cannot move %1 to %2: %3")
                                   .arg(temporary, target, QString::fromStdString(error.message())));
    }
}

// Goes into temporary file names, to tell successive writes of the same image apart.
qint64 microsecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// An image larger than this is not cover art.
constexpr qint64 kArtworkMaxDownloadBytes = 8 * 1024 * 1024;

// A 304 has to count as accepted for resolve() to reach its branch that keeps the stored file.
bool acceptsArtworkStatus(int status)
{
    return isSuccessStatus(status) || status == 304;
}

} // namespace

// The only way to construct a repository, as the constructor is private: resolve(), initialize()
// and scheduleWrite() call shared_from_this(), which throws unless a shared_ptr owns the object.
std::shared_ptr<ArtworkCacheRepository> ArtworkCacheRepository::create(QString directory, ArtworkCacheScope scope,
                                                                       std::shared_ptr<HttpClient> client,
                                                                       Options options)
{
    if (!client)
        throw ArgumentError(QStringLiteral("The artwork cache needs an HTTP client."));
    return std::shared_ptr<ArtworkCacheRepository>(
        new ArtworkCacheRepository(std::move(directory), std::move(scope), std::move(client), std::move(options)));
}

// m_scopeKey is computed from the member m_scope, as the parameter has already been moved from.
// This relies on m_scope being declared before m_scopeKey.
ArtworkCacheRepository::ArtworkCacheRepository(QString directory, ArtworkCacheScope scope,
                                               std::shared_ptr<HttpClient> client, Options options)
    : m_directory(std::move(directory))
    , m_scope(std::move(scope))
    , m_scopeKey(m_scope.key())
    , m_client(std::move(client))
    , m_options(std::move(options))
{
}

QCoro::Task<std::optional<QUrl>> ArtworkCacheRepository::resolve(ArtworkCacheRequest request)
{
    // Keeps the repository alive until this lookup ends, even when its
    // provider was rebuilt meanwhile.
    const auto self = shared_from_this();
    auto loading = initialize();
    co_await loading;

    // The entry is copied, not referenced, because other lookups may change m_entries while this
    // one downloads.
    const QString key = artworkCacheKey(m_scopeKey, request);
    const std::optional<ArtworkCacheEntry> entry = m_entries.contains(key)
        ? std::optional<ArtworkCacheEntry>(m_entries.value(key))
        : std::nullopt;
    // An entry whose file is gone, or whose name is not a plain file name, yields no path and is
    // handled like a missing image: the download is then unconditional.
    const std::optional<QString> oldPath = entry ? existingFile(entry->fileName) : std::nullopt;
    // The old file as it is now: another lookup may have replaced it while
    // this one was waiting.
    const auto oldFileNow = [&]() -> std::optional<QUrl> {
        if (oldPath && QFileInfo(*oldPath).isFile())
            return QUrl::fromLocalFile(*oldPath);
        return std::nullopt;
    };

    // The comparison is strict, so an entry that expires exactly now goes to the server.
    if (entry && oldPath && entry->expiresAt > now()) {
        touch(key, *entry);
        co_return QUrl::fromLocalFile(*oldPath);
    }

    std::optional<HttpResponse> response;
    try {
        // Conditional only while the file is there: a 304 without it would
        // leave nothing to serve, call after call.
        auto downloading = download(request, oldPath ? entry->etag : std::nullopt);
        response = co_await downloading;
    } catch (const HttpException&) {
        // Handled below: stale artwork is better than none.
    }
    // No new expiry is passed, so the entry stays expired and the next lookup tries the server
    // again. A stale file implies an old path, and that implies an entry, so *entry holds a value.
    if (!response) {
        const std::optional<QUrl> stale = oldFileNow();
        if (stale)
            touch(key, *entry);
        co_return stale;
    }

    // Nothing suspends from here to the end, so no other lookup on this thread can change
    // m_entries between the reading of the current entry and the insert below.
    const QDateTime answeredAt = now();
    // The stored image is still valid, so only its expiry moves. With "max-age=600" the entry is
    // fresh until 600 s after answeredAt; without a max-age it is 3600 s.
    if (response->status == 304) {
        const std::optional<QUrl> kept = oldFileNow();
        if (kept)
            touch(key, *entry, artworkExpiryFrom(response->headers, answeredAt));
        co_return kept;
    }

    const QByteArray bytes = response->bytes();
    // An empty body is not stored as an image. The old file is served without touch(), which
    // leaves its hits and expiry as they were.
    if (bytes.isEmpty())
        co_return oldFileNow();

    std::optional<QString> etag;
    if (const QString tag = response->headers.value(QStringLiteral("ETag")).trimmed(); !tag.isEmpty())
        etag = tag;
    // The version is part of the name, so an image with a new entity tag, or with new bytes when
    // there is no tag, gets a new file and a new URI.
    const QString fileName = artworkFileName(key, artworkVersionFor(etag, bytes));
    const QString newPath = filePath(fileName);
    // The entry as it is now, after the download.
    const std::optional<ArtworkCacheEntry> current = m_entries.contains(key)
        ? std::optional<ArtworkCacheEntry>(m_entries.value(key))
        : std::nullopt;
    try {
        // When the current entry already names this version and its file exists, the write is
        // skipped and only the entry is renewed.
        if (!current || current->fileName != fileName || !existingFile(current->fileName)) {
            if (!QDir().mkpath(m_directory))
                throw ArtworkFileError(QStringLiteral("Cannot create %1").arg(m_directory));
            const QString temporary =
                newPath + QLatin1Char('.') + QString::number(microsecondsNow()) + QStringLiteral(".tmp");
            writeThenRename(temporary, newPath, bytes);
        }
    } catch (const ArtworkFileError&) {
        co_return oldFileNow();
    }
    // The old version goes only after the new file is in place; a failed write has returned above
    // and leaves it usable.
    if (current && current->fileName != fileName)
        deleteFile(current->fileName);

    // Hits carry over from the replaced version, so a changed image does not drop back to the
    // front of the eviction order.
    m_entries.insert(key, ArtworkCacheEntry{
                              .fileName = fileName,
                              .etag = etag,
                              .bytes = bytes.size(),
                              .lastAccessedAt = answeredAt,
                              .hits = nextArtworkHits(current ? current->hits : 0),
                              .expiresAt = artworkExpiryFrom(response->headers, answeredAt),
                          });
    // Runs after the insert so the new bytes are counted, and before the write is scheduled so the
    // saved index reflects the evictions.
    enforceQuota(key);
    scheduleWrite();
    // An image larger than the whole quota is evicted at once; its file is gone.
    if (!m_entries.contains(key))
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(newPath);
}

void ArtworkCacheRepository::preload()
{
    runDetached(initialize(), QStringLiteral("artwork index read"));
}

// m_loaded becomes true only at the end of load(), so a call made during the read goes through
// m_load and waits for it. The closure holds a shared_ptr, which keeps the repository alive while
// the index is read.
QCoro::Task<void> ArtworkCacheRepository::initialize()
{
    if (m_loaded)
        co_return;
    auto loading = m_load.run([self = shared_from_this()] { return self->load(); });
    co_await loading;
}

QCoro::Task<void> ArtworkCacheRepository::load()
{
    // File access and decoding run on a pool thread. The directory is captured by value, so the
    // worker uses no member; m_entries is assigned only after the wait. An index that cannot be
    // opened counts as empty.
    const QFuture<ArtworkCacheEntries> reading = QtConcurrent::run([directory = m_directory] {
        QDir().mkpath(directory);
        QFile file(QDir(directory).filePath(kArtworkCacheIndexFileName));
        if (!file.open(QIODevice::ReadOnly))
            return ArtworkCacheEntries();
        return decodeArtworkCacheIndex(file.readAll());
    });
    ArtworkCacheEntries entries = co_await reading;
    // Replacing the whole map loses nothing, because resolve() waits for initialize() before it
    // reads or changes an entry.
    m_entries = std::move(entries);
    m_loaded = true;
}

// Not a coroutine itself: both reference parameters are copied into `http` before it returns. The
// closure owns the request and the client, so they last while the download queues for a slot.
QCoro::Task<HttpResponse> ArtworkCacheRepository::download(const ArtworkCacheRequest& request,
                                                           const std::optional<QString>& etag) const
{
    HttpRequest http;
    http.path = request.url;
    http.responseType = HttpResponseType::bytes;
    http.acceptStatus = acceptsArtworkStatus;
    http.maxResponseBytes = kArtworkMaxDownloadBytes;
    // Without this header the server has no tag to compare and sends the whole image.
    if (etag && !etag->isEmpty())
        http.headers.set(QStringLiteral("If-None-Match"), *etag);
    return artworkFetchLimiter().run<HttpResponse>(
        [client = m_client, http]() -> QCoro::Task<HttpResponse> { return client->fetch(http); });
}

QDateTime ArtworkCacheRepository::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

QString ArtworkCacheRepository::filePath(const QString& fileName) const
{
    return QDir(m_directory).filePath(fileName);
}

std::optional<QString> ArtworkCacheRepository::existingFile(const QString& fileName) const
{
    // File names may come from the index on disk, so one such as "../x" is refused before it is
    // joined to the directory.
    if (!isPlainFileName(fileName))
        return std::nullopt;
    const QString path = filePath(fileName);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void ArtworkCacheRepository::touch(const QString& key, const ArtworkCacheEntry& entry,
                                   std::optional<QDateTime> expiresAt)
{
    // Starts from the current entry, so hits counted by other lookups during a download are kept.
    // If the key has disappeared, the caller's copy is put back; callers have just checked that
    // its file exists.
    ArtworkCacheEntry touched = m_entries.value(key, entry);
    // Replaced by another lookup meanwhile: that one is the current entry.
    if (touched.fileName != entry.fileName)
        return;
    touched.hits = nextArtworkHits(touched.hits);
    touched.lastAccessedAt = now();
    if (expiresAt)
        touched.expiresAt = *expiresAt;
    m_entries.insert(key, std::move(touched));
    scheduleWrite();
}

void ArtworkCacheRepository::deleteFile(const QString& fileName) const
{
    // Missing files and failures do not matter here.
    if (isPlainFileName(fileName))
        QFile::remove(filePath(fileName));
}

// Example with a quota of 100: A has 40 bytes and 1 hit, B 50 bytes and 5 hits, and the just
// stored C 30 bytes and 1 hit, newer than A. The total is 120 and the order A, C, B becomes A, B,
// C. Evicting A leaves 80, so B and C stay.
void ArtworkCacheRepository::enforceQuota(const QString& stored)
{
    qint64 total = 0;
    for (const ArtworkCacheEntry& entry : std::as_const(m_entries))
        total += entry.bytes;
    if (total <= m_options.quotaBytes)
        return;
    // Least used first; among equals, the longest unused first.
    struct Candidate {
        QString key;
        qint64 hits;
        QDateTime lastAccessedAt;
    };
    // Keys are copied out because the eviction loop removes entries from the map, which must not
    // happen while iterating over it.
    std::vector<Candidate> order;
    order.reserve(std::size_t(m_entries.size()));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        order.push_back({it.key(), it->hits, it->lastAccessedAt});
    std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
        if (a.hits != b.hits)
            return a.hits < b.hits;
        return a.lastAccessedAt < b.lastAccessedAt;
    });
    // The image just stored goes last: evicting it would download it again on
    // every request. It goes only when it alone is over the quota.
    const auto storedAt = std::find_if(order.begin(), order.end(),
                                       [&stored](const Candidate& candidate) { return candidate.key == stored; });
    // Moves the stored image to the end and keeps the relative order of the others.
    if (storedAt != order.end())
        std::rotate(storedAt, storedAt + 1, order.end());
    for (const Candidate& candidate : order) {
        if (total <= m_options.quotaBytes)
            break;
        // take() removes the entry but returns it, so its file name and size are still at hand for
        // the next two steps.
        const ArtworkCacheEntry evicted = m_entries.take(candidate.key);
        deleteFile(evicted.fileName);
        total -= evicted.bytes;
    }
}

void ArtworkCacheRepository::scheduleWrite()
{
    if (m_writePending)
        return;
    // Set before enqueueing: should the queue start the job at once, setting it afterwards would
    // leave the flag on and block later writes.
    m_writePending = true;
    auto writing = m_writes.enqueue([self = shared_from_this()]() -> QCoro::Task<void> {
        // Cleared before the index is encoded, so a change made after this write queues another
        // one. Several changes before the job starts share a single write.
        self->m_writePending = false;
        self->writeIndex();
        co_return;
    });
    runDetached(std::move(writing), QStringLiteral("artwork index write"));
}

void ArtworkCacheRepository::writeIndex() const
{
    // A failed write is dropped: the next change writes the whole index again.
    const QString indexPath = filePath(kArtworkCacheIndexFileName);
    try {
        if (!QDir().mkpath(m_directory))
            return;
        // The fixed temporary name relies on m_writes running this repository's writes one at a
        // time.
        writeThenRename(indexPath + QStringLiteral(".tmp"), indexPath, encodeArtworkCacheIndex(m_entries));
    } catch (const ArtworkFileError&) {
    }
}

} // namespace velorune
