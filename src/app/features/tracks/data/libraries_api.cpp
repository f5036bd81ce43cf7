/*
 * Fetches the library list and turns its JSON into plain records. The provider calls the fetch
 * with the shared client, the fetch passes the body to the list reader, and each object in the
 * list is read together with its nested directories. A separate filter then narrows such a list to
 * the libraries offered for music browsing.
 */
#include "features/tracks/data/libraries_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"

namespace velorune {

LibraryDirectory LibraryDirectory::fromJson(const QJsonObject& json)
{
    LibraryDirectory directory;
    // An absent id leaves 0 and an absent path an empty text, so callers cannot tell them from
    // those values sent by the server.
    directory.id = readStrictInt(json.value(QLatin1String("id")), u"id").value_or(0);
    directory.path = readText(json.value(QLatin1String("path"))).value_or(QString());
    return directory;
}

QList<LibraryDirectory> readLibraryDirectories(const QJsonValue& value)
{
    QList<LibraryDirectory> directories;
    for (const QJsonObject& directory : readObjectList(value, u"directories"))
        directories.append(LibraryDirectory::fromJson(directory));
    return directories;
}

LibrarySummary LibrarySummary::fromJson(const QJsonObject& json)
{
    LibrarySummary library;
    library.id = readText(json.value(QLatin1String("id"))).value_or(QString());
    library.name = readText(json.value(QLatin1String("name"))).value_or(QString());
    library.trackCount = readStrictInt(json.value(QLatin1String("track_count")), u"track_count").value_or(0);
    library.kind = readText(json.value(QLatin1String("kind"))).value_or(QString());
    library.directories = readLibraryDirectories(json.value(QLatin1String("directories")));
    return library;
}

QList<LibrarySummary> librariesFromBody(const QJsonValue& body, const QString& key)
{
    if (!body.isObject())
        throw FormatError(QStringLiteral("The libraries answer is not a JSON object."));
    QList<LibrarySummary> libraries;
    for (const QJsonObject& library : readObjectList(body.toObject().value(key), key))
        libraries.append(LibrarySummary::fromJson(library));
    return libraries;
}

QList<LibrarySummary> browsableMusicLibraries(const QList<LibrarySummary>& libraries)
{
    QList<LibrarySummary> result;
    for (const LibrarySummary& library : libraries) {
        // Compares by exclusion, so an empty or unknown kind stays in the list, while " AudioBook
        // " is dropped.
        if (library.kind.trimmed().toLower() != QLatin1String("audiobook"))
            result.append(library);
    }
    return result;
}

QCoro::Task<QList<LibrarySummary>> fetchVisibleLibraries(std::shared_ptr<HttpClient> client)
{
    try {
        auto task = client->get(QStringLiteral("/api/v1/libraries"));
        const HttpResponse response = co_await task;
        co_return librariesFromBody(response.json());
    } catch (...) {
        // Covers the reading of the body too, so a malformed answer reaches the caller as the same
        // type as a network failure.
        throw ApiError::fromObject(std::current_exception());
    }
}

// Watching the client provider means a replaced client leads to a new fetch.
const FutureProvider<QList<LibrarySummary>> librariesProvider = FutureProvider<QList<LibrarySummary>>::autoDispose(
    QStringLiteral("librariesProvider"),
    [](Ref& ref) { return fetchVisibleLibraries(ref.watch(dioProvider)); });

} // namespace velorune
