#pragma once

#include <chrono>

namespace velorune {

// The only two conversions between the playback and the lyrics timelines: a
// positive offset shows lyrics earlier. Neither goes below zero.
constexpr std::chrono::microseconds lyricsTimelinePosition(std::chrono::microseconds playbackPosition,
                                                           std::chrono::microseconds offset)
{
    const auto sum = playbackPosition + offset;
    return sum < std::chrono::microseconds(0) ? std::chrono::microseconds(0) : sum;
}

// Where playback must seek to show the line stamped `timestamp`.
constexpr std::chrono::microseconds playbackPositionForLyricsTimestamp(std::chrono::microseconds timestamp,
                                                                       std::chrono::microseconds offset)
{
    return lyricsTimelinePosition(timestamp, -offset);
}

} // namespace velorune
