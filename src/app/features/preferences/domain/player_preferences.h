#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace velorune {

// Each enum is stored by its value name; the *FromName lookups compare the
// stored text with the names exactly (case-sensitive) and give none otherwise.

enum class ThemeMode { system, light, dark };
enum class PlayerMode { music, audiobook };
enum class WordByWordRenderMode { colorFade, leftToRightFill };
enum class DesktopLyricsLineMode { singleLine, doubleLine };
// split (first line at the left, second at the right) exists only for the
// desktop lyrics overlay; the in-app alignment never holds it.
enum class LyricsAlignment { left, center, right, split };

QString toName(ThemeMode value);
QString toName(PlayerMode value);
QString toName(WordByWordRenderMode value);
QString toName(DesktopLyricsLineMode value);
QString toName(LyricsAlignment value);

std::optional<ThemeMode> themeModeFromName(const QString& name);
std::optional<PlayerMode> playerModeFromName(const QString& name);
std::optional<WordByWordRenderMode> wordByWordRenderModeFromName(const QString& name);
std::optional<DesktopLyricsLineMode> desktopLyricsLineModeFromName(const QString& name);
std::optional<LyricsAlignment> lyricsAlignmentFromName(const QString& name);

// Colours are 32-bit ARGB values kept in 64 bits, so a value outside the range
// can be told from a wrapped one.
inline constexpr qint64 kMaxArgb = 0xFFFFFFFFLL;
constexpr bool isValidArgb(qint64 value) { return value >= 0 && value <= kMaxArgb; }

// Font sizes run 14, 16, ... 36: finite, within 14..36, and on the 2-point
// grid (to within 0.000001).
bool isValidLyricsFontSize(double size);

// Finite and within 0..1.
bool isValidOpacity(double value);

inline constexpr int kMinInAppLyricsLineCount = 1;
inline constexpr int kMaxInAppLyricsLineCount = 3;

// The user's display, lyrics, navigation, window and volume preferences.
// Immutable by convention: every change makes a new copy.
struct PlayerPreferences {
    ThemeMode themeMode = ThemeMode::dark;
    double desktopLyricsBackgroundOpacity = 0.35;
    qint64 lyricsColorArgb = 0xFFFFFFFFLL;
    qint64 inAppLyricsColorArgb = 0xFFFFFFFFLL;
    bool wordByWordEnabled = true;
    WordByWordRenderMode wordByWordRenderMode = WordByWordRenderMode::colorFade;
    bool synthesizeWordTimingEnabled = true;
    qint64 inAppWordLyricsColorArgb = 0xFF4FC3F7LL;
    bool desktopWordByWordEnabled = true;
    qint64 desktopWordLyricsColorArgb = 0xFF4FC3F7LL;
    double inAppLyricsFontSize = 22;
    double desktopLyricsFontSize = 22;
    LyricsAlignment desktopLyricsAlignment = LyricsAlignment::center;
    LyricsAlignment inAppLyricsAlignment = LyricsAlignment::center;
    DesktopLyricsLineMode desktopLyricsLineMode = DesktopLyricsLineMode::singleLine;
    int inAppLyricsLineCount = 1;
    bool lyricsScreenKeepAwake = false;
    bool resetPositionOnOpen = false;
    bool desktopLyricsPositionLocked = false;
    bool backgroundPlaybackProtection = false;
    bool foldersBrowseEnabled = false;
    bool musicDownloadSearchEnabled = false;
    bool audiobookModeEnabled = false;
    PlayerMode playerMode = PlayerMode::music;
    bool autoHideLibraryChrome = false;
    bool compactModeEnabled = false;
    bool compactUiEnabled = false;
    bool showPlaybackInfoChips = true;
    bool notificationLyricsAboveTitle = false;
    bool closeToTray = true;
    double initialRailBackgroundOpacity = 0.92;
    double musicVolume = 100;
    double audiobookVolume = 100;
    bool mediaVolumeUnified = false;
    bool concurrentPlaybackEnabled = false;
    bool glassNavigationEnabled = true;

    // Every field but notificationLyricsAboveTitle, which no change touches:
    // it only ever keeps its loaded value.
    struct Changes {
        std::optional<ThemeMode> themeMode;
        std::optional<double> desktopLyricsBackgroundOpacity;
        std::optional<qint64> lyricsColorArgb;
        std::optional<qint64> inAppLyricsColorArgb;
        std::optional<bool> wordByWordEnabled;
        std::optional<WordByWordRenderMode> wordByWordRenderMode;
        std::optional<bool> synthesizeWordTimingEnabled;
        std::optional<qint64> inAppWordLyricsColorArgb;
        std::optional<bool> desktopWordByWordEnabled;
        std::optional<qint64> desktopWordLyricsColorArgb;
        std::optional<double> inAppLyricsFontSize;
        std::optional<double> desktopLyricsFontSize;
        std::optional<LyricsAlignment> desktopLyricsAlignment;
        std::optional<LyricsAlignment> inAppLyricsAlignment;
        std::optional<DesktopLyricsLineMode> desktopLyricsLineMode;
        std::optional<int> inAppLyricsLineCount;
        std::optional<bool> lyricsScreenKeepAwake;
        std::optional<bool> resetPositionOnOpen;
        std::optional<bool> desktopLyricsPositionLocked;
        std::optional<bool> backgroundPlaybackProtection;
        std::optional<bool> foldersBrowseEnabled;
        std::optional<bool> musicDownloadSearchEnabled;
        std::optional<bool> audiobookModeEnabled;
        std::optional<PlayerMode> playerMode;
        std::optional<bool> autoHideLibraryChrome;
        std::optional<bool> compactModeEnabled;
        std::optional<bool> compactUiEnabled;
        std::optional<bool> showPlaybackInfoChips;
        std::optional<bool> closeToTray;
        std::optional<double> initialRailBackgroundOpacity;
        std::optional<double> musicVolume;
        std::optional<double> audiobookVolume;
        std::optional<bool> mediaVolumeUnified;
        std::optional<bool> concurrentPlaybackEnabled;
        std::optional<bool> glassNavigationEnabled;
    };

    PlayerPreferences copyWith(const Changes& changes) const;

    bool operator==(const PlayerPreferences&) const = default;
};

size_t qHash(const PlayerPreferences& prefs, size_t seed = 0) noexcept;

} // namespace velorune
