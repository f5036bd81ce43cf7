/*
 * Builds the now-playing snapshot for the desktop's media controls out of the player's state, and
 * compares and patches such snapshots as plain values. Text is normalised on the way in: a blank
 * artist, album or artwork URL becomes absent, while a blank title gets a placeholder. The lyric
 * helper stands apart from the snapshots and reduces a text to one short line. Nothing here keeps
 * state between calls.
 */
#include "features/system_media/domain/system_media_state.h"

#include "features/playback/domain/playback_state.h"

#include <QStringList>

#include <chrono>

namespace velorune {

namespace {

std::optional<QString> trimmedText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The cast truncates toward zero, so 1999 microseconds give 1 millisecond.
qint64 wholeMilliseconds(std::chrono::microseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// A space is written only when a visible character follows and something is already there, so runs
// at either end vanish: "  a \t b " becomes "a b".
QString collapsedWhiteSpace(const QString& line)
{
    QString collapsed;
    collapsed.reserve(line.size());
    bool inSpace = false;
    for (const QChar c : line) {
        if (c.isSpace()) {
            inSpace = true;
            continue;
        }
        if (inSpace && !collapsed.isEmpty())
            collapsed.append(QLatin1Char(' '));
        inSpace = false;
        collapsed.append(c);
    }
    return collapsed;
}

// The two limits belong together: 137 kept code points plus the three dots make 140.
constexpr qsizetype kLyricLineMaxCodePoints = 140;
constexpr qsizetype kLyricLineKeptCodePoints = 137;

} // namespace

SystemMediaState SystemMediaState::fromPlayback(const PlaybackState& playback,
                                                const std::optional<QString>& artworkUri,
                                                const QString& currentLyric, bool lyricsAboveTitle)
{
    SystemMediaState state;
    if (playback.currentTrack) {
        const QString title = playback.currentTrack->title.trimmed();
        state.title = title.isEmpty() ? Track::untitled : title;
        state.artist = trimmedText(playback.currentTrack->artist);
        state.album = trimmedText(playback.currentTrack->album);
        state.mediaId = playback.currentTrack->id;
    } else {
        // Without a track, mediaId stays empty and artist and album stay absent.
        state.title = Track::untitled;
    }
    state.artworkUri = trimmedText(artworkUri);
    state.status = playbackStatusName(playback.status);
    // Buffering counts as loading too, whatever name the status carries.
    state.isLoading = playback.status == PlaybackStatus::loading || playback.isBuffering;
    state.positionMs = wholeMilliseconds(playback.position);
    state.durationMs = wholeMilliseconds(playback.duration);
    state.canSkipPrevious = playback.canSkipPrevious();
    state.canSkipNext = playback.canSkipNext();
    state.currentLyric = currentLyric;
    state.playbackMode = playbackModeName(playback.playbackMode);
    state.desktopLyricsEnabled = false;
    state.mediaKind = QStringLiteral("music");
    state.lyricsAboveTitle = lyricsAboveTitle;
    return state;
}

bool SystemMediaState::matchesPresentation(const SystemMediaState& other) const
{
    // Levelling the position and then using the defaulted equality means a field added to the
    // struct is compared without a change here.
    SystemMediaState samePosition = other;
    samePosition.positionMs = positionMs;
    return *this == samePosition;
}

SystemMediaState SystemMediaState::copyWith(const Patch& patch) const
{
    // An unset patch field keeps the current value; a set but empty currentLyric clears the lyric.
    SystemMediaState copy = *this;
    if (patch.currentLyric)
        copy.currentLyric = *patch.currentLyric;
    if (patch.desktopLyricsEnabled)
        copy.desktopLyricsEnabled = *patch.desktopLyricsEnabled;
    if (patch.lyricsAboveTitle)
        copy.lyricsAboveTitle = *patch.lyricsAboveTitle;
    return copy;
}

QString firstNotificationLyricLine(const QString& text)
{
    // A line feed, optionally after a carriage return, ends a line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString collapsed = collapsedWhiteSpace(line);
        if (collapsed.isEmpty())
            continue;
        // Counting code points instead of UTF-16 units keeps the cut from splitting a surrogate
        // pair. A line of 140 is returned whole; one of 141 keeps 137 and gains the dots.
        const QList<uint> codePoints = collapsed.toUcs4();
        if (codePoints.size() <= kLyricLineMaxCodePoints)
            return collapsed;
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                                 kLyricLineKeptCodePoints)
               + QStringLiteral("...");
    }
    return QString();
}

} // namespace velorune
