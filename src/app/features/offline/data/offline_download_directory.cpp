/*
 * Decides which folder holds the offline data and keeps two paths in the shared preferences: the
 * user's choice and the source of a pending move. A stored choice is handed to the resolver, which
 * accepts it only if it exists and passes a write probe, and otherwise creates the default folder
 * and reports the choice as unavailable. The resolver does its disk work through runOffLoop and
 * awaits the result, so the folder checks don't run inside the coroutine itself. Nothing here
 * writes a fallback back to the preferences, so a choice that is unavailable now is tried again at
 * the next resolution.
 */
#include "features/offline/data/offline_download_directory.h"

#include "core/platform/storage/shared_preferences.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_work.h"
#include "features/offline/domain/offline_errors.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

namespace velorune {

namespace {

const QString kProbeName = QStringLiteral(".velorune-write-probe");

std::optional<QString> readTrimmed(const SharedPreferences& preferences, const QString& key)
{
    const std::optional<QString> stored = preferences.getString(key);
    if (!stored)
        return std::nullopt;
    const QString trimmed = trimText(*stored);
    // A value of blanks only counts as never stored, so callers have one "none" case to handle.
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

QString checkedPath(const QString& directoryPath)
{
    const QString trimmed = trimText(directoryPath);
    // The check is on the trimmed text, but the error carries the argument as it was given.
    if (trimmed.isEmpty())
        throw offlineArgumentError(QStringLiteral("directoryPath"), QStringLiteral("Must not be empty."), directoryPath);
    return trimmed;
}

bool probeWritable(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Succeeds for a folder that already exists too, and creates missing parents; a caller that
    // must not create the folder has to check for it first.
    if (!QDir().mkpath(absolute))
        return false;
    QFile probe(QDir(absolute).filePath(kProbeName));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The sync needs the open handle, so it comes before close().
    const bool flushed = probe.flush() && ::fsync(probe.handle()) == 0;
    probe.close();
    // Removal is tried even after a failed flush, so that no probe file stays behind; a folder
    // where files can be made but not deleted counts as not writable.
    const bool removed = probe.remove();
    return flushed && removed;
}

} // namespace

OfflineDownloadDirectoryStore::OfflineDownloadDirectoryStore(std::shared_ptr<SharedPreferences> preferences)
    : m_preferences(std::move(preferences))
{
}

std::optional<QString> OfflineDownloadDirectoryStore::read() const
{
    return readTrimmed(*m_preferences, kDirectoryKey);
}

QCoro::Task<void> OfflineDownloadDirectoryStore::write(QString directoryPath)
{
    const QString path = checkedPath(directoryPath);
    // The coroutine holds its own reference, so the preferences outlive this store if it is
    // destroyed while the write is pending.
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    co_await preferences->setString(kDirectoryKey, path);
}

std::optional<QString> OfflineDownloadDirectoryStore::readMigrationSource() const
{
    return readTrimmed(*m_preferences, kMigrationSourceKey);
}

QCoro::Task<void> OfflineDownloadDirectoryStore::writeMigrationSource(QString directoryPath)
{
    const QString path = checkedPath(directoryPath);
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    co_await preferences->setString(kMigrationSourceKey, path);
}

QCoro::Task<void> OfflineDownloadDirectoryStore::clearMigrationSource()
{
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    co_await preferences->remove(kMigrationSourceKey);
}

OfflineDownloadDirectoryPicker::~OfflineDownloadDirectoryPicker() = default;

QCoro::Task<std::optional<QString>> QtOfflineDownloadDirectoryPicker::selectDirectory(std::optional<QString> initialDirectory)
{
    QFileDialog dialog(nullptr, QString(), initialDirectory.value_or(QString()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    // exec() blocks in a nested event loop until the dialog closes; the check for an empty
    // selection protects first() below.
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (!accepted)
        co_return std::nullopt;
    co_return dialog.selectedFiles().first();
}

QString defaultOfflineDownloadDirectory(const QString& applicationDataDirectory)
{
    return QFileInfo(QDir(applicationDataDirectory).filePath(QStringLiteral("velorune-offline"))).absoluteFilePath();
}

QString normalizeSelectedDownloadDirectory(const QString& path)
{
    const QString trimmed = trimText(path);
    if (isAndroidSafPath(trimmed))
        return trimmed;
    return QFileInfo(trimmed).absoluteFilePath();
}

QCoro::Task<bool> isWritableOfflineDownloadDirectory(QString path)
{
    if (isAndroidSafPath(path))
        co_return false;
    bool writable = false;
    // The lambda may write to a local by reference because the coroutine's frame stays alive until
    // the await below has finished.
    auto probing = runOffLoop([&writable, path] { writable = probeWritable(path); });
    co_await probing;
    co_return writable;
}

QCoro::Task<OfflineDownloadDirectory> resolveOfflineDownloadDirectory(std::optional<QString> selectedDirectory,
                                                                      QString applicationDataDirectory)
{
    const QString selected = trimText(selectedDirectory.value_or(QString()));
    std::optional<QString> unavailable;
    if (!selected.isEmpty()) {
        bool exists = isAndroidSafPath(selected);
        if (!exists) {
            // Looked up before the probe, because the probe would create the folder: with a drive
            // unplugged, its mount path would become a plain folder on the system disk.
            auto looking = runOffLoop([&exists, selected] { exists = QFileInfo(selected).isDir(); });
            co_await looking;
        }
        if (exists) {
            auto probing = isWritableOfflineDownloadDirectory(selected);
            if (co_await probing)
                co_return OfflineDownloadDirectory{normalizeSelectedDownloadDirectory(selected), false, std::nullopt};
        }
        // Reached when the choice is missing or not writable; with no choice or a blank one, this
        // stays empty and the default is reported without a complaint.
        unavailable = normalizeSelectedDownloadDirectory(selected);
    }
    const QString fallback = defaultOfflineDownloadDirectory(applicationDataDirectory);
    bool created = false;
    auto creating = runOffLoop([&created, fallback] { created = QDir().mkpath(fallback); });
    co_await creating;
    if (!created)
        throw OfflineFileSystemException(QStringLiteral("Creation failed"), fallback, EACCES);
    co_return OfflineDownloadDirectory{fallback, true, unavailable};
}

bool isSameOfflineDirectory(const QString& first, const QString& second)
{
    if (first == second)
        return true;
    if (isAndroidSafPath(first) || isAndroidSafPath(second))
        return false;
    const QString firstCanonical = QFileInfo(first).canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist; without the first test, two
    // different missing folders would compare as one.
    if (!firstCanonical.isEmpty() && firstCanonical == QFileInfo(second).canonicalFilePath())
        return true;
    struct stat firstStat {};
    struct stat secondStat {};
    if (::stat(QFile::encodeName(first).constData(), &firstStat) != 0
        || ::stat(QFile::encodeName(second).constData(), &secondStat) != 0)
        return false;
    // Catches bind mounts, whose canonical paths differ. Both numbers are needed, since an inode
    // number is unique only within its device.
    return firstStat.st_dev == secondStat.st_dev && firstStat.st_ino == secondStat.st_ino;
}

} // namespace velorune
