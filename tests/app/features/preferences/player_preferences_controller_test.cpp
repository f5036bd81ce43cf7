// The controller: setter rules, the update chain (one change at a time, saved
// before published, still usable after a failed save), the theme colour swap
// and the volume rules.

#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/storage_error.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "preferences_test_support.h"
#include "support/test_registry.h"

#include <QTest>

#include <functional>
#include <limits>

using namespace velorune;
using namespace std::chrono_literals;
using velorune::testing::awaitTask;
using velorune::testing::ControlledFixture;
using velorune::testing::PreferencesFixture;

namespace {

using Keys = PlayerPreferencesKeys;

// The colour the controller puts in place of the in-app lyrics colour when the theme becomes
// light. The swap tests tell it apart from the user's own colours, green and blue, so the three
// values must stay different.
constexpr qint64 kLightColour = 0xFFB39DDB;
constexpr qint64 kGreen = 0xFF00FF00;
constexpr qint64 kBlue = 0xFF4FC3F7;

// Pairs a setter with the field it should change. Both sides use double so that one data table can
// drive real, integer and colour setters; a double holds whole numbers up to 2^53 exactly, so even
// the 2^32 rows lose nothing.
struct NumericSetter {
    std::function<QCoro::Task<void>(PlayerPreferencesController&, double)> call;
    std::function<double(const PlayerPreferences&)> field;
};

// The setters that take a bounded number, by name.
NumericSetter numericSetter(const QString& name)
{
    using C = PlayerPreferencesController;
    using P = PlayerPreferences;
    // Takes the setter and the field as member pointers and captures them by value, since the
    // returned functions outlive this call. The argument is cast to qint64 before the setter sees
    // it, so colour rows must use whole numbers.
    const auto argb = [](auto setter, qint64 P::*field) {
        return NumericSetter{[setter](C& c, double v) { return (c.*setter)(qint64(v)); },
                             [field](const P& p) { return double(p.*field); }};
    };
    const auto real = [](auto setter, double P::*field) {
        return NumericSetter{[setter](C& c, double v) { return (c.*setter)(v); },
                             [field](const P& p) { return p.*field; }};
    };
    if (name == QLatin1String("inAppFontSize"))
        return real(&C::setInAppLyricsFontSize, &P::inAppLyricsFontSize);
    if (name == QLatin1String("desktopFontSize"))
        return real(&C::setDesktopLyricsFontSize, &P::desktopLyricsFontSize);
    if (name == QLatin1String("desktopOpacity"))
        return real(&C::setDesktopLyricsBackgroundOpacity, &P::desktopLyricsBackgroundOpacity);
    if (name == QLatin1String("railOpacity"))
        return real(&C::setInitialRailBackgroundOpacity, &P::initialRailBackgroundOpacity);
    if (name == QLatin1String("lyricsColour"))
        return argb(&C::setLyricsColorArgb, &P::lyricsColorArgb);
    if (name == QLatin1String("inAppColour"))
        return argb(&C::setInAppLyricsColorArgb, &P::inAppLyricsColorArgb);
    if (name == QLatin1String("inAppWordColour"))
        return argb(&C::setInAppWordLyricsColorArgb, &P::inAppWordLyricsColorArgb);
    if (name == QLatin1String("desktopWordColour"))
        return argb(&C::setDesktopWordLyricsColorArgb, &P::desktopWordLyricsColorArgb);
    if (name == QLatin1String("lineCount")) {
        // Written out because this setter takes an int, which neither helper above passes.
        return NumericSetter{[](C& c, double v) { return c.setInAppLyricsLineCount(int(v)); },
                             [](const P& p) { return double(p.inAppLyricsLineCount); }};
    }
    // A misspelt name in a data row ends in an exception here, not in a test that silently checks
    // nothing.
    throw std::logic_error("unknown setter");
}

// The error text of a failed task, or "" when it succeeded.
template<class E>
QString failureOf(QCoro::Task<void>& task)
{
    // Only errors of type E, or derived from it, become text. Any other exception leaves this
    // function, so a refusal with the wrong error type cannot pass as the expected one.
    try {
        awaitTask(task);
    } catch (const E& e) {
        return e.message();
    }
    return {};
}

// NaN compares false with every bound, so a plain "below minimum or above maximum" check would let
// it through. That is why it has rows of its own beside the out-of-range numbers.
constexpr double kControllerNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

// Drives the controller through its setters and compares three things: the task each setter
// returns, the record the provider publishes and the keys the store was asked to write. Tests with
// PreferencesFixture load first and then change values, while ControlledFixture lets a test decide
// when the load ends. Because a save writes the whole record, 36 keys, the number of persisted
// keys shows how many saves took place, and an empty list shows that none did.
class PlayerPreferencesControllerTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row. Without it, a log line from an
    // earlier test could satisfy the checks that search the exported text.
    void init() { DiagLog::clear(); }

