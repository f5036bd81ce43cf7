/*
 * Holds the exact strings under which the preference fields are stored. Each is built as the
 * prefix player_preferences, a snake_case name and a version suffix. The text is a contract with
 * data already on users' devices: editing one makes the value stored under the old text
 * unreachable through that constant, while renaming the C++ member changes nothing in the store.
 */
#pragma once

#include <QString>

namespace velorune {

// The preferences-store keys of the player preferences: one key per field.
struct PlayerPreferencesKeys {
    // static inline lets the header define the string itself, with one shared object for the whole
    // program and no matching source file.
    static inline const QString desktopLyricsBackgroundOpacity =
        QStringLiteral("player_preferences.desktop_lyrics_background_opacity.v1");
    // Colours go up to 4294967295, beyond a signed 32-bit integer, so the value needs 64-bit
    // handling. The light theme's 0xFFB39DDB, for example, is 4289961435.
    static inline const QString lyricsColorArgb = QStringLiteral("player_preferences.lyrics_color_argb.v1");
    // In light mode the record, and so this key, holds the light theme's colour. The colour to
    // restore afterwards has no key of its own here.
    static inline const QString inAppLyricsColorArgb =
        QStringLiteral("player_preferences.in_app_lyrics_color_argb.v1");
    static inline const QString wordByWordEnabled = QStringLiteral("player_preferences.word_by_word_enabled.v1");
    static inline const QString wordByWordRenderMode =
        QStringLiteral("player_preferences.word_by_word_render_mode.v1");
    static inline const QString synthesizeWordTimingEnabled =
        QStringLiteral("player_preferences.synthesize_word_timing_enabled.v1");
    static inline const QString inAppWordLyricsColorArgb =
        QStringLiteral("player_preferences.in_app_word_lyrics_color_argb.v1");
    // The one key that ends in .v2. A value left under a .v1 name is not found through it, so do
    // not bring the suffix in line with the others.
    static inline const QString desktopWordByWordEnabled =
        QStringLiteral("player_preferences.desktop_word_by_word_enabled.v2");
    static inline const QString desktopWordLyricsColorArgb =
        QStringLiteral("player_preferences.desktop_word_lyrics_color_argb.v1");
    static inline const QString inAppLyricsFontSize = QStringLiteral("player_preferences.in_app_lyrics_font_size.v1");
    static inline const QString desktopLyricsFontSize =
        QStringLiteral("player_preferences.desktop_lyrics_font_size.v1");
    static inline const QString desktopLyricsAlignment =
        QStringLiteral("player_preferences.desktop_lyrics_alignment.v1");
    static inline const QString inAppLyricsAlignment =
        QStringLiteral("player_preferences.in_app_lyrics_alignment.v1");
    static inline const QString desktopLyricsLineMode =
        QStringLiteral("player_preferences.desktop_lyrics_line_mode.v1");
    static inline const QString inAppLyricsLineCount =
        QStringLiteral("player_preferences.in_app_lyrics_line_count.v1");
    static inline const QString lyricsScreenKeepAwake =
        QStringLiteral("player_preferences.lyrics_screen_keep_awake.v1");
    // The stored name is longer than the member's and mentions the desktop lyrics. Keep the
    // difference, since shortening the string would lose the saved setting.
    static inline const QString resetPositionOnOpen =
        QStringLiteral("player_preferences.reset_desktop_lyrics_position_on_open.v1");
    static inline const QString desktopLyricsPositionLocked =
        QStringLiteral("player_preferences.desktop_lyrics_position_locked.v1");
    static inline const QString backgroundPlaybackProtection =
        QStringLiteral("player_preferences.background_playback_protection.v1");
    static inline const QString foldersBrowseEnabled =
        QStringLiteral("player_preferences.folders_browse_enabled.v1");
    static inline const QString musicDownloadSearchEnabled =
        QStringLiteral("player_preferences.music_download_search_enabled.v1");
    // Separate from the player mode key below: this one says whether audiobooks are enabled, the
    // other which mode is selected. Turning audiobooks off changes both fields in one save.
    static inline const QString audiobookModeEnabled =
        QStringLiteral("player_preferences.audiobook_mode_enabled.v1");
    static inline const QString playerMode = QStringLiteral("player_preferences.player_mode.v1");
    static inline const QString autoHideLibraryChrome =
        QStringLiteral("player_preferences.auto_hide_library_chrome.v1");
    // compact_mode and compact_ui differ by one word but belong to two independent settings, so
    // take care not to swap them.
    static inline const QString compactModeEnabled = QStringLiteral("player_preferences.compact_mode_enabled.v1");
    static inline const QString compactUiEnabled = QStringLiteral("player_preferences.compact_ui_enabled.v1");
    static inline const QString showPlaybackInfoChips =
        QStringLiteral("player_preferences.show_playback_info_chips.v1");
    static inline const QString notificationLyricsAboveTitle =
        QStringLiteral("player_preferences.notification_lyrics_above_title.v1");
    static inline const QString closeToTray = QStringLiteral("player_preferences.close_to_tray.v1");
    static inline const QString initialRailBackgroundOpacity =
        QStringLiteral("player_preferences.initial_rail_background_opacity.v1");
    // There is no third key for a common volume. While the volumes are unified, both volume fields
    // carry the same number, such as 70 and 70, and the flag records that they move together.
    static inline const QString musicVolume = QStringLiteral("player_preferences.music_volume.v1");
    static inline const QString audiobookVolume = QStringLiteral("player_preferences.audiobook_volume.v1");
    static inline const QString mediaVolumeUnified = QStringLiteral("player_preferences.media_volume_unified.v1");
    static inline const QString concurrentPlaybackEnabled =
        QStringLiteral("player_preferences.concurrent_playback_enabled.v1");
    static inline const QString glassNavigationEnabled =
        QStringLiteral("player_preferences.glass_navigation_enabled.v1");
    static inline const QString themeMode = QStringLiteral("player_preferences.theme_mode.v1");

    // The one font size of older versions: read to seed the two sizes, never
    // written or removed.
    static inline const QString legacyLyricsFontSize = QStringLiteral("player_preferences.lyrics_font_size.v1");
};

} // namespace velorune
