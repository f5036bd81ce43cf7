/*
 * Backs the offline store with a map from full path to bytes, so a run touches no disk. Operations
 * on a single file pass their path through `confine`, while listing and creating a folder accept
 * only the scope directory itself. Readers and writers are small objects over the same map: a
 * writer changes it in place, a reader works on bytes taken when it was opened. `ConfinedStore`
 * ties a repository to such a file system and checks that both agree on the directory.
 */
#include "offline_store_support.h"

#include "fuzz_support.h"

#include "core/util/text_codec.h"
#include "features/offline/data/offline_cache_names.h"

#include <QRegularExpression>

#include <cerrno>

namespace velorune::fuzz {

namespace {

[[noreturn]] void missing(const QString& path)
{
    throw OfflineFileSystemException(QStringLiteral("Cannot open file"), path, ENOENT);
}

// Holds a plain pointer to the file system, so it must not outlive it. Bytes reach the map on each
// write, not at close.
class MemoryWriter final : public OfflineFileWriter {
public:
    MemoryWriter(ConfinedFileSystem* fs, QString path) : m_fs(fs), m_path(std::move(path)) {}
    QCoro::Task<void> write(QByteArray bytes) override
    {
        // `operator[]` makes the entry anew if the path was deleted or renamed after opening.
        m_fs->files[m_path].append(bytes);
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    ConfinedFileSystem* m_fs;
    QString m_path;
};

class MemoryReader final : public OfflineFileReader {
public:
    explicit MemoryReader(std::optional<QByteArray> bytes, QString path) : m_bytes(std::move(bytes)), m_path(std::move(path)) {}
    QCoro::Task<QByteArray> next() override
    {
        // Opening an absent file succeeds; the error comes with the first read.
        if (!m_bytes)
            missing(m_path);
        // The first call hands over the whole content and leaves an empty array behind, so later
        // calls return empty. An empty file does so at once.
        co_return std::exchange(*m_bytes, QByteArray());
    }
    QCoro::Task<void> close() override { co_return; }

private:
    std::optional<QByteArray> m_bytes;
    QString m_path;
};

} // namespace

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

ConfinedFileSystem::ConfinedFileSystem(QString directory) : m_directory(std::move(directory)) {}

void ConfinedFileSystem::confine(const QString& path) const
{
    // The added slash keeps a sibling out: with directory `/a/b`, the path `/a/bc/x` fails. The
    // directory itself fails too.
    bool inside = path.startsWith(m_directory + u'/');
    if (inside) {
        // Backslashes split as well, so `x\..\y` is caught by its `..` step. `split` keeps empty
        // parts, which makes `x//y` and a trailing slash fail.
        static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
        for (const QString& step : path.mid(m_directory.size() + 1).split(separator))
            inside = inside && isPlainFileName(step);
    }
    FUZZ_CHECK(inside, QStringLiteral("the store touched %1 outside %2").arg(path, m_directory));
}

// The reference points into `files`, so use or copy it before the map changes.
const QByteArray& ConfinedFileSystem::existing(const QString& path) const
{
    confine(path);
    const auto found = files.constFind(path);
    if (found == files.cend())
        missing(path);
    return *found;
}

QCoro::Task<QString> ConfinedFileSystem::readString(QString path)
{
    std::optional<QString> text = decodeUtf8Strict(existing(path));
    if (!text)
        throw FormatError(QStringLiteral("%1 is not UTF-8 text.").arg(path));
    co_return *text;
}

QCoro::Task<void> ConfinedFileSystem::writeString(QString path, QString text)
{
    confine(path);
    files.insert(path, text.toUtf8());
    co_return;
}

QCoro::Task<void> ConfinedFileSystem::writeUtf8(QString path, QByteArray text, OfflineFlush)
{
    confine(path);
    files.insert(path, text);
    co_return;
}

QCoro::Task<std::unique_ptr<OfflineFileWriter>> ConfinedFileSystem::openWrite(QString path, bool append)
{
    confine(path);
    // The file exists from opening on, even if nothing is written; without `append` its old
    // content is dropped.
    if (!append || !files.contains(path))
        files.insert(path, QByteArray());
    co_return std::make_unique<MemoryWriter>(this, path);
}

std::unique_ptr<OfflineFileReader> ConfinedFileSystem::openRead(QString path)
{
    confine(path);
    const auto found = files.constFind(path);
    return std::make_unique<MemoryReader>(found == files.cend() ? std::nullopt : std::optional(*found), path);
}

QCoro::Task<void> ConfinedFileSystem::rename(QString sourcePath, QString destinationPath)
{
    // Copied before the entry goes. A missing source throws here, with the map untouched, and
    // renaming a file to itself keeps its bytes.
    QByteArray bytes = existing(sourcePath);
    confine(destinationPath);
    files.remove(sourcePath);
    files.insert(destinationPath, std::move(bytes));
    co_return;
}

QCoro::Task<void> ConfinedFileSystem::deleteFile(QString path)
{
    confine(path);
    // Deleting an absent file is not an error.
    files.remove(path);
    co_return;
}

QCoro::Task<bool> ConfinedFileSystem::fileExists(QString path)
{
    confine(path);
    co_return files.contains(path);
}

QCoro::Task<qint64> ConfinedFileSystem::fileLength(QString path)
{
    co_return existing(path).size();
}

QCoro::Task<QString> ConfinedFileSystem::digestSha256(QString path)
{
    co_return sha256Hex(existing(path));
}

QCoro::Task<QUrl> ConfinedFileSystem::fileUri(QString path)
{
    confine(path);
    co_return QUrl::fromLocalFile(path);
}

QCoro::Task<QList<OfflineFileInfo>> ConfinedFileSystem::listFiles(QString directoryPath)
{
    FUZZ_CHECK(directoryPath == m_directory, QStringLiteral("the store listed %1").arg(directoryPath));
    QList<OfflineFileInfo> listed;
    // Lists full paths in key order, including files in deeper folders.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        listed.append({it.key(), it.value().size()});
    co_return listed;
}

QCoro::Task<void> ConfinedFileSystem::createDirectory(QString path)
{
    FUZZ_CHECK(path == m_directory, QStringLiteral("the store made the folder %1").arg(path));
    co_return;
}

const OfflineCacheScope& fuzzScope()
{
    static const OfflineCacheScope scope(QStringLiteral("profile"), QStringLiteral("user"),
                                         QStringLiteral("http://10.0.0.5:8080"));
    return scope;
}

ConfinedStore::ConfinedStore(const OfflineCacheScope& scope)
{
    const QString root = QStringLiteral("/fuzz/offline");
    fs = std::make_shared<ConfinedFileSystem>(joinOfflinePath(root, scope.cacheKey()));
    // The clock stands still, so the store gets the same time in every run.
    store = std::make_unique<OfflineCacheRepository>(root, scope, fs,
                                                     [] { return Instant::fromMicroseconds(1'700'000'000'000'000); });
    // If the two differed, the store's own paths would fail `confine`.
    FUZZ_CHECK(store->scopeDirectory() == fs->directory());
}

QString ConfinedStore::path(const QString& name) const
{
    return joinOfflinePath(fs->directory(), name);
}

} // namespace velorune::fuzz
