#pragma once

// One-value views of the player preferences. Each follows playerPreferencesProvider
// and gives the field's default while no record is loaded (during the first
// load and after a failed one); its watchers rebuild only when its own value
// changes.

#include "core/state/provider.h"
#include "features/preferences/application/player_preferences_controller.h"

#include <Qt>

namespace velorune {

namespace detail {

template<class T>
Provider<T> playerPreferenceProvider(const char* name, T PlayerPreferences::*field)
{
    return Provider<T>(QString::fromLatin1(name), [field](Ref& ref) {
        return ref.watch(playerPreferencesProvider.select([field](const AsyncValue<PlayerPreferences>& state) {
            const PlayerPreferences* loaded = state.value();
            return loaded ? loaded->*field : PlayerPreferences{}.*field;
        }));
    });
}

} // namespace detail

inline const auto audiobookModeEnabledProvider =
    detail::playerPreferenceProvider("audiobookModeEnabledProvider", &PlayerPreferences::audiobookModeEnabled);
inline const auto playerModeProvider =
    detail::playerPreferenceProvider("playerModeProvider", &PlayerPreferences::playerMode);
inline const auto musicVolumeProvider =
    detail::playerPreferenceProvider("musicVolumeProvider", &PlayerPreferences::musicVolume);
inline const auto audiobookVolumeProvider =
    detail::playerPreferenceProvider("audiobookVolumeProvider", &PlayerPreferences::audiobookVolume);
inline const auto closeToTrayProvider =
    detail::playerPreferenceProvider("closeToTrayProvider", &PlayerPreferences::closeToTray);
inline const auto musicDownloadSearchEnabledProvider = detail::playerPreferenceProvider(
    "musicDownloadSearchEnabledProvider", &PlayerPreferences::musicDownloadSearchEnabled);
inline const auto foldersBrowseEnabledProvider =
    detail::playerPreferenceProvider("foldersBrowseEnabledProvider", &PlayerPreferences::foldersBrowseEnabled);
inline const auto desktopLyricsPositionLockedProvider = detail::playerPreferenceProvider(
    "desktopLyricsPositionLockedProvider", &PlayerPreferences::desktopLyricsPositionLocked);
inline const auto desktopLyricsLineModeProvider =
    detail::playerPreferenceProvider("desktopLyricsLineModeProvider", &PlayerPreferences::desktopLyricsLineMode);
inline const auto showPlaybackInfoChipsProvider =
    detail::playerPreferenceProvider("showPlaybackInfoChipsProvider", &PlayerPreferences::showPlaybackInfoChips);
inline const auto compactModeEnabledProvider =
    detail::playerPreferenceProvider("compactModeEnabledProvider", &PlayerPreferences::compactModeEnabled);
inline const auto autoHideLibraryChromeProvider =
    detail::playerPreferenceProvider("autoHideLibraryChromeProvider", &PlayerPreferences::autoHideLibraryChrome);
inline const auto inAppLyricsAlignmentProvider =
    detail::playerPreferenceProvider("inAppLyricsAlignmentProvider", &PlayerPreferences::inAppLyricsAlignment);
inline const auto inAppLyricsColorArgbProvider =
    detail::playerPreferenceProvider("inAppLyricsColorArgbProvider", &PlayerPreferences::inAppLyricsColorArgb);
inline const auto inAppWordLyricsColorArgbProvider = detail::playerPreferenceProvider(
    "inAppWordLyricsColorArgbProvider", &PlayerPreferences::inAppWordLyricsColorArgb);
inline const auto synthesizeWordTimingEnabledProvider = detail::playerPreferenceProvider(
    "synthesizeWordTimingEnabledProvider", &PlayerPreferences::synthesizeWordTimingEnabled);
inline const auto wordByWordEnabledProvider =
    detail::playerPreferenceProvider("wordByWordEnabledProvider", &PlayerPreferences::wordByWordEnabled);
inline const auto wordByWordRenderModeProvider =
    detail::playerPreferenceProvider("wordByWordRenderModeProvider", &PlayerPreferences::wordByWordRenderMode);
inline const auto inAppLyricsFontSizeProvider =
    detail::playerPreferenceProvider("inAppLyricsFontSizeProvider", &PlayerPreferences::inAppLyricsFontSize);
inline const auto inAppLyricsLineCountProvider =
    detail::playerPreferenceProvider("inAppLyricsLineCountProvider", &PlayerPreferences::inAppLyricsLineCount);
inline const auto desktopLyricsFontSizeProvider =
    detail::playerPreferenceProvider("desktopLyricsFontSizeProvider", &PlayerPreferences::desktopLyricsFontSize);
inline const auto lyricsScreenKeepAwakeProvider =
    detail::playerPreferenceProvider("lyricsScreenKeepAwakeProvider", &PlayerPreferences::lyricsScreenKeepAwake);
inline const auto glassNavigationEnabledProvider = detail::playerPreferenceProvider(
    "glassNavigationEnabledProvider", &PlayerPreferences::glassNavigationEnabled);
inline const auto compactUiEnabledProvider =
    detail::playerPreferenceProvider("compactUiEnabledProvider", &PlayerPreferences::compactUiEnabled);
inline const auto concurrentPlaybackEnabledProvider = detail::playerPreferenceProvider(
    "concurrentPlaybackEnabledProvider", &PlayerPreferences::concurrentPlaybackEnabled);
inline const auto notificationLyricsAboveTitleProvider = detail::playerPreferenceProvider(
    "notificationLyricsAboveTitleProvider", &PlayerPreferences::notificationLyricsAboveTitle);
inline const auto initialRailBackgroundOpacityProvider = detail::playerPreferenceProvider(
    "initialRailBackgroundOpacityProvider", &PlayerPreferences::initialRailBackgroundOpacity);

// The horizontal text alignment of in-app lyrics (Qt::AlignLeft, AlignHCenter
// or AlignRight, the values QML's Text alignments take).
inline Qt::AlignmentFlag textAlignFor(LyricsAlignment alignment)
{
    switch (alignment) {
    case LyricsAlignment::center:
        return Qt::AlignHCenter;
    case LyricsAlignment::right:
        return Qt::AlignRight;
    case LyricsAlignment::left:
    case LyricsAlignment::split:
        break;
    }
    return Qt::AlignLeft;
}

inline const auto inAppLyricsTextAlignProvider = Provider<Qt::AlignmentFlag>(
    QStringLiteral("inAppLyricsTextAlignProvider"),
    [](Ref& ref) { return textAlignFor(ref.watch(inAppLyricsAlignmentProvider)); });

} // namespace velorune
