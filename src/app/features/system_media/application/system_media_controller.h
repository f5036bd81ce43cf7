#pragma once

#include "core/async/serial_queue.h"
#include "core/async/shared_outcome.h"
#include "features/system_media/application/system_media_platform.h"
#include "features/system_media/domain/system_media_state.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velorune {

// Throttles and orders what goes to the system's media controls, and routes
// their buttons and seeks to the callbacks it was given.
//
// Presentation calls (update, clear, the concurrent-playback setting) run one
// after another on one chain; routed actions and seeks on another. A failing
// step is logged and the chain goes on. Nothing here throws.
class SystemMediaController {
public:
    using Action = std::function<QCoro::Task<void>()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Callbacks {
        Action onPrimaryCustom;
        Action onPrevious;
        Action onPlay;
        Action onPause;
        Action onNext;
        Action onSecondaryCustom;
        std::function<QCoro::Task<void>(std::chrono::microseconds)> onSeek;
    };

    // Steady progress reaches the platform at most this often; a position
    // further than the tolerance from where playback should stand (a seek)
    // reaches it at once.
    static constexpr std::chrono::milliseconds kPositionSyncInterval{750};
    static constexpr std::chrono::milliseconds kPositionJumpTolerance{1000};
    // A lyric change reaches it at most this often; the last one always does.
    static constexpr std::chrono::milliseconds kLyricPushInterval{300};

    SystemMediaController(std::shared_ptr<SystemMediaPlatform> platform, Callbacks callbacks, Clock clock = {});
    ~SystemMediaController();
    SystemMediaController(const SystemMediaController&) = delete;
    SystemMediaController& operator=(const SystemMediaController&) = delete;

    // Each returns the completion of the platform call it queued, or a
    // finished task when it queued none.
    QCoro::Task<void> syncState(std::optional<SystemMediaState> next);
    QCoro::Task<void> syncCurrentLyric(QString lyric);
    QCoro::Task<void> syncDesktopLyricsEnabled(bool enabled);
    QCoro::Task<void> syncLyricsAboveTitle(bool enabled);
    QCoro::Task<void> syncConcurrentPlaybackEnabled(bool enabled);
    // Stops listening; calls already queued are skipped when their turn
    // comes. The platform itself stays (its provider disposes it).
    QCoro::Task<void> dispose();

    // The presentation last accepted.
    const std::optional<SystemMediaState>& state() const { return m_state; }
    bool isDisposed() const;

private:
    struct Shared;

    using PlatformCall = std::function<QCoro::Task<void>(SystemMediaPlatform&)>;
    SharedOutcome<void> runPresentation(PlatformCall call);
    QCoro::Task<void> enqueuePresentation(PlatformCall call);
    QCoro::Task<void> queueUpdate();
    bool shouldSkipSync(const SystemMediaState& next) const;
    void cancelLyricTimer();
    void handleAction(SystemMediaAction action);
    void handleSeek(std::chrono::microseconds position);

    std::shared_ptr<Shared> m_shared;
    Callbacks m_callbacks;
    Clock m_clock;
    std::optional<SystemMediaState> m_state;
    std::optional<std::chrono::system_clock::time_point> m_lastSyncAt;
    std::optional<std::chrono::system_clock::time_point> m_lastLyricPushAt;
    std::unique_ptr<QTimer> m_lyricTimer;
    AsyncSerialQueue m_syncQueue;
    AsyncSerialQueue m_actionQueue;
    bool m_desktopLyricsEnabled = false;
    QString m_currentLyric;
    SystemMediaPlatform::ListenerHandle m_actionListener;
    SystemMediaPlatform::ListenerHandle m_seekListener;
};

} // namespace velorune