    void loadsThroughTheRepository()
    {
        // Just two keys are stored; the other fields must come from the defaults, and loading must
        // not write those defaults back.
        PreferencesFixture f({{Keys::closeToTray, false}, {Keys::musicVolume, 40.0}});
        const auto loaded = f.loaded();
        QCOMPARE(loaded, PlayerPreferences{}.copyWith({.closeToTray = false, .musicVolume = 40.0}));
        QVERIFY(f.store->persistedKeys().isEmpty());
    }

    void boundedSetters_data()
    {
        QTest::addColumn<QString>("setter");
        QTest::addColumn<double>("argument");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message"); // checked when not empty

        // The message contains an en dash, written as an escape in a UTF-16 literal. Both font
        // size setters share it, and it is compared in full.
        const QString sizeMessage = QStringLiteral(u"must be a 14.0\u201336.0 value in 2.0 point steps");
        // Inside the range but off the grid: (15 - 14) / 2 is 0.5 steps. A size of 24 is accepted
        // because (24 - 14) / 2 is exactly 5.
        QTest::newRow("in-app size 15") << "inAppFontSize" << 15.0 << false << sizeMessage;
        QTest::newRow("in-app size 14") << "inAppFontSize" << 14.0 << true << "";
        QTest::newRow("in-app size 36") << "inAppFontSize" << 36.0 << true << "";
        // On the two-point grid but above 36, so this row fails on the range alone.
        QTest::newRow("in-app size 38") << "inAppFontSize" << 38.0 << false << sizeMessage;
        QTest::newRow("in-app size NaN") << "inAppFontSize" << kControllerNaN << false << sizeMessage;
        QTest::newRow("desktop size 24") << "desktopFontSize" << 24.0 << true << "";
        QTest::newRow("desktop size 23") << "desktopFontSize" << 23.0 << false << sizeMessage;

        QTest::newRow("desktop opacity 0") << "desktopOpacity" << 0.0 << true << "";
        QTest::newRow("desktop opacity 1.01") << "desktopOpacity" << 1.01 << false << "";
        QTest::newRow("desktop opacity NaN") << "desktopOpacity" << kControllerNaN << false << "";
        QTest::newRow("rail opacity 1") << "railOpacity" << 1.0 << true << "";
        QTest::newRow("rail opacity -0.01") << "railOpacity" << -0.01 << false << "";
        QTest::newRow("rail opacity infinity") << "railOpacity" << kInfinity << false << "";

        QTest::newRow("lyrics colour 0") << "lyricsColour" << 0.0 << true << "";
        // The largest accepted colour, 4294967295, is one below the 2^32 row that must be refused.
        // Together they pin the upper bound to exactly 32 bits.
        QTest::newRow("lyrics colour max") << "lyricsColour" << double(0xFFFFFFFFLL) << true << "";
        QTest::newRow("lyrics colour -1") << "lyricsColour" << -1.0 << false << "";
        QTest::newRow("lyrics colour 2^32") << "lyricsColour" << double(0x100000000LL) << false << "";
        QTest::newRow("in-app colour 2^32") << "inAppColour" << double(0x100000000LL) << false << "";
        QTest::newRow("in-app word colour -1") << "inAppWordColour" << -1.0 << false << "";
        QTest::newRow("desktop word colour 0") << "desktopWordColour" << 0.0 << true << "";

        QTest::newRow("line count 0") << "lineCount" << 0.0 << false << "";
        // Equal to the loaded value, so nothing changes; the published field still matches the
        // argument, which is all the accepted branch checks.
        QTest::newRow("line count 1 (the default)") << "lineCount" << 1.0 << true << "";
        QTest::newRow("line count 3") << "lineCount" << 3.0 << true << "";
        QTest::newRow("line count 4") << "lineCount" << 4.0 << false << "";
    }

