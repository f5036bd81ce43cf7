#pragma once

#include "core/state/notifier.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"

#include <QCoro/QCoroTask>

namespace velorune {

// The audiobook player as the application frame drives it. Until the
// audiobook player is built no book is ever open.
class AudiobookPlayerController : public Notifier<AudiobookPlaybackState> {
public:
    AudiobookPlaybackState build() override { return {}; }

    virtual QCoro::Task<void> play();
    virtual QCoro::Task<void> pause();
    virtual QCoro::Task<void> previous();
    virtual QCoro::Task<void> next();
    // While idle, re-opens the current book at the server's newer progress.
    virtual QCoro::Task<void> refreshRemoteProgress();
};

extern const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider;

} // namespace velorune
