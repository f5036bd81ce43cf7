// The settings page over a preferences store whose writes can be made to
// fail: one message per failed write and the control back at the stored
// value; the desktop lyrics local copies return to the stored value; the
// unified volume copies the current mode's volume; turning audiobooks off
// returns to music; word-by-word off disables only what depends on it; the
// font size steppers stop at 14 and 36; the about dot; the transcoding card
// without a session; a help button opens and closes its dialog.

#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "features/settings/application/about_page_viewed.h"
#include "l10n/app_localizations.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;
using Keys = velorune::PlayerPreferencesKeys;

namespace {

// Runs the real settings page in an AppHarness window, clicks and types into controls found by
// name, and then compares three places: the control, the stored preferences and the diagnostic
// log. open() builds the app with a recording overlay and, on request, a fake playback cache, so a
// test must call it before using m_app, m_overlay or m_cache. Writes are made to fail per key, and
// failures() counts the log lines added since init(). The page reacts later than the click, so the
// tests wait for such results, up to this many milliseconds.
constexpr int kSettingsWait = 10000;

// An overlay that can lock and writes down its locks and styles.
class SettingsRecordingOverlay final : public DesktopLyricsOverlay {
public:
    QCoro::Task<LyricsOverlayStatus> configure(double opacity, qint64 color, double size, LyricsTextAlignment alignment,
                                               bool) override
    {
        // The alignment number comes last so that a test can check it by the end of the text
        // alone. The colour is written in hexadecimal; the unnamed flag is not recorded.
        styles.append(QStringLiteral("%1 %2 %3 %4").arg(opacity).arg(color, 8, 16).arg(size).arg(int(alignment)));
        return answer();
    }
    QCoro::Task<LyricsOverlayStatus> show(QString) override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> update(QString) override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame) override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> hide() override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> dispose() override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> setLocked(bool locked) override
    {
        // Each call is recorded in order, repeats included, so a test can see that the overlay was
        // locked and then released again.
        locks.append(locked);
        return answer();
    }
    QCoro::Task<LyricsOverlayStatus> getStatus() override { return answer(); }
    QCoro::Task<LyricsOverlayStatus> requestPermission() override { return answer(); }
    QCoro::Task<LyricsOverlayCapability> getCapability() override
    {
        co_return LyricsOverlayCapability{.supportsSystemOverlay = true, .supportsLockPosition = true};
    }

    QList<bool> locks;
    QStringList styles;

private:
    static QCoro::Task<LyricsOverlayStatus> answer()
    {
        // Each call that asks for a status gets this same answer, with the permission granted, so
        // the page meets no overlay failure and the failures that tests count come from elsewhere.
        co_return LyricsOverlayStatus{.state = LyricsOverlayState::updated, .canDrawOverlays = true};
    }
};

// A playback cache of 5 MB under a quota below the slider's range, whose
// clearing can be made to fail.
class SettingsFakePlaybackCache final : public PlaybackCacheController {
public:
    QCoro::Task<PlaybackCacheState> build() override
    {
        // The quota is 64 MB, or 67108864 bytes, and 5 MB of it are in use. Some use is needed for
        // the clear button to be enabled.
        co_return PlaybackCacheState{.quotaBytes = 64LL << 20, .usedBytes = 5LL << 20, .isReady = true};
    }
    QCoro::Task<void> clear() override
    {
        // Counted before the possible failure, so a clearing that throws still counts as an
        // attempt.
        ++clears;
        if (failClear)
            throw StateError(QStringLiteral("disk busy"));
        // Starts from a copy of the current state so that only the used bytes change and the quota
        // stays. It needs a state that has been built already.
        PlaybackCacheState next = *state().value();
        next.usedBytes = 0;
        setData(next);
        // The co_return makes this function a coroutine even though it yields no value; the error
        // thrown above then reaches whoever awaits the task.
        co_return;
    }

    // Clearing fails until a test turns this off, so one test can see the failure first and the
    // success after it.
    bool failClear = true;
    int clears = 0;
};

} // namespace

class ServerSettingsPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> m_app;

    // Shared with the app, so a test can read what the page sent to the overlay while the app is
    // running.
    std::shared_ptr<SettingsRecordingOverlay> m_overlay;

    // Set only when open() is asked for the fake cache; the other tests must not use it.
    std::shared_ptr<SettingsFakePlaybackCache> m_cache;

    // Call it once at the start of a test. Preferences passed here are in place before the page
    // loads, so the page shows them from the beginning; keys left out take their defaults.
    void open(PreferenceMap preferences = {}, bool fakeCache = false)
    {
        AppHarnessOptions options;
        options.preferences = std::move(preferences);
        m_overlay = std::make_shared<SettingsRecordingOverlay>();
        // The overrides have to be complete before the harness is built, since the options are
        // moved into it. The pointer is converted to the base type, as the overridden provider
        // deals in overlays in general.
        options.overrides = {
            overrideWithValue(desktopLyricsOverlayProvider, std::shared_ptr<DesktopLyricsOverlay>(m_overlay))};
        if (fakeCache) {
            m_cache = std::make_shared<SettingsFakePlaybackCache>();
            // The lambda holds its own copy of the pointer, so the provider hands out the very
            // object the test controls through m_cache.
            options.overrides.push_back(overrideWith(playbackCacheProvider, [cache = m_cache] { return cache; }));
        }
        // The window is very tall because the page is long and the tests click controls far down
        // without scrolling to them first.
        options.windowSize = QSize(1100, 4200);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadPage(QStringLiteral("ServerSettingsPage")), qPrintable(m_app->error));
        // Waits for one card as the sign that the page has been built; lookups made earlier could
        // come back empty.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("theme-mode-card")), kSettingsWait);
    }

    // Reads the preferences from the app's container and not from a control, so a test can tell a
    // value that was kept from one that is merely shown. The preferences must have loaded.
    PlayerPreferences stored() { return *m_app->container.read(playerPreferencesProvider).value(); }

    // One line per failed write, each shown as the page's one message.
    int failures() const
    {
        // The log is shared by all tests in the process, so the lines that were there when the
        // test began are subtracted.
        int count = 0;
        for (const QString& line : DiagLog::lines())
            count += line.contains(QStringLiteral("module=settings action=operation_failed")) ? 1 : 0;
        return count - m_failuresBefore;
    }

    QString message()
    {
        // Gives an empty text while no message bar exists, so waiting for a message can simply
        // compare texts.
        QQuickItem* bar = m_app->find(QStringLiteral("message-bar-text"));
        return bar ? bar->property("text").toString() : QString();
    }

    // The control has to exist; wait for it first if it may appear late.
    bool checkedOf(const QString& name) { return m_app->find(name)->property("checked").toBool(); }

    // The number of failure lines that were logged before the current test.
    int m_failuresBefore = 0;

