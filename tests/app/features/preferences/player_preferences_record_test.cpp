// The record itself: enum names, the font-size rule, copyWith and equality.

#include "features/preferences/domain/player_preferences.h"
#include "preferences_test_support.h"
#include "support/test_registry.h"

#include <QTest>

#include <limits>

using namespace velorune;

namespace {

// toName and back through the matching *FromName, for the enum named `kind`.
QString nameOf(const QString& kind, int value)
{
    // The int is cast back to the enum picked by `kind`. A kind that matches none of the four
    // tests is treated as LyricsAlignment, so a new enum needs its own branch here and in
    // valueNamed, or its rows would be checked against alignment names.
    if (kind == QLatin1String("ThemeMode"))
        return toName(ThemeMode(value));
    if (kind == QLatin1String("PlayerMode"))
        return toName(PlayerMode(value));
    if (kind == QLatin1String("WordByWordRenderMode"))
        return toName(WordByWordRenderMode(value));
    if (kind == QLatin1String("DesktopLyricsLineMode"))
        return toName(DesktopLyricsLineMode(value));
    return toName(LyricsAlignment(value));
}

// Reduces the five different enum results to an optional int, so that one test body and one table
// of rows can serve them all. None stays none and is never turned into a number.
std::optional<int> valueNamed(const QString& kind, const QString& name)
{
    // The lambda is generic because each *FromName returns an optional of its own enum type; the
    // cast to int happens only when a value was found.
    const auto asInt = [](const auto& found) { return found ? std::optional<int>(int(*found)) : std::nullopt; };
    if (kind == QLatin1String("ThemeMode"))
        return asInt(themeModeFromName(name));
    if (kind == QLatin1String("PlayerMode"))
        return asInt(playerModeFromName(name));
    if (kind == QLatin1String("WordByWordRenderMode"))
        return asInt(wordByWordRenderModeFromName(name));
    if (kind == QLatin1String("DesktopLyricsLineMode"))
        return asInt(desktopLyricsLineModeFromName(name));
    return asInt(lyricsAlignmentFromName(name));
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. The
// two names must therefore stay in step, and the QFETCH names must match the column names.
class PlayerPreferencesRecordTest : public QObject {
    Q_OBJECT

private slots:
    // Values travel as int so that enums of different types fit in one column. The expected names
    // are written out as literals, not derived from the enumerators, because they are what the
    // store holds: a renamed value would no longer match settings already saved.
    void enumsAreStoredByTheirValueNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");

        QTest::newRow("system") << "ThemeMode" << int(ThemeMode::system) << "system";
        QTest::newRow("light") << "ThemeMode" << int(ThemeMode::light) << "light";
        QTest::newRow("dark") << "ThemeMode" << int(ThemeMode::dark) << "dark";
        QTest::newRow("music") << "PlayerMode" << int(PlayerMode::music) << "music";
        QTest::newRow("audiobook") << "PlayerMode" << int(PlayerMode::audiobook) << "audiobook";
        QTest::newRow("colorFade") << "WordByWordRenderMode" << int(WordByWordRenderMode::colorFade) << "colorFade";
        QTest::newRow("leftToRightFill")
            << "WordByWordRenderMode" << int(WordByWordRenderMode::leftToRightFill) << "leftToRightFill";
        QTest::newRow("singleLine") << "DesktopLyricsLineMode" << int(DesktopLyricsLineMode::singleLine)
                                    << "singleLine";
        QTest::newRow("doubleLine") << "DesktopLyricsLineMode" << int(DesktopLyricsLineMode::doubleLine)
                                    << "doubleLine";
        QTest::newRow("left") << "LyricsAlignment" << int(LyricsAlignment::left) << "left";
        QTest::newRow("center") << "LyricsAlignment" << int(LyricsAlignment::center) << "center";
        QTest::newRow("right") << "LyricsAlignment" << int(LyricsAlignment::right) << "right";
        QTest::newRow("split") << "LyricsAlignment" << int(LyricsAlignment::split) << "split";
    }

    void enumsAreStoredByTheirValueNames()
    {
        QFETCH(QString, kind);
        QFETCH(int, value);
        QFETCH(QString, name);
        // Both directions are checked from the same row. For "split", toName must give "split",
        // and lyricsAlignmentFromName("split") must give back the same enumerator.
        QCOMPARE(nameOf(kind, value), name);
        QCOMPARE(valueNamed(kind, name), std::optional<int>(value));
    }

    // Names match exactly: no case folding, no trimming, and no borrowing between enums. The last
    // row uses "singleLine", a real DesktopLyricsLineMode name, which must still be none when
    // looked up as a WordByWordRenderMode.
    void unknownNamesAreNone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");

        QTest::newRow("capitalised") << "PlayerMode" << "Music";
        QTest::newRow("upper case") << "LyricsAlignment" << "CENTER";
        QTest::newRow("blank padded") << "ThemeMode" << " dark";
        QTest::newRow("empty") << "DesktopLyricsLineMode" << "";
        QTest::newRow("other enum's name") << "WordByWordRenderMode" << "singleLine";
    }

