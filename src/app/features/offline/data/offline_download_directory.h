#pragma once

// Where the offline data lives: the folder the user chose while it can be
// written, else "velorune-offline" in the application data folder.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class SharedPreferences;

struct OfflineDownloadDirectory {
    // An absolute local folder (or a stored "saf://" tree path).
    QString path;
    // The built-in default folder rather than the user's choice.
    bool isDefault = false;
    // The chosen folder while it cannot be used (a removed drive): the
    // default stands in and the page says so; the choice is kept.
    std::optional<QString> unavailableChoice;

    bool operator==(const OfflineDownloadDirectory&) const = default;
};

// The stored choice of folder and the folder the downloads are being moved from.
class OfflineDownloadDirectoryStore {
public:
    static inline const QString kDirectoryKey = QStringLiteral("offline_download_directory.v1");
    static inline const QString kMigrationSourceKey = QStringLiteral("offline_download_migration_source.v1");

    explicit OfflineDownloadDirectoryStore(std::shared_ptr<SharedPreferences> preferences);

    // Trimmed; absent or blank gives none.
    std::optional<QString> read() const;
    // A blank path throws ArgumentError (directoryPath, "Must not be empty.").
    QCoro::Task<void> write(QString directoryPath);
    std::optional<QString> readMigrationSource() const;
    QCoro::Task<void> writeMigrationSource(QString directoryPath);
    QCoro::Task<void> clearMigrationSource();

private:
    std::shared_ptr<SharedPreferences> m_preferences;
};

// The platform's folder picker: the chosen folder, or none when cancelled.
class OfflineDownloadDirectoryPicker {
public:
    virtual ~OfflineDownloadDirectoryPicker();
    virtual QCoro::Task<std::optional<QString>> selectDirectory(std::optional<QString> initialDirectory) = 0;
};

// Qt's folder dialog, its confirm button reading "Select".
class QtOfflineDownloadDirectoryPicker final : public OfflineDownloadDirectoryPicker {
public:
    QCoro::Task<std::optional<QString>> selectDirectory(std::optional<QString> initialDirectory) override;
};

// The default folder: the application data folder joined with "velorune-offline".
QString defaultOfflineDownloadDirectory(const QString& applicationDataDirectory);

// The chosen folder (normalised) when it is writable, else the default
// folder, created. A chosen folder that does not exist (a removed drive) is
// not made anew: the default stands in and names it as unavailable. A
// default folder that cannot be created throws.
QCoro::Task<OfflineDownloadDirectory> resolveOfflineDownloadDirectory(std::optional<QString> selectedDirectory,
                                                                      QString applicationDataDirectory);

// Creates the folder and writes, flushes and removes ".velorune-write-probe"
// inside it. A "saf://" path counts as not writable here: this platform has
// no storage-access trees.
QCoro::Task<bool> isWritableOfflineDownloadDirectory(QString path);

// Whether two folders are one: the same text, the same canonical path, or
// the same device and inode (a link or a bind mount to it). A "saf://" path
// is compared as text.
bool isSameOfflineDirectory(const QString& first, const QString& second);

// Trimmed; a "saf://" path unchanged, any other made absolute.
QString normalizeSelectedDownloadDirectory(const QString& path);

} // namespace velorune
