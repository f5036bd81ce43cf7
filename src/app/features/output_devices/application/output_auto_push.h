#pragma once

// What both players do with the outputs that follow them ("auto-push"):
// hand a track over, stop one, and react when one is switched on or off.

#include "core/state/ref.h"

#include <functional>
#include <optional>

namespace velorune {

struct Track;

enum class ExternalOutput { localOutput, airPlay, xiaoAi };

// The player an output follows, as the reaction to a switch needs it.
struct FollowedPlayer {
    std::function<void()> syncVolume;
    std::function<bool()> isPlaying;
    std::function<std::optional<Track>()> currentTrack;
    // Where the current track starts in its file (a chapter's start); none:
    // the start of the file.
    std::function<qint64()> currentStartMs;
};

// The coordinator of an output, or none once the container is gone.
template<class P>
auto coordinatorOf(const Ref& ref, const P& provider) -> decltype(ref.read(provider))
{
    if (!ref.mounted())
        return nullptr;
    try {
        return ref.read(provider);
    } catch (...) {
        return nullptr;
    }
}

// Not waited for; nothing once the container is gone. startMs: where in the
// track's file it starts; only AirPlay can start there.
void pushToOutput(const Ref& ref, ExternalOutput output, const Track& track, qint64 startMs = 0);
// A forced stop, not waited for.
void stopOutput(const Ref& ref, ExternalOutput output);

// At most one output follows the players: one that turns on switches the
// other two off and takes over the playing track; one that turns off is
// stopped even though it no longer follows. The local volume is silent
// while any output follows.
void followOutputActivity(const Ref& ref, const FollowedPlayer& player, ExternalOutput output, bool wasActive,
                          bool isActive);

} // namespace velorune
