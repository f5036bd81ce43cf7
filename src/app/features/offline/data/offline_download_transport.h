#pragma once

// The network edge of the offline store: one streamed media GET with the
// resume headers the engine chooses, the two side resources of a track, and
// the SHA-256 of a stored file. All of it goes through the shared HTTP
// client, which adds the session's credentials only where they belong.

#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_media_metadata.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QJsonValue;

namespace velorune {

class HttpClient;
class HttpStreamChannel;
class OfflineFileSystem;

// One answer of the transport. The receiver reads the body to its end or
// cancels it, so that the connection is released.
class OfflineHttpResponse {
public:
    // Header names are lower-cased; of two names that differ only in case
    // the later wins. Values of a header the server sent several times
    // arrive joined with ", " (as Qt joins them).
    OfflineHttpResponse(int statusCode, const QList<std::pair<QString, QString>>& headers,
                        std::shared_ptr<HttpStreamChannel> body);

    int statusCode() const { return m_statusCode; }
    const OfflineHttpHeaders& headers() const { return m_headers; }
    const std::shared_ptr<HttpStreamChannel>& body() const { return m_body; }
    // The value of a header, the name in any case; none when absent.
    std::optional<QString> header(const QString& name) const;
    // "content-length" read as a decimal integer; none when missing,
    // unreadable or negative.
    std::optional<qint64> contentLength() const;

private:
    int m_statusCode;
    OfflineHttpHeaders m_headers;
    std::shared_ptr<HttpStreamChannel> m_body;
};

// The lyrics of a lyrics answer's decoded body: none for a body that is not
// an object or holds no lyrics text; a "path" or "encoding" that is neither
// text nor null throws TypeError.
std::optional<OfflineCachedLyrics> offlineLyricsFromAnswer(const QJsonValue& body);

class OfflineDownloadTransport {
public:
    virtual ~OfflineDownloadTransport();
    // A status of 500 or more, a missing status, a time-out or a connection
    // failure throws the client's error; every status below 500 answers.
    virtual QCoro::Task<OfflineHttpResponse> get(QUrl uri, OfflineHttpHeaders headers) = 0;
};

class DioOfflineDownloadTransport final : public OfflineDownloadTransport {
public:
    static constexpr int kConnectTimeoutMs = 30'000;
    static constexpr int kReceiveTimeoutMs = 600'000;
    // Bytes read off the connection ahead of the reader at most. Larger
    // buffers cost more than they save: each is memory the allocator maps
    // and unmaps again for every chunk.
    static constexpr qint64 kReadAheadBytes = 512 * 1024;

    // The time-outs are the media transfer's (tests shorten them); the
    // answer's head has both together.
    explicit DioOfflineDownloadTransport(
        std::shared_ptr<HttpClient> client, std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(kConnectTimeoutMs),
        std::chrono::milliseconds receiveTimeout = std::chrono::milliseconds(kReceiveTimeoutMs));
    // Sends "Accept-Encoding: identity": a transparently decompressed body
    // would not match its length or the byte ranges of a resume.
    QCoro::Task<OfflineHttpResponse> get(QUrl uri, OfflineHttpHeaders headers) override;

private:
    std::shared_ptr<HttpClient> m_client;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_receiveTimeout;
};

// One fetched artwork image; bytes never empty.
struct OfflineArtwork {
    QByteArray bytes;
    std::optional<QString> contentType;
};

class OfflineSupplementalResourceFetcher {
public:
    virtual ~OfflineSupplementalResourceFetcher();
    // None for a 404 or no lyrics text; a "path" or "encoding" that is not
    // text throws TypeError; other failures reach the caller.
    virtual QCoro::Task<std::optional<OfflineCachedLyrics>> fetchLyrics(QString trackId) = 0;
    // None for a 404 or an empty body; other failures reach the caller.
    virtual QCoro::Task<std::optional<OfflineArtwork>> fetchArtwork(QString trackId) = 0;
};

class DioOfflineSupplementalResourceFetcher final : public OfflineSupplementalResourceFetcher {
public:
    explicit DioOfflineSupplementalResourceFetcher(std::shared_ptr<HttpClient> client);
    QCoro::Task<std::optional<OfflineCachedLyrics>> fetchLyrics(QString trackId) override;
    QCoro::Task<std::optional<OfflineArtwork>> fetchArtwork(QString trackId) override;

    // "/api/v1/tracks/", the id as one URI component, "/", the resource.
    static QString resourcePath(const QString& trackId, const QString& resource);

private:
    std::shared_ptr<HttpClient> m_client;
};

class OfflineSha256Verifier {
public:
    virtual ~OfflineSha256Verifier();
    // 64 lower-case hex digits.
    virtual QCoro::Task<QString> digestFile(std::shared_ptr<OfflineFileSystem> fileSystem, QString path) = 0;
};

class CryptoOfflineSha256Verifier final : public OfflineSha256Verifier {
public:
    QCoro::Task<QString> digestFile(std::shared_ptr<OfflineFileSystem> fileSystem, QString path) override;
};

} // namespace velorune
