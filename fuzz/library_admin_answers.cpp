// The library administration answers: status, watch and scan answers read
// any value, library lists and root listings read objects, and each either
// gives a record or throws the app's own error. A library read back from
// what it gives reads the same.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/management/domain/library_admin_records.h"
#include "features/tracks/data/libraries_api.h"

#include <QJsonArray>

using namespace velorune;

namespace {

QJsonObject libraryBack(const LibrarySummary& library)
{
    QJsonArray directories;
    for (const LibraryDirectory& directory : library.directories)
        directories.append(QJsonObject{{QStringLiteral("id"), directory.id}, {QStringLiteral("path"), directory.path}});
    return QJsonObject{{QStringLiteral("id"), library.id},
                       {QStringLiteral("name"), library.name},
                       {QStringLiteral("track_count"), library.trackCount},
                       {QStringLiteral("kind"), library.kind},
                       {QStringLiteral("directories"), directories}};
}

template<class F>
void readOrAppError(F&& read)
{
    try {
        read();
    } catch (const AppException&) {
    }
}

void checkLibraryAnswer(const QJsonValue& body)
{
    readOrAppError([&] {
        const LibraryStatus status = LibraryStatus::fromJson(body);
        FUZZ_CHECK(!status.lastError || !isBlank(*status.lastError));
    });
    readOrAppError([&] { LibraryWatchStatus::fromJson(body); });
    readOrAppError([&] {
        const LibraryScanResult result = LibraryScanResult::fromJson(body);
        FUZZ_CHECK(result.scannedAt.isValid());
    });
    readOrAppError([&] {
        for (const LibrarySummary& library : librariesFromBody(body)) {
            FUZZ_CHECK(LibrarySummary::fromJson(libraryBack(library)) == library, library.id);
        }
    });
    if (!body.isObject())
        return;
    const QJsonObject object = body.toObject();
    readOrAppError([&] { LibraryRootBrowse::fromJson(object); });
    readOrAppError([&] { LibraryDirectory::fromJson(object); });
    readOrAppError([&] {
        for (const QJsonValue root : object.value(QLatin1String("roots")).toArray()) {
            if (root.isObject())
                LibraryRoot::fromJson(root.toObject());
        }
    });
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkLibraryAnswer)
