// One download in a process of its own, for the kill-safety test: the
// engine brings one track into a store and the process kills itself with
// SIGKILL at the file operation its arguments name (or is killed from
// outside). Exits 0 when the download completed, 1 when it failed.
//
// offline_download_child ROOT BASE_URL TOKEN TRACK_ID USER [KILL]
// offline_download_child move FROM TO USER BASE_URL [KILL]
//   The second form moves the downloads of USER on the server BASE_URL (its
//   identity too) from the root FROM into the root TO; exits 0 when done.
//   KILL: OPERATION:SUFFIX:ORDINAL:MOMENT — OPERATION "write" (a whole-text
//   write) or "rename" (matched by its destination, or by its source with
//   "from:" before the suffix); the ORDINAL-th matching call (from 1);
//   MOMENT "before", "half" (half the text written, writes only) or "after".

#include "core/network/http/http_client.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

using namespace velorune;

namespace {

struct KillPoint {
    QString operation;
    QString suffix;
    bool bySource = false;
    int ordinal = 0;
    QString moment;
};

[[noreturn]] void die()
{
    std::fflush(nullptr);
    ::raise(SIGKILL);
    std::abort();
}

// The local file system until the chosen operation, where the process dies.
class KillingFileSystem final : public LocalOfflineFileSystem {
public:
    explicit KillingFileSystem(std::optional<KillPoint> point) : m_point(std::move(point)) {}

    QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush) override
    {
        if (matches(QStringLiteral("write"), path)) {
            if (m_point->moment == u"half") {
                QFile file(path);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    file.write(text.left(text.size() / 2));
                    file.flush();
                }
                die();
            }
            if (m_point->moment == u"before")
                die();
        }
        const bool after = m_matched && m_point->moment == u"after";
        co_await LocalOfflineFileSystem::writeUtf8(std::move(path), std::move(text), flush);
        if (after)
            die();
    }

    QCoro::Task<void> rename(QString sourcePath, QString destinationPath) override
    {
        const bool hit = matches(QStringLiteral("rename"), m_point && m_point->bySource ? sourcePath : destinationPath);
        if (hit && m_point->moment == u"before")
            die();
        co_await LocalOfflineFileSystem::rename(std::move(sourcePath), std::move(destinationPath));
        if (hit && m_point->moment == u"after")
            die();
    }

private:
    bool matches(const QString& operation, const QString& path)
    {
        m_matched = false;
        if (!m_point || m_point->operation != operation || !path.endsWith(m_point->suffix))
            return false;
        m_matched = ++m_seen == m_point->ordinal;
        return m_matched;
    }

    std::optional<KillPoint> m_point;
    int m_seen = 0;
    bool m_matched = false;
};

// The kill point of the argument at `at`, none when there is none; false
// for one that does not read.
bool readKillPoint(const QStringList& arguments, qsizetype at, std::optional<KillPoint>& point)
{
    if (arguments.size() <= at)
        return true;
    const QStringList parts = arguments.at(at).split(QLatin1Char(':'));
    if (parts.size() == 4)
        point = KillPoint{parts.at(0), parts.at(1), false, parts.at(2).toInt(), parts.at(3)};
    else if (parts.size() == 5 && parts.at(1) == u"from")
        point = KillPoint{parts.at(0), parts.at(2), true, parts.at(3).toInt(), parts.at(4)};
    else
        return false;
    return true;
}

int move(const QStringList& arguments)
{
    std::optional<KillPoint> point;
    if (arguments.size() < 6 || !readKillPoint(arguments, 6, point)) {
        std::fprintf(stderr, "usage: offline_download_child move FROM TO USER BASE_URL [KILL]\n");
        return 2;
    }
    const OfflineCacheScope scope(QStringLiteral("primary"), arguments.at(4), arguments.at(5), arguments.at(5));
    const auto fileSystem = std::make_shared<KillingFileSystem>(point);
    const OfflineCacheRepository source(arguments.at(2), scope, fileSystem);
    OfflineCacheRepository target(arguments.at(3), scope, fileSystem);
    try {
        velorune::testing::awaitTask(target.transferFrom(source), std::chrono::minutes(2));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "move failed: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() > 1 && arguments.at(1) == u"move")
        return move(arguments);
    std::optional<KillPoint> point;
    if (arguments.size() < 6 || !readKillPoint(arguments, 6, point)) {
        std::fprintf(stderr, "usage: offline_download_child ROOT BASE_URL TOKEN TRACK_ID USER [KILL]\n");
        return 2;
    }
    const QString root = arguments.at(1);
    const QString baseUrl = arguments.at(2);
    const QString trackId = arguments.at(4);

    HttpClientOptions options;
    options.baseUrl = baseUrl;
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + arguments.at(3));
    const auto client = std::make_shared<HttpClient>(options);
    const OfflineCacheScope scope(QStringLiteral("primary"), arguments.at(5), QStringLiteral("https://music.example.org"),
                                  QStringLiteral("server-1"));
    auto store = std::make_shared<OfflineCacheRepository>(root, scope, std::make_shared<KillingFileSystem>(point));
    OfflineDownloadManager manager(store, std::make_shared<DioOfflineSupplementalResourceFetcher>(client),
                                   std::make_shared<DioOfflineDownloadTransport>(client), false);
    const QUrl source(baseUrl + QStringLiteral("/api/v1/tracks/%1/offline").arg(trackId));
    const OfflineDownloadTask task(QStringLiteral("offline-download:") + trackId, scope, trackId, source,
                                   OfflineDownloadStatus::queued, 0, std::nullopt, {}, {});
    try {
        auto running = manager.download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 40);
        const OfflineDownloadTask done = velorune::testing::awaitTask(running, std::chrono::minutes(2));
        return done.status() == OfflineDownloadStatus::completed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
}
