#pragma once

#include "core/network/http/http_client.h"
#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/offline/application/offline_providers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// Lyrics found before the server is asked, by track id; none to ask it.
using CachedLyricsLookup = std::function<QCoro::Task<std::optional<Lyrics>>(QString trackId)>;

// A track's lyrics: from the cached lookup when it has them, else from the
// server. Server failures are logged and thrown as ApiError (a track without
// lyrics: status 404); a failing lookup only falls back to the server.
class LyricsApi {
public:
    explicit LyricsApi(std::shared_ptr<HttpClient> client, CachedLyricsLookup cachedLyricsLookup = {});
    virtual ~LyricsApi() = default;

    virtual QCoro::Task<Lyrics> fetchLyrics(QString trackId);

protected:
    std::shared_ptr<HttpClient> m_client;
    CachedLyricsLookup m_cachedLyricsLookup;
};

// By default on the shared HTTP client with the offline lookup; the
// application installs its own variant at start-up.
extern const Provider<std::shared_ptr<LyricsApi>> lyricsApiProvider;

// The lyrics of one track, fetched while somebody shows them: the offline
// copy first, then the lyrics API.
extern const ProviderFamily<FutureProvider<Lyrics>, QString> lyricsProvider;

} // namespace velorune
