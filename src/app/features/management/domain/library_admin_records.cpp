/*
 * Converts server JSON into the administration records and a chosen folder back into JSON. Status,
 * watch and scan parsers take any value and first reduce it to an object, so a wrong body reads as
 * one without keys; only the scan result then insists on a field, its time. The root folder
 * parsers take an object and leave the check of the body to their caller. Keys with two spellings
 * are passed as a pair, snake case first.
 */
#include "features/management/domain/library_admin_records.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"

#include <QJsonArray>

namespace velorune {
namespace {

// Status, watch and scan answers read any value; what is not an object has
// only defaults.
QJsonObject jsonMap(const QJsonValue& json)
{
    return json.isObject() ? json.toObject() : QJsonObject();
}

// {"trackCount": 5} gives 5. A missing count and one that does not read as an integer both give 0,
// so the caller cannot tell them from a real zero.
qint64 tolerantCount(const QJsonObject& json, JsonKeys keys)
{
    const std::optional<QJsonValue> value = firstPresent(json, keys);
    return value ? Track::intFromJson(*value).value_or(0) : 0;
}

// For fields where absence does not matter: no text becomes an empty string. Fields that must keep
// the difference, such as libraryName, call readText directly and stay optional.
QString textOf(const QJsonObject& json, QLatin1String key)
{
    return readText(json.value(key)).value_or(QString());
}

QString stringOrEmpty(const QJsonObject& json, QLatin1String key)
{
    return readStringValue(json.value(key)).value_or(QString());
}

} // namespace

LibraryStatusLibrary LibraryStatusLibrary::fromJson(const QJsonObject& json)
{
    LibraryStatusLibrary library;
    library.name = stringOrEmpty(json, QLatin1String("name"));
    library.trackCount = tolerantCount(json, {"track_count", "trackCount"});
    library.directories = readLibraryDirectories(json.value(QLatin1String("directories")));
    return library;
}

// The optional time and error stay unset when the answer has none, so "never scanned" differs from
// a scan at some default time.
LibraryStatus LibraryStatus::fromJson(const QJsonValue& value)
{
    const QJsonObject json = jsonMap(value);
    LibraryStatus status;
    status.directory = stringOrEmpty(json, QLatin1String("directory"));
    status.trackCount = tolerantCount(json, {"track_count", "trackCount"});
    status.scanning = readFlag(json.value(QLatin1String("scanning")));
    status.lastScannedAt = readUntrimmedDateTime(json, {"last_scanned_at", "lastScannedAt"});
    status.lastError = readTrimmedString(json, {"last_error", "lastError"});
    for (const QJsonObject& library : readObjectList(json.value(QLatin1String("libraries")), u"libraries"))
        status.libraries.append(LibraryStatusLibrary::fromJson(library));
    return status;
}

// A body that is not an object reads as switched off and not running, with no error text.
LibraryWatchStatus LibraryWatchStatus::fromJson(const QJsonValue& value)
{
    const QJsonObject json = jsonMap(value);
    LibraryWatchStatus status;
    status.enabled = readFlag(json.value(QLatin1String("enabled")));
    status.active = readFlag(json.value(QLatin1String("active")));
    status.lastError = readTrimmedString(json, {"last_error", "lastError"});
    return status;
}

LibraryScanResult LibraryScanResult::fromJson(const QJsonValue& value)
{
    const QJsonObject json = jsonMap(value);
    LibraryScanResult result;
    // Anything but a list here is no tracks, not a failure.
    const QJsonValue tracks = json.value(QLatin1String("tracks"));
    if (tracks.isArray()) {
        for (const QJsonValue track : tracks.toArray()) {
            // Entries that are not objects are skipped one by one, so a stray value does not cost
            // the rest of the list.
            if (track.isObject())
                result.tracks.append(Track::fromJson(track.toObject()));
        }
    }
    // Must follow the loop, because the fallback counts the tracks just read: [track, 3, track]
    // without a total gives 2. A total from the server is kept even when it differs from the
    // list's length.
    result.total = Track::intFromJson(json.value(QLatin1String("total"))).value_or(result.tracks.size());
    const std::optional<QDateTime> scannedAt = readUntrimmedDateTime(json, {"scanned_at", "scannedAt"});
    // The one required field. Since a body that is not an object was turned into an empty one
    // above, this check refuses such bodies too.
    if (!scannedAt)
        throw FormatError(QStringLiteral("Invalid library scan timestamp"));
    result.scannedAt = *scannedAt;
    return result;
}

LibraryRoot LibraryRoot::fromJson(const QJsonObject& json)
{
    // Filled by position: the order must match the members' declaration, and swapping the two
    // strings would still compile.
    return LibraryRoot{textOf(json, QLatin1String("id")), textOf(json, QLatin1String("name"))};
}

LibraryRootEntry LibraryRootEntry::fromJson(const QJsonObject& json)
{
    LibraryRootEntry entry;
    entry.name = textOf(json, QLatin1String("name"));
    entry.path = textOf(json, QLatin1String("path"));
    entry.occupied = isJsonTrue(json.value(QLatin1String("occupied")));
    entry.libraryName = readText(json.value(QLatin1String("library_name")));
    entry.hasChildren = isJsonTrue(json.value(QLatin1String("has_children")));
    return entry;
}

LibraryRootBrowse LibraryRootBrowse::fromJson(const QJsonObject& json)
{
    LibraryRootBrowse browse;
    for (const QJsonObject& entry : readObjectList(json.value(QLatin1String("directories")), u"directories"))
        browse.entries.append(LibraryRootEntry::fromJson(entry));
    // The same two keys occur at both levels: here they describe the listed folder itself, in each
    // entry the child folder.
    browse.occupied = isJsonTrue(json.value(QLatin1String("occupied")));
    browse.libraryName = readText(json.value(QLatin1String("library_name")));
    return browse;
}

QJsonObject LibraryDirectorySelection::toJson() const
{
    // Both keys are always written; an empty path goes out as "" rather than being left out.
    return QJsonObject{{QStringLiteral("root"), root}, {QStringLiteral("path"), path}};
}

} // namespace velorune
