#pragma once

#include "core/network/http/http_cancel_token.h"
#include "core/state/provider.h"
#include "features/management/domain/library_admin_records.h"
#include "features/tracks/data/libraries_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

// The server's library administration: scanner status, automatic updates,
// scans, libraries with their directories and the authorised root folders.
// Every failure is thrown as ApiError. The client checks no role: the router
// keeps the administration page from everyone but administrators.
class LibraryManagementApi {
public:
    virtual ~LibraryManagementApi() = default;

    // The cancel token ends the request when its owner goes (the start-up poll).
    virtual QCoro::Task<LibraryStatus> fetchStatus(std::optional<HttpCancelToken> cancel = std::nullopt) = 0;
    virtual QCoro::Task<LibraryWatchStatus> fetchWatchStatus() = 0;
    virtual QCoro::Task<LibraryWatchStatus> updateWatchEnabled(bool enabled) = 0;
    virtual QCoro::Task<LibraryScanResult> scanFullLibrary() = 0;
    virtual QCoro::Task<LibraryScanResult> scanIncrementalLibrary() = 0;
    virtual QCoro::Task<QList<LibrarySummary>> fetchLibraries() = 0;
    virtual QCoro::Task<LibrarySummary> createLibrary(QString name) = 0;
    virtual QCoro::Task<LibrarySummary> renameLibrary(QString libraryId, QString name) = 0;
    virtual QCoro::Task<void> deleteLibrary(QString libraryId) = 0;
    virtual QCoro::Task<LibraryDirectory> addLibraryDirectory(QString libraryId, QString root, QString path) = 0;
    virtual QCoro::Task<QList<LibraryDirectory>> addLibraryDirectories(QString libraryId,
                                                                       QList<LibraryDirectorySelection> selections) = 0;
    virtual QCoro::Task<void> removeLibraryDirectory(QString libraryId, qint64 directoryId) = 0;
    virtual QCoro::Task<QList<LibraryRoot>> fetchLibraryRoots() = 0;
    // An empty path lists the root itself.
    virtual QCoro::Task<LibraryRootBrowse> browseLibraryRoot(QString root, QString path) = 0;
};

// Over the shared HTTP client. Library ids go into paths as one encoded
// segment ("", "." and ".." refused).
class DioLibraryManagementApi final : public LibraryManagementApi {
public:
    // A scan answers when it is done: it waits this long for a byte.
    static constexpr std::chrono::milliseconds scanReceiveTimeout{120000};

    explicit DioLibraryManagementApi(std::shared_ptr<HttpClient> client);

    QCoro::Task<LibraryStatus> fetchStatus(std::optional<HttpCancelToken> cancel = std::nullopt) override;
    QCoro::Task<LibraryWatchStatus> fetchWatchStatus() override;
    QCoro::Task<LibraryWatchStatus> updateWatchEnabled(bool enabled) override;
    QCoro::Task<LibraryScanResult> scanFullLibrary() override;
    QCoro::Task<LibraryScanResult> scanIncrementalLibrary() override;
    QCoro::Task<QList<LibrarySummary>> fetchLibraries() override;
    QCoro::Task<LibrarySummary> createLibrary(QString name) override;
    QCoro::Task<LibrarySummary> renameLibrary(QString libraryId, QString name) override;
    QCoro::Task<void> deleteLibrary(QString libraryId) override;
    QCoro::Task<LibraryDirectory> addLibraryDirectory(QString libraryId, QString root, QString path) override;
    QCoro::Task<QList<LibraryDirectory>> addLibraryDirectories(QString libraryId,
                                                               QList<LibraryDirectorySelection> selections) override;
    QCoro::Task<void> removeLibraryDirectory(QString libraryId, qint64 directoryId) override;
    QCoro::Task<QList<LibraryRoot>> fetchLibraryRoots() override;
    QCoro::Task<LibraryRootBrowse> browseLibraryRoot(QString root, QString path) override;

private:
    QCoro::Task<LibraryScanResult> scan(QString path);

    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is.
extern const Provider<std::shared_ptr<LibraryManagementApi>> libraryManagementApiProvider;

} // namespace velorune
