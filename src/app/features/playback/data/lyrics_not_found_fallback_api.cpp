/*
 * Runs a lyrics load and turns a 404 failure into a default Lyrics value.
 */
#include "features/playback/data/lyrics_not_found_fallback_api.h"

#include "core/network/api_error.h"

namespace velorune {

QCoro::Task<Lyrics> loadLyricsAllowingNotFound(std::function<QCoro::Task<Lyrics>()> load)
{
    try {
        // Awaited inside the try, so a failure raised after the load suspends is caught too.
        auto loading = load();
        co_return co_await loading;
    } catch (const ApiError& error) {
        if (error.statusCode() != 404)
            throw;
    }
    co_return Lyrics{};
}

QCoro::Task<Lyrics> LyricsNotFoundFallbackApi::fetchLyrics(QString trackId)
{
    return loadLyricsAllowingNotFound([this, trackId] { return LyricsApi::fetchLyrics(trackId); });
}

} // namespace velorune
