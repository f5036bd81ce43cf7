// The one-value providers follow the loaded record, answer their defaults
// while nothing is loaded, and tell their watchers only about their own value.

#include "features/preferences/application/player_preferences_providers.h"
#include "preferences_test_support.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::awaitTask;
using velorune::testing::ControlledFixture;
using velorune::testing::PreferencesFixture;

// Test data columns hold their values by meta type, so textAlignment_data needs both enums
// declared. The macro must stand at global scope, hence the qualified name in spite of the using
// directive above.
Q_DECLARE_METATYPE(velorune::LyricsAlignment)
Q_DECLARE_METATYPE(Qt::AlignmentFlag)

class PlayerPreferencesProvidersTest : public QObject {
    Q_OBJECT

private:
    // Every derived provider against the record (or the defaults of the
    // preferences table when `expected` is none).
    void compareAll(ProviderContainer& c, const std::optional<PlayerPreferences>& expected)
    {
        // With no expected record, a default-constructed one takes its place. That covers loading
        // and failure alike, since in both cases the providers must answer as if nothing had been
        // stored.
        const PlayerPreferences p = expected.value_or(PlayerPreferences{});
        if (!expected) {
            // The defaults as the preferences table gives them.
            QCOMPARE(c.read(closeToTrayProvider), true);
            // These literals are needed beside the comparison further down. If a default in
            // PlayerPreferences changed, that comparison would move along with it and still pass,
            // while the literals would fail.
            QCOMPARE(c.read(showPlaybackInfoChipsProvider), true);
            QCOMPARE(c.read(glassNavigationEnabledProvider), true);
            QCOMPARE(c.read(wordByWordEnabledProvider), true);
            QCOMPARE(c.read(synthesizeWordTimingEnabledProvider), true);
            QCOMPARE(c.read(musicVolumeProvider), 100.0);
            QCOMPARE(c.read(audiobookVolumeProvider), 100.0);
            QCOMPARE(c.read(inAppLyricsFontSizeProvider), 22.0);
            QCOMPARE(c.read(desktopLyricsFontSizeProvider), 22.0);
            QCOMPARE(c.read(inAppLyricsLineCountProvider), 1);
            // QCOMPARE needs the same type on both sides, and the bare literal is an unsigned int,
            // so it is widened to the qint64 of the colour provider.
            QCOMPARE(c.read(inAppLyricsColorArgbProvider), qint64(0xFFFFFFFF));
            QCOMPARE(c.read(inAppWordLyricsColorArgbProvider), qint64(0xFF4FC3F7));
            QCOMPARE(c.read(initialRailBackgroundOpacityProvider), 0.92);
            QCOMPARE(c.read(playerModeProvider), PlayerMode::music);
            QCOMPARE(c.read(wordByWordRenderModeProvider), WordByWordRenderMode::colorFade);
            QCOMPARE(c.read(desktopLyricsLineModeProvider), DesktopLyricsLineMode::singleLine);
            QCOMPARE(c.read(inAppLyricsAlignmentProvider), LyricsAlignment::center);
            QCOMPARE(c.read(inAppLyricsTextAlignProvider), Qt::AlignHCenter);
            // The switches that are off by default, read together into one list. A new provider
            // with this default belongs here and also in the field-by-field part below.
            for (const bool off :
                 {c.read(audiobookModeEnabledProvider), c.read(musicDownloadSearchEnabledProvider),
                  c.read(foldersBrowseEnabledProvider), c.read(desktopLyricsPositionLockedProvider),
                  c.read(compactModeEnabledProvider), c.read(autoHideLibraryChromeProvider),
                  c.read(lyricsScreenKeepAwakeProvider), c.read(compactUiEnabledProvider),
                  c.read(concurrentPlaybackEnabledProvider), c.read(notificationLyricsAboveTitleProvider)}) {
                QCOMPARE(off, false);
            }
        }
        // From here each provider is compared with its own field, for loaded and default records
        // alike. The text alignment provider has no field to compare with, so the callers check it
        // on their own.
        QCOMPARE(c.read(audiobookModeEnabledProvider), p.audiobookModeEnabled);
        QCOMPARE(c.read(playerModeProvider), p.playerMode);
        QCOMPARE(c.read(musicVolumeProvider), p.musicVolume);
        QCOMPARE(c.read(audiobookVolumeProvider), p.audiobookVolume);
        QCOMPARE(c.read(closeToTrayProvider), p.closeToTray);
        QCOMPARE(c.read(musicDownloadSearchEnabledProvider), p.musicDownloadSearchEnabled);
        QCOMPARE(c.read(foldersBrowseEnabledProvider), p.foldersBrowseEnabled);
        QCOMPARE(c.read(desktopLyricsPositionLockedProvider), p.desktopLyricsPositionLocked);
        QCOMPARE(c.read(desktopLyricsLineModeProvider), p.desktopLyricsLineMode);
        QCOMPARE(c.read(showPlaybackInfoChipsProvider), p.showPlaybackInfoChips);
        QCOMPARE(c.read(compactModeEnabledProvider), p.compactModeEnabled);
        QCOMPARE(c.read(autoHideLibraryChromeProvider), p.autoHideLibraryChrome);
        QCOMPARE(c.read(inAppLyricsAlignmentProvider), p.inAppLyricsAlignment);
        QCOMPARE(c.read(inAppLyricsColorArgbProvider), p.inAppLyricsColorArgb);
        QCOMPARE(c.read(inAppWordLyricsColorArgbProvider), p.inAppWordLyricsColorArgb);
        QCOMPARE(c.read(synthesizeWordTimingEnabledProvider), p.synthesizeWordTimingEnabled);
        QCOMPARE(c.read(wordByWordEnabledProvider), p.wordByWordEnabled);
        QCOMPARE(c.read(wordByWordRenderModeProvider), p.wordByWordRenderMode);
        QCOMPARE(c.read(inAppLyricsFontSizeProvider), p.inAppLyricsFontSize);
        QCOMPARE(c.read(inAppLyricsLineCountProvider), p.inAppLyricsLineCount);
        QCOMPARE(c.read(desktopLyricsFontSizeProvider), p.desktopLyricsFontSize);
        QCOMPARE(c.read(lyricsScreenKeepAwakeProvider), p.lyricsScreenKeepAwake);
        QCOMPARE(c.read(glassNavigationEnabledProvider), p.glassNavigationEnabled);
        QCOMPARE(c.read(compactUiEnabledProvider), p.compactUiEnabled);
        QCOMPARE(c.read(concurrentPlaybackEnabledProvider), p.concurrentPlaybackEnabled);
        QCOMPARE(c.read(notificationLyricsAboveTitleProvider), p.notificationLyricsAboveTitle);
        QCOMPARE(c.read(initialRailBackgroundOpacityProvider), p.initialRailBackgroundOpacity);
    }

private slots:
    void followTheLoadedRecord()
    {
        ControlledFixture f;
        // The result is set before anything is read, so the record is there from the first read
        // and no loading state gets in between.
        f.repository->loaded.setValue(testing::changedPreferences());
        compareAll(f.container, testing::changedPreferences());
        // compareAll covers the alignment enum but not the Qt flag derived from it. The changed
        // record is aligned to the right, which the default, centred, could not produce.
        QCOMPARE(f.container.read(inAppLyricsTextAlignProvider), Qt::AlignRight);
    }

