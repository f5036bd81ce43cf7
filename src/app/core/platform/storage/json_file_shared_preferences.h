#pragma once

#include "core/platform/storage/shared_preferences.h"

#include <memory>

namespace velorune {

// The preferences store of the application: one JSON file.
//
// The file is an object of entries, each {"type": <name>, "value": <value>}
// with the type names of PreferenceType. Ints are written as decimal text so
// every 64-bit value survives; doubles as JSON numbers ("NaN", "Infinity" and
// "-Infinity" as text); strings, bools and string lists as themselves.
//
// Every write replaces the whole file through a temporary file and a rename, so
// the file always holds either the old or the new values. The file work runs
// off the event loop.
//
// A file that cannot be read or parsed is moved aside to
// "<file>.corrupt-<UTC time>" with a warning and the store starts empty; when
// only some entries are malformed, the file is moved aside the same way and the
// readable entries are written back at once. Should the move fail, the store
// refuses every write rather than overwrite the unreadable file.
//
// One instance per file: two instances on the same file would overwrite each
// other's writes.
class JsonFileSharedPreferences final : public SharedPreferences {
public:
    // "shared_preferences.json" in the application's data location.
    static QString defaultPath();

    // Reads the file at once; it is small and read once at start.
    static std::shared_ptr<JsonFileSharedPreferences> open(const QString& path = defaultPath());

    QString path() const { return m_path; }

protected:
    QCoro::Task<void> persist(PreferenceMap next, Change change) override;
    QCoro::Task<PreferenceMap> loadStored() override;

private:
    struct Loaded {
        PreferenceMap values;
        QString writeBlockedReason; // not empty: writes must fail with it
    };
    JsonFileSharedPreferences(QString path, Loaded loaded);
    static Loaded readFile(const QString& path);

    QString m_path;
    QString m_writeBlockedReason;
};

} // namespace velorune
