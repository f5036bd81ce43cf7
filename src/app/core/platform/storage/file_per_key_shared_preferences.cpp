/*
 * Stores each preference as a JSON file of its own, named after its key, so a change touches only
 * that key's file and not one large document. open reads the folder into the map handed to the
 * base class; persist then writes or removes files on the thread pool and throws StorageError if
 * that fails. openPlaybackDataStore moves keys with given prefixes out of the single-file store
 * into such a folder beside it, and goes on with the old store if a file cannot be written.
 */
#include "core/platform/storage/file_per_key_shared_preferences.h"

#include "core/async/detached.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/preference_files.h"
#include "core/async/thread_pool_work.h"
#include "core/platform/storage/storage_error.h"
#include "core/platform/storage/storage_log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

namespace velorune {

namespace {

const QString kSuffix = QStringLiteral(".json");

QString fileNameOf(const QString& key)
{
    // Percent-encoding leaves only ASCII and no path separators: "queue/1" becomes
    // "queue%2F1.json". toLatin1 in keyOf relies on this.
    return QString::fromLatin1(QUrl::toPercentEncoding(key)) + kSuffix;
}

std::optional<QString> keyOf(const QString& fileName)
{
    if (!fileName.endsWith(kSuffix))
        return std::nullopt;
    const QByteArray encoded = fileName.chopped(kSuffix.size()).toLatin1();
    const QString key = QUrl::fromPercentEncoding(encoded);
    // Only a name fileNameOf would produce counts. "a b.json" decodes to "a b", whose own file is
    // "a%20b.json", so it is passed over and cannot stand in for the real entry.
    if (key.isEmpty() || fileNameOf(key) != fileName)
        return std::nullopt;
    return key;
}

QString removeFiles(const QStringList& paths)
{
    // A file already gone counts as removed. The first failure ends the loop and leaves the later
    // paths in place; an empty result means success.
    for (const QString& path : paths) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            return QStringLiteral("cannot remove %1").arg(path);
    }
    return {};
}

} // namespace

std::shared_ptr<FilePerKeySharedPreferences> FilePerKeySharedPreferences::open(const QString& folder)
{
    return std::shared_ptr<FilePerKeySharedPreferences>(new FilePerKeySharedPreferences(folder, readFolder(folder)));
}

FilePerKeySharedPreferences::FilePerKeySharedPreferences(QString folder, PreferenceMap values)
    : SharedPreferences(std::move(values))
    , m_folder(std::move(folder))
{
}

QString FilePerKeySharedPreferences::pathOf(const QString& key) const
{
    return QDir(m_folder).filePath(fileNameOf(key));
}

PreferenceMap FilePerKeySharedPreferences::readFolder(const QString& folder)
{
    PreferenceMap values;
    const QDir dir(folder);
    // A folder not there yet is an empty store, not an error.
    if (!dir.exists())
        return values;
    for (const QString& name : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files)) {
        const std::optional<QString> key = keyOf(name);
        // Files not named after a key are left alone, neither read nor moved.
        if (!key)
            continue;
        const QString path = dir.filePath(name);
        QFile file(path);
        std::optional<PreferenceValue> value;
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            if (error.error == QJsonParseError::NoError && document.isObject())
                value = storage_detail::decodeEntry(document.object());
        }
        // Empty if the file could not be opened, parsed or decoded; the three cases are handled
        // alike below.
        if (value) {
            values.insert(*key, *value);
            continue;
        }
        // Closed first, since some platforms will not rename an open file. Moving it aside matters
        // because the next save of this key writes to the same path and would replace what is left
        // of it.
        file.close();
        const QString aside = storage_detail::moveAside(path);
        qCWarning(lcStorage).noquote() << "The stored value" << path << "cannot be read;"
                                       << (aside.isEmpty() ? QStringLiteral("it could not be moved aside")
                                                           : QStringLiteral("it was kept as ") + aside);
    }
    return values;
}