    void answerDefaultsWhileLoading()
    {
        ControlledFixture f;
        // This read starts the load, and the repository's result is still open. The derived
        // providers must answer with plain values and not pass the loading state on.
        QVERIFY(f.container.read(playerPreferencesProvider).isLoading());
        compareAll(f.container, std::nullopt);

        // Then the loaded values, once the load ends.
        const auto subscription = f.container.listen(closeToTrayProvider, [](const bool*, const bool&) {});
        f.repository->loaded.setValue(testing::changedPreferences());
        // The same container, already read once with defaults, must now give the loaded values. A
        // provider that kept its first answer would fail here.
        compareAll(f.container, testing::changedPreferences());
    }

    void answerDefaultsAfterAFailedLoad()
    {
        ControlledFixture f;
        // The load ends with an error instead of a value. The main provider reports it, while the
        // derived ones hide it behind the defaults, so their readers need no error handling.
        f.repository->loaded.setException(std::make_exception_ptr(TypeError(QStringLiteral("bad value"))));
        QVERIFY(f.container.read(playerPreferencesProvider).hasError());
        compareAll(f.container, std::nullopt);
    }

    void textAlignment_data()
    {
        QTest::addColumn<LyricsAlignment>("alignment");
        QTest::addColumn<Qt::AlignmentFlag>("textAlign");
        QTest::newRow("left") << LyricsAlignment::left << Qt::AlignLeft;
        QTest::newRow("center") << LyricsAlignment::center << Qt::AlignHCenter;
        QTest::newRow("right") << LyricsAlignment::right << Qt::AlignRight;
        // Split has no text flag of its own and maps to left, the same as the first row.
        QTest::newRow("split") << LyricsAlignment::split << Qt::AlignLeft;
    }

