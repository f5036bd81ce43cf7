/*
 * Lets the tests build stores over temporary folders and fill them. Part files and JSON go to disk
 * through plain Qt calls, while records go through the repository, whose tasks are awaited to
 * their end: stagePartial puts a part file and its record in place, and completeTrack has the
 * store finish them. FailingFileSystem wraps the local file system with one running count shared
 * by its own operations and by the readers and writers it opens, so a test can stop the store at a
 * chosen point and then look at what is left on disk.
 */
#include "offline_fixture.h"

#include "core/util/errors.h"

#include "features/offline/domain/offline_store_results.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace velorune::testing {

// Profile and server stay the same and the user varies, so scopes for two users stand for two
// accounts on one server.
OfflineCacheScope offlineScope(const QString& user)
{
    return OfflineCacheScope(QStringLiteral("primary"), user, QStringLiteral("https://music.example.org"),
                             QStringLiteral("server-1"));
}

void writeTestFile(const QString& path, const QByteArray& bytes)
{
    // Creates missing parent folders. Its result is not looked at, since a folder that could not
    // be made shows up as a failed open just below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate drops earlier content, so a shorter rewrite leaves no old tail. A short write
    // counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QString failureText(const std::function<void()>& action)
{
    try {
        // Other exception types, such as the std::runtime_error thrown by
        // FailingFileSystem::step(), pass through to the caller.
        action();
    } catch (const AppException& error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

bool testFileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

QStringList folderNames(const QString& path)
{
    // Subfolders and hidden entries are listed as well, so a stray one cannot go unnoticed when a
    // test compares the whole list.
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QStringList offlineTransferLeftovers(const QString& folder)
{
    QStringList found;
    // Hidden files are included because a leftover may have a name that begins with a dot.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".transfer")) || path.endsWith(QStringLiteral(".tmp")))
            found.append(path);
    }
    return found;
}

bool offlineJsonFilesParse(const QString& folder)
{
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QJsonParseError error;
        // An array is valid JSON but still fails here, because an object is required. A folder
        // without JSON files passes.
        if (!QJsonDocument::fromJson(readTestFile(path), &error).isObject()) {
            qWarning("%s does not parse: %s", qPrintable(path), qPrintable(error.errorString()));
            return false;
        }
    }
    return true;
}

bool offlineHasWhole(OfflineCacheRepository& store, const QString& trackId, qint64 bytes)
{
    const OfflineAvailability availability = awaitTask(store.evaluateAvailability(trackId));
    // The entry is dereferenced after isAvailable() has held; the order of the two conditions
    // matters.
    return availability.isAvailable() && availability.entry->bytes() == bytes;
}

bool offlineCanResume(OfflineCacheRepository& store, const QString& trackId)
{
    if (awaitTask(store.readPartial(trackId)))
        return true;
    // Reached when the partial itself cannot be read: being listed in the index is then enough.
    for (const OfflinePartialDownload& partial : awaitTask(store.listIndexedPartials())) {
        if (partial.trackId() == trackId)
            return true;
    }
    return false;
}

OfflineStoreFolder::OfflineStoreFolder()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
}

std::unique_ptr<OfflineCacheRepository> OfflineStoreFolder::store(std::shared_ptr<OfflineFileSystem> fileSystem,
                                                                  const QString& rootName)
{
    if (!fileSystem)
        fileSystem = std::make_shared<LocalOfflineFileSystem>();
    // The clock function points into this object, so the store must not outlive the folder. In
    // return, moving the clock takes effect in stores already built. A second call with the same
    // root name opens the same files, as a restart would.
    return std::make_unique<OfflineCacheRepository>(path(rootName), scope, std::move(fileSystem), clock.function());
}

OfflineTrackSnapshot snapshotNamed(const QString& fileName, const QString& title)
{
    OfflineTrackSnapshot snapshot;
    snapshot.title = title;
    snapshot.fileName = fileName;
    return snapshot;
}

OfflinePartialDownload partialOf(const OfflineCacheScope& scope, const QString& trackId, qint64 downloadedBytes,
                                 std::optional<qint64> totalBytes, const OfflineTrackSnapshot& snapshot,
                                 Instant updatedAt)
{
    return OfflinePartialDownload(scope, trackId, QUrl(QStringLiteral("https://music.example.org/api/v1/tracks/") + trackId),
                                  downloadedBytes, totalBytes, {}, snapshot, updatedAt);
}

OfflinePartialDownload stagePartial(OfflineCacheRepository& store, const QString& trackId, qint64 size,
                                    const OfflineTrackSnapshot& snapshot, Instant updatedAt)
{
    // The part file comes first, so the record never names bytes that are not on disk. With size
    // 1000 the file holds 1000 bytes and the record says 1000 of 1000.
    writeTestFile(store.partPath(trackId), QByteArray(size, 'x'));
    const OfflinePartialDownload partial = partialOf(store.scope(), trackId, size, size, snapshot, updatedAt);
    awaitTask(store.writePartial(partial));
    return partial;
}

OfflineCacheEntry completeTrack(OfflineCacheRepository& store, const QString& trackId, qint64 size,
                                const OfflineTrackSnapshot& snapshot)
{
    return awaitTask(store.completePartial(stagePartial(store, trackId, size, snapshot)));
}

// FailingFileSystem

namespace {

// Counts each chunk and the close in the file system's own counter. It holds a reference, so the
// file system must outlive it.
class CountedWriter final : public OfflineFileWriter {
public:
    CountedWriter(FailingFileSystem& fs, std::unique_ptr<OfflineFileWriter> inner) : m_fs(fs), m_inner(std::move(inner)) {}
    QCoro::Task<void> write(QByteArray bytes) override
    {
        m_fs.step();
        co_await m_inner->write(std::move(bytes));
    }
    QCoro::Task<void> close() override
    {
        // A dead program closes nothing, but the descriptor goes with it.
        if (m_fs.failed()) {
            auto closing = m_inner->close();
            co_await closing;
            // The real file is closed by now, but the caller must still see the close fail.
            throw std::runtime_error("killed");
        }
        // The close can itself be the failing operation. With m_failAt 3, openWrite is 1, one
        // chunk is 2, and this step throws at 3.
        m_fs.step();
        co_await m_inner->close();
    }

private:
    FailingFileSystem& m_fs;
    std::unique_ptr<OfflineFileWriter> m_inner;
};

class CountedReader final : public OfflineFileReader {
public:
    CountedReader(FailingFileSystem& fs, std::unique_ptr<OfflineFileReader> inner) : m_fs(fs), m_inner(std::move(inner)) {}
    QCoro::Task<QByteArray> next() override
    {
        m_fs.step();
        co_return co_await m_inner->next();
    }
    // Closing a reader is not counted and works even after the failure.
    QCoro::Task<void> close() override { co_await m_inner->close(); }

private:
    FailingFileSystem& m_fs;
    std::unique_ptr<OfflineFileReader> m_inner;
};

} // namespace

void FailingFileSystem::step()
{
    // Counts even when m_failAt is 0, which never fails: such a run yields the number of
    // operations. With m_failAt 3, operations 1 and 2 pass, and 3 and later ones throw.
    ++m_count;
    if (m_failAt > 0 && m_count >= m_failAt)
        throw std::runtime_error("killed at operation " + std::to_string(m_failAt));
}

QCoro::Task<QString> FailingFileSystem::readString(QString path)
{
    step();
    co_return co_await m_local->readString(path);
}

QCoro::Task<void> FailingFileSystem::writeString(QString path, QString text)
{
    // Counts by itself instead of calling step(), which would throw before the half text could be
    // written.
    ++m_count;
    if (m_failAt > 0 && m_count >= m_failAt) {
        // Half is left at the failing operation alone; later writes leave the file untouched. Nine
        // characters leave the first four.
        if (m_count == m_failAt)
            co_await m_local->writeString(path, text.left(text.size() / 2));
        throw std::runtime_error("killed while writing");
    }
    co_await m_local->writeString(path, text);
}

QCoro::Task<std::unique_ptr<OfflineFileWriter>> FailingFileSystem::openWrite(QString path, bool append)
{
    // Stepping before the real call means a failing open neither creates nor truncates the file.
    // The operations below keep the same order, so a failing rename or delete changes nothing.
    step();
    std::unique_ptr<OfflineFileWriter> inner = co_await m_local->openWrite(path, append);
    co_return std::make_unique<CountedWriter>(*this, std::move(inner));
}

std::unique_ptr<OfflineFileReader> FailingFileSystem::openRead(QString path)
{
    // Opening to read is not counted; the first next() on the reader is.
    return std::make_unique<CountedReader>(*this, m_local->openRead(path));
}

QCoro::Task<void> FailingFileSystem::rename(QString sourcePath, QString destinationPath)
{
    step();
    co_await m_local->rename(sourcePath, destinationPath);
}

QCoro::Task<void> FailingFileSystem::deleteFile(QString path)
{
    step();
    co_await m_local->deleteFile(path);
}

QCoro::Task<bool> FailingFileSystem::fileExists(QString path)
{
    step();
    co_return co_await m_local->fileExists(path);
}

QCoro::Task<qint64> FailingFileSystem::fileLength(QString path)
{
    step();
    co_return co_await m_local->fileLength(path);
}

QCoro::Task<QString> FailingFileSystem::digestSha256(QString path)
{
    step();
    co_return co_await m_local->digestSha256(path);
}

QCoro::Task<QUrl> FailingFileSystem::fileUri(QString path)
{
    step();
    co_return co_await m_local->fileUri(path);
}

QCoro::Task<QList<OfflineFileInfo>> FailingFileSystem::listFiles(QString directoryPath)
{
    step();
    co_return co_await m_local->listFiles(directoryPath);
}

QCoro::Task<void> FailingFileSystem::createDirectory(QString path)
{
    step();
    co_await m_local->createDirectory(path);
}

QCoro::Task<std::optional<QByteArray>> FailingFileSystem::changeToken(QString path)
{
    step();
    co_return co_await m_local->changeToken(path);
}

QCoro::Task<std::optional<qint64>> FailingFileSystem::shareFile(QString sourcePath, QString destinationPath)
{
    // One operation, however the local file system shares the file.
    step();
    co_return co_await m_local->shareFile(sourcePath, destinationPath);
}

} // namespace velorune::testing
