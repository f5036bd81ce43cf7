/*
 * Holds the rules of the preferences record that need no storage: enum names, value checks,
 * copying with changes, and hashing. One table per enum serves both directions, so a name written
 * by toName is found again by the matching lookup. The checks only answer yes or no and never
 * correct a value; choosing a fallback is left to the caller. Copying and hashing list the fields
 * by hand, so a new field has to be added to them as well.
 */
#include "features/preferences/domain/player_preferences.h"

#include <cmath>

namespace velorune {

namespace {

// The array size is deduced, so a row added to a table is searched without further changes. Text
// must match to the letter: "light" is found, "Light" and an empty text are not.
template<class E, std::size_t N>
std::optional<E> fromNameIn(const QString& name, const std::pair<E, const char*> (&names)[N])
{
    for (const auto& [value, text] : names) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

template<class E, std::size_t N>
QString toNameIn(E value, const std::pair<E, const char*> (&names)[N])
{
    // A value without a row falls through to a null string, which no lookup would turn back into a
    // value. Each enumerator therefore needs its row.
    for (const auto& [candidate, text] : names) {
        if (candidate == value)
            return QLatin1String(text);
    }
    return {};
}

// The texts in these tables are what gets stored, so changing one makes values saved earlier
// unknown and they load as the default. For the theme mode, the repository's strictThemeMode
// compares with its own literals, which must be kept the same as these. Row order doesn't matter,
// since each row carries its value.
constexpr std::pair<ThemeMode, const char*> kThemeModeNames[] = {
    {ThemeMode::system, "system"}, {ThemeMode::light, "light"}, {ThemeMode::dark, "dark"}};
constexpr std::pair<PlayerMode, const char*> kPlayerModeNames[] = {
    {PlayerMode::music, "music"}, {PlayerMode::audiobook, "audiobook"}};
constexpr std::pair<WordByWordRenderMode, const char*> kRenderModeNames[] = {
    {WordByWordRenderMode::colorFade, "colorFade"}, {WordByWordRenderMode::leftToRightFill, "leftToRightFill"}};
constexpr std::pair<DesktopLyricsLineMode, const char*> kLineModeNames[] = {
    {DesktopLyricsLineMode::singleLine, "singleLine"}, {DesktopLyricsLineMode::doubleLine, "doubleLine"}};
constexpr std::pair<LyricsAlignment, const char*> kAlignmentNames[] = {{LyricsAlignment::left, "left"},
                                                                       {LyricsAlignment::center, "center"},
                                                                       {LyricsAlignment::right, "right"},
                                                                       {LyricsAlignment::split, "split"}};

// Tests whether a change is present, not what it holds, so a change to false or 0 is applied like
// any other.
template<class T>
void apply(T& field, const std::optional<T>& change)
{
    if (change)
        field = *change;
}

} // namespace

QString toName(ThemeMode value) { return toNameIn(value, kThemeModeNames); }
QString toName(PlayerMode value) { return toNameIn(value, kPlayerModeNames); }
QString toName(WordByWordRenderMode value) { return toNameIn(value, kRenderModeNames); }
QString toName(DesktopLyricsLineMode value) { return toNameIn(value, kLineModeNames); }
QString toName(LyricsAlignment value) { return toNameIn(value, kAlignmentNames); }

std::optional<ThemeMode> themeModeFromName(const QString& name) { return fromNameIn(name, kThemeModeNames); }
std::optional<PlayerMode> playerModeFromName(const QString& name) { return fromNameIn(name, kPlayerModeNames); }
std::optional<WordByWordRenderMode> wordByWordRenderModeFromName(const QString& name)
{
    return fromNameIn(name, kRenderModeNames);
}
std::optional<DesktopLyricsLineMode> desktopLyricsLineModeFromName(const QString& name)
{
    return fromNameIn(name, kLineModeNames);
}
std::optional<LyricsAlignment> lyricsAlignmentFromName(const QString& name)
{
    return fromNameIn(name, kAlignmentNames);
}

bool isValidLyricsFontSize(double size)
{
    // The range is checked before the grid, so a value just below 14 is refused even if it is
    // within the tolerance of the first step.
    if (!std::isfinite(size) || size < 14 || size > 36)
        return false;
    // Counts 2-point steps from 14; a valid size gives a whole number. For 22 that is 4, which
    // passes; for 23 it is 4.5, which is 0.5 from the nearest whole number and fails.
    const double steps = (size - 14) / 2;
    // The tolerance allows for floating-point error and is measured in steps, not points. A size
    // of 22.000001 gives 4.0000005 and passes, and the caller keeps it as it is, not rounded to
    // 22.
    return std::abs(steps - std::round(steps)) < 0.000001;
}

bool isValidOpacity(double value)
{
    // Both ends count as valid, so fully transparent and fully opaque are allowed; NaN and the
    // infinities are not.
    return std::isfinite(value) && value >= 0 && value <= 1;
}

PlayerPreferences PlayerPreferences::copyWith(const Changes& c) const
{
    // Starts from a full copy, so whatever has no change keeps its current value, and empty
    // changes give a record equal to this one. Values are taken over unchecked, so range checks
    // and clamping must happen before the changes are passed in.
    PlayerPreferences next = *this;
    apply(next.themeMode, c.themeMode);
    apply(next.desktopLyricsBackgroundOpacity, c.desktopLyricsBackgroundOpacity);
    apply(next.lyricsColorArgb, c.lyricsColorArgb);
    apply(next.inAppLyricsColorArgb, c.inAppLyricsColorArgb);
    apply(next.wordByWordEnabled, c.wordByWordEnabled);
    apply(next.wordByWordRenderMode, c.wordByWordRenderMode);
    apply(next.synthesizeWordTimingEnabled, c.synthesizeWordTimingEnabled);
    apply(next.inAppWordLyricsColorArgb, c.inAppWordLyricsColorArgb);
    apply(next.desktopWordByWordEnabled, c.desktopWordByWordEnabled);
    apply(next.desktopWordLyricsColorArgb, c.desktopWordLyricsColorArgb);
    apply(next.inAppLyricsFontSize, c.inAppLyricsFontSize);
    apply(next.desktopLyricsFontSize, c.desktopLyricsFontSize);
    apply(next.desktopLyricsAlignment, c.desktopLyricsAlignment);
    apply(next.inAppLyricsAlignment, c.inAppLyricsAlignment);
    apply(next.desktopLyricsLineMode, c.desktopLyricsLineMode);
    apply(next.inAppLyricsLineCount, c.inAppLyricsLineCount);
    apply(next.lyricsScreenKeepAwake, c.lyricsScreenKeepAwake);
    apply(next.resetPositionOnOpen, c.resetPositionOnOpen);
    apply(next.desktopLyricsPositionLocked, c.desktopLyricsPositionLocked);
    apply(next.backgroundPlaybackProtection, c.backgroundPlaybackProtection);
    apply(next.foldersBrowseEnabled, c.foldersBrowseEnabled);
    apply(next.musicDownloadSearchEnabled, c.musicDownloadSearchEnabled);
    apply(next.audiobookModeEnabled, c.audiobookModeEnabled);
    apply(next.playerMode, c.playerMode);
    apply(next.autoHideLibraryChrome, c.autoHideLibraryChrome);
    apply(next.compactModeEnabled, c.compactModeEnabled);
    apply(next.compactUiEnabled, c.compactUiEnabled);
    apply(next.showPlaybackInfoChips, c.showPlaybackInfoChips);
    apply(next.closeToTray, c.closeToTray);
    apply(next.initialRailBackgroundOpacity, c.initialRailBackgroundOpacity);
    apply(next.musicVolume, c.musicVolume);
    apply(next.audiobookVolume, c.audiobookVolume);
    apply(next.mediaVolumeUnified, c.mediaVolumeUnified);
    apply(next.concurrentPlaybackEnabled, c.concurrentPlaybackEnabled);
    apply(next.glassNavigationEnabled, c.glassNavigationEnabled);
    return next;
}

size_t qHash(const PlayerPreferences& p, size_t seed) noexcept
{
    // Takes in every field that the defaulted operator== compares, including
    // notificationLyricsAboveTitle, which copyWith leaves alone. Equal records must hash equally,
    // so a field may be left out here without breaking that, but one that operator== ignores must
    // not be added. Enums go in as their int values.
    return qHashMulti(seed, int(p.themeMode), p.desktopLyricsBackgroundOpacity, p.lyricsColorArgb,
                      p.inAppLyricsColorArgb, p.wordByWordEnabled, int(p.wordByWordRenderMode),
                      p.synthesizeWordTimingEnabled, p.inAppWordLyricsColorArgb, p.desktopWordByWordEnabled,
                      p.desktopWordLyricsColorArgb, p.inAppLyricsFontSize, p.desktopLyricsFontSize,
                      int(p.desktopLyricsAlignment), int(p.inAppLyricsAlignment), int(p.desktopLyricsLineMode),
                      p.inAppLyricsLineCount, p.lyricsScreenKeepAwake, p.resetPositionOnOpen,
                      p.desktopLyricsPositionLocked, p.backgroundPlaybackProtection, p.foldersBrowseEnabled,
                      p.musicDownloadSearchEnabled, p.audiobookModeEnabled, int(p.playerMode),
                      p.autoHideLibraryChrome, p.compactModeEnabled, p.compactUiEnabled, p.showPlaybackInfoChips,
                      p.notificationLyricsAboveTitle, p.closeToTray, p.initialRailBackgroundOpacity, p.musicVolume,
                      p.audiobookVolume, p.mediaVolumeUnified, p.concurrentPlaybackEnabled,
                      p.glassNavigationEnabled);
}

} // namespace velorune
