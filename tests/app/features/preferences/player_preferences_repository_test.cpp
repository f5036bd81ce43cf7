// Loading and saving the player preferences in the key-value store: defaults,
// lenient and strict rules, the legacy font size, the save order and a save
// that fails half-way.

#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/storage_error.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "preferences_test_support.h"
#include "support/test_registry.h"

#include <QTest>

#include <limits>

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

using Repository = SharedPreferencesPlayerPreferencesRepository;

// One old key once served both lyrics views. The two keys after it replace it, and a load fills
// them from it when they hold no valid size.
const QString kLegacy = QStringLiteral("player_preferences.lyrics_font_size.v1");
const QString kInAppSize = QStringLiteral("player_preferences.in_app_lyrics_font_size.v1");
const QString kDesktopSize = QStringLiteral("player_preferences.desktop_lyrics_font_size.v1");

// Every key with the value an untouched record is saved with, in save order.
const QList<QPair<QString, PreferenceValue>>& savedDefaults()
{
    // The position in this list matters as much as the content: saveOrder is read from it, and
    // failingWriteStopsTheSave picks keys by index, 9 being the in-app font size and 35 the theme.
    // A key added in the middle shifts those indexes. Colours are qint64 because 0xFFFFFFFF does
    // not fit a signed 32-bit int, and the line count is stored as text.
    static const QList<QPair<QString, PreferenceValue>> entries = {
        {"player_preferences.desktop_lyrics_background_opacity.v1", 0.35},
        {"player_preferences.lyrics_color_argb.v1", qint64(0xFFFFFFFF)},
        {"player_preferences.in_app_lyrics_color_argb.v1", qint64(0xFFFFFFFF)},
        {"player_preferences.word_by_word_enabled.v1", true},
        {"player_preferences.word_by_word_render_mode.v1", QStringLiteral("colorFade")},
        {"player_preferences.synthesize_word_timing_enabled.v1", true},
        {"player_preferences.in_app_word_lyrics_color_argb.v1", qint64(0xFF4FC3F7)},
        {"player_preferences.desktop_word_by_word_enabled.v2", true},
        {"player_preferences.desktop_word_lyrics_color_argb.v1", qint64(0xFF4FC3F7)},
        {"player_preferences.in_app_lyrics_font_size.v1", 22.0},
        {"player_preferences.desktop_lyrics_font_size.v1", 22.0},
        {"player_preferences.desktop_lyrics_alignment.v1", QStringLiteral("center")},
        {"player_preferences.in_app_lyrics_alignment.v1", QStringLiteral("center")},
        {"player_preferences.desktop_lyrics_line_mode.v1", QStringLiteral("singleLine")},
        {"player_preferences.in_app_lyrics_line_count.v1", QStringLiteral("1")},
        {"player_preferences.lyrics_screen_keep_awake.v1", false},
        {"player_preferences.reset_desktop_lyrics_position_on_open.v1", false},
        {"player_preferences.desktop_lyrics_position_locked.v1", false},
        {"player_preferences.background_playback_protection.v1", false},
        {"player_preferences.folders_browse_enabled.v1", false},
        {"player_preferences.music_download_search_enabled.v1", false},
        {"player_preferences.audiobook_mode_enabled.v1", false},
        {"player_preferences.player_mode.v1", QStringLiteral("music")},
        {"player_preferences.auto_hide_library_chrome.v1", false},
        {"player_preferences.compact_mode_enabled.v1", false},
        {"player_preferences.compact_ui_enabled.v1", false},
        {"player_preferences.show_playback_info_chips.v1", true},
        {"player_preferences.notification_lyrics_above_title.v1", false},
        {"player_preferences.close_to_tray.v1", true},
        {"player_preferences.initial_rail_background_opacity.v1", 0.92},
        {"player_preferences.music_volume.v1", 100.0},
        {"player_preferences.audiobook_volume.v1", 100.0},
        {"player_preferences.media_volume_unified.v1", false},
        {"player_preferences.concurrent_playback_enabled.v1", false},
        {"player_preferences.glass_navigation_enabled.v1", true},
        {"player_preferences.theme_mode.v1", QStringLiteral("dark")},
    };
    return entries;
}

