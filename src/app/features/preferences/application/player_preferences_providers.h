#pragma once

// One-value views of the player preferences. Each follows playerPreferencesProvider
// and gives the field's default while no record is loaded (during the first
// load and after a failed one); its watchers rebuild only when its own value
// changes.

#include "core/state/provider.h"
#include "features/preferences/application/player_preferences_controller.h"

#include <Qt>

namespace velorune {

extern const Provider<bool> audiobookModeEnabledProvider;
extern const Provider<PlayerMode> playerModeProvider;
extern const Provider<double> musicVolumeProvider;
extern const Provider<double> audiobookVolumeProvider;
extern const Provider<bool> closeToTrayProvider;
extern const Provider<bool> musicDownloadSearchEnabledProvider;
extern const Provider<bool> foldersBrowseEnabledProvider;
extern const Provider<bool> desktopLyricsPositionLockedProvider;
extern const Provider<DesktopLyricsLineMode> desktopLyricsLineModeProvider;
extern const Provider<bool> showPlaybackInfoChipsProvider;
extern const Provider<bool> compactModeEnabledProvider;
extern const Provider<bool> autoHideLibraryChromeProvider;
extern const Provider<LyricsAlignment> inAppLyricsAlignmentProvider;
extern const Provider<qint64> inAppLyricsColorArgbProvider;
extern const Provider<qint64> inAppWordLyricsColorArgbProvider;
extern const Provider<bool> synthesizeWordTimingEnabledProvider;
extern const Provider<bool> wordByWordEnabledProvider;
extern const Provider<WordByWordRenderMode> wordByWordRenderModeProvider;
extern const Provider<double> inAppLyricsFontSizeProvider;
extern const Provider<int> inAppLyricsLineCountProvider;
extern const Provider<double> desktopLyricsFontSizeProvider;
extern const Provider<bool> lyricsScreenKeepAwakeProvider;
extern const Provider<bool> glassNavigationEnabledProvider;
extern const Provider<bool> compactUiEnabledProvider;
extern const Provider<bool> concurrentPlaybackEnabledProvider;
extern const Provider<bool> notificationLyricsAboveTitleProvider;
extern const Provider<double> initialRailBackgroundOpacityProvider;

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

extern const Provider<Qt::AlignmentFlag> inAppLyricsTextAlignProvider;

} // namespace velorune
