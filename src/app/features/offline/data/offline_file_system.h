#pragma once

// The one file-system interface of the offline store. Paths are plain texts:
// one that begins with "saf://" names a file in a storage-access document tree
// (served over the offline storage channel), any other is a local path.

#include "core/util/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velorune {

namespace engine {
class BinaryMessenger;
}

class AndroidSafStorage;
class OfflineSha256;

// Whether a whole-text write waits until its bytes are on the disk. Either
// way a reader finds the old text or the new one once it is renamed into
// place; unflushed, a crash of the machine (not of the program) may take the
// newest text with it.
enum class OfflineFlush { none, toDisk };

// One listed file: its full path, in the form of the listed directory, and
// its size.
struct OfflineFileInfo {
    QString path;
    qint64 bytes = 0;

    bool operator==(const OfflineFileInfo&) const = default;
};

// A failure of the local file system, with the system's reason:
//   Cannot open file, path = '/x/y' (OS Error: No such file or directory, errno = 2)
class OfflineFileSystemException : public AppException {
public:
    OfflineFileSystemException(const QString& what, const QString& path, int osError);
    int osError() const { return m_osError; }

private:
    int m_osError;
};

// An open, sequential write to one file. Await each write, with no more
// under way at once than pipelinedWrites() says, and always close, also
// after a failed write (once every write has ended).
class OfflineFileWriter {
public:
    virtual ~OfflineFileWriter();
    // Appends the bytes.
    virtual QCoro::Task<void> write(QByteArray bytes) = 0;
    // Appends the bytes and adds them to the hash, off the event loop. Here
    // the hash runs first and the write after it; a writer that can does both
    // at once.
    virtual QCoro::Task<void> writeHashed(QByteArray bytes, std::shared_ptr<OfflineSha256> hash);
    // How many writes a caller may have under way at once; each is still
    // awaited. A writer says more than one only when it applies writes and
    // hashes in the order they were called and fails every write after one
    // that failed.
    virtual int pipelinedWrites() const { return 1; }
    // Waits until what was written is on the disk; does nothing where the
    // file system cannot tell.
    virtual QCoro::Task<void> sync();
    // Finishes the file; a second close does nothing.
    virtual QCoro::Task<void> close() = 0;
};

// A file read as a stream of chunks from its start. Reading starts with the
// first next(). Always close, also after a failure or before the end.
class OfflineFileReader {
public:
    virtual ~OfflineFileReader();
    // The next chunk; empty once the file has been read to its end.
    virtual QCoro::Task<QByteArray> next() = 0;
    // Stops reading; does nothing once the stream has ended.
    virtual QCoro::Task<void> close() = 0;
};

class OfflineFileSystem {
public:
    virtual ~OfflineFileSystem();

    // The file's text, strict UTF-8 (malformed bytes throw FormatError).
    virtual QCoro::Task<QString> readString(QString path) = 0;
    // The file holds exactly the text in UTF-8, flushed to the disk.
    virtual QCoro::Task<void> writeString(QString path, QString text) = 0;
    // The same for text already in UTF-8 (the store's JSON), without turning
    // it into a QString and back, flushed or not. Here always flushed.
    virtual QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush);
    // append false starts the file empty; true continues at its end. Both
    // create the file when it is missing.
    virtual QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) = 0;
    virtual std::unique_ptr<OfflineFileReader> openRead(QString path) = 0;
    // Replaces the destination.
    virtual QCoro::Task<void> rename(QString sourcePath, QString destinationPath) = 0;
    // A missing file is no error.
    virtual QCoro::Task<void> deleteFile(QString path) = 0;
    virtual QCoro::Task<bool> fileExists(QString path) = 0;
    // A missing file throws.
    virtual QCoro::Task<qint64> fileLength(QString path) = 0;
    // 64 lower-case hex digits.
    virtual QCoro::Task<QString> digestSha256(QString path) = 0;
    // A URI the media player can open.
    virtual QCoro::Task<QUrl> fileUri(QString path) = 0;
    // Every regular file below the directory, at all depths; a missing
    // directory lists nothing.
    virtual QCoro::Task<QList<OfflineFileInfo>> listFiles(QString directoryPath) = 0;
    // Parents are created too; an existing directory is no error.
    virtual QCoro::Task<void> createDirectory(QString path) = 0;
    // Waits until the names created, renamed or removed in the directory are
    // on the disk; does nothing where the file system cannot tell.
    virtual QCoro::Task<void> syncDirectory(QString path);

    // Copies a file of this file system to another path of it, replacing
    // that, without handing the bytes through the caller: the bytes copied;
    // none when this file system cannot, and the caller streams the file.
    virtual QCoro::Task<std::optional<qint64>> copyFile(QString sourcePath, QString destinationPath);
    // The same for a file that is never written in place: the destination
    // may become a second name of the source's file instead of a copy (a
    // write through either name would show through both). The bytes now
    // under the new name; here those of copyFile.
    virtual QCoro::Task<std::optional<qint64>> shareFile(QString sourcePath, QString destinationPath);

    // A token that changes whenever the file is written, replaced or
    // removed (a missing file has one too), so that a reader can keep a
    // parsed copy; none when this file system cannot tell, and the file
    // must be read again.
    virtual QCoro::Task<std::optional<QByteArray>> changeToken(QString path);
};

