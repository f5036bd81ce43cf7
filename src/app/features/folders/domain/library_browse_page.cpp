/*
 * Reads the browse answer and its nested records from JSON. Small helpers fetch a field by key and
 * settle what absent, null or a wrong kind means, and the fromJson methods combine them. A wrong
 * kind throws out of the whole read, so a caller gets a complete page or none.
 */
#include "features/folders/domain/library_browse_page.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"

#include <QJsonArray>

namespace velorune {
namespace {

// Text form of a value; `fallback` when absent or null.
QString textOf(const QJsonObject& json, QStringView key, const QString& fallback = {})
{
    return readText(json.value(key)).value_or(fallback);
}

std::optional<qint64> numberOf(const QJsonObject& json, QStringView key)
{
    return readStrictInt(json.value(key), key);
}

// The list under `key`; empty when absent or null; TypeError for another kind.
QJsonArray listOf(const QJsonObject& json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (value.isNull() || value.isUndefined())
        return {};
    if (!value.isArray())
        throw TypeError(QStringLiteral("Expected a list for \"%1\"").arg(key));
    return value.toArray();
}

template<class Record>
QList<Record> recordsOf(const QJsonObject& json, QStringView key)
{
    QList<Record> records;
    for (const QJsonValue element : listOf(json, key)) {
        // Only elements inside the list are treated leniently: one that is not an object is
        // skipped, while a key that holds no list has already thrown in listOf.
        if (element.isObject())
            records.append(Record::fromJson(element.toObject()));
    }
    return records;
}

QStringList textsOf(const QJsonObject& json, QStringView key)
{
    QStringList texts;
    // Every element is kept, so positions match the answer's list.
    for (const QJsonValue element : listOf(json, key))
        texts.append(jsonValueText(element));
    return texts;
}

} // namespace

FolderMount FolderMount::fromJson(const QJsonObject& json)
{
    return FolderMount{
        .id = numberOf(json, u"id").value_or(0),
        .name = textOf(json, u"name"),
        .path = textOf(json, u"path"),
    };
}

FolderBreadcrumb FolderBreadcrumb::fromJson(const QJsonObject& json)
{
    return FolderBreadcrumb{
        .label = textOf(json, u"label"),
        .path = textOf(json, u"path"),
        .mountId = numberOf(json, u"mount_id"),
    };
}

LibraryBrowsePage LibraryBrowsePage::fromJson(const QJsonObject& json)
{
    LibraryBrowsePage page;
    page.path = textOf(json, u"path");
    page.directories = textsOf(json, u"directories");

    const QJsonValue artwork = json.value(u"directory_artwork_urls");
    // Absent or null leaves the map empty; a list or a scalar fails the answer.
    if (!artwork.isNull() && !artwork.isUndefined()) {
        if (!artwork.isObject())
            throw TypeError(QStringLiteral("Expected an object for \"directory_artwork_urls\""));
        const QJsonObject urls = artwork.toObject();
        for (auto it = urls.begin(); it != urls.end(); ++it)
            page.directoryArtworkUrls.insert(it.key(), jsonValueText(it.value()));
    }

    for (const QJsonValue element : listOf(json, u"tracks")) {
        // The id is tested first, so an entry without one cannot fail the page by being
        // unreadable.
        if (element.isObject() && Track::hasId(element.toObject()))
            page.tracks.append(Track::fromJson(element.toObject()));
    }
    // Read independently of the tracks above, where entries can be skipped, so the two lists need
    // not match index by index.
    page.trackIds = textsOf(json, u"track_ids");
    // An answer without a level counts as a folder listing, so isMountLevel() is false for it even
    // if "mounts" has entries.
    page.level = textOf(json, u"level", QStringLiteral("folders"));
    page.mounts = recordsOf<FolderMount>(json, u"mounts");
    page.mountId = numberOf(json, u"mount_id");
    page.breadcrumb = recordsOf<FolderBreadcrumb>(json, u"breadcrumb");
    return page;
}

} // namespace velorune
