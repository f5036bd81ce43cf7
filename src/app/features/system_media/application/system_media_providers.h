#pragma once

// The system media controls wired to the players: the platform, the
// controller that follows the active player, and the lyric line it shows.

#include "core/state/provider.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class SystemMediaController;
class SystemMediaPlatform;
struct Audiobook;
struct AudiobookPlaybackState;
struct SystemMediaState;
struct Track;

// The desktop's media controls: the session bus's media player object when
// there is a session bus, otherwise nothing (one log line says so). The
// platform is disposed with its provider.
extern const Provider<std::shared_ptr<SystemMediaPlatform>> systemMediaPlatformProvider;

// The wall clock of the controller's throttling windows; tests set their own.
extern const Provider<std::function<std::chrono::system_clock::time_point()>> systemMediaClockProvider;

// The controller, rebuilt when the player mode or the platform changes: it
// publishes the active player's presentation and routes the desktop's
// buttons and seeks to that player. A mode switch first clears what the
// previous mode showed, so a mode with nothing to show leaves nothing behind.
extern const Provider<std::shared_ptr<SystemMediaController>> systemMediaControllerProvider;

// The lyric line at the music player's position, "" without one.
extern const Provider<QString> systemMediaCurrentLyricProvider;

// "<base>/api/v1/tracks/<id>/artwork" with the media access token; none
// when the base URL is unusable.
std::optional<QUrl> buildSystemMediaArtworkUri(const QString& serverBaseUrl, const Track& track);

// "<base>/api/v1/books/<id>/cover" with the media access token; none when
// the base URL is unusable.
std::optional<QUrl> buildSystemMediaAudiobookArtworkUri(const QString& serverBaseUrl, const Audiobook& book);

// Author and narrator, the blank ones left out, joined by " · "; none when
// both are blank.
std::optional<QString> audiobookArtist(const Audiobook& book);

// The presentation of the current chapter; none without a book or with the
// chapter index outside its chapters.
std::optional<SystemMediaState> buildAudiobookSystemMediaState(const QString& serverBaseUrl, bool lyricsAboveTitle,
                                                               const AudiobookPlaybackState& state);

} // namespace velorune
