#pragma once

#include "features/tracks/domain/track.h"

#include <QString>

#include <optional>

namespace velorune::testing {

// A track with just the texts the grouping and the pages read; a null
// artist or album is absent.
Track libraryTrack(const QString& id, const QString& title, const char* artist, const char* album);

} // namespace velorune::testing

#include <memory>

namespace velorune {
class AppRouter;
}

namespace velorune::testing {

// The application's routes with a signed-in user (folders on), so pushes
// from a page land where they lead.
std::shared_ptr<AppRouter> signedInRouter();

} // namespace velorune::testing

#include "core/state/provider_override.h"
#include "features/playback/data/audio_player_backend.h"

#include <QStringList>

namespace velorune::testing {

// An audio backend that plays nothing and records what it was asked to open.
class SilentAudioBackend final : public AudioPlayerBackend {
    Q_OBJECT

public:
    QStringList opened;

    QCoro::Task<void> open(QString url, bool play, std::optional<std::chrono::microseconds> start) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::microseconds position) override;
    void setVolume(double) override {}
    void setHttpHeaders(const HttpHeaderList&) override {}
    void setStreamSeekable(bool) override {}
    void dispose() override {}
};

// The music player over a silent backend.
Override silentPlayer(std::shared_ptr<SilentAudioBackend> backend);

} // namespace velorune::testing