    void boundedSetters()
    {
        QFETCH(QString, setter);
        QFETCH(double, argument);
        QFETCH(bool, accepted);
        QFETCH(QString, message);

        PreferencesFixture f;
        const auto before = f.loaded();
        const auto [call, field] = numericSetter(setter);
        // The task is kept and not awaited yet, so that the refused case can look at it before the
        // event loop runs.
        auto task = call(*f.controller(), argument);

        if (accepted) {
            awaitTask(task);
            QCOMPARE(field(f.published()), argument);
            return;
        }
        QVERIFY(task.isReady()); // refused at once, without a turn on the chain
        // failureOf returns an empty string on success, so the next check also proves that the
        // setter failed at all.
        const QString error = failureOf<RangeError>(task);
        QVERIFY(!error.isEmpty());
        // Rows without a message accept any text that names the argument as "(value)"; the font
        // size rows need the exact sentence.
        if (!message.isEmpty())
            QCOMPARE(error, message);
        else
            QVERIFY2(error.contains(QLatin1String("(value)")), qPrintable(error));
        // A refused value must leave no trace, neither in the published record nor in the store.
        QCOMPARE(f.published(), before);
        QVERIFY(f.store->persistedKeys().isEmpty());
    }

    void splitIsForTheDesktopOnly()
    {
        PreferencesFixture f;
        f.loaded();
        const auto controller = f.controller();

        // Split is refused here before any change is queued, yet the same value is accepted by the
        // desktop setter below. The rule belongs to the in-app setter, not to the enum.
        auto inApp = controller->setInAppLyricsAlignment(LyricsAlignment::split);
        QVERIFY(inApp.isReady());
        QCOMPARE(failureOf<ArgumentError>(inApp),
                 QStringLiteral("split alignment is only supported for desktop lyrics"));

        awaitTask(controller->setDesktopLyricsAlignment(LyricsAlignment::split));
        awaitTask(controller->setInAppLyricsAlignment(LyricsAlignment::left));
        QCOMPARE(f.published().desktopLyricsAlignment, LyricsAlignment::split);
        QCOMPARE(f.published().inAppLyricsAlignment, LyricsAlignment::left);
    }

    void anEqualRecordIsNeitherSavedNorPublished()
    {
        PreferencesFixture f;
        f.loaded();
        int published = 0;
        const auto subscription =
            f.container.listen(playerPreferencesProvider, [&](const auto*, const auto&) { ++published; });

        // These three calls pass the values that an empty store loads with: close to tray on, size
        // 22 and the dark theme. The resulting record equals the published one, so the update must
        // stop before the save.
        awaitTask(f.controller()->setCloseToTray(true));
        awaitTask(f.controller()->setInAppLyricsFontSize(22));
        awaitTask(f.controller()->setThemeMode(ThemeMode::dark));
        QCOMPARE(published, 0);
        QVERIFY(f.store->persistedKeys().isEmpty());

        // A real change as the counterpart: one notification and one full save of 36 keys. It
        // shows that the counter and the store do react, so the zeros above mean something.
        awaitTask(f.controller()->setCloseToTray(false));
        QCoreApplication::processEvents();
        QCOMPARE(published, 1);
        QCOMPARE(f.store->persistedKeys().size(), 36);
    }

