/*
 * Sends the library administration requests over the shared HTTP client and turns the answers into
 * records. The request coroutines follow one path: copy the client pointer, build the path and
 * body, await the response, parse it, and rethrow whatever failed on the way as an ApiError.
 * Status, watch and scan answers go to their parsers as they are, while answers about a single
 * library, its directories or the root folders must first pass as a JSON object. Both scans run
 * through one private method that differs only in the path it is given.
 */
#include "features/management/data/library_management_api.h"

#include "core/network/api_error.h"
#include "core/network/api_path_segment.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"

#include <QJsonArray>

namespace velorune {
namespace {

const QString kAdminLibraries = QStringLiteral("/api/v1/admin/libraries");

// Guards against an answer of the wrong shape: toObject() on an array or a string gives an empty
// object, which would then be read as a record without fields. The callers run this inside their
// try block, so the FormatError leaves them as an ApiError.
QJsonObject objectBody(const HttpResponse& response)
{
    const QJsonValue body = response.json();
    if (!body.isObject())
        throw FormatError(QStringLiteral("The library administration answer is not a JSON object."));
    return body.toObject();
}

// Id "7" gives "/api/v1/admin/libraries/7". Call it inside the try block: an id that
// apiPathSegment refuses then ends as an ApiError before a request is sent.
QString libraryPath(const QString& libraryId)
{
    return kAdminLibraries + QLatin1Char('/') + apiPathSegment(libraryId);
}

} // namespace

DioLibraryManagementApi::DioLibraryManagementApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<LibraryStatus> DioLibraryManagementApi::fetchStatus(std::optional<HttpCancelToken> cancel)
{
    // The copy lives in the coroutine frame and keeps the client alive across the co_await, even
    // when this object is destroyed meanwhile. After this line the body no longer touches a
    // member; the other requests rely on the same rule.
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        // Without a token the request simply carries none and cannot be cancelled from outside.
        request.cancelToken = std::move(cancel);
        auto task = client->get(QStringLiteral("/api/v1/library/status"), std::move(request));
        const HttpResponse response = co_await task;
        co_return LibraryStatus::fromJson(response.json());
    } catch (...) {
        // The try block covers parsing as well as sending, so a body that does not read reaches
        // the caller in the same type as a failed connection. current_exception() is only set
        // inside the handler.
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibraryWatchStatus> DioLibraryManagementApi::fetchWatchStatus()
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->get(QStringLiteral("/api/v1/library/watch"));
        const HttpResponse response = co_await task;
        co_return LibraryWatchStatus::fromJson(response.json());
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

// Sends {"enabled": true} or {"enabled": false}. The result is the status the server answers with,
// not an echo of the argument, so the caller can show it without fetching again.
QCoro::Task<LibraryWatchStatus> DioLibraryManagementApi::updateWatchEnabled(bool enabled)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->put(QStringLiteral("/api/v1/library/watch"),
                                QJsonValue(QJsonObject{{QStringLiteral("enabled"), enabled}}));
        const HttpResponse response = co_await task;
        co_return LibraryWatchStatus::fromJson(response.json());
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

// Takes the path by value because a coroutine keeps its parameters in its frame: a reference to
// the caller's temporary would dangle after the first suspension.
QCoro::Task<LibraryScanResult> DioLibraryManagementApi::scan(QString path)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        // Set on this one request, so the longer wait does not apply to the other calls.
        request.receiveTimeout = scanReceiveTimeout;
        // The empty second argument stands in the body's place; a scan sends no settings of its
        // own.
        auto task = client->post(path, {}, std::move(request));
        const HttpResponse response = co_await task;
        // Unlike the status, a scan answer can be refused here: without a readable scan time the
        // parser throws, and the call fails instead of returning an empty result.
        co_return LibraryScanResult::fromJson(response.json());
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibraryScanResult> DioLibraryManagementApi::scanFullLibrary()
{
    // Not a coroutine itself: it hands on the task of scan(), whose frame owns the path.
    return scan(QStringLiteral("/api/v1/library/scan"));
}

QCoro::Task<LibraryScanResult> DioLibraryManagementApi::scanIncrementalLibrary()
{
    return scan(QStringLiteral("/api/v1/library/scan/incremental"));
}

QCoro::Task<QList<LibrarySummary>> DioLibraryManagementApi::fetchLibraries()
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->get(kAdminLibraries);
        const HttpResponse response = co_await task;
        // The body goes on unchecked by objectBody, so librariesFromBody alone decides which
        // shapes it takes.
        co_return librariesFromBody(response.json());
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibrarySummary> DioLibraryManagementApi::createLibrary(QString name)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->post(kAdminLibraries, QJsonValue(QJsonObject{{QStringLiteral("name"), name}}));
        const HttpResponse response = co_await task;
        // The returned library comes from the answer, so it carries what the server stored, its id
        // included, rather than the name passed in.
        co_return LibrarySummary::fromJson(objectBody(response));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibrarySummary> DioLibraryManagementApi::renameLibrary(QString libraryId, QString name)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        const QString path = libraryPath(libraryId);
        auto task = client->put(path, QJsonValue(QJsonObject{{QStringLiteral("name"), name}}));
        const HttpResponse response = co_await task;
        co_return LibrarySummary::fromJson(objectBody(response));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<void> DioLibraryManagementApi::deleteLibrary(QString libraryId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        const QString path = libraryPath(libraryId);
        HttpRequest request;
        // Asks for raw bytes because nothing here reads the answer: a deletion does not depend on
        // a JSON body. Failure shows only as an exception from the await.
        request.responseType = HttpResponseType::bytes;
        auto task = client->deleteResource(path, {}, std::move(request));
        co_await task;
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibraryDirectory> DioLibraryManagementApi::addLibraryDirectory(QString libraryId, QString root,
                                                                          QString path)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        const QString target = libraryPath(libraryId) + QStringLiteral("/directories");
        // Built through the same record as the batch call, so both send a folder in one form,
        // "root" and "path".
        const LibraryDirectorySelection selection{root, path};
        auto task = client->post(target, QJsonValue(selection.toJson()));
        const HttpResponse response = co_await task;
        co_return LibraryDirectory::fromJson(objectBody(response));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<QList<LibraryDirectory>> DioLibraryManagementApi::addLibraryDirectories(
    QString libraryId, QList<LibraryDirectorySelection> selections)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        // Adds several folders in one request, in the order given: two selections give
        // {"directories": [{"root": "a", "path": "x"}, {"root": "a", "path": ""}]}. An empty list
        // is not filtered out and sends an empty array.
        const QString target = libraryPath(libraryId) + QStringLiteral("/directories/batch");
        QJsonArray directories;
        for (const LibraryDirectorySelection& selection : selections)
            directories.append(selection.toJson());
        auto task = client->post(target, QJsonValue(QJsonObject{{QStringLiteral("directories"), directories}}));
        const HttpResponse response = co_await task;
        // Only the "directories" value of the answer is read; the outer object must be there, or
        // objectBody throws.
        co_return readLibraryDirectories(objectBody(response).value(QLatin1String("directories")));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<void> DioLibraryManagementApi::removeLibraryDirectory(QString libraryId, qint64 directoryId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        // Library "7" and directory 12 give "/api/v1/admin/libraries/7/directories/12". The number
        // needs no encoding, since its text cannot contain a slash.
        const QString path = libraryPath(libraryId) + QStringLiteral("/directories/") + QString::number(directoryId);
        HttpRequest request;
        request.responseType = HttpResponseType::bytes;
        auto task = client->deleteResource(path, {}, std::move(request));
        co_await task;
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<QList<LibraryRoot>> DioLibraryManagementApi::fetchLibraryRoots()
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto task = client->get(QStringLiteral("/api/v1/admin/library-roots"));
        const HttpResponse response = co_await task;
        QList<LibraryRoot> roots;
        // One entry that throws while being read fails the whole call; the caller never gets a
        // partial list.
        for (const QJsonObject& root : readObjectList(objectBody(response).value(QLatin1String("roots")), u"roots"))
            roots.append(LibraryRoot::fromJson(root));
        co_return roots;
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<LibraryRootBrowse> DioLibraryManagementApi::browseLibraryRoot(QString root, QString path)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        // Root and path travel as query values, not path segments, so a folder such as "audio/new"
        // keeps its slash without changing the endpoint. An empty path is still sent.
        request.query = {{QStringLiteral("root"), root}, {QStringLiteral("path"), path}};
        auto task = client->get(QStringLiteral("/api/v1/admin/library-roots/browse"), std::move(request));
        const HttpResponse response = co_await task;
        co_return LibraryRootBrowse::fromJson(objectBody(response));
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

const Provider<std::shared_ptr<LibraryManagementApi>> libraryManagementApiProvider(
    QStringLiteral("libraryManagementApiProvider"), [](Ref& ref) -> std::shared_ptr<LibraryManagementApi> {
        // A request still running on a replaced instance finishes with the client it copied at its
        // start.
        return std::make_shared<DioLibraryManagementApi>(ref.watch(dioProvider));
    });

} // namespace velorune
