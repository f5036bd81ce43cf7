#pragma once

// The rules behind the small player views: time and sample-rate texts, the
// info chips' labels, artwork addresses and their fallback, and the geometry
// of the mini player's progress line, ring and glass capsule.

#include "core/artwork/artwork_look.h"
#include "features/playback/domain/playback_state.h"
#include "l10n/app_localizations.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velorune {

// The position or length beside the seek slider: "m:ss" below an hour,
// "h:mm:ss" from there; seconds are cut, never rounded up.
QString formatPlaybackTime(std::chrono::microseconds duration);

// "44.1 kHz", "48 kHz"; none for a missing or non-positive rate.
std::optional<QString> formatSampleRate(std::optional<qint64> hz);

// The buffered length of the cache chip: "mm:ss", or "h:mm:ss" from an hour,
// at most 99:59:59.
QString formatCacheDuration(std::chrono::microseconds duration);

struct PlaybackInfoChipsInput {
    std::optional<QString> audioFormat;
    std::optional<double> bitrateKbps;
    std::optional<qint64> sampleRateHz;
    bool isTranscoding = false;
    std::chrono::microseconds cachedDuration{0};
    bool xiaoAiActive = false;
    std::optional<QString> xiaoAiDeviceName;
};

// The chips' labels in order; the speaker label, when there is one, first.
QStringList playbackInfoChipLabels(const PlaybackInfoChipsInput& input,
                                   const AppLocalizations& l10n = AppLocalizations::of());

// The artwork of a track on the server, with the media token when there is
// one. Throws ArgumentError when the base URL is not an http(s) URL with a
// host, and for the ids "." and "..".
QString buildArtworkUrl(const QString& baseUrl, const QString& trackId);

// What the mini player bar shows of the player; a position update changes none of it.
struct PlayerBarSummary {
    std::optional<Track> track;
    bool isLoading = false;
    bool isPlaying = false;
    bool canSkipPrevious = false;
    bool canSkipNext = false;

    static PlayerBarSummary fromPlayback(const PlaybackState& state);
    // Tracks count as the same while everything the bar shows of them is.
    bool operator==(const PlayerBarSummary& other) const;
};

// Played fraction for the progress line and the disc's ring: position over
// duration in whole milliseconds, within 0..1; 0 without a duration.
double playbackProgress(std::chrono::microseconds position, std::chrono::microseconds duration);

// The progress a view shows (the bar's line, the disc's ring, the player
// page's slider and time). It moves when the position reaches another whole
// second, the duration changes, or the caller says what it shows changed
// (another track, playing or not, a seek): the position comes four times a
// second and the whole state again when only the buffer moved, and each
// would draw a frame of its own.
class ShownProgress {
public:
    double value() const { return m_value; }
    // The position the shown progress was taken at.
    std::chrono::microseconds position() const { return m_position; }
    // True when what is shown changed: the fraction, or the position's second.
    bool follow(std::chrono::microseconds position, std::chrono::microseconds duration, bool anew);

private:
    double m_value = 0.0;
    std::chrono::microseconds m_position{0};
    std::optional<std::chrono::seconds> m_second;
    std::chrono::microseconds m_duration{0};
};

// The mini player bar takes no space on the player and its lyrics pages.
bool hidesPlayerBar(const QString& location);
// The bar or the disc is shown anywhere but the settings-like pages.
bool showsPlayerChrome(const QString& location);

// The disc's ring: radius inside a square of `width`, and the sweep of the arc
// in degrees (clockwise from the top).
double progressRingRadius(double width);
double progressRingSweepDegrees(double progress);

// The player page's seek slider, in whole milliseconds: the maximum is the
// duration (1 without one), the value the position within it.
qint64 seekSliderMaximum(std::chrono::microseconds duration);
qint64 seekSliderValue(std::chrono::microseconds position, std::chrono::microseconds duration);
// The buffered mark: the buffer within the maximum, never behind the thumb.
double seekSliderBuffered(std::chrono::microseconds buffer, double shown, qint64 maximum);
// Where a release at `value` seeks: within 0..maximum, rounded half away from zero.
qint64 seekSliderTarget(double value, qint64 maximum);

// The label of a play mode and its icon.
QString playbackModeLabel(PlaybackMode mode, const AppLocalizations& l10n = AppLocalizations::of());
QString playbackModeIconName(PlaybackMode mode);

// The compact action row stacks its transport under the other actions on
// narrow mobile rows that carry the desktop lyrics toggle.
bool playerActionRowStacked(bool compact, bool hasDesktopLyricsToggle, double width);

// The desktop stage's artwork square inside an area of `width` x `height`.
double playerStageArtworkSide(double width, double height);

// The mobile stage's sideways swipe: how far a slow drag must go, and the page
// (0 overview, 1 lyrics) a drag from `startPage` settles on. `distance` is
// positive to the right, `velocity` in pixels per second.
double playerStageSwipeThreshold(double viewportWidth);
int playerStageSwipeTarget(int startPage, double distance, double velocity, double viewportWidth);

// The glass capsule: 56 per destination plus its padding.
double glassCapsuleWidth(int destinationCount);
// The uniform scale that fits `content` into `available`, never above 1.
double fitScale(double available, double content);

} // namespace velorune
