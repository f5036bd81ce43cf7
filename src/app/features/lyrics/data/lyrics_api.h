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

extern const Provider<std::shared_ptr<LyricsApi>> lyricsApiProvider;

// The lyrics of one track, fetched while somebody shows them.
extern const ProviderFamily<FutureProvider<Lyrics>, QString> lyricsProvider;

} // namespace velorune
