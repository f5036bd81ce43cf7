/*
 * Turns preference setters into checked, queued edits of one record. A setter validates its
 * argument where there is a rule for it and hands a bad one to rejected(). Otherwise it builds a
 * transform, through change() for plain field assignments or through update() when the result
 * depends on the current record. runStep() applies the transforms in queue order to the record
 * that build() loaded, then saves and publishes. The remembered in-app colour lives outside that
 * record and is altered by transforms as they run, so a failed save has to roll it back
 * separately.
 */
#include "features/preferences/application/player_preferences_controller.h"

#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/preferences/data/shared_preferences_player_preferences_repository.h"

#include <algorithm>
#include <cmath>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("settings");

// Gives a refused argument the same shape as a failed save: the exception is stored in the
// returned task and surfaces when the caller awaits it. The pointer is taken by value so that the
// coroutine frame owns it.
QCoro::Task<void> rejected(std::exception_ptr error)
{
    std::rethrow_exception(error);
    // Never reached, but it is what makes this function a coroutine. Without it the rethrow would
    // leave the setter call directly instead of failing the task.
    co_return;
}

// The text of a range error: the argument name, the inclusive bounds and the
// rejected value.
RangeError outOfRange(const QString& bounds, const QString& value)
{
    // Both texts go in through one arg() call, so a percent sign in the value is not taken for a
    // placeholder. With bounds "0..1" and value "1.5" the message ends in "range 0..1: 1.5".
    return RangeError(QStringLiteral("Invalid value (value): Not in inclusive range %1: %2").arg(bounds, value));
}

// Like the other check functions, returns null for an accepted value and otherwise an exception
// ready for rejected(), so nothing is thrown during validation.
std::exception_ptr checkOpacity(double value)
{
    if (isValidOpacity(value))
        return nullptr;
    return std::make_exception_ptr(outOfRange(QStringLiteral("0..1"), doubleText(value)));
}

// The upper bound is 0xFFFFFFFF, the largest 32-bit value. The parameter is 64 bits wide so that
// negative and too large inputs arrive unchanged and can be refused.
std::exception_ptr checkArgb(qint64 value)
{
    if (isValidArgb(value))
        return nullptr;
    return std::make_exception_ptr(outOfRange(QStringLiteral("0..4294967295"), QString::number(value)));
}

// The message describes the rule and leaves out the rejected value, unlike the range errors.
std::exception_ptr checkFontSize(double value)
{
    if (isValidLyricsFontSize(value))
        return nullptr;
    return std::make_exception_ptr(RangeError(QStringLiteral(u"must be a 14.0\u201336.0 value in 2.0 point steps")));
}

// NaN has no place between 0 and 100, so it cannot be clamped into it.
std::exception_ptr checkVolume(double value)
{
    if (!std::isnan(value))
        return nullptr;
    return std::make_exception_ptr(outOfRange(QStringLiteral("0..100"), doubleText(value)));
}

// Needs checkVolume() first, because std::clamp hands NaN back unchanged. 150 becomes 100, -5
// becomes 0, and infinities end at the nearer bound.
double clampVolume(double value)
{
    return std::clamp(value, 0.0, 100.0);
}

} // namespace

