/*
 * Asks the server for one level of a library's folder tree, or for the track ids of a folder, and
 * decodes the answer. Both requests share the same mount and path query and the same check that
 * the body is a JSON object. Everything that can throw sits inside a try block, from building the
 * address to reading the body, so callers see a single error type. The provider builds the API
 * object on the shared HTTP client.
 */
#include "features/folders/data/folders_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/network/api_path_segment.h"

#include <QJsonArray>

namespace velorune {
namespace {

const QString kLibrariesPath = QStringLiteral("/api/v1/libraries/");

QList<QPair<QString, QString>> browseQuery(std::optional<qint64> mountId, const QString& path)
{
    QList<QPair<QString, QString>> query;
    // Without a mount the parameter is left out altogether, while "path" is sent even when empty.
    if (mountId)
        query.append({QStringLiteral("mount"), QString::number(*mountId)});
    query.append({QStringLiteral("path"), path});
    return query;
}

QJsonObject objectBody(const HttpResponse& response)
{
    const QJsonValue body = response.json();
    // The FormatError does not reach callers as such: both of them call this inside their try
    // block, which rethrows it as ApiError.
    if (!body.isObject())
        throw FormatError(QStringLiteral("The browse answer is not a JSON object."));
    return body.toObject();
}

} // namespace

DioFoldersApi::DioFoldersApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<LibraryBrowsePage> DioFoldersApi::browseLibrary(QString libraryId, std::optional<qint64> mountId,
                                                           QString path, qint64 limit, qint64 offset)
{
    // Copied into the coroutine frame, so the request does not depend on this object still
    // existing after the wait. The parameters are taken by value for the same reason.
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        request.query = browseQuery(mountId, path);
        request.query.append({QStringLiteral("limit"), QString::number(limit)});
        request.query.append({QStringLiteral("offset"), QString::number(offset)});
        // apiPathSegment runs inside the try block, so a refused library id also ends as ApiError,
        // before any request is sent.
        auto task = client->get(kLibrariesPath + apiPathSegment(libraryId) + QStringLiteral("/browse"),
                                std::move(request));
        const HttpResponse response = co_await task;
        co_return LibraryBrowsePage::fromJson(objectBody(response));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<QStringList> DioFoldersApi::browseLibraryTrackIds(QString libraryId, std::optional<qint64> mountId,
                                                             QString path)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        request.query = browseQuery(mountId, path);
        auto task = client->get(kLibrariesPath + apiPathSegment(libraryId) + QStringLiteral("/browse/ids"),
                                std::move(request));
        const HttpResponse response = co_await task;
        const QJsonValue ids = objectBody(response).value(QLatin1String("ids"));
        QStringList result;
        // An absent or null "ids" means no tracks; any other kind that is not a list is an error.
        if (ids.isNull() || ids.isUndefined())
            co_return result;
        if (!ids.isArray())
            throw TypeError(QStringLiteral("Expected a list for \"ids\""));
        const QJsonArray list = ids.toArray();
        result.reserve(list.size());
        // No element is skipped, so the result has as many ids as the answer, in its order.
        for (const QJsonValue id : list)
            result.append(jsonValueText(id));
        co_return result;
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

// dioProvider is used only when the lambda runs, so the initialisation order of the two globals
// does not matter. An API object handed out earlier keeps the client it was built with.
const Provider<std::shared_ptr<FoldersApi>> foldersApiProvider(
    QStringLiteral("foldersApiProvider"),
    [](Ref& ref) -> std::shared_ptr<FoldersApi> { return std::make_shared<DioFoldersApi>(ref.watch(dioProvider)); });

} // namespace velorune
