#pragma once

#include "core/state/provider.h"
#include "features/folders/domain/library_browse_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

// Walks a library's folder tree one level per request. Every failure is
// thrown as ApiError; nothing is logged or retried here.
class FoldersApi {
public:
    virtual ~FoldersApi() = default;

    // One level: the mounts of a library (no mount and an empty path), or
    // a folder's sub-folders and tracks. An empty path is the root of the
    // mount.
    virtual QCoro::Task<LibraryBrowsePage> browseLibrary(QString libraryId, std::optional<qint64> mountId,
                                                         QString path, qint64 limit = 100, qint64 offset = 0) = 0;

    // The ids of every track of a folder, in order.
    virtual QCoro::Task<QStringList> browseLibraryTrackIds(QString libraryId, std::optional<qint64> mountId,
                                                           QString path) = 0;
};

// Over the shared HTTP client. The library id goes into the path as one
// percent-encoded segment; "", "." and ".." are refused.
class DioFoldersApi final : public FoldersApi {
public:
    explicit DioFoldersApi(std::shared_ptr<HttpClient> client);

    QCoro::Task<LibraryBrowsePage> browseLibrary(QString libraryId, std::optional<qint64> mountId, QString path,
                                                 qint64 limit = 100, qint64 offset = 0) override;
    QCoro::Task<QStringList> browseLibraryTrackIds(QString libraryId, std::optional<qint64> mountId,
                                                   QString path) override;

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is replaced.
extern const Provider<std::shared_ptr<FoldersApi>> foldersApiProvider;

} // namespace velorune