    void aChangeIsSavedBeforeItIsPublished()
    {
        PreferencesFixture f;
        f.loaded();
        // Stays empty if the listener never runs, which keeps "not notified" apart from "notified
        // before the save". The store starts without the theme key, so finding it inside the
        // listener can only come from this save.
        std::optional<bool> storedWhenPublished;
        const auto subscription = f.container.listen(playerPreferencesProvider, [&](const auto*, const auto&) {
            storedWhenPublished = f.store->storedValues().contains(Keys::themeMode);
        });
        awaitTask(f.controller()->setFoldersBrowseEnabled(true));
        QVERIFY(storedWhenPublished.has_value());
        QVERIFY(*storedWhenPublished); // the last key was already persisted
        QVERIFY(f.published().foldersBrowseEnabled);
    }

    void aSetterDuringTheFirstLoadWaitsForIt()
    {
        // Here the repository's load stays open until the test sets its value, so a setter can be
        // called while the provider is still loading.
        ControlledFixture f;
        const auto controller = f.container.read(playerPreferencesProvider.notifier());
        QVERIFY(f.container.read(playerPreferencesProvider).isLoading());

        auto pending = controller->setCompactUiEnabled(true);
        // Gives the setter a chance to run too early. It must still be waiting afterwards, with
        // nothing saved.
        QCoreApplication::processEvents();
        QVERIFY(!pending.isReady());
        QVERIFY(f.repository->saved.isEmpty());

        // Differs from the defaults on purpose. If the setter had started from a default record,
        // closeToTray would be true in the saved result; the expected record has both the loaded
        // false and the new compactUiEnabled.
        const auto stored = PlayerPreferences{}.copyWith({.closeToTray = false});
        f.repository->loaded.setValue(stored);
        awaitTask(pending);

        const auto expected = stored.copyWith({.compactUiEnabled = true});
        QCOMPARE(f.repository->saved, QList<PlayerPreferences>{expected});
        QCOMPARE(*f.container.read(playerPreferencesProvider).value(), expected);
        // The waiting setter shares the load already under way and does not start a second one.
        QCOMPARE(f.repository->loads, 1);
    }

