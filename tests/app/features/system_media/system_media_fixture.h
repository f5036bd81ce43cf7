#pragma once

// Shared parts of the system media tests: a platform that records what it is
// told and presses buttons on demand, a music player whose states the test
// publishes, and a wall clock the test moves.

#include "core/state/provider_override.h"
#include "core/state/provider_subscription.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/preferences/domain/player_preferences.h"
#include "features/system_media/application/system_media_platform.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include "core/async/shared_outcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velorune::testing {

class RecordingSystemMediaPlatform final : public SystemMediaPlatform {
public:
    struct Call {
        QString method; // "update", "clear", "concurrent", "refresh", "dispose"
        std::optional<SystemMediaState> state;
        bool flag = false;
    };

    QCoro::Task<void> update(SystemMediaState state) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<void> setConcurrentPlaybackEnabled(bool enabled) override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> dispose() override;

    void press(SystemMediaAction action) { emitAction(action); }
    void requestSeek(std::chrono::microseconds position) { emitSeekRequest(position); }

    QList<Call> callsOf(const QString& method) const;
    QStringList methods() const;
    // The states of the updates, in order.
    QList<SystemMediaState> updates() const;

    QList<Call> calls;
    // The next update fails with this text.
    std::optional<QString> failNextUpdate;
    // With holdUpdates set, updates wait for releaseUpdates.
    bool holdUpdates = false;
    SharedOutcome<void> releaseUpdates;
};

// A music player driven by the test: operations are recorded and move the
// state the way a player does.
class FakePlayerController final : public PlayerController {
public:
    PlaybackState build() override { return {}; }

    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> previous() override;
    QCoro::Task<void> next() override;

    void publish(PlaybackState state) { setState(std::move(state)); }

    QStringList calls;
    // Thrown by the next operation.
    std::optional<QString> failNext;
};

// An audio engine that plays nothing and records what it is told:
// "open", "play", "pause", "stop", "seek <ms>".
class SilentAudioBackend final : public AudioPlayerBackend {
public:
    QCoro::Task<void> open(QString url, bool play, std::optional<std::chrono::microseconds> start) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::microseconds position) override;
    void setVolume(double) override {}
    void setHttpHeaders(const HttpHeaderList&) override {}
    void setStreamSeekable(bool) override {}
    void dispose() override {}

    QStringList calls;
};

class FakeAudiobookPlayer final : public AudiobookPlayerController {
public:
    FakeAudiobookPlayer() : AudiobookPlayerController(AudiobookPlayerDependencies{}) {}

    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> previous() override;
    QCoro::Task<void> next() override;

    QStringList calls;
};

// A track with a title, artist, album and a length.
Track demoTrack(const QString& id, const QString& title = {});
// A queue of the tracks, the one at `index` current, in `status`.
PlaybackState queueState(const QList<Track>& tracks, int index, PlaybackStatus status,
                         std::chrono::microseconds position = std::chrono::microseconds(0));

struct FakeWallClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    void advance(std::chrono::milliseconds step) { now += step; }
    std::function<std::chrono::system_clock::time_point()> function()
    {
        return [this] { return now; };
    }
};

} // namespace velorune::testing

namespace velorune {
class MprisSystemMediaPlatform;
class ProviderContainer;
}

namespace velorune::testing {

// A container for the system media wiring: in-memory stores, the given
// platform, the fake players, lyrics answered from `lyricsByTrack`, a mode
// the test switches, and the given wall clock.
struct SystemMediaWorld {
    // `first` goes before the world's own overrides (the first one wins).
    SystemMediaWorld(std::shared_ptr<SystemMediaPlatform> platform, FakeWallClock* clock = nullptr,
                     std::vector<Override> first = {});
    ~SystemMediaWorld();

    void setMode(PlayerMode mode);

    std::shared_ptr<FakePlayerController> player = std::make_shared<FakePlayerController>();
    std::shared_ptr<FakeAudiobookPlayer> audiobookPlayer = std::make_shared<FakeAudiobookPlayer>();
    std::shared_ptr<QHash<QString, QString>> lyricsByTrack = std::make_shared<QHash<QString, QString>>();
    std::unique_ptr<ProviderContainer> container;
};

// A world's media controls, kept for the test, and the object they publish
// on the session bus (none without one).
struct HostedControls {
    ProviderSubscription host;
    std::shared_ptr<MprisSystemMediaPlatform> platform;
};
HostedControls hostControls(SystemMediaWorld& world);

// The music player over an engine: queue and resume point in memory, its
// tracks looked up in `tracks`, streams from `baseUrl`.
std::shared_ptr<PlayerController> musicPlayerOver(std::shared_ptr<AudioPlayerBackend> backend, QList<Track> tracks,
                                                  QString baseUrl);

} // namespace velorune::testing