// Derived from savedDefaults, so that the expected order and the expected values cannot drift
// apart.
QStringList saveOrder()
{
    QStringList keys;
    for (const auto& entry : savedDefaults())
        keys << entry.first;
    return keys;
}

// Builds a new repository for each load, so the result can come only from the store and not from
// anything an earlier repository object remembered. A load that fails throws out of awaitTask,
// which strictRulesFailTheLoad relies on.
PlayerPreferences loadFrom(const std::shared_ptr<InMemorySharedPreferences>& store)
{
    Repository repository(store);
    return awaitTask(repository.load());
}

// The loaded field stored under `key`, in its stored form.
PreferenceValue fieldUnder(const PlayerPreferences& preferences, const QString& key)
{
    // Goes through the repository's own storedEntries, so one lookup by key serves fields of every
    // type. The value comes back as a save would write it: a line count read from the integer 2 is
    // returned as the text "2".
    for (const auto& [entryKey, value] : Repository::storedEntries(preferences)) {
        if (entryKey == key)
            return value;
    }
    // A misspelt key in a row ends the test with an exception instead of comparing an empty value.
    throw std::logic_error("no such key");
}

// These four fix the stored type, which the load rules depend on. real(30) turns the int literal
// into a double, while integer(30) stays a qint64, and the two can load differently.
PreferenceValue real(double value) { return PreferenceValue(value); }
PreferenceValue integer(qint64 value) { return PreferenceValue(value); }
PreferenceValue text(const char* value) { return PreferenceValue(QString::fromUtf8(value)); }
PreferenceValue flag(bool value) { return PreferenceValue(value); }

