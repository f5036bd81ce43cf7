#include "features/lyrics/data/lyrics_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/util/text_codec.h"

#include <exception>

namespace velorune {

LyricsApi::LyricsApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<Lyrics> LyricsApi::fetchLyrics(QString trackId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto request = client->get(QStringLiteral("/api/v1/tracks/") + encodeUriComponent(trackId)
                                   + QStringLiteral("/lyrics"));
        const HttpResponse response = co_await request;
        co_return Lyrics::fromJson(response.json());
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        DiagLog::error(QStringLiteral("lyrics"), QStringLiteral("operation_failed"),
                       {.error = DiagLog::errorText(failure)});
        throw ApiError::fromObject(failure);
    }
}

const Provider<std::shared_ptr<LyricsApi>> lyricsApiProvider(
    QStringLiteral("lyricsApiProvider"),
    [](Ref& ref) { return std::make_shared<LyricsApi>(ref.watch(dioProvider)); });

const ProviderFamily<FutureProvider<Lyrics>, QString> lyricsProvider =
    FutureProvider<Lyrics>::autoDisposeFamily<QString>(
    QStringLiteral("lyricsProvider"), [](Ref& ref, const QString& trackId) -> QCoro::Task<Lyrics> {
        const std::shared_ptr<LyricsApi> api = ref.watch(lyricsApiProvider);
        auto fetching = api->fetchLyrics(trackId);
        co_return co_await fetching;
    });

} // namespace velorune
