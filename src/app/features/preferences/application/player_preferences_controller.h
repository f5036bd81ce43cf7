#pragma once

#include "core/async/serial_queue.h"
#include "core/state/async_notifier.h"
#include "features/preferences/domain/player_preferences.h"
#include "features/preferences/domain/player_preferences_repository.h"

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// Owns the application's one PlayerPreferences record: loads it once, then
// applies each change on an update chain, one at a time in call order. A step
// waits for the load (and fails with its error if it failed), computes the new
// record from the published one, and when it differs saves the whole record
// and only then publishes it. A failed save fails only its own step: the
// published record stays, and the next step runs as usual.
//
// Each setter's task completes once its change is saved and published, or
// right after its step when nothing changed. A refused argument fails the task
// at once (ArgumentError or RangeError) without entering the chain.
class PlayerPreferencesController final : public AsyncNotifier<PlayerPreferences>,
                                          public std::enable_shared_from_this<PlayerPreferencesController> {
public:
    // The in-app lyrics colour of the light theme.
    static constexpr qint64 kLightThemeInAppLyricsColorArgb = 0xFFB39DDBLL;

    QCoro::Task<PlayerPreferences> build() override;

    // Entering the light theme remembers the in-app lyrics colour and uses
    // kLightThemeInAppLyricsColorArgb; leaving it restores the remembered
    // colour (kept in memory only, so after a restart in light mode the light
    // colour stays).
    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<void> setDesktopLyricsBackgroundOpacity(double value);
    QCoro::Task<void> setLyricsColorArgb(qint64 value);
    // While the theme is light, a colour other than the light one also becomes
    // the colour restored on leaving light mode.
    QCoro::Task<void> setInAppLyricsColorArgb(qint64 value);
    QCoro::Task<void> setWordByWordEnabled(bool value);
    QCoro::Task<void> setWordByWordRenderMode(WordByWordRenderMode value);
    QCoro::Task<void> setSynthesizeWordTimingEnabled(bool value);
    QCoro::Task<void> setInAppWordLyricsColorArgb(qint64 value);
    QCoro::Task<void> setDesktopWordByWordEnabled(bool value);
    QCoro::Task<void> setDesktopWordLyricsColorArgb(qint64 value);
    QCoro::Task<void> setInAppLyricsFontSize(double value);
    QCoro::Task<void> setDesktopLyricsFontSize(double value);
    QCoro::Task<void> setDesktopLyricsAlignment(LyricsAlignment value);
    // split is refused: it exists only for the desktop overlay.
    QCoro::Task<void> setInAppLyricsAlignment(LyricsAlignment value);
    QCoro::Task<void> setDesktopLyricsLineMode(DesktopLyricsLineMode value);
    QCoro::Task<void> setInAppLyricsLineCount(int value);
    QCoro::Task<void> setLyricsScreenKeepAwake(bool value);
    QCoro::Task<void> setResetPositionOnOpen(bool value);
    QCoro::Task<void> setDesktopLyricsPositionLocked(bool value);
    QCoro::Task<void> setBackgroundPlaybackProtection(bool value);
    QCoro::Task<void> setFoldersBrowseEnabled(bool value);
    QCoro::Task<void> setMusicDownloadSearchEnabled(bool value);
    // Turning audiobooks off also switches the mode back to music.
    QCoro::Task<void> setAudiobookModeEnabled(bool value);
    QCoro::Task<void> setPlayerMode(PlayerMode value);
    QCoro::Task<void> setAutoHideLibraryChrome(bool value);
    QCoro::Task<void> setCompactModeEnabled(bool value);
    QCoro::Task<void> setCompactUiEnabled(bool value);
    QCoro::Task<void> setShowPlaybackInfoChips(bool value);
    QCoro::Task<void> setCloseToTray(bool value);
    QCoro::Task<void> setInitialRailBackgroundOpacity(double value);
    // Clamped to 0..100; while the volumes are unified both take the value.
    QCoro::Task<void> setMusicVolume(double value);
    QCoro::Task<void> setAudiobookVolume(double value);
    // On: both volumes take the volume of `currentMode`. Off: only the flag.
    QCoro::Task<void> setMediaVolumeUnified(bool value, PlayerMode currentMode);
    QCoro::Task<void> setConcurrentPlaybackEnabled(bool value);
    QCoro::Task<void> setGlassNavigationEnabled(bool value);

private:
    using Transform = std::function<PlayerPreferences(const PlayerPreferences&)>;

    QCoro::Task<void> update(Transform transform);
    QCoro::Task<void> change(PlayerPreferences::Changes changes);
    QCoro::Task<void> runStep(Transform transform);

    std::shared_ptr<PlayerPreferencesRepository> m_repository;
    AsyncSerialQueue m_updates;
    // The in-app colour to restore when the theme leaves light mode.
    std::optional<qint64> m_rememberedInAppLyricsColorArgb;
};

// Lives as long as the application.
extern const AsyncNotifierProvider<PlayerPreferencesController> playerPreferencesProvider;
// The same provider under its second name.
inline const auto& playerPreferencesControllerProvider = playerPreferencesProvider;

} // namespace velorune
