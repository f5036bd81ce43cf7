/*
 * Defines small read-only providers that each expose one field of the preferences record. The
 * helper template takes a pointer to the field, watches playerPreferencesProvider through a
 * selector and supplies the default when no record is there. Values only flow outwards: a change
 * goes through the controller's setters, and the views follow once the new record is published.
 * The text alignment provider sits one level higher and derives its value from another view.
 */
#include "features/preferences/application/player_preferences_providers.h"

namespace velorune {

namespace {

// T is deduced from the member pointer, so each provider's declared type has to match its field:
// inAppLyricsLineCount is an int and yields Provider<int>. Changing a field's type means changing
// the declarations here and in the header too.
template<class T>
Provider<T> playerPreferenceProvider(const char* name, T PlayerPreferences::*field)
{
    // The name arrives as a run-time pointer, which QStringLiteral cannot take, hence the
    // conversion. The lambda captures just the member pointer and reaches
    // playerPreferencesProvider only when it runs, so the initialisation order of the two source
    // files does not matter for these constants.
    return Provider<T>(QString::fromLatin1(name), [field](Ref& ref) {
        return ref.watch(playerPreferencesProvider.select([field](const AsyncValue<PlayerPreferences>& state) {
            const PlayerPreferences* loaded = state.value();
            // The default is read from a freshly constructed record, so it is defined in one
            // place, PlayerPreferences itself. The result is a copy of the field, so the temporary
            // record may end with the expression.
            return loaded ? loaded->*field : PlayerPreferences{}.*field;
        }));
    });
}

} // namespace

// The string repeats the variable's name and nothing checks that they agree, so rename both
// together. This holds for the definitions that follow as well.
const Provider<bool> audiobookModeEnabledProvider =
    playerPreferenceProvider("audiobookModeEnabledProvider", &PlayerPreferences::audiobookModeEnabled);
const Provider<PlayerMode> playerModeProvider =
    playerPreferenceProvider("playerModeProvider", &PlayerPreferences::playerMode);
// Volumes set through the controller lie within 0..100. While they are unified, one setter call
// moves this view and the audiobook one together.
const Provider<double> musicVolumeProvider =
    playerPreferenceProvider("musicVolumeProvider", &PlayerPreferences::musicVolume);
const Provider<double> audiobookVolumeProvider =
    playerPreferenceProvider("audiobookVolumeProvider", &PlayerPreferences::audiobookVolume);
const Provider<bool> closeToTrayProvider =
    playerPreferenceProvider("closeToTrayProvider", &PlayerPreferences::closeToTray);
const Provider<bool> musicDownloadSearchEnabledProvider =
    playerPreferenceProvider("musicDownloadSearchEnabledProvider", &PlayerPreferences::musicDownloadSearchEnabled);
const Provider<bool> foldersBrowseEnabledProvider =
    playerPreferenceProvider("foldersBrowseEnabledProvider", &PlayerPreferences::foldersBrowseEnabled);
const Provider<bool> desktopLyricsPositionLockedProvider =
    playerPreferenceProvider("desktopLyricsPositionLockedProvider", &PlayerPreferences::desktopLyricsPositionLocked);
const Provider<DesktopLyricsLineMode> desktopLyricsLineModeProvider =
    playerPreferenceProvider("desktopLyricsLineModeProvider", &PlayerPreferences::desktopLyricsLineMode);
const Provider<bool> showPlaybackInfoChipsProvider =
    playerPreferenceProvider("showPlaybackInfoChipsProvider", &PlayerPreferences::showPlaybackInfoChips);
const Provider<bool> compactModeEnabledProvider =
    playerPreferenceProvider("compactModeEnabledProvider", &PlayerPreferences::compactModeEnabled);
const Provider<bool> autoHideLibraryChromeProvider =
    playerPreferenceProvider("autoHideLibraryChromeProvider", &PlayerPreferences::autoHideLibraryChrome);
const Provider<LyricsAlignment> inAppLyricsAlignmentProvider =
    playerPreferenceProvider("inAppLyricsAlignmentProvider", &PlayerPreferences::inAppLyricsAlignment);
// Follows the theme as well as the user's choice: entering the light theme makes this 0xFFB39DDB.
// The colour remembered for later is not visible here.
const Provider<qint64> inAppLyricsColorArgbProvider =
    playerPreferenceProvider("inAppLyricsColorArgbProvider", &PlayerPreferences::inAppLyricsColorArgb);
const Provider<qint64> inAppWordLyricsColorArgbProvider =
    playerPreferenceProvider("inAppWordLyricsColorArgbProvider", &PlayerPreferences::inAppWordLyricsColorArgb);
const Provider<bool> synthesizeWordTimingEnabledProvider =
    playerPreferenceProvider("synthesizeWordTimingEnabledProvider", &PlayerPreferences::synthesizeWordTimingEnabled);
const Provider<bool> wordByWordEnabledProvider =
    playerPreferenceProvider("wordByWordEnabledProvider", &PlayerPreferences::wordByWordEnabled);
const Provider<WordByWordRenderMode> wordByWordRenderModeProvider =
    playerPreferenceProvider("wordByWordRenderModeProvider", &PlayerPreferences::wordByWordRenderMode);
// In-app and desktop sizes are separate fields, so changing one does not rebuild the watchers of
// the other.
const Provider<double> inAppLyricsFontSizeProvider =
    playerPreferenceProvider("inAppLyricsFontSizeProvider", &PlayerPreferences::inAppLyricsFontSize);
const Provider<int> inAppLyricsLineCountProvider =
    playerPreferenceProvider("inAppLyricsLineCountProvider", &PlayerPreferences::inAppLyricsLineCount);
const Provider<double> desktopLyricsFontSizeProvider =
    playerPreferenceProvider("desktopLyricsFontSizeProvider", &PlayerPreferences::desktopLyricsFontSize);
const Provider<bool> lyricsScreenKeepAwakeProvider =
    playerPreferenceProvider("lyricsScreenKeepAwakeProvider", &PlayerPreferences::lyricsScreenKeepAwake);
const Provider<bool> glassNavigationEnabledProvider =
    playerPreferenceProvider("glassNavigationEnabledProvider", &PlayerPreferences::glassNavigationEnabled);
const Provider<bool> compactUiEnabledProvider =
    playerPreferenceProvider("compactUiEnabledProvider", &PlayerPreferences::compactUiEnabled);
const Provider<bool> concurrentPlaybackEnabledProvider =
    playerPreferenceProvider("concurrentPlaybackEnabledProvider", &PlayerPreferences::concurrentPlaybackEnabled);
const Provider<bool> notificationLyricsAboveTitleProvider =
    playerPreferenceProvider("notificationLyricsAboveTitleProvider", &PlayerPreferences::notificationLyricsAboveTitle);
const Provider<double> initialRailBackgroundOpacityProvider =
    playerPreferenceProvider("initialRailBackgroundOpacityProvider", &PlayerPreferences::initialRailBackgroundOpacity);

// Watches the alignment view instead of the whole record, so it is recomputed only when the
// alignment changes. Until a record is loaded it maps the default alignment. If split ever turned
// up in the field, textAlignFor() would give left.
const Provider<Qt::AlignmentFlag> inAppLyricsTextAlignProvider(
    QStringLiteral("inAppLyricsTextAlignProvider"),
    [](Ref& ref) { return textAlignFor(ref.watch(inAppLyricsAlignmentProvider)); });

} // namespace velorune
