#include "features/lyrics/data/lyrics_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <exception>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("lyrics");

void logCacheFallback()
{
    DiagLog::warn(kModule, QStringLiteral("cache_fallback"), {.error = DiagLog::errorText(std::current_exception())});
}

QCoro::Task<std::optional<Lyrics>> readOfflineLyrics(Ref reader, QString trackId)
{
    auto reading = reader.read(offlineCachedLyricsProvider(trackId).future());
    const std::optional<OfflineCachedLyrics> cached = co_await reading;
    if (!cached)
        co_return std::nullopt;
    co_return Lyrics{cached->content};
}

} // namespace

LyricsApi::LyricsApi(std::shared_ptr<HttpClient> client, CachedLyricsLookup cachedLyricsLookup)
    : m_client(std::move(client))
    , m_cachedLyricsLookup(std::move(cachedLyricsLookup))
{
}

QCoro::Task<Lyrics> LyricsApi::fetchLyrics(QString trackId)
{
    // Copies: the API may be replaced while this runs.
    const std::shared_ptr<HttpClient> client = m_client;
    const CachedLyricsLookup lookup = m_cachedLyricsLookup;
    if (lookup) {
        try {
            auto looking = lookup(trackId);
            const std::optional<Lyrics> cached = co_await looking;
            if (cached)
                co_return *cached;
        } catch (...) {
            logCacheFallback();
        }
    }
    try {
        // The id is one path segment: "a/b" is sent as "a%2Fb".
        auto request = client->get(QStringLiteral("/api/v1/tracks/") + encodeUriComponent(trackId)
                                   + QStringLiteral("/lyrics"));
        const HttpResponse response = co_await request;
        // Text that is not JSON reads as no content, but a body that claims to
        // be JSON and does not parse is a broken answer, not missing lyrics.
        const bool claimsJson = response.headers.value(QStringLiteral("content-type")).contains(u"json", Qt::CaseInsensitive);
        if (claimsJson && !response.hasJson() && !response.text().isEmpty())
            throw FormatError(QStringLiteral("The lyrics answer is not valid JSON."));
        co_return Lyrics::fromJson(response.json());
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        DiagLog::error(kModule, QStringLiteral("operation_failed"), {.error = DiagLog::errorText(failure)});
        throw ApiError::fromObject(failure);
    }
}

const Provider<std::shared_ptr<LyricsApi>> lyricsApiProvider(
    QStringLiteral("lyricsApiProvider"), [](Ref& ref) {
        const Ref reader = ref;
        // Read once per fetch, not watched: the API is not rebuilt when the cache changes.
        return std::make_shared<LyricsApi>(ref.watch(dioProvider),
                                           [reader](QString trackId) { return readOfflineLyrics(reader, trackId); });
    });

const ProviderFamily<FutureProvider<Lyrics>, QString> lyricsProvider =
    FutureProvider<Lyrics>::autoDisposeFamily<QString>(
    QStringLiteral("lyricsProvider"), [](Ref& ref, const QString& key) -> QCoro::Task<Lyrics> {
        const QString trackId = key;
        auto offline = ref.watch(offlineCachedLyricsProvider(trackId).future());
        const std::shared_ptr<LyricsApi> api = ref.watch(lyricsApiProvider);
        try {
            const std::optional<OfflineCachedLyrics> cached = co_await offline;
            // An offline copy wins even when it is empty.
            if (cached)
                co_return Lyrics{cached->content};
        } catch (...) {
            logCacheFallback();
        }
        auto fetching = api->fetchLyrics(trackId);
        co_return co_await fetching;
    });

} // namespace velorune
