#pragma once

#include "features/lyrics/data/lyrics_api.h"

#include <functional>

namespace velorune {

// Lyrics where a 404 (the track has none) reads as empty lyrics; every other
// failure passes on unchanged.
QCoro::Task<Lyrics> loadLyricsAllowingNotFound(std::function<QCoro::Task<Lyrics>()> load);

// The lyrics API the application installs: missing lyrics are empty lyrics,
// so lyrics views show their empty state rather than an error.
class LyricsNotFoundFallbackApi final : public LyricsApi {
public:
    using LyricsApi::LyricsApi;

    QCoro::Task<Lyrics> fetchLyrics(QString trackId) override;
};

} // namespace velorune
