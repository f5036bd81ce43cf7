#pragma once

// What the desktop's media controls are told is playing, and the buttons
// they can press.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace velorune {

struct PlaybackState;

// The buttons of the system's media controls. What each one does depends on
// the player mode in force when it arrives.
enum class SystemMediaAction { primaryCustom, previous, play, pause, next, secondaryCustom };

// The now-playing presentation.
struct SystemMediaState {
    // Never empty.
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    // Absolute artwork URL with the media access token: it stays in the
    // process; a platform hands the desktop a local copy at most.
    std::optional<QString> artworkUri;
    // The player's status name: "idle", "loading", "playing", "paused",
    // "completed", "stopped" or "error".
    QString status;
    bool isLoading = false;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    bool canSkipPrevious = false;
    bool canSkipNext = false;
    QString currentLyric;
    // The play mode's name; "sequential" for audiobooks.
    QString playbackMode = QStringLiteral("sequential");
    bool desktopLyricsEnabled = false;
    // "music" or "audiobook".
    QString mediaKind = QStringLiteral("music");
    bool lyricsAboveTitle = false;
    // Names the item for the desktop (the track id), so a request to seek
    // within one item is not applied to another.
    QString mediaId;

    struct Patch {
        std::optional<QString> currentLyric;
        std::optional<bool> desktopLyricsEnabled;
        std::optional<bool> lyricsAboveTitle;
    };

    // The music presentation of a state that has a current track.
    static SystemMediaState fromPlayback(const PlaybackState& playback, const std::optional<QString>& artworkUri,
                                         const QString& currentLyric, bool lyricsAboveTitle);

    // Equal in everything but the position.
    bool matchesPresentation(const SystemMediaState& other) const;

    SystemMediaState copyWith(const Patch& patch) const;

    bool operator==(const SystemMediaState&) const = default;
};

// One display line of a lyric text: the first line that is not blank, its
// white space collapsed, cut to 140 code points ("..." included).
QString firstNotificationLyricLine(const QString& text);

} // namespace velorune
