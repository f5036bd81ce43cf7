#pragma once

#include "core/platform/storage/shared_preferences.h"

#include <memory>

namespace velorune {

// A preferences store that keeps each key in a file of its own inside one
// folder, for values that are large or change often: a write rewrites only
// its own key's file, never the others'.
//
// Each file holds the entry as the preferences file does ({"type", "value"});
// its name is the key, percent-encoded, with ".json". Writes go through a
// temporary file and a rename and run off the event loop. A file that cannot
// be read is moved aside to "<file>.corrupt-<UTC time>" with a warning. The
// folder is made readable by the user only, and so is every file.
class FilePerKeySharedPreferences final : public SharedPreferences {
public:
    static std::shared_ptr<FilePerKeySharedPreferences> open(const QString& folder);

    QString folder() const { return m_folder; }
    // The file that holds a key.
    QString pathOf(const QString& key) const;

protected:
    bool skipsUnchangedWrites() const override { return true; }
    QCoro::Task<void> persist(PreferenceMap next, Change change) override;
    QCoro::Task<PreferenceMap> loadStored() override;

private:
    FilePerKeySharedPreferences(QString folder, PreferenceMap values);
    static PreferenceMap readFolder(const QString& folder);

    QString m_folder;
};

// The store for the player's own data (the queue, the resume point, the
// listening outbox): a FilePerKeySharedPreferences in "playback" beside the
// preferences file when `preferences` is a file, `preferences` itself
// otherwise (an in-memory store keeps everything in one place). The keys of
// the given prefixes found in the preferences file are moved over once.
std::shared_ptr<SharedPreferences> openPlaybackDataStore(const std::shared_ptr<SharedPreferences>& preferences,
                                                         const QStringList& keyPrefixes);

} // namespace velorune
