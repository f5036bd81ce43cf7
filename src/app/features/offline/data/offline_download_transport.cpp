/*
 * Turns HTTP answers into the values the offline store works with. A media GET builds its request,
 * waits until the stream channel holds the answer's head, then hands status, headers and that same
 * channel to the caller, who reads the body from it. Artwork and lyrics are instead fetched whole
 * through the client: a 404 or an empty result becomes none, while other failures pass through. A
 * lyrics body is then checked field by field before it becomes a record.
 */
#include "features/offline/data/offline_download_transport.h"

#include "core/network/dio_request_extras.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_stream_channel.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "features/offline/data/offline_file_system.h"

#include <QJsonObject>

namespace velorune {

namespace {

bool isNotFound(const HttpException& error)
{
    return error.status() == 404;
}

} // namespace

OfflineHttpResponse::OfflineHttpResponse(int statusCode, const QList<std::pair<QString, QString>>& headers,
                                         std::shared_ptr<HttpStreamChannel> body)
    : m_statusCode(statusCode), m_body(std::move(body))
{
    // A repeated name overwrites the earlier value in place, so the list holds one entry per name
    // and header() may stop at its first match.
    for (const auto& [name, value] : headers) {
        const QString lower = name.toLower();
        const auto found = std::find_if(m_headers.begin(), m_headers.end(),
                                        [&lower](const auto& field) { return field.first == lower; });
        if (found != m_headers.end())
            found->second = value;
        else
            m_headers.append({lower, value});
    }
}

std::optional<QString> OfflineHttpResponse::header(const QString& name) const
{
    const QString lower = name.toLower();
    for (const auto& [key, value] : m_headers) {
        if (key == lower)
            return value;
    }
    return std::nullopt;
}

std::optional<qint64> OfflineHttpResponse::contentLength() const
{
    const std::optional<QString> text = header(QStringLiteral("content-length"));
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // Checked before the conversion because toLongLong() also takes a sign: "-1" and "+5" end
    // here, as does "12, 12" from a repeated header. isDigit() accepts digits of other scripts,
    // hence the ASCII bound.
    if (trimmed.isEmpty() || !std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // Digits alone can still overflow: 9223372036854775808 is one above the largest qint64, so the
    // length counts as unknown.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<OfflineCachedLyrics> offlineLyricsFromAnswer(const QJsonValue& body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    const QJsonValue contentValue = object.value(QStringLiteral("content"));
    // toString() gives an empty string for a value that is not text, so this may run before the
    // type is checked below.
    const QString content = OfflineCachedLyrics::withoutByteOrderMark(contentValue.toString());
    if (!contentValue.isString() || content.trimmed().isEmpty())
        return std::nullopt;
    // Called only once the content has passed, so a body of {"path": 5} gives none, while the same
    // path beside real lyrics throws.
    const auto optionalText = [&object](const QString& key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'String?' (\"%2\")")
                                .arg(value.isDouble() ? QStringLiteral("number") : QStringLiteral("value"), key));
        return value.toString();
    };
    OfflineCachedLyrics lyrics;
    lyrics.content = content;
    lyrics.path = optionalText(QStringLiteral("path"));
    lyrics.encoding = optionalText(QStringLiteral("encoding"));
    return lyrics;
}

OfflineDownloadTransport::~OfflineDownloadTransport() = default;
OfflineSupplementalResourceFetcher::~OfflineSupplementalResourceFetcher() = default;
OfflineSha256Verifier::~OfflineSha256Verifier() = default;

DioOfflineDownloadTransport::DioOfflineDownloadTransport(std::shared_ptr<HttpClient> client,
                                                         std::chrono::milliseconds connectTimeout,
                                                         std::chrono::milliseconds receiveTimeout)
    : m_client(std::move(client)), m_connectTimeout(connectTimeout), m_receiveTimeout(receiveTimeout)
{
}

QCoro::Task<OfflineHttpResponse> DioOfflineDownloadTransport::get(QUrl uri, OfflineHttpHeaders headers)
{
    auto channel = std::make_shared<HttpStreamChannel>(kReadAheadBytes);
    HttpRequest request;
    request.method = "GET";
    request.path = uri.toString(QUrl::FullyEncoded);
    for (const auto& [name, value] : headers)
        request.headers.set(name, value);
    // Comes after the loop, so this is the last value set for the name, whatever the caller
    // passed.
    request.headers.set(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    request.connectionPool = HttpConnectionPool::media;
    // A 404, or a 416 for a refused byte range, thus comes back as a normal response, and the
    // caller can choose its next step by the status.
    request.acceptStatus = [](int status) { return status > 0 && status < 500; };
    request.connectTimeout = m_connectTimeout;
    request.receiveTimeout = m_receiveTimeout;
    // The engine decides what follows a failure; a media request is never sent twice.
    request.extras.insert(DioRequestExtras::endpointFailoverRetried, true);
    auto opening = openHttpStream(m_client, std::move(request), channel);
    if (!co_await opening)
        throw StateError(QStringLiteral("Media response did not include a body."));
    // A reference into the channel, valid because the local shared pointer holds the channel until
    // the fields are copied.
    const HttpStreamChannel::Head& head = *channel->head();
    QList<std::pair<QString, QString>> fields;
    for (const auto& [name, value] : head.headers.fields())
        fields.append({name, value});
    co_return OfflineHttpResponse(head.status, fields, channel);
}

DioOfflineSupplementalResourceFetcher::DioOfflineSupplementalResourceFetcher(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QString DioOfflineSupplementalResourceFetcher::resourcePath(const QString& trackId, const QString& resource)
{
    // Encoding keeps an id within one path segment: "a/b" becomes "a%2Fb".
    return QStringLiteral("/api/v1/tracks/") + encodeUriComponent(trackId) + QLatin1Char('/') + resource;
}

QCoro::Task<std::optional<OfflineArtwork>> DioOfflineSupplementalResourceFetcher::fetchArtwork(QString trackId)
{
    // This copy keeps the client alive across the await, even when the fetcher itself is destroyed
    // meanwhile; nothing after the await touches a member.
    const std::shared_ptr<HttpClient> client = m_client;
    HttpRequest request;
    request.responseType = HttpResponseType::bytes;
    std::optional<HttpResponse> response;
    try {
        auto fetching = client->get(resourcePath(trackId, QStringLiteral("artwork")), request);
        response = co_await fetching;
    } catch (const HttpException& error) {
        if (isNotFound(error))
            co_return std::nullopt;
        throw;
    }
    const QByteArray bytes = response->bytes();
    if (bytes.isEmpty())
        co_return std::nullopt;
    std::optional<QString> contentType;
    if (response->headers.contains(QStringLiteral("Content-Type")))
        contentType = response->headers.value(QStringLiteral("Content-Type"));
    co_return OfflineArtwork{bytes, contentType};
}

QCoro::Task<std::optional<OfflineCachedLyrics>> DioOfflineSupplementalResourceFetcher::fetchLyrics(QString trackId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    std::optional<HttpResponse> response;
    try {
        auto fetching = client->get(resourcePath(trackId, QStringLiteral("lyrics")));
        response = co_await fetching;
    } catch (const HttpException& error) {
        if (isNotFound(error))
            co_return std::nullopt;
        throw;
    }
    // An answer without JSON counts as a track without lyrics, not as a failure.
    if (!response->hasJson())
        co_return std::nullopt;
    co_return offlineLyricsFromAnswer(response->json());
}

QCoro::Task<QString> CryptoOfflineSha256Verifier::digestFile(std::shared_ptr<OfflineFileSystem> fileSystem, QString path)
{
    // The file system behind the path chooses how to hash it, so a path that is not a local file
    // needs no special case here.
    auto digesting = fileSystem->digestSha256(std::move(path));
    co_return co_await digesting;
}

} // namespace velorune
