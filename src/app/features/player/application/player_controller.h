#pragma once

#include "core/state/notifier.h"
#include "features/player/domain/playback_state.h"

#include <QCoro/QCoroTask>

namespace velorune {

// The music player as the application frame drives it: the tray's
// transport commands, the window's close request, the return to the
// foreground and the account change. Until playback is built there is never
// a queue, so only stop and detach change the state.
class PlayerController : public Notifier<PlaybackState> {
public:
    PlaybackState build() override { return {}; }

    virtual QCoro::Task<void> play();
    virtual QCoro::Task<void> pause();
    virtual QCoro::Task<void> previous();
    virtual QCoro::Task<void> next();
    // Publishes stopped at position 0.
    virtual QCoro::Task<void> stop();
    // Reloads the saved resume point without playing; nothing while playing.
    virtual QCoro::Task<void> restorePlaybackProgress();
    // Ends the player's work for the signed-in account: an idle, empty player.
    virtual QCoro::Task<void> detachSessionRuntime();
};

extern const NotifierProvider<PlayerController> playerControllerProvider;

} // namespace velorune