    void textAlignment()
    {
        QFETCH(LyricsAlignment, alignment);
        QFETCH(Qt::AlignmentFlag, textAlign);
        // The mapping function is checked on its own first, which is the one way to reach split:
        // the in-app setter refuses that value, so the row ends before the provider part.
        QCOMPARE(textAlignFor(alignment), textAlign);

        if (alignment == LyricsAlignment::split)
            return; // never an in-app alignment
        PreferencesFixture f;
        f.loaded();
        // For left and right this is a real change that has to travel through the record to the
        // derived provider. Centre is already the loaded value, so that row checks the unchanged
        // record.
        awaitTask(f.controller()->setInAppLyricsAlignment(alignment));
        QCOMPARE(f.container.read(inAppLyricsTextAlignProvider), textAlign);
    }

    void watchersHearOnlyTheirOwnValue()
    {
        PreferencesFixture f;
        f.loaded();
        // Keeps the values in the order they arrive, not just their number, so a repeated or
        // swapped notification shows up as well.
        QList<bool> closeToTray;
        int folders = 0;
        const auto trayWatch = f.container.listen(
            closeToTrayProvider, [&](const bool*, const bool& next) { closeToTray.append(next); });
        const auto foldersWatch =
            f.container.listen(foldersBrowseEnabledProvider, [&](const bool*, const bool&) { ++folders; });

        awaitTask(f.controller()->setCloseToTray(false));
        // Publishes a new record in which closeToTray is unchanged. If watchers were told about
        // each record, the list would read false, false, true.
        awaitTask(f.controller()->setMusicVolume(10));
        awaitTask(f.controller()->setCloseToTray(true));
        // Handles events that are still pending before the counts are checked, so that a late
        // extra notification would be seen.
        QCoreApplication::processEvents();

        QCOMPARE(closeToTray, (QList<bool>{false, true}));
        // Three records were published and none changed the folders switch, so its watcher must
        // not have been called at all.
        QCOMPARE(folders, 0);
        // Shows that the volume change did take place, so the silence of the two watchers is not
        // due to a setter without effect.
        QCOMPARE(f.container.read(musicVolumeProvider), 10.0);
    }
};

#include "player_preferences_providers_test.moc"
// The .moc include above brings in the meta-object code for the Q_OBJECT class. The class is
// defined in a .cpp file, so the include has to come after the definition.
VELORUNE_TEST_CLASS(PlayerPreferencesProvidersTest)