    void unknownNamesAreNone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QCOMPARE(valueNamed(kind, name), std::nullopt);
    }

    // The accepted sizes are the even ones from 14 to 36, both ends included. Odd sizes inside the
    // range, such as 15 and 25, are refused just like 12 and 38 outside it.
    void fontSizeRule_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("valid");

        QTest::newRow("14") << 14.0 << true;
        QTest::newRow("16") << 16.0 << true;
        QTest::newRow("22") << 22.0 << true;
        QTest::newRow("36") << 36.0 << true;
        QTest::newRow("15 off the grid") << 15.0 << false;
        QTest::newRow("25 off the grid") << 25.0 << false;
        QTest::newRow("12 below") << 12.0 << false;
        QTest::newRow("38 above") << 38.0 << false;
        // The grid has a small tolerance for rounding: 16.0000005 is 0.0000005 away from 16 and
        // passes, while 16.000003 is 0.000003 away and fails.
        QTest::newRow("near the grid") << 16.0000005 << true;
        QTest::newRow("too far from the grid") << 16.000003 << false;
        // The tolerance does not widen the range. This size is only 0.0000001 below 14, closer
        // than the accepted 16.0000005 is to 16, yet it fails because it lies under the lower
        // limit.
        QTest::newRow("just below 14") << 13.9999999 << false;
        // Every ordered comparison with NaN is false, so a rule that only rejected sizes below 14
        // or above 36 would let it through.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
    }

    void fontSizeRule()
    {
        QFETCH(double, size);
        QFETCH(bool, valid);
        QCOMPARE(isValidLyricsFontSize(size), valid);
    }

    // Fields left out of the change list keep the value of the record copyWith is called on, not
    // the default.
    void copyWithChangesOnlyTheNamedFields()
    {
        PlayerPreferences base;
        // Set away from its default of false, so that a copy built from a fresh record instead of
        // from `base` would be noticed.
        base.notificationLyricsAboveTitle = true;
        const auto next = base.copyWith({.closeToTray = false, .musicVolume = 12.5});

        // The expected record is built by plain assignment, so the comparison also catches any
        // third field that copyWith might disturb.
        PlayerPreferences expected = base;
        expected.closeToTray = false;
        expected.musicVolume = 12.5;
        QCOMPARE(next, expected);
        QVERIFY(next.notificationLyricsAboveTitle); // no change can touch it
        QCOMPARE(base.copyWith({}), base);
    }

    // Starts from a default record and passes every field of the change list. A field that
    // copyWith forgot would keep its default and differ from the target, provided
    // changedPreferences gives it another value; a new field therefore belongs both there and in
    // this list.
    void copyWithCanSetEveryOtherField()
    {
        const auto target = testing::changedPreferences();
        // C++20 designated initialisers must follow the declaration order of the members, so this
        // list has to be kept in the order of the change struct.
        const auto copied = PlayerPreferences{}.copyWith({
            .themeMode = target.themeMode,
            .desktopLyricsBackgroundOpacity = target.desktopLyricsBackgroundOpacity,
            .lyricsColorArgb = target.lyricsColorArgb,
            .inAppLyricsColorArgb = target.inAppLyricsColorArgb,
            .wordByWordEnabled = target.wordByWordEnabled,
            .wordByWordRenderMode = target.wordByWordRenderMode,
            .synthesizeWordTimingEnabled = target.synthesizeWordTimingEnabled,
            .inAppWordLyricsColorArgb = target.inAppWordLyricsColorArgb,
            .desktopWordByWordEnabled = target.desktopWordByWordEnabled,
            .desktopWordLyricsColorArgb = target.desktopWordLyricsColorArgb,
            .inAppLyricsFontSize = target.inAppLyricsFontSize,
            .desktopLyricsFontSize = target.desktopLyricsFontSize,
            .desktopLyricsAlignment = target.desktopLyricsAlignment,
            .inAppLyricsAlignment = target.inAppLyricsAlignment,
            .desktopLyricsLineMode = target.desktopLyricsLineMode,
            .inAppLyricsLineCount = target.inAppLyricsLineCount,
            .lyricsScreenKeepAwake = target.lyricsScreenKeepAwake,
            .resetPositionOnOpen = target.resetPositionOnOpen,
            .desktopLyricsPositionLocked = target.desktopLyricsPositionLocked,
            .backgroundPlaybackProtection = target.backgroundPlaybackProtection,
            .foldersBrowseEnabled = target.foldersBrowseEnabled,
            .musicDownloadSearchEnabled = target.musicDownloadSearchEnabled,
            .audiobookModeEnabled = target.audiobookModeEnabled,
            .playerMode = target.playerMode,
            .autoHideLibraryChrome = target.autoHideLibraryChrome,
            .compactModeEnabled = target.compactModeEnabled,
            .compactUiEnabled = target.compactUiEnabled,
            .showPlaybackInfoChips = target.showPlaybackInfoChips,
            .closeToTray = target.closeToTray,
            .initialRailBackgroundOpacity = target.initialRailBackgroundOpacity,
            .musicVolume = target.musicVolume,
            .audiobookVolume = target.audiobookVolume,
            .mediaVolumeUnified = target.mediaVolumeUnified,
            .concurrentPlaybackEnabled = target.concurrentPlaybackEnabled,
            .glassNavigationEnabled = target.glassNavigationEnabled,
        });
        // notificationLyricsAboveTitle has no entry in the change list, so the copy still has the
        // default false whatever the target holds. The expected record is put back to false to
        // match.
        PlayerPreferences expected = target;
        expected.notificationLyricsAboveTitle = false;
        QCOMPARE(copied, expected);
    }

    void equalityCoversEveryField()
    {
        const PlayerPreferences defaults;
        // Records that compare equal must hash equal. Two separately built objects are used here
        // and below, so identity cannot stand in for equality of the values.
        QCOMPARE(qHash(PlayerPreferences{}), qHash(defaults));
        QCOMPARE(testing::changedPreferences(), testing::changedPreferences());
        QCOMPARE(qHash(testing::changedPreferences()), qHash(testing::changedPreferences()));

        // Each of the three records differs from the defaults in a single field: the theme goes
        // from dark to light, glass navigation from true to false, and the notification flag from
        // false to true. An inequality can then come only from that field.
        PlayerPreferences onlyFirst = defaults;
        onlyFirst.themeMode = ThemeMode::light;
        PlayerPreferences onlyLast = defaults;
        onlyLast.glassNavigationEnabled = false;
        PlayerPreferences onlyNotification = defaults;
        onlyNotification.notificationLyricsAboveTitle = true;
        for (const auto& other : {onlyFirst, onlyLast, onlyNotification}) {
            QVERIFY(other != defaults);
            // Unequal records may in general share a hash, so this is stricter than the hash
            // contract. It shows that each of these three fields feeds into qHash.
            QVERIFY(qHash(other) != qHash(defaults));
        }
    }
};

#include "player_preferences_record_test.moc"
VELORUNE_TEST_CLASS(PlayerPreferencesRecordTest)
