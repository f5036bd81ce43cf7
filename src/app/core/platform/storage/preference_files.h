#pragma once

// What the file-backed preferences stores share: one entry as JSON, and
// writing or moving aside a file that only its user may read.

#include "core/platform/storage/preference_value.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace velorune::storage_detail {

// {"type": <name>, "value": <value>}; ints as decimal text, so every 64-bit
// value survives.
QJsonValue encodeEntry(const PreferenceValue& value);
std::optional<PreferenceValue> decodeEntry(const QJsonValue& entry);

// Creates the folder (readable by the user only) and replaces the file
// through a temporary file and a rename; the file is readable by the user
// only. Empty on success, else the reason. Safe off the event loop.
QString writeAtomically(const QString& path, const QByteArray& bytes);

// Makes a folder, readable by the user only; false when it cannot be made.
bool makePrivateFolder(const QString& path);

// Renames the file to "<file>.corrupt-<UTC time>"; the new name, or empty
// when it could not be moved.
QString moveAside(const QString& path);

} // namespace velorune::storage_detail
