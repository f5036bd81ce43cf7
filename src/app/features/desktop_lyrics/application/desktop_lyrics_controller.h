#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/desktop_lyrics/domain/lyrics_overlay_status.h"
#include "features/playback/domain/playback_state.h"
#include "features/preferences/domain/player_preferences.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velorune {

class DesktopLyricsOverlay;
class ParsedLyrics;
struct Lyrics;

struct DesktopLyricsState {
    bool enabled = false;
    bool isLoadingLyrics = false;
    bool hasLyrics = false;
    bool hasTimedLyrics = false;
    // The last status the overlay answered.
    std::optional<LyricsOverlayStatus> overlayStatus;
    // The text of the last failed lyrics load.
    std::optional<QString> lyricsErrorMessage;

    bool operator==(const DesktopLyricsState&) const = default;
};

// What the controller needs from outside: the overlay, configuring it from
// the preferences (resetPosition: whether the caller asks for the default
// place), and a track's lyrics.
struct DesktopLyricsControllerDependencies {
    std::shared_ptr<DesktopLyricsOverlay> overlay;
    std::function<QCoro::Task<LyricsOverlayStatus>(bool resetPosition)> configure;
    std::function<QCoro::Task<Lyrics>(QString trackId)> fetchLyrics;
};

// Drives the desktop lyrics overlay from playback: the current line as text
// (one or two lines) or as a word-by-word frame, swept every 50 ms while
// playing. Sends nothing twice in a row, shows the overlay again when the
// host reports it hidden, and leaves its state telling the truth after a
// failed overlay call.
class DesktopLyricsController : public Notifier<DesktopLyricsState> {
public:
    static constexpr std::chrono::milliseconds kSweepInterval{50};

    // Wired from the container when built (overlay, preferences, player).
    DesktopLyricsController();
    // Wired by the caller; build() then listens to nothing.
    explicit DesktopLyricsController(DesktopLyricsControllerDependencies dependencies);
    ~DesktopLyricsController() override;

    DesktopLyricsState build() override;

    // enabled is settled when these end.
    virtual QCoro::Task<void> enable();
    virtual QCoro::Task<void> disable();
    QCoro::Task<void> refreshStatus();
    QCoro::Task<void> requestPermission();
    // Out-of-range values are dropped without a word.
    QCoro::Task<void> applyDesktopLyricsStyle(LyricsTextAlignment textAlignment, qint64 textColor,
                                              double backgroundOpacity, double fontSize);
    QCoro::Task<void> updatePlayback(PlaybackState playback);
    QCoro::Task<void> setLyricsOffset(std::chrono::microseconds offset);
    QCoro::Task<void> setWordByWordSettings(qint64 baseColor, bool enabled, WordByWordRenderMode renderMode,
                                            bool synthesize, qint64 wordColor);
    QCoro::Task<void> setLineMode(DesktopLyricsLineMode mode);
    // Locks (click-through, fixed) or unlocks the overlay. The stored lock
    // preference is applied through this at start and on each change, so the
    // overlay never comes up unlocked while the user locked it.
    QCoro::Task<LyricsOverlayStatus> setLocked(bool locked);
    void dispose();

    bool sweepRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Lives as long as the application; fed the music player's states, the line
// mode, the word-by-word preferences and the current track's lyrics offset.
extern const NotifierProvider<DesktopLyricsController> desktopLyricsControllerProvider;

// A failure with status 404 becomes empty lyrics; every other one propagates.
QCoro::Task<Lyrics> loadDesktopLyricsAllowingNotFound(std::function<QCoro::Task<Lyrics>()> fetch);

} // namespace velorune