// The local file system. Files it creates are readable by the user only
// (0600) and so are the folders it creates (0700). Every operation but
// fileUri runs on the thread pool.
class LocalOfflineFileSystem : public OfflineFileSystem {
public:
    // The bytes a local read hands over at a time.
    static constexpr qsizetype kReadChunkBytes = 1024 * 1024;

    // Gives a file a second name: 0, or the errno value of the refusal.
    using LinkFunction = int (*)(const char* sourcePath, const char* destinationPath);

    LocalOfflineFileSystem() = default;
    // Links through `link` (tests refuse as other file systems do).
    explicit LocalOfflineFileSystem(LinkFunction link);

    QCoro::Task<QString> readString(QString path) override;
    QCoro::Task<void> writeString(QString path, QString text) override;
    QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush) override;
    // Its writer hashes a chunk beside writing it and takes several chunks
    // at once, in order.
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override;
    std::unique_ptr<OfflineFileReader> openRead(QString path) override;
    // POSIX rename: the destination is replaced in one step. Its folder is
    // created first. A source that is another name of the destination's file
    // goes too (POSIX would keep both names).
    QCoro::Task<void> rename(QString sourcePath, QString destinationPath) override;
    QCoro::Task<void> deleteFile(QString path) override;
    QCoro::Task<bool> fileExists(QString path) override;
    QCoro::Task<qint64> fileLength(QString path) override;
    QCoro::Task<QString> digestSha256(QString path) override;
    QCoro::Task<QUrl> fileUri(QString path) override;
    // Symbolic links are neither followed nor listed; paths are the
    // directory joined with "/" and the relative path.
    QCoro::Task<QList<OfflineFileInfo>> listFiles(QString directoryPath) override;
    QCoro::Task<void> createDirectory(QString path) override;
    QCoro::Task<void> syncDirectory(QString path) override;
    // In the kernel (copy_file_range), or through a buffer where it cannot;
    // the copy is the user's only (0600). Its folder is created first.
    QCoro::Task<std::optional<qint64>> copyFile(QString sourcePath, QString destinationPath) override;
    // A hard link (to what a symbolic link names), its mode the source's;
    // a copy as copyFile makes where the file system refuses one (another
    // file system, none of hard links, too many links). A file already at
    // the destination loses its name, never its bytes.
    QCoro::Task<std::optional<qint64>> shareFile(QString sourcePath, QString destinationPath) override;
    // Device, inode, size and the change times of the file.
    QCoro::Task<std::optional<QByteArray>> changeToken(QString path) override;

private:
    LinkFunction m_link = nullptr;
};

// The store's file system: "saf://" paths go to the storage channel, every
// other path to the local file system.
class PlatformOfflineFileSystem : public OfflineFileSystem {
public:
    explicit PlatformOfflineFileSystem(engine::BinaryMessenger* messenger);
    PlatformOfflineFileSystem(std::shared_ptr<LocalOfflineFileSystem> local, std::shared_ptr<AndroidSafStorage> saf);
    ~PlatformOfflineFileSystem() override;

    QCoro::Task<QString> readString(QString path) override;
    QCoro::Task<void> writeString(QString path, QString text) override;
    QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush) override;
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override;
    std::unique_ptr<OfflineFileReader> openRead(QString path) override;
    // Both paths must be of one kind; otherwise ArgumentError "Cannot rename
    // files across offline storage backends." and no file is touched.
    QCoro::Task<void> rename(QString sourcePath, QString destinationPath) override;
    QCoro::Task<void> deleteFile(QString path) override;
    QCoro::Task<bool> fileExists(QString path) override;
    QCoro::Task<qint64> fileLength(QString path) override;
    QCoro::Task<QString> digestSha256(QString path) override;
    QCoro::Task<QUrl> fileUri(QString path) override;
    QCoro::Task<QList<OfflineFileInfo>> listFiles(QString directoryPath) override;
    QCoro::Task<void> createDirectory(QString path) override;
    // Local directories only.
    QCoro::Task<void> syncDirectory(QString path) override;
    // These two: local files only.
    QCoro::Task<std::optional<qint64>> copyFile(QString sourcePath, QString destinationPath) override;
    QCoro::Task<std::optional<qint64>> shareFile(QString sourcePath, QString destinationPath) override;
    QCoro::Task<std::optional<QByteArray>> changeToken(QString path) override;

private:
    std::shared_ptr<LocalOfflineFileSystem> m_local;
    std::shared_ptr<AndroidSafStorage> m_saf;
};

// The path begins with "saf://" (case-sensitive).
bool isAndroidSafPath(const QString& path);

// One name for a folder however it is reached: a local path made absolute
// with its links resolved as far as it exists, the names below that
// appended (a folder made later keeps its name); a "saf://" path unchanged.
QString offlineFolderIdentity(const QString& path);

// The tree URI of a "saf://" path: the text after the prefix up to the first
// slash, percent-decoded. Any other path throws ArgumentError naming
// "rootPath" ("Not an Android SAF path."); bad percent-encoding throws
// FormatError.
QString decodeAndroidSafTreeUri(const QString& rootPath);

// What to show for a directory: a local path unchanged; for a "saf://" path
// the part of its tree after "/tree/" and the volume's colon, decoded
// ("Music/Albums"), or the path itself when that is empty or does not decode.
QString readableAndroidSafPath(const QString& path);

} // namespace velorune
