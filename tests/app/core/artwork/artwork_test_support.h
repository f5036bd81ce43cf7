#pragma once

// A stand-in server on 127.0.0.1, an HTTP client that counts the downloads in
// flight, a clock the test moves by hand, and readers of the cache directory.

#include "core/artwork/artwork_cache_keys.h"
#include "core/artwork/artwork_cache_repository.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_interceptor.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velorune::testing {

// Counts requests between their request hook and their answer or failure.
class InFlightCounter final : public HttpInterceptor {
public:
    QCoro::Task<void> onRequest(HttpRequest, HttpRequestHandler&) override
    {
        ++inFlight;
        ++started;
        maxInFlight = std::max(maxInFlight, inFlight);
        co_return;
    }
    QCoro::Task<void> onResponse(HttpResponse, HttpResponseHandler&) override
    {
        --inFlight;
        co_return;
    }
    QCoro::Task<void> onError(HttpException, HttpErrorHandler&) override
    {
        --inFlight;
        co_return;
    }

    int inFlight = 0;
    int maxInFlight = 0;
    int started = 0;
};

// Local time that moves only when the test says so.
struct ManualClock {
    std::shared_ptr<QDateTime> now =
        std::make_shared<QDateTime>(QDate(2024, 3, 1), QTime(12, 0), Qt::LocalTime);

    std::function<QDateTime()> function() const
    {
        return [now = now] { return *now; };
    }
    void advanceSeconds(qint64 seconds) { *now = now->addSecs(seconds); }
};

inline std::shared_ptr<standin::StandinServer> startStandin()
{
    auto server = std::make_shared<standin::StandinServer>();
    QString error;
    if (!server->start(&error))
        throw std::runtime_error("stand-in server did not start: " + error.toStdString());
    return server;
}

inline QString artworkPath(const QString& trackId)
{
    return QStringLiteral("/api/v1/tracks/%1/artwork").arg(trackId);
}

// The artwork URL of a track as views build it: size, then the token.
inline QString artworkUrl(const standin::StandinServer& server, const QString& trackId, int size,
                          const QString& token = QStringLiteral("token-1"))
{
    return server.baseUrl() + artworkPath(trackId) + QStringLiteral("?size=%1&access_token=%2").arg(size).arg(token);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The entries object of the index file; empty when the file is missing or
// not an index.
inline QJsonObject indexEntries(const QString& directory)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(readBytes(QDir(directory).filePath(kArtworkCacheIndexFileName)));
    return document.object().value(QLatin1String("entries")).toObject();
}

inline std::optional<QUrl> resolveNow(ArtworkCacheRepository& repository, const ArtworkCacheRequest& request)
{
    return awaitTask(repository.resolve(request));
}

// Several repositories over one stand-in, each with its own client, sharing
// one cache directory under a temporary root.
struct ArtworkFixture {
    ArtworkFixture()
        : server(startStandin())
        , directory(artworkCacheDirectory(root.path()))
    {
    }

    std::shared_ptr<ArtworkCacheRepository> repository(qint64 quotaBytes = kArtworkCacheQuotaBytes,
                                                       ArtworkCacheScope scope = defaultScope())
    {
        auto client = std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = server->baseUrl()});
        client->addInterceptor(counter);
        return ArtworkCacheRepository::create(directory, std::move(scope), std::move(client),
                                              {.clock = clock.function(), .quotaBytes = quotaBytes});
    }

    static ArtworkCacheScope defaultScope()
    {
        return ArtworkCacheScope{QStringLiteral("scope-a"), QStringLiteral("user-1")};
    }

    ArtworkCacheRequest request(const QString& trackId, int size = 256,
                                const QString& token = QStringLiteral("token-1")) const
    {
        return ArtworkCacheRequest{artworkUrl(*server, trackId, size, token), trackId, size};
    }

    QByteArray artworkOf(const QString& trackId) const
    {
        for (const auto& track : server->tracks()) {
            if (track.id == trackId)
                return readBytes(track.artworkPath);
        }
        return {};
    }

    int requestsTo(const QString& trackId) const { return int(server->requestsTo(artworkPath(trackId)).size()); }

    // The image files in the directory.
    QStringList imageFiles() const
    {
        return QDir(directory).entryList({QStringLiteral("*.image")}, QDir::Files, QDir::Name);
    }

    std::shared_ptr<standin::StandinServer> server;
    QTemporaryDir root;
    QString directory;
    ManualClock clock;
    std::shared_ptr<InFlightCounter> counter = std::make_shared<InFlightCounter>();
};

} // namespace velorune::testing
