#pragma once

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/lyrics/domain/lyrics.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace velorune {

// A track's lyrics from the server. Failures are logged and thrown as ApiError
// (a track without lyrics: status 404).
class LyricsApi {
public:
    explicit LyricsApi(std::shared_ptr<HttpClient> client);
    virtual ~LyricsApi() = default;

    virtual QCoro::Task<Lyrics> fetchLyrics(QString trackId);

protected:
    std::shared_ptr<HttpClient> m_client;
};

inline const auto lyricsApiProvider = Provider<std::shared_ptr<LyricsApi>>(
    QStringLiteral("lyricsApiProvider"),
    [](Ref& ref) { return std::make_shared<LyricsApi>(ref.watch(dioProvider)); });

// The lyrics of one track, fetched while somebody shows them.
inline const auto lyricsProvider = FutureProvider<Lyrics>::autoDisposeFamily<QString>(
    QStringLiteral("lyricsProvider"), [](Ref& ref, const QString& trackId) -> QCoro::Task<Lyrics> {
        const std::shared_ptr<LyricsApi> api = ref.watch(lyricsApiProvider);
        auto fetching = api->fetchLyrics(trackId);
        co_return co_await fetching;
    });

} // namespace velorune
