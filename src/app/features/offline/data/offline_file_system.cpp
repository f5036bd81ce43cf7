#include "features/offline/data/offline_file_system.h"

#include "core/util/text_codec.h"
#include "features/offline/data/android_saf_storage.h"
#include "features/offline/data/offline_sha256.h"
#include "features/offline/data/offline_work.h"
#include "features/offline/domain/offline_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorune {

namespace {

const QString kSafPrefix = QStringLiteral("saf://");

// Owner-only access. The modes apply to what is newly created, less the bits of the process umask;
// a file that already exists keeps its own.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// The default argument is evaluated in the caller, so errno must still be that of the failed call
// at that point. Where other calls come in between, the saved value is passed instead, as
// makeDirectories does.
[[noreturn]] void fail(const char* what, const QString& path, int error = errno)
{
    throw OfflineFileSystemException(QString::fromLatin1(what), path, error);
}

// Closes the descriptor when the scope ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    // A copy would close the same number twice, and by the second time the number may belong to
    // another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, reporting a failure of the close itself.
    int release()
    {
        const int result = ::close(m_fd);
        // Cleared even when the close failed: Linux has given the number back by then, so the
        // destructor must not close it again.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

int openFile(const QString& path, int flags)
{
    int fd;
    do {
        // The mode is passed on each open, but open() reads it only together with O_CREAT. A
        // signal may interrupt the call, in which case it is simply made again.
        fd = ::open(nativePath(path).constData(), flags | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail("Cannot open file", path);
    return fd;
}

void writeAll(int fd, const char* data, qsizetype size, const QString& path)
{
    // write() may take fewer bytes than it was given: of 100 bytes with 60 written, the next round
    // offers the remaining 40.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write to file", path);
        }
        data += written;
        size -= written;
    }
}

// Fills `buffer` as far as the file allows; the byte count read.
qsizetype readSome(int fd, char* buffer, qsizetype capacity, const QString& path)
{
    // read() may return early, so the loop goes on until the buffer is full or the file ends.
    // Callers rely on this: a result below the capacity means the end. A 150 KiB file read with a
    // 64 KiB buffer gives 64, 64 and 22 KiB; one of exactly 128 KiB needs a third call, which
    // gives 0.
    qsizetype filled = 0;
    while (filled < capacity) {
        const ssize_t got = ::read(fd, buffer + filled, size_t(capacity - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", path);
        }
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

QString parentOf(const QString& path)
{
    // "/a/b" gives "/a" and "/a" gives "/", while a name without a slash has no parent and gives
    // an empty string, which makeDirectories accepts as nothing to do.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// mkdir -p, new folders 0700; existing ones are left as they are.
void makeDirectories(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = nativePath(path);
    // Tried on the full path first, so the usual case, where the parent exists, costs one call.
    // The parents are visited only after ENOENT.
    if (::mkdir(native.constData(), kDirectoryMode) == 0)
        return;
    const int error = errno;
    if (error == EEXIST) {
        struct stat status {};
        // stat() follows links, so a link to a folder counts as the folder. Whatever else holds
        // the name is reported as ENOTDIR.
        if (::stat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
        fail("Cannot create directory", path, ENOTDIR);
    }
    if (error != ENOENT)
        fail("Cannot create directory", path, error);
    const QString parent = parentOf(path);
    // Ends the recursion: "/" is its own parent, and a plain relative name has none.
    if (parent.isEmpty() || parent == path)
        fail("Cannot create directory", path, error);
    makeDirectories(parent);
    // EEXIST is fine here, since another job may have made the folder since the first try. It also
    // occurs for "/a/b/", whose parent "/a/b" is the same folder and was made by the recursion.
    if (::mkdir(native.constData(), kDirectoryMode) != 0 && errno != EEXIST)
        fail("Cannot create directory", path);
}

QString joinListed(const QString& directory, const QString& name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

void walk(const QString& directory, QList<OfflineFileInfo>& files)
{
    DIR* handle = ::opendir(nativePath(directory).constData());
    if (!handle)
        fail("Directory listing failed", directory);
    // Closes the listing on each way out, throws included. The descriptor from dirfd() belongs to
    // the handle and must not be closed separately.
    const auto closer = std::unique_ptr<DIR, int (*)(DIR*)>(handle, ::closedir);
    const int fd = ::dirfd(handle);
    QStringList subdirectories;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // A value left by an earlier call would turn a normal end into a failure.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (!entry) {
            if (errno != 0)
                fail("Directory listing failed", directory);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        // Looks at the entry itself, not at what a link points to. Links are thus neither files
        // nor folders here and are skipped, so a link back to a parent can't send the walk round
        // in circles.
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed while listing
            fail("Directory listing failed", directory);
        }
        const QString path = joinListed(directory, QFile::decodeName(entry->d_name));
        if (S_ISREG(status.st_mode))
            files.append(OfflineFileInfo{path, qint64(status.st_size)});
        else if (S_ISDIR(status.st_mode))
            subdirectories.append(path);
    }
    // Files of a folder are listed before those of its subfolders, in the order the system gives
    // them. The handle of this level stays open meanwhile, so the number of open descriptors grows
    // with the depth of the tree, not with its number of folders.
    for (const QString& subdirectory : subdirectories)
        walk(subdirectory, files);
}

// Writes go through one queue and hashes through another, so a chunk's
// hash runs beside its write, and the next chunks, given while one is under
// way, follow it without waiting for the event loop. A write that failed
// fails every later one: nothing is written past a gap.
class LocalFileWriter final : public OfflineFileWriter {
public:
    LocalFileWriter(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    // The result of a close made here is dropped; only an awaited close() can report its failure.
    ~LocalFileWriter() override
    {
        // After the writes still queued: the descriptor's number must not
        // name another file while they run.
        if (m_fd >= 0)
            m_writing.post([fd = m_fd] { ::close(fd); });
    }

    int pipelinedWrites() const override { return kPipelinedWrites; }

    QCoro::Task<void> write(QByteArray bytes) override
    {
        checkOpen();
        if (bytes.isEmpty())
            co_return;
        // The job is queued before this coroutine first suspends, so chunks land in the order of
        // the calls even when a caller does not await one before giving the next. It captures
        // copies and the shared failure slot, not the writer, and so does not depend on the
        // writer's lifetime.
        auto writing = m_writing.run([fd = m_fd, bytes, path = m_path, broken = m_broken] {
            writeInOrder(fd, bytes, path, *broken);
        });
        co_await writing;
    }

    QCoro::Task<void> writeHashed(QByteArray bytes, std::shared_ptr<OfflineSha256> hash) override
    {
        checkOpen();
        if (bytes.isEmpty())
            co_return;
        // A digest depends on the order of its chunks, so hashing has a serial queue of its own.
        // After one failure the later chunks are refused as well, since a digest that skipped a
        // chunk would describe no real file.
        auto hashing = m_hashing.run([bytes, hash, broken = m_hashBroken] {
            if (*broken)
                std::rethrow_exception(*broken);
            try {
                hash->addData(bytes);
            } catch (...) {
                *broken = std::current_exception();
                throw;
            }
        });
        auto writing = m_writing.run([fd = m_fd, bytes, path = m_path, broken = m_broken] {
            writeInOrder(fd, bytes, path, *broken);
        });
        // Both jobs are awaited before anything is thrown, so neither still works on this chunk or
        // on the hash when the caller sees the failure. If both fail, the error of the write is
        // the one reported.
        std::exception_ptr failure;
        try {
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await hashing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
    }

    QCoro::Task<void> sync() override
    {
        checkOpen();
        auto syncing = m_writing.run([fd = m_fd, path = m_path, broken = m_broken] {
            // A flush that follows a failed write repeats that failure, so success here means that
            // the chunks queued before it were written as well.
            if (*broken)
                std::rethrow_exception(*broken);
            int result;
            do {
                // fdatasync() also flushes the metadata needed to read the data back, such as a
                // grown size, but may leave out the file times.
                result = ::fdatasync(fd);
            } while (result != 0 && errno == EINTR);
            if (result != 0)
                fail("Cannot flush file", path);
        });
        co_await syncing;
    }

    QCoro::Task<void> close() override
    {
        if (m_fd < 0)
            co_return;
        // Cleared before the job is queued: a later write is refused by checkOpen(), a second
        // close() returns at once, and the destructor leaves the descriptor alone. The close
        // itself waits behind the queued writes, whose failures it does not repeat.
        const int fd = std::exchange(m_fd, -1);
        auto closing = m_writing.run([fd, path = m_path] {
            // EINTR is no failure and must not lead to a second close: Linux has already released
            // the descriptor.
            if (::close(fd) != 0 && errno != EINTR)
                fail("Cannot close file", path);
        });
        co_await closing;
    }

private:
    // Chunks under way at once: enough that the next one is queued before
    // the one before it ends.
    static constexpr int kPipelinedWrites = 3;

    static void writeInOrder(int fd, const QByteArray& bytes, const QString& path, std::exception_ptr& broken)
    {
        // With three chunks queued and the second failing, the third throws the same error without
        // touching the file. The file then ends at most somewhere inside the second chunk, since a
        // failed write may have stored part of its bytes.
        if (broken)
            std::rethrow_exception(broken);
        try {
            writeAll(fd, bytes.constData(), bytes.size(), path);
        } catch (...) {
            broken = std::current_exception();
            throw;
        }
    }

    void checkOpen() const
    {
        if (m_fd < 0)
            throw StateError(QStringLiteral("Cannot write to a closed offline file."));
    }

    QString m_path;
    int m_fd;
    // The first failure of each queue; only its own jobs touch it, one at a time.
    std::shared_ptr<std::exception_ptr> m_broken = std::make_shared<std::exception_ptr>();
    std::shared_ptr<std::exception_ptr> m_hashBroken = std::make_shared<std::exception_ptr>();
    OfflineSerialWork m_writing;
    OfflineSerialWork m_hashing;
};

// Reads a file in chunks, opening it on the first next(). An empty chunk marks the end, and after
// the end, a failure or close() each further next() gives an empty chunk too. One next() has to
// finish before another starts, because each works on its own copy of the descriptor and hands it
// back when done.
class LocalFileReader final : public OfflineFileReader {
public:
    explicit LocalFileReader(QString path) : m_path(std::move(path)) {}
    ~LocalFileReader() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    QCoro::Task<QByteArray> next() override
    {
        if (m_ended)
            co_return QByteArray();
        // The job works on this shared state and not on the reader. A descriptor opened by the
        // first read comes back through it.
        const auto state = std::make_shared<std::pair<int, QByteArray>>(m_fd, QByteArray());
        try {
            auto reading = runOffLoop([state, path = m_path] {
                if (state->first < 0)
                    state->first = openFile(path, O_RDONLY);
                QByteArray chunk(LocalOfflineFileSystem::kReadChunkBytes, Qt::Uninitialized);
                chunk.truncate(readSome(state->first, chunk.data(), chunk.size(), path));
                state->second = std::move(chunk);
            });
            co_await reading;
        } catch (...) {
            // Taken over on failure too: the open may have succeeded before the read failed, and
            // finish() can only close a descriptor it knows of.
            m_fd = state->first;
            finish();
            throw;
        }
        m_fd = state->first;
        // Only the end of the file gives an empty chunk. A short last chunk is handed out first,
        // and the call after it arrives here.
        if (state->second.isEmpty())
            finish();
        co_return std::move(state->second);
    }

    QCoro::Task<void> close() override
    {
        finish();
        co_return;
    }

private:
    void finish()
    {
        // Needed beside the closed descriptor: a descriptor of -1 alone means "not opened yet",
        // and the next call would start the file again from its beginning.
        m_ended = true;
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    QString m_path;
    int m_fd = -1;
    bool m_ended = false;
};

// Copies in the kernel (copy_file_range), or through a buffer where it
// cannot; the bytes copied.
qint64 copyContents(const QString& sourcePath, const QString& destinationPath)
{
    // The source is opened first, so a missing source fails before the destination is created or
    // emptied.
    const FileDescriptor from(openFile(sourcePath, O_RDONLY));
    makeDirectories(parentOf(destinationPath));
    FileDescriptor to(openFile(destinationPath, O_WRONLY | O_CREAT | O_TRUNC));
    qint64 total = 0;
    bool inKernel = true;
    QByteArray buffer;
    for (;;) {
        if (inKernel) {
            // The null offsets make the call use and advance the positions of both descriptors. A
            // later switch to the buffer therefore goes on exactly where the kernel copy stopped.
            const ssize_t copied = ::copy_file_range(from.get(), nullptr, to.get(), nullptr,
                                                     LocalOfflineFileSystem::kReadChunkBytes, 0);
            if (copied > 0) {
                total += copied;
                continue;
            }
            if (copied == 0)
                break;
            if (errno == EINTR)
                continue;
            // These errors say that this way of copying is not available. Others, such as a full
            // disk, would hit the buffer loop as well and end the copy.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail("Cannot copy file", sourcePath);
            inKernel = false; // across file systems, or not offered here
            buffer.resize(LocalOfflineFileSystem::kReadChunkBytes);
        }
        const qsizetype got = readSome(from.get(), buffer.data(), buffer.size(), sourcePath);
        writeAll(to.get(), buffer.constData(), got, destinationPath);
        total += got;
        // readSome() fills the buffer unless the file has ended, so a short count is the last one;
        // a count of 0 writes nothing.
        if (got < buffer.size())
            break;
    }
    // Closed by hand because some file systems report a failed write only at this point, and a
    // destructor could not pass that on.
    if (to.release() != 0 && errno != EINTR)
        fail("Cannot close file", destinationPath);
    return total;
}

int linkFollowing(const char* sourcePath, const char* destinationPath)
{
    // With AT_SYMLINK_FOLLOW a source that is a symbolic link gives a second name to the file
    // behind it, not to the link. The error is returned, not thrown, because shareFile chooses
    // between a retry, a copy and a failure.
    return ::linkat(AT_FDCWD, sourcePath, AT_FDCWD, destinationPath, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The file system gives no second name here; a copy will do.
bool linkRefused(int error)
{
    // For instance EXDEV when the names lie on different file systems, or EMLINK when the file
    // already has as many names as allowed.
    return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK
        || error == ENOSYS;
}

[[noreturn]] void throwAcrossBackends()
{
    throw ArgumentError(QStringLiteral("Cannot rename files across offline storage backends."));
}

} // namespace

OfflineFileSystemException::OfflineFileSystemException(const QString& what, const QString& path, int osError)
    : AppException(QStringLiteral("%1, path = '%2' (OS Error: %3, errno = %4)")
                       .arg(what, path, QString::fromLocal8Bit(std::strerror(osError)))
                       .arg(osError))
    , m_osError(osError)
{
}

OfflineFileWriter::~OfflineFileWriter() = default;

QCoro::Task<void> OfflineFileWriter::writeHashed(QByteArray bytes, std::shared_ptr<OfflineSha256> hash)
{
    // For writers without queues of their own: the chunk is hashed completely before its write
    // starts. If the write then fails, the hash is one chunk ahead of the file and no longer
    // describes it.
    auto hashing = runOffLoop([hash, bytes] { hash->addData(bytes); });
    co_await hashing;
    auto writing = write(std::move(bytes));
    co_await writing;
}

QCoro::Task<void> OfflineFileWriter::sync()
{
    co_return;
}

OfflineFileReader::~OfflineFileReader() = default;
OfflineFileSystem::~OfflineFileSystem() = default;

QCoro::Task<std::optional<QByteArray>> OfflineFileSystem::changeToken(QString)
{
    // None means that the backend can't tell, not that the file is unchanged.
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> OfflineFileSystem::copyFile(QString, QString)
{
    // None means that no direct copy is offered and nothing was done, as opposed to 0 for a copied
    // empty file.
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> OfflineFileSystem::shareFile(QString sourcePath, QString destinationPath)
{
    // Goes through the virtual copyFile, so a backend that overrides only that one serves sharing
    // as well.
    return copyFile(std::move(sourcePath), std::move(destinationPath));
}

QCoro::Task<void> OfflineFileSystem::writeUtf8(QString path, QByteArray text, OfflineFlush)
{
    // For backends that only write strings: the flush wish is dropped. A backend whose writeString
    // calls writeUtf8, as both classes below do, has to override this method, or the two would
    // call each other without end.
    co_await writeString(std::move(path), QString::fromUtf8(text));
}

QCoro::Task<void> OfflineFileSystem::syncDirectory(QString)
{
    co_return;
}

// Local

LocalOfflineFileSystem::LocalOfflineFileSystem(LinkFunction link) : m_link(link) {}

QCoro::Task<QString> LocalOfflineFileSystem::readString(QString path)
{
    QString text;
    // The job stores its result in this coroutine's frame by reference, which holds because the
    // await ends only after the job has. The other local operations below hand back their results
    // the same way.
    auto reading = runOffLoop([&text, path] {
        const FileDescriptor file(openFile(path, O_RDONLY));
        QByteArray bytes;
        struct stat status {};
        // The size only saves reallocations. The loop reads up to the actual end, so a file that
        // changes its length meanwhile does no harm.
        if (::fstat(file.get(), &status) == 0 && status.st_size > 0)
            bytes.reserve(qsizetype(status.st_size));
        char buffer[64 * 1024];
        for (;;) {
            const qsizetype got = readSome(file.get(), buffer, sizeof buffer, path);
            bytes.append(buffer, got);
            if (got < qsizetype(sizeof buffer))
                break;
        }
        // Decoded in one go after reading, since a character of several bytes may lie across two
        // blocks.
        std::optional<QString> decoded = decodeUtf8Strict(bytes);
        if (!decoded)
            throw FormatError(QStringLiteral("The file is not UTF-8 text: %1").arg(path));
        text = std::move(*decoded);
    });
    co_await reading;
    co_return text;
}

QCoro::Task<void> LocalOfflineFileSystem::writeString(QString path, QString text)
{
    return writeUtf8(std::move(path), text.toUtf8(), OfflineFlush::toDisk);
}

QCoro::Task<void> LocalOfflineFileSystem::writeUtf8(QString path, QByteArray bytes, OfflineFlush flush)
{
    auto writing = runOffLoop([path, bytes, flush] {
        makeDirectories(parentOf(path));
        // Empties an existing file at once, so a failure further down leaves partial text under
        // this name. Replacing a file in one step takes a write to another name followed by
        // rename().
        FileDescriptor file(openFile(path, O_WRONLY | O_CREAT | O_TRUNC));
        writeAll(file.get(), bytes.constData(), bytes.size(), path);
        // Has to come before the close, which by itself forces nothing to the disk. The name of a
        // new file is covered by syncDirectory, not by this.
        if (flush == OfflineFlush::toDisk && ::fsync(file.get()) != 0)
            fail("Cannot flush file", path);
        if (file.release() != 0 && errno != EINTR)
            fail("Cannot close file", path);
    });
    co_await writing;
}

QCoro::Task<std::unique_ptr<OfflineFileWriter>> LocalOfflineFileSystem::openWrite(QString path, bool append)
{
    int fd = -1;
    auto opening = runOffLoop([&fd, path, append] {
        makeDirectories(parentOf(path));
        // With O_APPEND each write goes to the current end of the file, which continues a partial
        // one; without it the old content is dropped. If the open fails, fd stays -1 and there is
        // nothing to close.
        fd = openFile(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    });
    co_await opening;
    co_return std::make_unique<LocalFileWriter>(path, fd);
}

std::unique_ptr<OfflineFileReader> LocalOfflineFileSystem::openRead(QString path)
{
    // Touches no disk yet: a missing file is reported by the first next().
    return std::make_unique<LocalFileReader>(std::move(path));
}

QCoro::Task<void> LocalOfflineFileSystem::rename(QString sourcePath, QString destinationPath)
{
    auto renaming = runOffLoop([sourcePath, destinationPath] {
        makeDirectories(parentOf(destinationPath));
        const QByteArray from = nativePath(sourcePath);
        const QByteArray to = nativePath(destinationPath);
        // Replaces an existing destination in one step. When both names already belong to one
        // file, rename() does nothing and still reports success, so success alone does not prove
        // that the source name is gone.
        if (::rename(from.constData(), to.constData()) != 0)
            fail("Cannot rename file", sourcePath);
        // A shared copy renamed onto a name its file already has (a move
        // that died after placing it) left both names.
        struct stat left {};
        struct stat placed {};
        if (::lstat(from.constData(), &left) == 0 && ::stat(to.constData(), &placed) == 0
            && left.st_dev == placed.st_dev && left.st_ino == placed.st_ino && ::unlink(from.constData()) != 0
            && errno != ENOENT)
            fail("Cannot rename file", sourcePath);
    });
    co_await renaming;
}

QCoro::Task<void> LocalOfflineFileSystem::deleteFile(QString path)
{
    auto deleting = runOffLoop([path] {
        // A file that is already missing counts as deleted, so a repeated delete succeeds.
        if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT)
            fail("Cannot delete file", path);
    });
    co_await deleting;
}

QCoro::Task<bool> LocalOfflineFileSystem::fileExists(QString path)
{
    bool exists = false;
    auto looking = runOffLoop([&exists, path] {
        struct stat status {};
        // Any failure of stat() reads as false, a refused permission included, and so does a
        // folder. A link to a regular file gives true.
        exists = ::stat(nativePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    });
    co_await looking;
    co_return exists;
}

QCoro::Task<qint64> LocalOfflineFileSystem::fileLength(QString path)
{
    qint64 length = 0;
    auto measuring = runOffLoop([&length, path] {
        struct stat status {};
        if (::stat(nativePath(path).constData(), &status) != 0)
            fail("Cannot retrieve length of file", path);
        length = qint64(status.st_size);
    });
    co_await measuring;
    co_return length;
}

QCoro::Task<QString> LocalOfflineFileSystem::digestSha256(QString path)
{
    QString digest;
    auto digesting = runOffLoop([&digest, path] {
        const FileDescriptor file(openFile(path, O_RDONLY));
        OfflineSha256 hash;
        QByteArray buffer(kReadChunkBytes, Qt::Uninitialized);
        for (;;) {
            const qsizetype got = readSome(file.get(), buffer.data(), buffer.size(), path);
            // Hashed before the check for the end, so the short last block is included. The fixed
            // buffer keeps memory use independent of the file size.
            hash.addData(QByteArrayView(buffer.constData(), got));
            if (got < buffer.size())
                break;
        }
        digest = hash.hexResult();
    });
    co_await digesting;
    co_return digest;
}

QCoro::Task<QUrl> LocalOfflineFileSystem::fileUri(QString path)
{
    co_return QUrl::fromLocalFile(path);
}

QCoro::Task<QList<OfflineFileInfo>> LocalOfflineFileSystem::listFiles(QString directoryPath)
{
    QList<OfflineFileInfo> files;
    auto listing = runOffLoop([&files, directoryPath] {
        struct stat status {};
        // A missing folder gives an empty list, not an error. Failures inside an existing folder
        // do throw, from walk().
        if (::stat(nativePath(directoryPath).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return;
        walk(directoryPath, files);
    });
    co_await listing;
    co_return files;
}

QCoro::Task<void> LocalOfflineFileSystem::createDirectory(QString path)
{
    auto creating = runOffLoop([path] { makeDirectories(path); });
    co_await creating;
}

QCoro::Task<void> LocalOfflineFileSystem::syncDirectory(QString path)
{
    auto flushing = runOffLoop([path] {
        // Flushing a folder makes new and renamed entries in it durable, which flushing the files
        // alone does not promise. O_DIRECTORY refuses a path that is no folder.
        const FileDescriptor directory(openFile(path, O_RDONLY | O_DIRECTORY));
        // EINVAL: a file system that keeps no directory to flush.
        if (::fsync(directory.get()) != 0 && errno != EINVAL)
            fail("Cannot flush directory", path);
    });
    co_await flushing;
}

QCoro::Task<std::optional<qint64>> LocalOfflineFileSystem::copyFile(QString sourcePath, QString destinationPath)
{
    qint64 total = 0;
    auto copying = runOffLoop([&total, sourcePath, destinationPath] {
        total = copyContents(sourcePath, destinationPath);
    });
    co_await copying;
    co_return total;
}

QCoro::Task<std::optional<qint64>> LocalOfflineFileSystem::shareFile(QString sourcePath, QString destinationPath)
{
    qint64 total = 0;
    // After a link both paths name the same bytes, so a later write in place through either one,
    // by openWrite or writeUtf8, shows under both. Replacing one of them by rename() leaves the
    // other as it was.
    const LinkFunction link = m_link ? m_link : linkFollowing;
    auto sharing = runOffLoop([&total, link, sourcePath, destinationPath] {
        const QByteArray from = nativePath(sourcePath);
        const QByteArray to = nativePath(destinationPath);
        // What is there may be another name of a file that stays (a move
        // that died after linking): its name goes, its bytes are not touched.
        if (::unlink(to.constData()) != 0 && errno != ENOENT)
            fail("Cannot delete file", destinationPath);
        int error = link(from.constData(), to.constData());
        if (error == ENOENT) {
            // The folder may be missing; a missing source the copy reports.
            makeDirectories(parentOf(destinationPath));
            // A second ENOENT means that the source itself is missing. It passes the check below
            // and reaches copyContents, whose open of the source then throws.
            error = link(from.constData(), to.constData());
        }
        if (error == 0) {
            // A link reports no byte count, so the size is read from the new name; callers get the
            // same kind of result as from a copy.
            struct stat status {};
            if (::stat(to.constData(), &status) != 0)
                fail("Cannot retrieve length of file", destinationPath);
            total = qint64(status.st_size);
            return;
        }
        if (error != ENOENT && !linkRefused(error))
            fail("Cannot link file", sourcePath, error);
        total = copyContents(sourcePath, destinationPath);
    });
    co_await sharing;
    co_return total;
}

QCoro::Task<std::optional<QByteArray>> LocalOfflineFileSystem::changeToken(QString path)
{
    std::optional<QByteArray> token;
    auto looking = runOffLoop([&token, path] {
        struct stat status {};
        if (::stat(nativePath(path).constData(), &status) != 0) {
            // Absence is a state of its own, so a file that appears or vanishes changes its token.
            // The word has 7 bytes and can't equal a real token, which has 7 fields of 8 bytes, 56
            // in all. Other errors leave the token none.
            if (errno == ENOENT || errno == ENOTDIR)
                token = QByteArrayLiteral("missing");
            return;
        }
        // Device and inode reveal a file replaced by rename, and the change time a rewrite that
        // kept size and modification time. The bytes are plain memory of this device and only fit
        // for comparing.
        const qint64 fields[] = {qint64(status.st_dev),          qint64(status.st_ino),
                                 qint64(status.st_size),         qint64(status.st_mtim.tv_sec),
                                 qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec),
                                 qint64(status.st_ctim.tv_nsec)};
        token = QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
    });
    co_await looking;
    co_return token;
}

// Platform

PlatformOfflineFileSystem::PlatformOfflineFileSystem(engine::BinaryMessenger* messenger)
    : PlatformOfflineFileSystem(std::make_shared<LocalOfflineFileSystem>(), std::make_shared<AndroidSafStorage>(messenger))
{
}

PlatformOfflineFileSystem::PlatformOfflineFileSystem(std::shared_ptr<LocalOfflineFileSystem> local,
                                                     std::shared_ptr<AndroidSafStorage> saf)
    : m_local(std::move(local)), m_saf(std::move(saf))
{
}

PlatformOfflineFileSystem::~PlatformOfflineFileSystem() = default;

QCoro::Task<QString> PlatformOfflineFileSystem::readString(QString path)
{
    if (!isAndroidSafPath(path))
        co_return co_await m_local->readString(path);
    // Holds the backend for the whole await, even when this object is destroyed meanwhile.
    const std::shared_ptr<AndroidSafStorage> saf = m_saf;
    const QByteArray bytes = co_await saf->readAllBytes(path);
    std::optional<QString> text = decodeUtf8Strict(bytes);
    if (!text)
        throw FormatError(QStringLiteral("The file is not UTF-8 text: %1").arg(path));
    co_return *text;
}

QCoro::Task<void> PlatformOfflineFileSystem::writeString(QString path, QString text)
{
    return writeUtf8(std::move(path), text.toUtf8(), OfflineFlush::toDisk);
}

QCoro::Task<void> PlatformOfflineFileSystem::writeUtf8(QString path, QByteArray text, OfflineFlush flush)
{
    if (!isAndroidSafPath(path)) {
        co_await m_local->writeUtf8(path, text, flush);
        co_return;
    }
    std::unique_ptr<OfflineFileWriter> writer = co_await openWrite(path, false);
    // The writer has to be closed after a failed write too, but C++ allows no co_await inside a
    // catch block. The error is therefore kept and thrown again after the close; an error of the
    // close itself would take its place. The flush wish is not passed on for these paths.
    std::exception_ptr failure;
    try {
        co_await writer->write(text);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await writer->close();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::unique_ptr<OfflineFileWriter>> PlatformOfflineFileSystem::openWrite(QString path, bool append)
{
    if (!isAndroidSafPath(path))
        co_return co_await m_local->openWrite(path, append);
    const std::shared_ptr<AndroidSafStorage> saf = m_saf;
    co_return co_await saf->openWriter(path, append);
}

std::unique_ptr<OfflineFileReader> PlatformOfflineFileSystem::openRead(QString path)
{
    return isAndroidSafPath(path) ? m_saf->openRead(path) : m_local->openRead(path);
}

QCoro::Task<void> PlatformOfflineFileSystem::rename(QString sourcePath, QString destinationPath)
{
    const bool fromSaf = isAndroidSafPath(sourcePath);
    // Refused before either backend is touched, so nothing is half moved.
    if (fromSaf != isAndroidSafPath(destinationPath))
        throwAcrossBackends();
    if (fromSaf)
        co_await m_saf->rename(sourcePath, destinationPath);
    else
        co_await m_local->rename(sourcePath, destinationPath);
}

QCoro::Task<void> PlatformOfflineFileSystem::deleteFile(QString path)
{
    if (isAndroidSafPath(path))
        co_await m_saf->deleteFile(path);
    else
        co_await m_local->deleteFile(path);
}

QCoro::Task<bool> PlatformOfflineFileSystem::fileExists(QString path)
{
    if (isAndroidSafPath(path))
        co_return co_await m_saf->fileExists(path);
    co_return co_await m_local->fileExists(path);
}

QCoro::Task<qint64> PlatformOfflineFileSystem::fileLength(QString path)
{
    if (isAndroidSafPath(path))
        co_return co_await m_saf->fileLength(path);
    co_return co_await m_local->fileLength(path);
}

QCoro::Task<QString> PlatformOfflineFileSystem::digestSha256(QString path)
{
    if (isAndroidSafPath(path))
        co_return co_await m_saf->digestSha256(path);
    co_return co_await m_local->digestSha256(path);
}

QCoro::Task<QUrl> PlatformOfflineFileSystem::fileUri(QString path)
{
    if (isAndroidSafPath(path))
        co_return co_await m_saf->contentUri(path);
    co_return co_await m_local->fileUri(path);
}

QCoro::Task<QList<OfflineFileInfo>> PlatformOfflineFileSystem::listFiles(QString directoryPath)
{
    if (!isAndroidSafPath(directoryPath))
        co_return co_await m_local->listFiles(directoryPath);
    const std::shared_ptr<AndroidSafStorage> saf = m_saf;
    const QList<AndroidSafFileInfo> listed = co_await saf->listFiles(directoryPath);
    QList<OfflineFileInfo> files;
    files.reserve(listed.size());
    for (const AndroidSafFileInfo& file : listed)
        files.append(OfflineFileInfo{file.path, file.bytes});
    co_return files;
}

QCoro::Task<void> PlatformOfflineFileSystem::createDirectory(QString path)
{
    if (isAndroidSafPath(path))
        co_await m_saf->createDirectory(path);
    else
        co_await m_local->createDirectory(path);
}

QCoro::Task<void> PlatformOfflineFileSystem::syncDirectory(QString path)
{
    // For a storage-access path this returns without doing anything, so its success says nothing
    // about durability.
    if (!isAndroidSafPath(path))
        co_await m_local->syncDirectory(path);
}

QCoro::Task<std::optional<qint64>> PlatformOfflineFileSystem::copyFile(QString sourcePath, QString destinationPath)
{
    // One storage-access side is enough to decline. Nothing has been copied then, and the caller
    // has to move the bytes itself.
    if (isAndroidSafPath(sourcePath) || isAndroidSafPath(destinationPath))
        co_return std::nullopt;
    co_return co_await m_local->copyFile(sourcePath, destinationPath);
}

QCoro::Task<std::optional<qint64>> PlatformOfflineFileSystem::shareFile(QString sourcePath, QString destinationPath)
{
    if (isAndroidSafPath(sourcePath) || isAndroidSafPath(destinationPath))
        co_return std::nullopt;
    co_return co_await m_local->shareFile(sourcePath, destinationPath);
}

QCoro::Task<std::optional<QByteArray>> PlatformOfflineFileSystem::changeToken(QString path)
{
    if (isAndroidSafPath(path))
        co_return std::nullopt;
    co_return co_await m_local->changeToken(path);
}

// Free functions

bool isAndroidSafPath(const QString& path)
{
    // Only the prefix is compared, in exact case; the rest is not checked. The routing of each
    // platform operation rests on this answer.
    return path.startsWith(kSafPrefix);
}

QString offlineFolderIdentity(const QString& path)
{
    if (isAndroidSafPath(path))
        return path;
    // Up to the nearest part that exists, which is resolved; what lies below
    // it holds no link yet, so its names stay as they are.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QString existing = absolute;
    QStringList below;
    for (;;) {
        // Empty for a path that does not exist. If "/m/link" points to "/n" and "x" is missing
        // below it, "/m/link/x/y" sheds "y" and "x", resolves the link and gives "/n/x/y". Two
        // spellings of one folder thus compare equal even before the folder is made.
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty()) {
            below.prepend(resolved);
            // cleanPath() also removes the double slash that the join produces when the resolved
            // part is "/".
            return QDir::cleanPath(below.join(QLatin1Char('/')));
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QLatin1String("/"))
            return QDir::cleanPath(absolute);
        below.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

QString decodeAndroidSafTreeUri(const QString& rootPath)
{
    if (!isAndroidSafPath(rootPath))
        throw offlineArgumentError(QStringLiteral("rootPath"), QStringLiteral("Not an Android SAF path."),
                                   QStringLiteral("\"%1\"").arg(rootPath));
    // The tree URI is the first component after the prefix. Its own slashes are percent-encoded,
    // so the first plain slash ends it, and what follows is a path inside the tree.
    const QStringView rest = QStringView(rootPath).mid(kSafPrefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QStringView component = slash < 0 ? rest : rest.left(slash);
    std::optional<QString> decoded = decodeUriComponent(component);
    if (!decoded)
        throw FormatError(QStringLiteral("Invalid percent-encoding in \"%1\"").arg(rootPath));
    return *decoded;
}

QString readableAndroidSafPath(const QString& path)
{
    if (!isAndroidSafPath(path))
        return path;
    QString tree;
    // An undecodable path is shown as it is, because a label for display should not fail.
    try {
        tree = decodeAndroidSafTreeUri(path);
    } catch (const AppException&) {
        return path;
    }
    const qsizetype treeAt = tree.indexOf(QStringLiteral("/tree/"));
    if (treeAt >= 0)
        tree = tree.mid(treeAt + 6);
    std::optional<QString> decoded = decodeUriComponent(tree);
    if (!decoded)
        return path;
    QString shown = *decoded;
    const qsizetype colon = shown.indexOf(QLatin1Char(':'));
    if (colon > 0)
        shown = shown.mid(colon + 1);
    // An id such as "primary:" has nothing after the colon, so the full path is shown in place of
    // an empty label.
    return shown.isEmpty() ? path : shown;
}

} // namespace velorune