private Q_SLOTS:
    void init()
    {
        // Several expected texts are English, so the language is set before each test instead of
        // relying on what an earlier one left.
        AppLocalizations::setCurrent(AppLanguage::english);
        m_failuresBefore = 0;
        // failures() subtracts this very field, so it must be zero while the old lines are
        // counted. With 3 old lines the call gives 3 - 0 = 3, and from then on 3 - 3 = 0 until a
        // new failure is logged.
        m_failuresBefore = failures();
    }

    void cleanup() { m_app.reset(); }

    void failedWritesShowOneMessageEachAndTheStoredValue()
    {
        open();
        // Set after open(), so that loading the page is not affected and only the writes caused by
        // the clicks fail.
        m_app->preferences->failWritesTo(Keys::closeToTray, QStringLiteral("disk full"));
        m_app->preferences->failWritesTo(Keys::musicDownloadSearchEnabled, QStringLiteral("disk full"));

        QQuickItem* tray = m_app->find(QStringLiteral("close-to-tray-switch"));
        QVERIFY(checkedOf(QStringLiteral("close-to-tray-switch")));
        m_app->click(tray);
        m_app->click(m_app->find(QStringLiteral("music-download-search-enabled-switch")));
        // Both writes have to be finished before the switches are read, or the check could catch a
        // switch before it has returned to its stored value.
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, kSettingsWait);
        QCOMPARE(message(), QStringLiteral("Could not save lyrics settings: disk full"));
        QVERIFY(checkedOf(QStringLiteral("close-to-tray-switch")));
        QVERIFY(!checkedOf(QStringLiteral("music-download-search-enabled-switch")));
        QVERIFY(stored().closeToTray);

        // A working write moves the switch and stays.
        m_app->preferences->clearFailures();
        m_app->click(tray);
        QTRY_VERIFY_WITH_TIMEOUT(!stored().closeToTray, kSettingsWait);
        QTRY_VERIFY_WITH_TIMEOUT(!checkedOf(QStringLiteral("close-to-tray-switch")), kSettingsWait);
        // The count is still that of the two failed writes, so the successful one reported
        // nothing.
        QCOMPARE(failures(), 2);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void desktopLocalCopiesReturnToTheStoredValue()
    {
        open();
        m_app->preferences->failWritesTo(Keys::lyricsColorArgb);
        m_app->preferences->failWritesTo(Keys::desktopLyricsAlignment);
        QQuickItem* field = m_app->find(QStringLiteral("desktop-lyrics-base-color-argb"));
        m_app->typeInto(field, QStringLiteral("#ff80deea"));
        // Return submits the typed colour; typing alone leaves it in the field.
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        m_app->click(m_app->find(QStringLiteral("desktop-lyrics-alignment-split")));
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, kSettingsWait);
        // The rejected text is replaced by the stored colour in its written form, with a hash and
        // capital digits, so the field does not keep showing a value that was never saved.
        QTRY_COMPARE_WITH_TIMEOUT(field->property("text").toString(), QStringLiteral("#FFFFFFFF"), kSettingsWait);
        QVERIFY(!checkedOf(QStringLiteral("desktop-lyrics-alignment-split")));
        QVERIFY(checkedOf(QStringLiteral("desktop-lyrics-alignment-center")));

        // Choosing the alignment already shown writes nothing.
        m_app->preferences->clearFailures();
        m_app->click(m_app->find(QStringLiteral("desktop-lyrics-alignment-center")));
        // Blanks around the value and small letters are accepted, and the colour is then stored as
        // a number.
        m_app->typeInto(field, QStringLiteral(" #ff80deea "));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        // The number is 4286635754, too large for a signed 32-bit integer, which is why colours
        // are compared as qint64.
        QTRY_COMPARE_WITH_TIMEOUT(stored().lyricsColorArgb, qint64(0xFF80DEEA), kSettingsWait);
        QCOMPARE(stored().desktopLyricsAlignment, LyricsAlignment::center);
        QCOMPARE(failures(), 2);
        // The preset of the same colour shows as selected.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("desktop-lyrics-base-color-argb-preset-#FF80DEEA"))
                                     ->property("selected")
                                     .toBool(),
                                 kSettingsWait);
        // A swatch is named by its setting and its colour's name, not its digits.
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("desktop-lyrics-base-color-argb-preset-#FF80DEEA"))),
                 QStringLiteral("Desktop lyrics base color: Cyan"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void anInvalidColourChangesNothing()
    {
        open();
        QQuickItem* field = m_app->find(QStringLiteral("in-app-lyrics-base-color-argb"));
        // Eight valid digits follow the prefix, so it is the 0x form that is refused. The stored
        // colour must stay white and the error text must appear.
        m_app->typeInto(field, QStringLiteral("0xFF00FF00"));
        m_app->click(m_app->find(QStringLiteral("in-app-lyrics-base-color-argb-apply")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->find(QStringLiteral("in-app-lyrics-base-color-argb-error"))->property("text").toString(),
                                  QStringLiteral("Enter an 8-digit ARGB value, for example #FFFFFFFF."), kSettingsWait);
        QCOMPARE(stored().inAppLyricsColorArgb, qint64(0xFFFFFFFF));
    }

    void volumesAndAudiobookMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("expected");
        // The two volumes differ, 40 and 70, so the result shows which of them was copied onto the
        // other.
        QTest::newRow("music mode copies the music volume") << "music" << 40.0;
        QTest::newRow("audiobook mode copies the audiobook volume") << "audiobook" << 70.0;
    }

    void volumesAndAudiobookMode()
    {
        QFETCH(QString, mode);
        QFETCH(double, expected);
        open({{Keys::musicVolume, 40.0}, {Keys::audiobookVolume, 70.0}, {Keys::playerMode, mode},
              {Keys::audiobookModeEnabled, true}});
        // While the volumes are separate there is an audiobook control and no unified one; the
        // switch has to swap them.
        QVERIFY(m_app->find(QStringLiteral("audiobook-volume")));
        QVERIFY(!m_app->find(QStringLiteral("unified-volume")));
        m_app->click(m_app->find(QStringLiteral("media-volume-unified-switch")));
        QTRY_VERIFY_WITH_TIMEOUT(stored().mediaVolumeUnified, kSettingsWait);
        // Both values are checked, because unifying overwrites the volume of the mode that is not
        // playing: in audiobook mode the music volume goes from 40 to 70.
        QCOMPARE(stored().musicVolume, expected);
        QCOMPARE(stored().audiobookVolume, expected);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("unified-volume")), kSettingsWait);
        QVERIFY(!m_app->find(QStringLiteral("audiobook-volume")));

        // Turning audiobooks off goes back to music.
        m_app->click(m_app->find(QStringLiteral("audiobook-mode-enabled-switch")));
        QTRY_VERIFY_WITH_TIMEOUT(!stored().audiobookModeEnabled, kSettingsWait);
        // The audiobook row is the one that shows a change here, as the other row started in music
        // mode.
        QCOMPARE(stored().playerMode, PlayerMode::music);
    }

    void wordByWordOffDisablesOnlyWhatDependsOnIt()
    {
        open({{Keys::wordByWordEnabled, false}});
        // isEnabled() also takes the parent items into account, so a control inside a disabled
        // group counts as disabled.
        QVERIFY(!m_app->find(QStringLiteral("word-by-word-render-mode"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("synthesize-word-timing-switch"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("in-app-word-lyrics-color-argb"))->isEnabled());
        // The desktop switch and the base colour do not depend on this setting and must stay
        // usable.
        QVERIFY(m_app->find(QStringLiteral("desktop-word-by-word-lyrics-switch"))->isEnabled());
        QVERIFY(m_app->find(QStringLiteral("in-app-lyrics-base-color-argb"))->isEnabled());
        QCOMPARE(m_app->find(QStringLiteral("desktop-lyrics-background-opacity-label"))->property("text").toString(),
                 QStringLiteral("35%"));
    }

    void fontSizeSteppersStopAtTheirBounds()
    {
        // One size starts at the lower bound and the other at the upper one, so both limits are
        // checked on a single page.
        open({{Keys::inAppLyricsFontSize, 14.0}, {Keys::desktopLyricsFontSize, 36.0}});
        QVERIFY(!m_app->find(QStringLiteral("decrease-in-app-lyrics-font-size"))->isEnabled());
        QVERIFY(m_app->find(QStringLiteral("increase-in-app-lyrics-font-size"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("increase-desktop-lyrics-font-size"))->isEnabled());
        m_app->click(m_app->find(QStringLiteral("increase-in-app-lyrics-font-size")));
        // A step is 2, so one click from the lower bound of 14 gives 16, which the label shows
        // without decimals.
        QTRY_COMPARE_WITH_TIMEOUT(stored().inAppLyricsFontSize, 16.0, kSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_app->find(QStringLiteral("in-app-lyrics-font-size-value"))->property("text").toString(),
            QStringLiteral("16"), kSettingsWait);
    }

    void theAboutDotAndTheTranscodingCardWithoutSession()
    {
        open();
        QVERIFY(m_app->find(QStringLiteral("about-entry-unread-indicator")));
        QVERIFY(!m_app->find(QStringLiteral("transcoding-unavailable")));
        // Being signed out must not disable the transcoding choice, nor bring up the notice that
        // it is unavailable.
        QVERIFY(m_app->find(QStringLiteral("playback-transcoding-bitrate"))->isEnabled());
        // Marks the about page as viewed directly in the container, without opening it; the dot
        // has to follow that state by itself.
        awaitTask(m_app->container.read(aboutPageViewedProvider.notifier())->markViewed());
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("about-entry-unread-indicator")), kSettingsWait);
    }

    void theLockMovesTheOverlayAndBackWhenItsWriteFails()
    {
        open();
        QQuickItem* lock = nullptr;
        // The lookup is repeated inside the wait and its result kept, so the pointer is set as
        // soon as the switch exists.
        QTRY_VERIFY_WITH_TIMEOUT((lock = m_app->find(QStringLiteral("desktop-lyrics-position-lock-switch"))), kSettingsWait);
        m_app->preferences->failWritesTo(Keys::desktopLyricsPositionLocked);
        // Drops whatever was sent while the page was loading, so the list holds only what the
        // click causes.
        m_overlay->locks.clear();
        m_app->click(lock);
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, kSettingsWait);
        // The overlay is locked at once, and unlocked again when the write fails. The brackets
        // around the list keep the macro from splitting it at the comma.
        QTRY_COMPARE_WITH_TIMEOUT(m_overlay->locks, (QList<bool>{true, false}), kSettingsWait);
        QVERIFY(!lock->property("checked").toBool());

        // A written alignment restyles the overlay at once.
        m_app->preferences->clearFailures();
        m_overlay->styles.clear();
        m_app->click(m_app->find(QStringLiteral("desktop-lyrics-alignment-split")));
        QTRY_COMPARE_WITH_TIMEOUT(m_overlay->styles.size(), 1, kSettingsWait);
        // The blank before the number makes the whole last part count, so that a longer number
        // ending in the same digit would not match.
        QVERIFY(m_overlay->styles.first().endsWith(QStringLiteral(" %1").arg(int(LyricsTextAlignment::split))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void storageSwitchesWorkSignedOutAndShowTheStoredValueAfterAFailure()
    {
        open();
        QQuickItem* download = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((download = m_app->find(QStringLiteral("auto-download-playback"))), kSettingsWait);
        QQuickItem* cache = m_app->find(QStringLiteral("auto-cache-playback"));
        // No playback cache store while signed out: only the switches work.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("playback-cache-quota")), kSettingsWait);
        QVERIFY(!m_app->find(QStringLiteral("playback-cache-quota"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("clear-playback-cache"))->isEnabled());
        QVERIFY(download->isEnabled() && cache->isEnabled());
        QCOMPARE(AppHarness::accessibleName(download), QStringLiteral("自动下载播放歌曲"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("playback-cache-quota"))), QStringLiteral("缓存配额"));

        // Both switches fail with the same reason, so the message reads the same whichever write
        // ends last.
        m_app->preferences->failWritesTo(AutoDownloadPlaybackController::kKey, QStringLiteral("disk full"));
        m_app->preferences->failWritesTo(AutoCachePlaybackController::kKey, QStringLiteral("disk full"));
        m_app->click(download);
        m_app->click(cache);
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, kSettingsWait);
        QCOMPARE(message(), QStringLiteral("Could not save lyrics settings: disk full"));
        QVERIFY(!download->property("checked").toBool());
        QVERIFY(!cache->property("checked").toBool());

        m_app->preferences->clearFailures();
        m_app->click(cache);
        // Read from the preferences store itself, where a key that was never written has no value
        // at all, which differs from a stored false.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getBool(AutoCachePlaybackController::kKey), std::optional(true),
                                  kSettingsWait);
        QTRY_VERIFY_WITH_TIMEOUT(cache->property("checked").toBool(), kSettingsWait);
        QCOMPARE(failures(), 2);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void clearingTheCacheShowsItsOutcome()
    {
        open({}, true);
        QQuickItem* clear = nullptr;
        // The button must exist and also be enabled; it becomes usable only when the cache state
        // has arrived.
        QTRY_VERIFY_WITH_TIMEOUT((clear = m_app->find(QStringLiteral("clear-playback-cache"))) && clear->isEnabled(),
                                 kSettingsWait);
        // A quota below the slider's range sits at its left end; the text keeps it.
        QCOMPARE(m_app->find(QStringLiteral("playback-cache-usage"))->property("text").toString(),
                 QStringLiteral("5 MB / 64 MB"));
        // The slider starts at 128 MB, or 134217728 bytes, so the 64 MB quota is drawn there while
        // the text above still gives the real figure.
        QCOMPARE(m_app->find(QStringLiteral("playback-cache-quota"))->property("value").toDouble(), double(128LL << 20));
        QCOMPARE(AppHarness::accessibleName(clear), QStringLiteral("一键清理缓存"));

        m_app->click(clear);
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, kSettingsWait);
        QCOMPARE(message(), QStringLiteral("Could not save lyrics settings: disk busy"));
        // A failed clearing leaves the used bytes alone, so the button has to stay usable for
        // another try.
        QVERIFY(clear->isEnabled());

        m_cache->failClear = false;
        m_app->click(clear);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("播放缓存已清理"), kSettingsWait);
        // With 0 bytes in use there is nothing left to clear, and the button is disabled.
        QTRY_VERIFY_WITH_TIMEOUT(!clear->isEnabled(), kSettingsWait);
        // One failed and one successful attempt; a click that started the clearing twice would
        // show up here.
        QCOMPARE(m_cache->clears, 2);
        QCOMPARE(failures(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // Every switch of the page stands at the end of its row, in one column,
    // whether its title has a help button or not.
    void switchesStandInOneColumn()
    {
        open();
        // Layouts place their items during polishing, so positions read before it could be out of
        // date.
        QQuickTest::qWaitForPolish(&m_app->window);
        QList<qreal> ends;
        QList<QQuickItem*> pending{m_app->window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            // Leaving out an invisible item also leaves out everything inside it, since its
            // children are never added to the pending list.
            if (!item->isVisible())
                continue;
            // Compares by class name, which also matches types derived from the switch, such as
            // the page's own variants, without needing a private Qt header.
            if (item->inherits("QQuickSwitch"))
                ends.append(item->mapToScene(QPointF(item->width(), 0)).x());
            pending.append(item->childItems());
        }
        // Guards the comparison below: with an empty list the loop would check nothing and the
        // test would pass.
        QVERIFY(ends.size() > 10);
        // Right edges are compared with the first one found, and less than one unit of difference
        // is allowed for rounding.
        for (const qreal end : std::as_const(ends))
            QVERIFY2(qAbs(end - ends.constFirst()) < 1, qPrintable(QStringLiteral("%1 != %2").arg(end).arg(ends.constFirst())));
    }

    void theHelpButtonOpensAndClosesItsDialog()
    {
        open();
        QQuickItem* help = m_app->find(QStringLiteral("setting-help-主题"));
        QVERIFY(help);
        QCOMPARE(AppHarness::accessibleName(help), QStringLiteral("Help on 主题"));
        m_app->click(help);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("setting-help-text")), kSettingsWait);
        QCOMPARE(m_app->find(QStringLiteral("setting-help-text"))->property("text").toString(),
                 QStringLiteral("选择浅色、深色，或跟随系统外观。"));
        m_app->click(m_app->find(QStringLiteral("setting-help-close")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("setting-help-text")), kSettingsWait);
        // The theme was not seeded, so dark is the default; opening and closing the help must not
        // count as choosing a theme.
        QCOMPARE(stored().themeMode, ThemeMode::dark);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

VELORUNE_TEST_CLASS(ServerSettingsPageTest)
#include "server_settings_page_test.moc"