QCoro::Task<PlayerPreferences> PlayerPreferencesController::build()
{
    auto repository = ref().read(playerPreferencesRepositoryProvider);
    // Set before the load is awaited, so any step that gets past future() finds a repository to
    // save to.
    m_repository = repository;
    try {
        auto loading = repository->load();
        const PlayerPreferences loaded = co_await loading;
        co_return loaded;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("player_preferences_load_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
        // Rethrown after logging so that the load counts as failed. Swallowing it would let later
        // steps overwrite the stored record with one built from something that was never loaded.
        throw;
    }
}

QCoro::Task<void> PlayerPreferencesController::update(Transform transform)
{
    // The step keeps the controller alive until it ends.
    const auto self = shared_from_this();
    // The transforms of setThemeMode() and setInAppLyricsColorArgb() capture a bare this, so they
    // depend on the self held by this closure.
    return m_updates.enqueue([self, transform = std::move(transform)] { return self->runStep(transform); });
}

QCoro::Task<void> PlayerPreferencesController::change(PlayerPreferences::Changes changes)
{
    // The changes are applied to the record found when the step runs, not when the setter was
    // called. With setCloseToTray(true) and setCompactUiEnabled(true) queued together, the second
    // starts from a record that already holds the first, so neither is lost.
    return update([changes](const PlayerPreferences& current) { return current.copyWith(changes); });
}

QCoro::Task<void> PlayerPreferencesController::runStep(Transform transform)
{
    auto loaded = future(); // waits for a load in progress; throws the error of a failed one
    const PlayerPreferences current = co_await loaded;
    // Has to be read after the load and before transform(), which may overwrite or clear the
    // member.
    const auto rememberedBefore = m_rememberedInAppLyricsColorArgb;
    const PlayerPreferences next = transform(current);
    // An equal record skips both the write and the publication. Whatever the transform did to the
    // remembered colour stays in place here.
    if (next == current)
        co_return;
    try {
        auto saving = m_repository->save(next);
        co_await saving;
    } catch (...) {
        // The theme swap is undone with the record it belonged to, so a later
        // switch still finds the user's colour.
        m_rememberedInAppLyricsColorArgb = rememberedBefore;
        DiagLog::warn(kModule, QStringLiteral("player_preferences_save_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
        throw;
    }
    // Reached only after a successful save, so watchers do not see a record that the repository
    // refused.
    setData(next);
}

QCoro::Task<void> PlayerPreferencesController::setThemeMode(ThemeMode mode)
{
    // The old theme is read inside the step, so quick successive calls each compare with the
    // result of the one before. Going from dark to light with colour 0xFF112233 remembers it and
    // shows 0xFFB39DDB; going back to dark restores 0xFF112233. Setting light while already light
    // falls through to the last return and leaves the remembered colour alone.
    return update([this, mode](const PlayerPreferences& current) {
        const bool wasLight = current.themeMode == ThemeMode::light;
        const bool isLight = mode == ThemeMode::light;
        if (isLight && !wasLight) {
            m_rememberedInAppLyricsColorArgb = current.inAppLyricsColorArgb;
            return current.copyWith({.themeMode = mode, .inAppLyricsColorArgb = kLightThemeInAppLyricsColorArgb});
        }
        if (wasLight && !isLight) {
            // Nothing is remembered if the record was already light when loaded; the current
            // colour is then kept.
            const qint64 restored = m_rememberedInAppLyricsColorArgb.value_or(current.inAppLyricsColorArgb);
            m_rememberedInAppLyricsColorArgb.reset();
            return current.copyWith({.themeMode = mode, .inAppLyricsColorArgb = restored});
        }
        return current.copyWith({.themeMode = mode});
    });
}

QCoro::Task<void> PlayerPreferencesController::setDesktopLyricsBackgroundOpacity(double value)
{
    if (const auto error = checkOpacity(value))
        return rejected(error);
    return change({.desktopLyricsBackgroundOpacity = value});
}

QCoro::Task<void> PlayerPreferencesController::setLyricsColorArgb(qint64 value)
{
    if (const auto error = checkArgb(value))
        return rejected(error);
    return change({.lyricsColorArgb = value});
}

QCoro::Task<void> PlayerPreferencesController::setInAppLyricsColorArgb(qint64 value)
{
    if (const auto error = checkArgb(value))
        return rejected(error);
    return update([this, value](const PlayerPreferences& current) {
        // Picking the light theme's own colour does not replace the remembered one. After choosing
        // 0xFF00FF00 and then 0xFFB39DDB in light mode, leaving it brings back 0xFF00FF00.
        if (current.themeMode == ThemeMode::light && value != kLightThemeInAppLyricsColorArgb)
            m_rememberedInAppLyricsColorArgb = value;
        return current.copyWith({.inAppLyricsColorArgb = value});
    });
}

QCoro::Task<void> PlayerPreferencesController::setWordByWordEnabled(bool value)
{
    return change({.wordByWordEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setWordByWordRenderMode(WordByWordRenderMode value)
{
    return change({.wordByWordRenderMode = value});
}

QCoro::Task<void> PlayerPreferencesController::setSynthesizeWordTimingEnabled(bool value)
{
    return change({.synthesizeWordTimingEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setInAppWordLyricsColorArgb(qint64 value)
{
    if (const auto error = checkArgb(value))
        return rejected(error);
    return change({.inAppWordLyricsColorArgb = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopWordByWordEnabled(bool value)
{
    return change({.desktopWordByWordEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopWordLyricsColorArgb(qint64 value)
{
    if (const auto error = checkArgb(value))
        return rejected(error);
    return change({.desktopWordLyricsColorArgb = value});
}

QCoro::Task<void> PlayerPreferencesController::setInAppLyricsFontSize(double value)
{
    if (const auto error = checkFontSize(value))
        return rejected(error);
    return change({.inAppLyricsFontSize = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopLyricsFontSize(double value)
{
    if (const auto error = checkFontSize(value))
        return rejected(error);
    return change({.desktopLyricsFontSize = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopLyricsAlignment(LyricsAlignment value)
{
    return change({.desktopLyricsAlignment = value});
}

QCoro::Task<void> PlayerPreferencesController::setInAppLyricsAlignment(LyricsAlignment value)
{
    // Checked before queueing, because the record uses the same enum for both alignments and the
    // type alone cannot keep split out.
    if (value == LyricsAlignment::split) {
        return rejected(std::make_exception_ptr(
            ArgumentError(QStringLiteral("split alignment is only supported for desktop lyrics"))));
    }
    return change({.inAppLyricsAlignment = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopLyricsLineMode(DesktopLyricsLineMode value)
{
    return change({.desktopLyricsLineMode = value});
}

QCoro::Task<void> PlayerPreferencesController::setInAppLyricsLineCount(int value)
{
    // The bounds in the message are literal text, so they have to be edited together with the two
    // constants.
    if (value < kMinInAppLyricsLineCount || value > kMaxInAppLyricsLineCount)
        return rejected(std::make_exception_ptr(outOfRange(QStringLiteral("1..3"), QString::number(value))));
    return change({.inAppLyricsLineCount = value});
}

QCoro::Task<void> PlayerPreferencesController::setLyricsScreenKeepAwake(bool value)
{
    return change({.lyricsScreenKeepAwake = value});
}

QCoro::Task<void> PlayerPreferencesController::setResetPositionOnOpen(bool value)
{
    return change({.resetPositionOnOpen = value});
}

QCoro::Task<void> PlayerPreferencesController::setDesktopLyricsPositionLocked(bool value)
{
    return change({.desktopLyricsPositionLocked = value});
}

QCoro::Task<void> PlayerPreferencesController::setBackgroundPlaybackProtection(bool value)
{
    return change({.backgroundPlaybackProtection = value});
}

QCoro::Task<void> PlayerPreferencesController::setFoldersBrowseEnabled(bool value)
{
    return change({.foldersBrowseEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setMusicDownloadSearchEnabled(bool value)
{
    return change({.musicDownloadSearchEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setAudiobookModeEnabled(bool value)
{
    if (value)
        return change({.audiobookModeEnabled = true});
    // Both fields go into one step, so no published record has audiobooks off while the mode is
    // still audiobook as a result of this call. Turning the feature on leaves the mode as it was.
    return change({.audiobookModeEnabled = false, .playerMode = PlayerMode::music});
}

QCoro::Task<void> PlayerPreferencesController::setPlayerMode(PlayerMode value)
{
    return change({.playerMode = value});
}

QCoro::Task<void> PlayerPreferencesController::setAutoHideLibraryChrome(bool value)
{
    return change({.autoHideLibraryChrome = value});
}

QCoro::Task<void> PlayerPreferencesController::setCompactModeEnabled(bool value)
{
    return change({.compactModeEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setCompactUiEnabled(bool value)
{
    return change({.compactUiEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setShowPlaybackInfoChips(bool value)
{
    return change({.showPlaybackInfoChips = value});
}

QCoro::Task<void> PlayerPreferencesController::setCloseToTray(bool value)
{
    return change({.closeToTray = value});
}

QCoro::Task<void> PlayerPreferencesController::setInitialRailBackgroundOpacity(double value)
{
    if (const auto error = checkOpacity(value))
        return rejected(error);
    return change({.initialRailBackgroundOpacity = value});
}

QCoro::Task<void> PlayerPreferencesController::setMusicVolume(double value)
{
    if (const auto error = checkVolume(value))
        return rejected(error);
    const double volume = clampVolume(value);
    return update([volume](const PlayerPreferences& current) {
        // The flag is read from the record inside the step, so a setMediaVolumeUnified() queued
        // earlier already counts.
        if (current.mediaVolumeUnified)
            return current.copyWith({.musicVolume = volume, .audiobookVolume = volume});
        return current.copyWith({.musicVolume = volume});
    });
}

QCoro::Task<void> PlayerPreferencesController::setAudiobookVolume(double value)
{
    if (const auto error = checkVolume(value))
        return rejected(error);
    const double volume = clampVolume(value);
    return update([volume](const PlayerPreferences& current) {
        if (current.mediaVolumeUnified)
            return current.copyWith({.musicVolume = volume, .audiobookVolume = volume});
        return current.copyWith({.audiobookVolume = volume});
    });
}

QCoro::Task<void> PlayerPreferencesController::setMediaVolumeUnified(bool value, PlayerMode currentMode)
{
    return update([value, currentMode](const PlayerPreferences& current) {
        if (!value)
            return current.copyWith({.mediaVolumeUnified = false});
        // With music at 40 and audiobooks at 70, unifying in audiobook mode sets both to 70. The
        // 40 is not kept anywhere, so switching the flag off later leaves both at 70.
        const double volume =
            currentMode == PlayerMode::audiobook ? current.audiobookVolume : current.musicVolume;
        return current.copyWith({.musicVolume = volume, .audiobookVolume = volume, .mediaVolumeUnified = true});
    });
}

QCoro::Task<void> PlayerPreferencesController::setConcurrentPlaybackEnabled(bool value)
{
    return change({.concurrentPlaybackEnabled = value});
}

QCoro::Task<void> PlayerPreferencesController::setGlassNavigationEnabled(bool value)
{
    return change({.glassNavigationEnabled = value});
}

// The extern declaration in the header gives this const object external linkage; without it the
// name would be private to this source file.
const AsyncNotifierProvider<PlayerPreferencesController> playerPreferencesProvider(QStringLiteral("playerPreferencesProvider"));

} // namespace velorune
