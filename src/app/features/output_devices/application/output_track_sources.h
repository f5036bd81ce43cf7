#pragma once

// Where the outputs' own operations find a track: what the players have at
// hand, and the library's first hit for a search.

#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class Ref;
class TracksApi;
struct AudiobookPlaybackState;
struct PlaybackState;

// A track the players have, and where it starts in its file: a chapter that
// is a stretch of its track's file starts there (and tells the length of
// its file from there), music at 0.
struct TrackAtHand {
    Track track;
    qint64 startMs = 0;
};

// The music player's current queue entry (the first entry when none is
// current), else the audiobook player's current chapter as a track (the
// first chapter when none is current); none when both are empty.
std::optional<TrackAtHand> trackAtHand(const PlaybackState& music, const AudiobookPlaybackState& audiobook);
// The same, of the players the container holds now.
std::optional<TrackAtHand> playersTrackAtHand(const Ref& ref);

// The library's first track for the trimmed text; none for a blank text.
// Fails with "曲库中未找到与「<text>」相关的歌曲" when nothing matches, and
// with the library's own failure.
QCoro::Task<std::optional<Track>> findLibraryTrack(std::shared_ptr<TracksApi> api, QString text);

} // namespace velorune
