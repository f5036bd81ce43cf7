#pragma once

namespace velorune {

// The audiobook player's state, as far as the application frame reads it.
struct AudiobookPlaybackState {
    bool isPlaying = false;

    bool operator==(const AudiobookPlaybackState&) const = default;
};

} // namespace velorune