QCoro::Task<void> FilePerKeySharedPreferences::persist(PreferenceMap next, Change change)
{
    QString error;
    // The pool tasks capture copies of the path and value, not this object, so they do not depend
    // on its members while they run.
    switch (change.kind) {
    case Change::Kind::Set: {
        // A value can be a megabyte of text (a long queue): it is encoded
        // there too, from the task's own copy.
        const QFuture<QString> writing =
            runOnThreadPool([path = pathOf(change.key), value = change.value] {
                const QByteArray bytes =
                    QJsonDocument(storage_detail::encodeEntry(value).toObject()).toJson(QJsonDocument::Compact);
                return storage_detail::writeAtomically(path, bytes);
            });
        error = co_await writing;
        break;
    }
    case Change::Kind::Remove: {
        const QFuture<QString> removing =
            runOnThreadPool([path = pathOf(change.key)] { return removeFiles({path}); });
        error = co_await removing;
        break;
    }
    case Change::Kind::Clear: {
        QStringList paths;
        // The folder is listed before the work goes to the pool, so a file written after this
        // point is not removed. Names keyOf rejects stay.
        for (const QString& name : QDir(m_folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files)) {
            if (keyOf(name))
                paths.append(QDir(m_folder).filePath(name));
        }
        const QFuture<QString> removing = runOnThreadPool([paths] { return removeFiles(paths); });
        error = co_await removing;
        break;
    }
    }
    // The whole map is not needed, as the change names the one key concerned or clears them all.
    // The throw comes after the await, so it reaches whoever awaits persist and not the pool.
    Q_UNUSED(next)
    if (!error.isEmpty())
        throw StorageError(QStringLiteral("The stored value could not be saved in %1: %2").arg(m_folder, error));
}

QCoro::Task<PreferenceMap> FilePerKeySharedPreferences::loadStored()
{
    // Reads the files afresh; the map held in memory is not consulted.
    const QFuture<PreferenceMap> reading =
        runOnThreadPool([folder = m_folder] { return readFolder(folder); });
    co_return co_await reading;
}

std::shared_ptr<SharedPreferences> openPlaybackDataStore(const std::shared_ptr<SharedPreferences>& preferences,
                                                         const QStringList& keyPrefixes)
{
    // Only the JSON file store has a path to put the folder beside; another kind is returned as it
    // is.
    const auto file = std::dynamic_pointer_cast<JsonFileSharedPreferences>(preferences);
    if (!file)
        return preferences;
    // Preferences at /data/prefs.json give the folder /data/playback.
    const QDir folder(QFileInfo(file->path()).absolutePath() + QStringLiteral("/playback"));
    // Moved once: a key already in the folder is newer than the preferences'
    // copy (a move cut short by the end of the program).
    for (const QString& key : preferences->getKeys()) {
        // A key is moved if it starts with at least one prefix; with an empty list nothing is
        // moved.
        if (std::none_of(keyPrefixes.cbegin(), keyPrefixes.cend(),
                         [&key](const QString& prefix) { return key.startsWith(prefix); }))
            continue;
        const QString path = folder.filePath(fileNameOf(key));
        // The file is written before the key is removed, so a stop in between leaves two copies
        // and not none. The next start then skips the writing and only removes the old one.
        if (!QFileInfo::exists(path)) {
            const QByteArray bytes =
                QJsonDocument(storage_detail::encodeEntry(*preferences->get(key)).toObject()).toJson(QJsonDocument::Compact);
            const QString error = storage_detail::writeAtomically(path, bytes);
            if (!error.isEmpty()) {
                qCWarning(lcStorage).noquote() << "The player's data could not be moved out of the preferences:"
                                               << error;
                return preferences;
            }
        }
        // Not awaited. If the removal does not get done, the key is met again at the next start
        // and removed then.
        runDetached(preferences->remove(key), QStringLiteral("preferences move"));
    }
    // Opened after the loop, because open reads the folder once and must find the files just
    // moved.
    return FilePerKeySharedPreferences::open(folder.path());
}

} // namespace velorune