    void aFailedLoadFailsEveryLaterUpdate()
    {
        // Text under a key that should hold a bool makes the load fail with TypeError, so there is
        // an error and no record to build on.
        PreferencesFixture f({{Keys::compactModeEnabled, QStringLiteral("yes")}});
        const auto state = f.container.read(playerPreferencesProvider);
        QVERIFY(state.hasError());
        QVERIFY(!state.hasValue());

        // Two different setters are tried to show that the load error is not used up by the first.
        // Each one reports it again.
        auto first = f.controller()->setCloseToTray(false);
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(first));
        auto second = f.controller()->setPlayerMode(PlayerMode::audiobook);
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(second));
        // With no loaded record, a save would have to write defaults over the user's stored
        // values, so nothing may be written.
        QVERIFY(f.store->persistedKeys().isEmpty());
        QVERIFY(DiagLog::exportText().contains(QLatin1String("action=player_preferences_load_failed")));
    }

    void backToBackSettersBothApplyInCallOrder()
    {
        PreferencesFixture f;
        f.loaded();
        f.store->setWriteDelay(1ms); // each save spans several event-loop turns
        const auto controller = f.controller();

        // None of the three is awaited before the next call, so they overlap unless the controller
        // queues them. Awaiting the last must be enough for the first two to be finished as well.
        auto first = controller->setFoldersBrowseEnabled(true);
        auto second = controller->setMusicVolume(60);
        auto third = controller->setMusicVolume(30);
        awaitTask(third);
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());

        // Volume 30 wins over 60 because it was set later, and the folders switch survives because
        // each change starts from the result of the one before. A change based on an older record
        // would undo it.
        QCOMPARE(f.published(), PlayerPreferences{}.copyWith({.foldersBrowseEnabled = true, .musicVolume = 30}));
        // Three whole saves, never interleaved.
        const auto keys = f.store->persistedKeys();
        // Three saves of 36 keys make 108 writes. Each save writes its keys in the same order, so
        // the three slices match only if no save started inside another.
        QCOMPARE(keys.size(), 3 * 36);
        QCOMPARE(keys.mid(0, 36), keys.mid(36, 36));
        QCOMPARE(keys.mid(36, 36), keys.mid(72, 36));
        QCOMPARE(f.store->getDouble(Keys::musicVolume), std::optional<double>(30));
        QCOMPARE(f.store->getBool(Keys::foldersBrowseEnabled), std::optional<bool>(true));
    }

    void aFailedSaveKeepsThePublishedRecordAndTheChainGoesOn_data()
    {
        QTest::addColumn<bool>("failFirstWrite"); // else the write of the close-to-tray key fails
        QTest::newRow("first write fails") << true;
        QTest::newRow("a later write fails") << false;
    }

    void aFailedSaveKeepsThePublishedRecordAndTheChainGoesOn()
    {
        QFETCH(bool, failFirstWrite);
        PreferencesFixture f;
        f.loaded();
        int published = 0;
        const auto subscription =
            f.container.listen(playerPreferencesProvider, [&](const auto*, const auto&) { ++published; });
        // failNextWrite hits a single write and is then gone, while failWritesTo keeps failing for
        // its key until clearFailures. That difference decides whether the second setter succeeds.
        if (failFirstWrite)
            f.store->failNextWrite();
        else
            f.store->failWritesTo(Keys::closeToTray);

        // The next setter is already queued when the first one fails.
        auto failing = f.controller()->setCloseToTray(false);
        auto following = f.controller()->setMusicDownloadSearchEnabled(true);
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(failing));
        // The record is published after a successful save, so the refused change never shows and
        // the switch keeps its loaded value, true.
        QVERIFY(f.published().closeToTray);
        QVERIFY(DiagLog::exportText().contains(QLatin1String("action=player_preferences_save_failed")));

        if (failFirstWrite) {
            awaitTask(following); // the injected failure was used up
        } else {
            // Its save writes the failing key too.
            QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(following));
        }
        // From here on writes succeed again. The last setter proves that the chain still takes
        // work after one or two failures.
        f.store->clearFailures();
        auto last = f.controller()->setFoldersBrowseEnabled(true);
        awaitTask(last);

        // Each step started from the record published before it.
        const auto expected = PlayerPreferences{}.copyWith(
            {.foldersBrowseEnabled = true, .musicDownloadSearchEnabled = failFirstWrite});
        QCOMPARE(f.published(), expected);
        // The last save writes the whole record, including closeToTray as published, so the store
        // holds true and not the false of the failed change.
        QCOMPARE(f.store->getBool(Keys::closeToTray), std::optional<bool>(true));
        QCoreApplication::processEvents();
        // Successful saves alone notify. With a single failed write these are the second and the
        // third setter; with the failing key, just the third.
        QCOMPARE(published, failFirstWrite ? 2 : 1);
    }

    void turningAudiobooksOffReturnsToMusic()
    {
        PreferencesFixture f;
        f.loaded();
        const auto controller = f.controller();

        // The mode can be set while audiobooks are switched off, and switching them on leaves it
        // alone. Only switching them off forces the mode back to music.
        awaitTask(controller->setPlayerMode(PlayerMode::audiobook)); // allowed while disabled
        QCOMPARE(f.published().playerMode, PlayerMode::audiobook);
        awaitTask(controller->setAudiobookModeEnabled(true));
        QCOMPARE(f.published().playerMode, PlayerMode::audiobook);

        const int writesBefore = int(f.store->persistedKeys().size());
        awaitTask(controller->setAudiobookModeEnabled(false));
        QCOMPARE(f.published().playerMode, PlayerMode::music);
        QVERIFY(!f.published().audiobookModeEnabled);
        // The switch and the mode change in one record. Two separate updates would add 72 keys and
        // publish a state with audiobooks off but the mode still on audiobook.
        QCOMPARE(f.store->persistedKeys().size(), writesBefore + 36); // one saved record
        QCOMPARE(f.store->getString(Keys::playerMode), std::optional<QString>(QStringLiteral("music")));
    }

    void volumes_data()
    {
        QTest::addColumn<bool>("unified");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<double>("argument");
        QTest::addColumn<double>("music");
        QTest::addColumn<double>("audiobook");
        QTest::addColumn<bool>("unifiedAfter");

        // Starting volumes: music 40, audiobook 70.
        QTest::newRow("music 150 clamps") << false << "music" << 150.0 << 100.0 << 70.0 << false;
        // With unified volumes the clamped value goes to both fields: 150 becomes 100, and the
        // audiobook volume follows from 70 to 100.
        QTest::newRow("music 150 unified") << true << "music" << 150.0 << 100.0 << 100.0 << true;
        QTest::newRow("music -5 clamps") << false << "music" << -5.0 << 0.0 << 70.0 << false;
        // Infinity has a nearest bound and is clamped to 100; NaN has none and is refused, as
        // aNaNVolumeIsRefused shows.
        QTest::newRow("music infinity") << false << "music" << kInfinity << 100.0 << 70.0 << false;
        QTest::newRow("audiobook 30") << false << "audiobook" << 30.0 << 40.0 << 30.0 << false;
        QTest::newRow("audiobook 30 unified") << true << "audiobook" << 30.0 << 30.0 << 30.0 << true;
        // Unifying copies the volume of the mode passed in: audiobook gives 70 for both, while the
        // music row below gives 40.
        QTest::newRow("unify in audiobook mode") << false << "unify:audiobook" << 0.0 << 70.0 << 70.0 << true;
        QTest::newRow("unify in music mode") << false << "unify:music" << 0.0 << 40.0 << 40.0 << true;
        // Separating copies nothing, even though the mode is passed as well. The row also shows
        // that loading a unified record with unequal volumes, 40 and 70, does not level them.
        QTest::newRow("separate keeps both") << true << "separate" << 0.0 << 40.0 << 70.0 << false;
    }

    void volumes()
    {
        QFETCH(bool, unified);
        QFETCH(QString, operation);
        QFETCH(double, argument);
        QFETCH(double, music);
        QFETCH(double, audiobook);
        QFETCH(bool, unifiedAfter);

        PreferencesFixture f({{Keys::musicVolume, 40.0},
                              {Keys::audiobookVolume, 70.0},
                              {Keys::mediaVolumeUnified, unified}});
        f.loaded();
        const auto controller = f.controller();
        // The part after "unify:" is the mode argument. Every operation not named here falls to
        // the last branch, which "separate" relies on, so a new operation needs a branch of its
        // own.
        if (operation == QLatin1String("music"))
            awaitTask(controller->setMusicVolume(argument));
        else if (operation == QLatin1String("audiobook"))
            awaitTask(controller->setAudiobookVolume(argument));
        else if (operation == QLatin1String("unify:audiobook"))
            awaitTask(controller->setMediaVolumeUnified(true, PlayerMode::audiobook));
        else if (operation == QLatin1String("unify:music"))
            awaitTask(controller->setMediaVolumeUnified(true, PlayerMode::music));
        else
            awaitTask(controller->setMediaVolumeUnified(false, PlayerMode::audiobook));

        const auto result = f.published();
        QCOMPARE(result.musicVolume, music);
        QCOMPARE(result.audiobookVolume, audiobook);
        QCOMPARE(result.mediaVolumeUnified, unifiedAfter);
    }

    void aNaNVolumeIsRefused()
    {
        PreferencesFixture f({{Keys::musicVolume, 40.0}});
        f.loaded();
        // Refused before it is queued, like an out-of-range size. The stored 40 stays published
        // and nothing is written.
        auto music = f.controller()->setMusicVolume(kControllerNaN);
        QVERIFY(music.isReady());
        QVERIFY(!failureOf<RangeError>(music).isEmpty());
        auto audiobook = f.controller()->setAudiobookVolume(kControllerNaN);
        QVERIFY(!failureOf<RangeError>(audiobook).isEmpty());
        QCOMPARE(f.published().musicVolume, 40.0);
        QVERIFY(f.store->persistedKeys().isEmpty());
    }

    // Steps: "theme:<name>" or "colour:<hex>", applied in order.
    void lightThemeColourSwap_data()
    {
        QTest::addColumn<QString>("storedTheme");
        QTest::addColumn<qint64>("storedColour");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<qint64>("colour");

        // Entering light replaces green with the light colour and remembers green for the way
        // back. Leaving light, to dark or to system, restores it, as the next two rows show.
        QTest::newRow("into light") << "dark" << kGreen << QStringList{"theme:light"} << kLightColour;
        QTest::newRow("into light and back") << "dark" << kGreen << QStringList{"theme:light", "theme:dark"}
                                             << kGreen;
        QTest::newRow("into light and to system")
            << "system" << kGreen << QStringList{"theme:light", "theme:system"} << kGreen;
        // A new colour chosen while in light replaces the remembered one, so blue stays and green
        // does not return.
        QTest::newRow("colour chosen in light is kept")
            << "dark" << kGreen << QStringList{"theme:light", "colour:FF4FC3F7", "theme:dark"} << kBlue;
        // Choosing the light colour itself changes nothing in the record, and green is still
        // remembered for the return to dark.
        QTest::newRow("light colour chosen in light is not remembered")
            << "dark" << kGreen << QStringList{"theme:light", "colour:FFB39DDB", "theme:dark"} << kGreen;
        // The remembered colour is not stored. A controller that loads straight into light has
        // none, so going to dark keeps the colour that was loaded.
        QTest::newRow("restart in light keeps the light colour")
            << "light" << kLightColour << QStringList{"theme:dark"} << kLightColour;
        QTest::newRow("restart in light, colour chosen, then dark")
            << "light" << kLightColour << QStringList{"colour:FF4FC3F7", "theme:dark"} << kBlue;
        // A second switch to light must not remember the light colour in place of green; otherwise
        // dark would come back with the wrong colour.
        QTest::newRow("light twice remembers once")
            << "dark" << kGreen << QStringList{"theme:light", "theme:light", "theme:dark"} << kGreen;
        QTest::newRow("dark to system changes no colour")
            << "dark" << kGreen << QStringList{"theme:system", "theme:dark"} << kGreen;
        // Green is restored at the first "theme:dark" and is then forgotten. Blue is chosen in
        // dark, remembered on entering light again and restored by "theme:system". A leftover
        // green would show up here.
        QTest::newRow("remembered colour is used once")
            << "dark" << kGreen << QStringList{"theme:light", "theme:dark", "colour:FF4FC3F7", "theme:light",
                                               "theme:system"}
            << kBlue;
    }

    void lightThemeColourSwap()
    {
        QFETCH(QString, storedTheme);
        QFETCH(qint64, storedColour);
        QFETCH(QStringList, steps);
        QFETCH(qint64, colour);

        PreferencesFixture f({{Keys::themeMode, storedTheme}, {Keys::inAppLyricsColorArgb, storedColour}});
        f.loaded();
        const auto controller = f.controller();
        for (const QString& step : steps) {
            // Takes the text after the first colon: "light" from "theme:light", or "FF4FC3F7",
            // which is parsed as hexadecimal. Theme names must be ones themeModeFromName knows, as
            // its result is dereferenced unchecked.
            const QString argument = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("theme:")))
                awaitTask(controller->setThemeMode(*themeModeFromName(argument)));
            else
                awaitTask(controller->setInAppLyricsColorArgb(argument.toLongLong(nullptr, 16)));
        }
        QCOMPARE(f.published().inAppLyricsColorArgb, colour);
        // The swapped colour must reach the store too, or the next start would load a colour that
        // does not fit the saved theme.
        QCOMPARE(f.store->getInt(Keys::inAppLyricsColorArgb), std::optional<qint64>(colour));
    }

    void aFailedThemeSaveKeepsTheRememberedColour()
    {
        // No theme is stored, so the record starts in dark. Switching to light then remembers
        // green.
        PreferencesFixture f({{Keys::inAppLyricsColorArgb, kGreen}});
        f.loaded();
        const auto controller = f.controller();
        awaitTask(controller->setThemeMode(ThemeMode::light));

        f.store->failWritesTo(Keys::themeMode);
        // This attempt would restore green but fails in the save. The published record must keep
        // both light and the light colour, never one without the other.
        auto failing = controller->setThemeMode(ThemeMode::dark);
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(failing));
        QCOMPARE(f.published().themeMode, ThemeMode::light);
        QCOMPARE(f.published().inAppLyricsColorArgb, kLightColour);

        f.store->clearFailures();
        // The retry still finds green. Had the remembered colour been dropped before the failed
        // save, this change would leave the light colour in place.
        awaitTask(controller->setThemeMode(ThemeMode::dark));
        QCOMPARE(f.published().inAppLyricsColorArgb, kGreen);
    }

    void everySwitchSetsItsOwnField()
    {
        PreferencesFixture f;
        f.loaded();
        const auto c = f.controller();
        // Each change builds on the record before it, so one comparison at the end covers the
        // whole series. Comparing the full record also checks the fields that no call here should
        // touch.
        awaitTask(c->setWordByWordEnabled(false));
        awaitTask(c->setWordByWordRenderMode(WordByWordRenderMode::leftToRightFill));
        awaitTask(c->setSynthesizeWordTimingEnabled(false));
        awaitTask(c->setDesktopWordByWordEnabled(false));
        awaitTask(c->setDesktopLyricsLineMode(DesktopLyricsLineMode::doubleLine));
        awaitTask(c->setLyricsScreenKeepAwake(true));
        awaitTask(c->setResetPositionOnOpen(true));
        awaitTask(c->setDesktopLyricsPositionLocked(true));
        awaitTask(c->setBackgroundPlaybackProtection(true));
        awaitTask(c->setFoldersBrowseEnabled(true));
        awaitTask(c->setMusicDownloadSearchEnabled(true));
        awaitTask(c->setAutoHideLibraryChrome(true));
        awaitTask(c->setCompactModeEnabled(true));
        awaitTask(c->setCompactUiEnabled(true));
        awaitTask(c->setShowPlaybackInfoChips(false));
        awaitTask(c->setCloseToTray(false));
        awaitTask(c->setConcurrentPlaybackEnabled(true));
        awaitTask(c->setGlassNavigationEnabled(false));

        QCOMPARE(f.published(), PlayerPreferences{}.copyWith({
                                    .wordByWordEnabled = false,
                                    .wordByWordRenderMode = WordByWordRenderMode::leftToRightFill,
                                    .synthesizeWordTimingEnabled = false,
                                    .desktopWordByWordEnabled = false,
                                    .desktopLyricsLineMode = DesktopLyricsLineMode::doubleLine,
                                    .lyricsScreenKeepAwake = true,
                                    .resetPositionOnOpen = true,
                                    .desktopLyricsPositionLocked = true,
                                    .backgroundPlaybackProtection = true,
                                    .foldersBrowseEnabled = true,
                                    .musicDownloadSearchEnabled = true,
                                    .autoHideLibraryChrome = true,
                                    .compactModeEnabled = true,
                                    .compactUiEnabled = true,
                                    .showPlaybackInfoChips = false,
                                    .closeToTray = false,
                                    .concurrentPlaybackEnabled = true,
                                    .glassNavigationEnabled = false,
                                }));
        // What was saved loads back as what was published.
        SharedPreferencesPlayerPreferencesRepository repository(f.store);
        // A new repository reads the same store, so the values pass through their stored form.
        // This catches an enum or switch that is written in a way the load does not read back.
        QCOMPARE(awaitTask(repository.load()), f.published());
    }

    void bothNamesAreOneProvider()
    {
        PreferencesFixture f;
        // Compares the notifier objects themselves. Two providers would each hold a record and a
        // chain, and changes made through one would not be seen by the other.
        QCOMPARE(f.container.read(playerPreferencesControllerProvider.notifier()), f.controller());
    }
};

#include "player_preferences_controller_test.moc"
VELORUNE_TEST_CLASS(PlayerPreferencesControllerTest)