// NaN is not equal to itself, so values are compared through the text that describe gives; a
// stored NaN can then be matched with itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// The in-memory store keeps a log of successful writes in persistedKeys. Values seeded through
// create do not enter it, so an empty log after a load proves that the load wrote nothing. A key
// saved twice appears twice, which is why one test skips the first 36 entries.
class PlayerPreferencesRepositoryTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and every data row. Clearing the log here
    // keeps the search for the migration failure message from finding one left by an earlier test.
    void init() { DiagLog::clear(); }

    void emptyStoreLoadsTheDefaultsAndWritesNothing()
    {
        const auto store = InMemorySharedPreferences::create();
        QCOMPARE(loadFrom(store), PlayerPreferences{});
        QVERIFY(store->persistedKeys().isEmpty());
    }

    // Keys, order, stored types and the defaults themselves, all at once.
    void saveWritesEveryKeyInOrderWithTheThemeLast()
    {
        // Since a failing write stops the save, writing the theme last means that a new theme
        // value in the store implies the 35 writes before it went through.
        const auto store = InMemorySharedPreferences::create();
        Repository repository(store);
        awaitTask(repository.save(PlayerPreferences{}));

        QCOMPARE(store->persistedKeys(), saveOrder());
        const auto stored = store->storedValues();
        // The size check rules out any key beyond the expected ones; the loop after it only looks
        // up keys it already knows.
        QCOMPARE(stored.size(), 36);
        for (const auto& [key, value] : savedDefaults())
            QCOMPARE(describe(stored.value(key)), describe(value));
    }

    // Uses a record changed from the defaults, because a field that was never saved or never
    // loaded would otherwise come back equal by chance.
    void savedRecordLoadsEqual()
    {
        const auto store = InMemorySharedPreferences::create();
        Repository repository(store);
        const auto record = testing::changedPreferences();
        awaitTask(repository.save(record));

        QCOMPARE(loadFrom(store), record);
        // The line count is an enum-like choice kept as text, so it is read with getString: the
        // stored form must be "3" and not the integer 3.
        QCOMPARE(store->getString(QStringLiteral("player_preferences.in_app_lyrics_line_count.v1")),
                 std::optional<QString>(QStringLiteral("3")));
    }

    // Each key feeds its own field and no other.
    void eachKeyLoadsItsOwnField_data()
    {
        // Rows come from storedEntries, so a key added to the repository gets its own row without
        // a change here.
        QTest::addColumn<QString>("key");
        const auto changed = Repository::storedEntries(testing::changedPreferences());
        for (const auto& [key, value] : changed)
            QTest::newRow(qPrintable(key)) << key;
    }

    void eachKeyLoadsItsOwnField()
    {
        QFETCH(QString, key);
        // Only this one key is seeded. With the in-app font size changed, for example, the desktop
        // size must still load as 22, so two fields reading each other's key would be caught.
        const auto changedValue = fieldUnder(testing::changedPreferences(), key);
        const auto loaded = loadFrom(InMemorySharedPreferences::create({{key, changedValue}}));

        // Guards the loop below: if the changed value were equal to the default, every comparison
        // there would pass without showing that the key was read at all.
        QVERIFY(loaded != PlayerPreferences{});
        const auto defaults = Repository::storedEntries(PlayerPreferences{});
        for (const auto& [entryKey, defaultValue] : defaults) {
            const auto expected = entryKey == key ? changedValue : defaultValue;
            QCOMPARE(describe(fieldUnder(loaded, entryKey)), describe(expected));
        }
    }

    // A stored value that breaks its lenient rule gives the default and
    // stays in the store.
    void lenientRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<PreferenceValue>("stored");
        QTest::addColumn<PreferenceValue>("loaded"); // the field, in stored form

        const QString opacity = "player_preferences.desktop_lyrics_background_opacity.v1";
        // This opacity must be a double from 0 to 1, with 1.0 itself allowed. The integer 1 is not
        // converted, so it gives the default 0.35, unlike the rail opacity below.
        QTest::newRow("opacity 0.5") << opacity << real(0.5) << real(0.5);
        QTest::newRow("opacity 1.0") << opacity << real(1.0) << real(1.0);
        QTest::newRow("opacity int 1") << opacity << integer(1) << real(0.35);
        QTest::newRow("opacity 1.5") << opacity << real(1.5) << real(0.35);
        QTest::newRow("opacity -0.1") << opacity << real(-0.1) << real(0.35);
        QTest::newRow("opacity NaN") << opacity << real(kNaN) << real(0.35);
        QTest::newRow("opacity text") << opacity << text("0.5") << real(0.35);

        const QString rail = "player_preferences.initial_rail_background_opacity.v1";
        // The rail opacity takes integers as well as doubles, so 1 loads as 1.0. The range is
        // still checked after that, and 2 gives the default 0.92.
        QTest::newRow("rail int 1") << rail << integer(1) << real(1.0);
        QTest::newRow("rail int 0") << rail << integer(0) << real(0.0);
        QTest::newRow("rail 0.5") << rail << real(0.5) << real(0.5);
        QTest::newRow("rail int 2") << rail << integer(2) << real(0.92);
        QTest::newRow("rail infinity") << rail << real(std::numeric_limits<double>::infinity()) << real(0.92);
        QTest::newRow("rail bool") << rail << flag(true) << real(0.92);

        const QString colour = "player_preferences.lyrics_color_argb.v1";
        // Colours must be integers from 0 to 0xFFFFFFFF. 0 is a valid colour and not a sign of a
        // missing value, and 2^32 is the first number past the top.
        QTest::newRow("colour 0") << colour << integer(0) << integer(0);
        QTest::newRow("colour max") << colour << integer(0xFFFFFFFF) << integer(0xFFFFFFFF);
        QTest::newRow("colour 2^32") << colour << integer(0x100000000LL) << integer(0xFFFFFFFF);
        QTest::newRow("colour -1") << colour << integer(-1) << integer(0xFFFFFFFF);
        QTest::newRow("colour double") << colour << real(255.0) << integer(0xFFFFFFFF);
        // A word colour is used because its default shows the difference: -1 cut down to 32 bits
        // would be 0xFFFFFFFF, while refusing it gives 0xFF4FC3F7. For the plain lyrics colour
        // both results would be the same.
        QTest::newRow("word colour -1") << "player_preferences.in_app_word_lyrics_color_argb.v1" << integer(-1)
                                        << integer(0xFF4FC3F7);
        QTest::newRow("desktop word colour text")
            << "player_preferences.desktop_word_lyrics_color_argb.v1" << text("0xFF000000") << integer(0xFF4FC3F7);

        // Only a real bool counts. The refused values are chosen against the default: the text
        // "false" read as a bool would give false where true is expected, and the integer 1 would
        // give true where false is expected.
        QTest::newRow("bool false") << "player_preferences.word_by_word_enabled.v1" << flag(false) << flag(false);
        QTest::newRow("bool as text") << "player_preferences.word_by_word_enabled.v1" << text("false") << flag(true);
        QTest::newRow("bool as int") << "player_preferences.folders_browse_enabled.v1" << integer(1) << flag(false);

        const QString inAppSize = kInAppSize;
        // Sizes follow the same grid as isValidLyricsFontSize, and a whole number may be stored as
        // an integer. 15 and 38 are numbers but break the grid or the range, so they give 22.
        QTest::newRow("size 30") << inAppSize << real(30) << real(30);
        QTest::newRow("size int 30") << inAppSize << integer(30) << real(30);
        QTest::newRow("size 15") << inAppSize << real(15) << real(22);
        QTest::newRow("size 38") << inAppSize << real(38) << real(22);
        QTest::newRow("size text") << inAppSize << text("30") << real(22);
        QTest::newRow("desktop size 36") << kDesktopSize << real(36) << real(36);

        const QString desktopAlign = "player_preferences.desktop_lyrics_alignment.v1";
        const QString inAppAlign = "player_preferences.in_app_lyrics_alignment.v1";
        // "split" is accepted for the desktop lyrics only; in the app the same text gives
        // "center". A stored integer also gives the default here, whereas under the theme, player
        // mode or render mode key it fails the load.
        QTest::newRow("desktop split") << desktopAlign << text("split") << text("split");
        QTest::newRow("desktop left") << desktopAlign << text("left") << text("left");
        QTest::newRow("desktop Left") << desktopAlign << text("Left") << text("center");
        QTest::newRow("desktop int") << desktopAlign << integer(0) << text("center");
        QTest::newRow("in-app split") << inAppAlign << text("split") << text("center");
        QTest::newRow("in-app right") << inAppAlign << text("right") << text("right");

        const QString lineMode = "player_preferences.desktop_lyrics_line_mode.v1";
        QTest::newRow("doubleLine") << lineMode << text("doubleLine") << text("doubleLine");
        QTest::newRow("line mode unknown") << lineMode << text("double") << text("singleLine");

        const QString count = "player_preferences.in_app_lyrics_line_count.v1";
        // The count may be stored as text or as an integer from 1 to 3, and it is held as text
        // either way. The double 2.0 and the text "2.0" are both refused, as are 0 and 4, and all
        // of them give "1".
        QTest::newRow("count text 2") << count << text("2") << text("2");
        QTest::newRow("count int 2") << count << integer(2) << text("2");
        QTest::newRow("count text 3") << count << text("3") << text("3");
        QTest::newRow("count text 2.0") << count << text("2.0") << text("1");
        QTest::newRow("count int 0") << count << integer(0) << text("1");
        QTest::newRow("count int 4") << count << integer(4) << text("1");
        QTest::newRow("count double 2") << count << real(2.0) << text("1");
        QTest::newRow("count bool") << count << flag(true) << text("1");
        QTest::newRow("count text x") << count << text("x") << text("1");

        // The load puts no limits on volume, so code that uses these fields cannot assume a value
        // from 0 to 100. Only the type is checked, and strictly: an integer volume fails the load.
        QTest::newRow("volume 250 kept") << "player_preferences.music_volume.v1" << real(250) << real(250);
        QTest::newRow("volume -5 kept") << "player_preferences.audiobook_volume.v1" << real(-5) << real(-5);

        const QString theme = "player_preferences.theme_mode.v1";
        // For the theme, the player mode and the render mode, any text loads: an unknown name, a
        // wrong capital or an empty text gives the default. Only a value that is not text is an
        // error, as the strict rows show.
        QTest::newRow("theme light") << theme << text("light") << text("light");
        QTest::newRow("theme system") << theme << text("system") << text("system");
        QTest::newRow("theme Light") << theme << text("Light") << text("dark");
        QTest::newRow("theme empty") << theme << text("") << text("dark");

        const QString mode = "player_preferences.player_mode.v1";
        QTest::newRow("mode audiobook") << mode << text("audiobook") << text("audiobook");
        QTest::newRow("mode Audiobook") << mode << text("Audiobook") << text("music");
        const QString render = "player_preferences.word_by_word_render_mode.v1";
        QTest::newRow("render fill") << render << text("leftToRightFill") << text("leftToRightFill");
        QTest::newRow("render unknown") << render << text("fill") << text("colorFade");
    }

    void lenientRules()
    {
        QFETCH(QString, key);
        QFETCH(PreferenceValue, stored);
        QFETCH(PreferenceValue, loaded);

        // Only the key under test is present, so a row's result cannot be influenced by another
        // stored value.
        const auto store = InMemorySharedPreferences::create({{key, stored}});
        const auto record = loadFrom(store);
        QCOMPARE(describe(fieldUnder(record, key)), describe(loaded));
        // Nothing is corrected in the store by a load.
        QVERIFY(store->persistedKeys().isEmpty());
        QCOMPARE(describe(store->get(key)), describe(stored));
    }

    // Only the v1 key is seeded, with false. The field must still be true, its default; a fallback
    // to the old key would make it false.
    void desktopWordByWordIsReadOnlyFromItsV2Key()
    {
        const auto loaded = loadFrom(InMemorySharedPreferences::create(
            {{QStringLiteral("player_preferences.desktop_word_by_word_enabled.v1"), flag(false)}}));
        QVERIFY(loaded.desktopWordByWordEnabled);
    }

    // A value of another type under a strict key fails the whole load.
    void strictRulesFailTheLoad_data()
    {
        // The rows hold values that could easily be converted, such as the text "true" or the
        // integer 50, to show that strict keys convert nothing. Even a volume must be stored as a
        // double.
        QTest::addColumn<QString>("key");
        QTest::addColumn<PreferenceValue>("stored");

        QTest::newRow("compact mode text") << "player_preferences.compact_mode_enabled.v1" << text("true");
        QTest::newRow("compact ui int") << "player_preferences.compact_ui_enabled.v1" << integer(1);
        QTest::newRow("chips text") << "player_preferences.show_playback_info_chips.v1" << text("false");
        QTest::newRow("notification int")
            << "player_preferences.notification_lyrics_above_title.v1" << integer(0);
        QTest::newRow("close to tray text") << "player_preferences.close_to_tray.v1" << text("true");
        QTest::newRow("music volume int") << "player_preferences.music_volume.v1" << integer(50);
        QTest::newRow("audiobook volume text") << "player_preferences.audiobook_volume.v1" << text("50");
        QTest::newRow("unified int") << "player_preferences.media_volume_unified.v1" << integer(1);
        QTest::newRow("concurrent double") << "player_preferences.concurrent_playback_enabled.v1" << real(1);
        QTest::newRow("glass text") << "player_preferences.glass_navigation_enabled.v1" << text("true");
        // These three keys are strict about type but lenient about content: the integer 1 throws
        // here, while the unknown text "Light" just loads as the default in lenientRules.
        QTest::newRow("theme int") << "player_preferences.theme_mode.v1" << integer(1);
        QTest::newRow("player mode bool") << "player_preferences.player_mode.v1" << flag(true);
        QTest::newRow("render mode int") << "player_preferences.word_by_word_render_mode.v1" << integer(0);
    }

    void strictRulesFailTheLoad()
    {
        QFETCH(QString, key);
        QFETCH(PreferenceValue, stored);
        const auto store = InMemorySharedPreferences::create({{key, stored}});
        // The caller gets no partial record: a single value of the wrong type raises TypeError in
        // place of all the fields, including those that could have been read.
        QVERIFY_THROWS_EXCEPTION(TypeError, loadFrom(store));
        QVERIFY(store->persistedKeys().isEmpty());
    }

    void legacyFontSize_data()
    {
        // `seed` is the store before the load, and `written` lists the keys the load itself must
        // write, in order. An empty list means the load must leave the store untouched.
        QTest::addColumn<PreferenceMap>("seed");
        QTest::addColumn<double>("inAppSize");
        QTest::addColumn<double>("desktopSize");
        QTest::addColumn<QStringList>("written");

        // A valid legacy size fills both new sizes and is saved under both keys, in-app first. It
        // may be stored as an integer or as a double.
        QTest::newRow("legacy only") << PreferenceMap{{kLegacy, integer(26)}} << 26.0 << 26.0
                                     << QStringList{kInAppSize, kDesktopSize};
        QTest::newRow("legacy double") << PreferenceMap{{kLegacy, real(26)}} << 26.0 << 26.0
                                       << QStringList{kInAppSize, kDesktopSize};
        // The legacy size must pass the same grid rule. 25 is odd, so both sizes stay at the
        // default 22, and that default is not written to the store.
        QTest::newRow("legacy off the grid") << PreferenceMap{{kLegacy, integer(25)}} << 22.0 << 22.0
                                             << QStringList{};
        QTest::newRow("legacy as text") << PreferenceMap{{kLegacy, text("26")}} << 22.0 << 22.0 << QStringList{};
        // The two sizes are migrated separately. The valid in-app 30 wins over the legacy 26, so
        // only the desktop size is filled and written.
        QTest::newRow("in-app size valid")
            << PreferenceMap{{kLegacy, integer(26)}, {kInAppSize, real(30)}} << 30.0 << 26.0
            << QStringList{kDesktopSize};
        // An integer 30 already counts as a valid size, so it is left as it is and not rewritten
        // as a double.
        QTest::newRow("in-app size as int is valid")
            << PreferenceMap{{kLegacy, integer(26)}, {kInAppSize, integer(30)}} << 30.0 << 26.0
            << QStringList{kDesktopSize};
        // An invalid size is treated like a missing one: 15 is replaced by the legacy 26, in the
        // record and in the store.
        QTest::newRow("in-app size invalid")
            << PreferenceMap{{kLegacy, integer(26)}, {kInAppSize, real(15)}} << 26.0 << 26.0
            << QStringList{kInAppSize, kDesktopSize};
        QTest::newRow("both valid")
            << PreferenceMap{{kLegacy, integer(26)}, {kInAppSize, real(18)}, {kDesktopSize, real(20)}} << 18.0
            << 20.0 << QStringList{};
        // Without a legacy value there is nothing to migrate. Both sizes load as 22, and the
        // invalid entries are neither corrected nor removed.
        QTest::newRow("no legacy, invalid sizes")
            << PreferenceMap{{kInAppSize, real(15)}, {kDesktopSize, text("x")}} << 22.0 << 22.0 << QStringList{};
    }

    void legacyFontSize()
    {
        QFETCH(PreferenceMap, seed);
        QFETCH(double, inAppSize);
        QFETCH(double, desktopSize);
        QFETCH(QStringList, written);

        const auto store = InMemorySharedPreferences::create(seed);
        const auto loaded = loadFrom(store);
        QCOMPARE(loaded.inAppLyricsFontSize, inAppSize);
        QCOMPARE(loaded.desktopLyricsFontSize, desktopSize);
        QCOMPARE(store->persistedKeys(), written);
        // Migrated sizes are expected in the store as doubles even when the legacy value was an
        // integer, so 26 is written as 26.0.
        if (written.contains(kInAppSize))
            QCOMPARE(describe(store->storedValues().value(kInAppSize)), describe(real(inAppSize)));
        if (written.contains(kDesktopSize))
            QCOMPARE(describe(store->storedValues().value(kDesktopSize)), describe(real(desktopSize)));
        // The legacy key is never written or removed.
        QCOMPARE(describe(store->get(kLegacy)),
                 seed.contains(kLegacy) ? describe(seed.value(kLegacy)) : QStringLiteral("absent"));

        // Once migrated, a second load writes nothing more.
        QCOMPARE(loadFrom(store), loaded);
        // The log is the same as after the first load, because the migrated keys now hold valid
        // sizes and the legacy value is no longer needed.
        QCOMPARE(store->persistedKeys(), written);
    }

    // Saving the migrated sizes is best effort. When the write fails, the load still returns 26
    // for both views and reports the failure only in the diagnostic log, so an unwritable store
    // does not keep the preferences from loading.
    void failedMigrationStillLoads()
    {
        const auto store = InMemorySharedPreferences::create({{kLegacy, integer(26)}});
        store->failWritesTo(kInAppSize);

        const auto loaded = loadFrom(store);
        QCOMPARE(loaded.inAppLyricsFontSize, 26.0);
        QCOMPARE(loaded.desktopLyricsFontSize, 26.0);
        QVERIFY(!store->containsKey(kInAppSize));
        QVERIFY(DiagLog::exportText().contains(QLatin1String("action=legacy_lyrics_font_size_migration_failed")));

        // The next load tries again.
        store->clearFailures();
        QCOMPARE(loadFrom(store), loaded);
        // The order shows that the first load gave up at the failed in-app write. Had it gone on
        // to the desktop key, that key would stand first in the log.
        QCOMPARE(store->persistedKeys(), (QStringList{kInAppSize, kDesktopSize}));
    }

    // The indexes are positions in savedDefaults. They cover a save that fails before writing
    // anything, one that fails part of the way through, and one that gets everything but the theme
    // written.
    void failingWriteStopsTheSave_data()
    {
        QTest::addColumn<int>("failingIndex");
        QTest::newRow("first key") << 0;
        QTest::newRow("in-app font size") << 9;
        QTest::newRow("theme mode, the last key") << 35;
    }

    void failingWriteStopsTheSave()
    {
        QFETCH(int, failingIndex);
        const auto store = InMemorySharedPreferences::create();
        Repository repository(store);
        // A full save of the defaults comes first, so that every key has an old value and the
        // second save shows exactly which of them it replaced. The failure is set up only
        // afterwards, or this save would throw.
        awaitTask(repository.save(PlayerPreferences{}));
        const QStringList keys = saveOrder();
        store->failWritesTo(keys[failingIndex]);

        const auto changed = testing::changedPreferences();
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(repository.save(changed)));

        // The log holds 36 entries from the first save, and mid(36) skips them. What is left must
        // be the keys before the failing one: none for index 0, nine for index 9. The failed key
        // is not logged, and nothing after it is tried.
        QCOMPARE(store->persistedKeys().mid(36), keys.mid(0, failingIndex));
        const auto stored = store->storedValues();
        for (int i = 0; i < keys.size(); ++i) {
            // A save is not rolled back. With index 9, keys 0 to 8 keep their new values while
            // keys 9 to 35 still hold the defaults, so after a StorageError the store can contain
            // a mix of two records.
            const auto expected = i < failingIndex ? fieldUnder(changed, keys[i]) : savedDefaults()[i].second;
            QCOMPARE(describe(stored.value(keys[i])), describe(expected));
        }
    }
};

#include "player_preferences_repository_test.moc"
VELORUNE_TEST_CLASS(PlayerPreferencesRepositoryTest)
