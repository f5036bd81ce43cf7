#pragma once

// Stores on temporary folders for the offline tests: a scope, a clock the
// test moves, files written and read by hand, partial downloads staged on
// disk, and a file system that dies at its n-th operation.

#include "core/util/iso_date_time.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_partial_download.h"
#include "support/await_task.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace velorune::testing {

using velorune::testing::awaitTask;

OfflineCacheScope offlineScope(const QString& user = QStringLiteral("alice"));

// A clock that stands still until the test moves it.
struct ManualClock {
    Instant now = Instant::fromMicroseconds(1'700'000'000'000'000);
    OfflineCacheRepository::Clock function()
    {
        return [this] { return now; };
    }
    void advanceSeconds(qint64 seconds) { now.microsecondsSinceEpoch += seconds * 1'000'000; }
};

void writeTestFile(const QString& path, const QByteArray& bytes);
QByteArray readTestFile(const QString& path);
bool testFileExists(const QString& path);
// The message of the application error `action` throws; "<no failure>" when
// it throws none.
QString failureText(const std::function<void()>& action);
// The names of the files directly in a folder, sorted.
QStringList folderNames(const QString& path);

// A folder with a store root in it, and the files beside the root that no
// operation of the store may touch.
class OfflineStoreFolder {
public:
    OfflineStoreFolder();
    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // A store of `scope` on the root (or another folder below the temporary one).
    std::unique_ptr<OfflineCacheRepository> store(std::shared_ptr<OfflineFileSystem> fileSystem = nullptr,
                                                  const QString& rootName = QStringLiteral("root"));

    ManualClock clock;
    OfflineCacheScope scope = offlineScope();

private:
    QTemporaryDir m_dir;
};

OfflineTrackSnapshot snapshotNamed(const QString& fileName, const QString& title = QStringLiteral("Song"));

OfflinePartialDownload partialOf(const OfflineCacheScope& scope, const QString& trackId, qint64 downloadedBytes,
                                 std::optional<qint64> totalBytes = std::nullopt,
                                 const OfflineTrackSnapshot& snapshot = {}, Instant updatedAt = {});

// Writes `size` bytes as the track's part file and its state through the store.
OfflinePartialDownload stagePartial(OfflineCacheRepository& store, const QString& trackId, qint64 size,
                                    const OfflineTrackSnapshot& snapshot = {}, Instant updatedAt = {});
// A finished download of `size` bytes.
OfflineCacheEntry completeTrack(OfflineCacheRepository& store, const QString& trackId, qint64 size,
                                const OfflineTrackSnapshot& snapshot = {});

// The ".transfer" and ".tmp" files below the folder: what a move or an
// atomic write left behind.
QStringList offlineTransferLeftovers(const QString& folder);

// Every JSON file below the folder parses as an object (a warning names the
// first that does not).
bool offlineJsonFilesParse(const QString& folder);
// The track is in the store with that many bytes.
bool offlineHasWhole(OfflineCacheRepository& store, const QString& trackId, qint64 bytes);
// The track can be resumed: its partial reads, or at worst it is still listed
// as a download to start again from zero.
bool offlineCanResume(OfflineCacheRepository& store, const QString& trackId);

// The local file system until its n-th operation (counted from 1), which
// fails, as does every operation after it: the program died there. A
// failing writeString leaves half its text behind, as a kill mid-write would.
class FailingFileSystem final : public OfflineFileSystem {
public:
    explicit FailingFileSystem(int failAt) : m_failAt(failAt) {}
    int operations() const { return m_count; }
    bool failed() const { return m_failAt > 0 && m_count >= m_failAt; }

    QCoro::Task<QString> readString(QString path) override;
    QCoro::Task<void> writeString(QString path, QString text) override;
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override;
    std::unique_ptr<OfflineFileReader> openRead(QString path) override;
    QCoro::Task<void> rename(QString sourcePath, QString destinationPath) override;
    QCoro::Task<void> deleteFile(QString path) override;
    QCoro::Task<bool> fileExists(QString path) override;
    QCoro::Task<qint64> fileLength(QString path) override;
    QCoro::Task<QString> digestSha256(QString path) override;
    QCoro::Task<QUrl> fileUri(QString path) override;
    QCoro::Task<QList<OfflineFileInfo>> listFiles(QString directoryPath) override;
    QCoro::Task<void> createDirectory(QString path) override;
    QCoro::Task<std::optional<QByteArray>> changeToken(QString path) override;
    // Links where the local file system can; copies are streamed.
    QCoro::Task<std::optional<qint64>> shareFile(QString sourcePath, QString destinationPath) override;

    // Throws when this operation is the failing one or comes after it.
    void step();

private:
    std::shared_ptr<LocalOfflineFileSystem> m_local = std::make_shared<LocalOfflineFileSystem>();
    int m_failAt;
    int m_count = 0;
};

} // namespace velorune::testing
