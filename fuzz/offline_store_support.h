#pragma once

// What the offline store's targets share: a file system in memory that holds
// the store to its scope directory, and a store on it.

#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

namespace velorune::fuzz {

// Files in memory, by path. Every path an operation names must lie inside
// the directory (at any depth, without "." or ".." steps, nor empty ones);
// the run fails on the first that does not.
class ConfinedFileSystem final : public OfflineFileSystem {
public:
    explicit ConfinedFileSystem(QString directory);

    const QString& directory() const { return m_directory; }
    QMap<QString, QByteArray> files;

    QCoro::Task<QString> readString(QString path) override;
    QCoro::Task<void> writeString(QString path, QString text) override;
    QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush) override;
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

    // Fails the run unless the path is inside the directory.
    void confine(const QString& path) const;
    // The file's bytes; throws as a missing file does.
    const QByteArray& existing(const QString& path) const;

private:
    QString m_directory;
};

// A file name that names a file directly in a directory: not empty, not "."
// or "..", without "/" or "\".
bool isPlainFileName(const QString& name);

// The scope the targets' stores serve.
const OfflineCacheScope& fuzzScope();

// A store of `scope` under the root "/fuzz/offline", on a file system
// confined to its scope directory.
struct ConfinedStore {
    explicit ConfinedStore(const OfflineCacheScope& scope = fuzzScope());
    std::shared_ptr<ConfinedFileSystem> fs;
    std::unique_ptr<OfflineCacheRepository> store;

    QString path(const QString& name) const;
};

} // namespace velorune::fuzz
