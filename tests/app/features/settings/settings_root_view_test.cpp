// The settings page in the running root view, signed in to the stand-in
// server on 127.0.0.1: every card with its keys, switches and a slider that
// change their preferences and read back after a restart, the audiobook
// switch that turns audiobook mode on, the App card's entries.

#include "features/offline/application/playback_cache_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/settings/domain/settings_rules.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

#include <functional>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds, and spent afresh by each wait: go() makes two waits, so it can take up to twice
// this before it reports failure.
constexpr int kRootSettingsWait = 15000;

} // namespace

// Drives the settings page as a user would, by clicks, keys and drags on items found by name, then
// checks the outcome in the stored preferences and in the providers that read them. Each test gets
// a new server from init() and calls start() itself, because what it starts with is part of the
// test. Signing in comes before go("/settings"). Two tests then restart: they copy the stored
// values, drop the first app and hand the copy to a second start(). cleanup() takes down whichever
// app is running last.
class SettingsRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so that it is destroyed first, in the same order cleanup() uses.
    std::unique_ptr<AppHarness> m_app;

    // Without an argument the app begins with no stored preferences, so the defaults show. A
    // restart passes the values kept from the run before.
    void start(PreferenceMap preferences = {})
    {
        AppHarnessOptions options;
        options.preferences = std::move(preferences);
        // The null output lets the player exist on a machine with no sound device.
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null"))};
        // Tall enough for the long page of cards, since clicks and drags go to an item's place in
        // the window and no test scrolls.
        options.windowSize = QSize(1100, 5000);
        // The new harness is built before the assignment destroys an old one. A test that restarts
        // has to reset m_app first, or two apps would be alive at once.
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

    // The order of the waits matters: before the location changes no transition is running yet, so
    // the second wait alone would pass at once. Clicks sent during a transition could miss items
    // still on the move.
    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kRootSettingsWait)
            && QTest::qWaitFor([&] { return !m_app->pageTransitionRunning(); }, kRootSettingsWait);
    }

    // Needs preferences that have finished loading, as it dereferences the value directly. After a
    // restart, wait for has_value() first.
    PlayerPreferences stored() { return *m_app->container.read(playerPreferencesProvider).value(); }

    // Counts the key's occurrences among the persisted keys, not its value, which is how a drag
    // that saves at every step is told from one that saves at the end.
    int quotaWrites() const { return int(m_app->preferences->persistedKeys().count(PlaybackCacheQuotaStore::kKey)); }

    // The item has to be on the page already, since the result of find() is used as it is.
    QString textOf(const char* name)
    {
        return m_app->find(QString::fromLatin1(name))->property("text").toString();
    }

    // A drag of the slider's thumb from one fraction of its width to another;
    // checks what shows before the release.
    void dragQuota(double from, double to, const std::function<void()>& beforeRelease = {})
    {
        QQuickItem* slider = m_app->find(QStringLiteral("playback-cache-quota"));
        // The slider's left edge at half its height, in scene coordinates, which are what the
        // mouse events sent to the window use.
        const QPointF left = slider->mapToScene(QPointF(0, slider->height() / 2));
        // With a slider 400 wide, a fraction of 0.1 gives a point 40 to the right of its left
        // edge.
        const auto at = [&](double fraction) { return (left + QPointF(slider->width() * fraction, 0)).toPoint(); };
        QTest::mousePress(&m_app->window, Qt::LeftButton, {}, at(from));
        // Moves in eight equal steps with the button held, so the slider sees a drag and not a
        // single jump. From 0.1 to 0.6, step 4 is at 0.35 and step 8 at 0.6.
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(&m_app->window, at(from + (to - from) * step / 8));
        // Runs with the button still down. A check that fails in the callback returns from the
        // callback only, so the release below still happens.
        if (beforeRelease)
            beforeRelease();
        QTest::mouseRelease(&m_app->window, Qt::LeftButton, {}, at(to));
    }

private Q_SLOTS:
    void init()
    {
        // The current language is shared by the whole program. It is set before the app is built
        // because a test compares a message in Chinese, and cleanup() sets English again for the
        // tests that follow.
        AppLocalizations::setCurrent(AppLanguage::chinese);
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
    }

    void cleanup()
    {
        // The app goes while its server is still there to answer it.
        m_app.reset();
        m_server.reset();
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    void everyCardChangesItsPreferenceAndKeepsIt()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kRootSettingsWait));
        QVERIFY(go(QStringLiteral("/settings")));
        for (const char* key : {"account-settings-entry", "theme-mode-light", "media-volume-unified-switch",
                                "word-by-word-lyrics-switch", "music-download-search-enabled-switch",
                                "close-to-tray-switch", "audiobook-mode-enabled-switch",
                                "background-playback-protection-switch", "folders-browse-enabled-switch",
                                "auto-hide-library-chrome-switch", "compact-mode-enabled-switch",
                                "compact-ui-enabled-switch", "glass-navigation-enabled-switch",
                                "show-playback-info-chips-switch", "initial-rail-background-opacity-slider",
                                "playback-strategy-lan", "playback-strategy-wan", "playback-strategy-strm",
                                "playback-transcoding-bitrate", "desktop-lyrics-capability-card",
                                "about-settings-entry", "support-author-settings-entry"}) {
            // Waits for each key in turn and gives the key as the failure message, so a missing
            // item is named. Only its presence is checked here.
            QTRY_VERIFY2_WITH_TIMEOUT(m_app->find(QString::fromLatin1(key)), key, kRootSettingsWait);
        }

        // The window's own colour is the background, in either theme: the
        // root draws none over it.
        QVERIFY(!(m_app->root->flags() & QQuickItem::ItemHasContents));
        QCOMPARE(m_app->window.color(), QColor(0x09, 0x0B, 0x13));
        // Waits on the window's colour and not on the preference, so the check covers the way from
        // the click to what is drawn.
        m_app->click(m_app->find(QStringLiteral("theme-mode-light")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->window.color(), QColor(0xFD, 0xF7, 0xFF), kRootSettingsWait);
        m_app->click(m_app->find(QStringLiteral("folders-browse-enabled-switch")));
        m_app->click(m_app->find(QStringLiteral("auto-hide-library-chrome-switch")));
        m_app->click(m_app->find(QStringLiteral("audiobook-mode-enabled-switch")));
        // The audiobook switch is clicked last. Once its change is in, the earlier clicks are
        // expected to be in too, which is why they are compared below without a wait.
        QTRY_VERIFY_WITH_TIMEOUT(stored().audiobookModeEnabled, kRootSettingsWait);
        // The mode is read through its own provider as well, as the stored switch alone would not
        // show that the mode is on.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(audiobookModeEnabledProvider), kRootSettingsWait);
        QCOMPARE(stored().themeMode, ThemeMode::light);
        QVERIFY(stored().foldersBrowseEnabled);
        QVERIFY(stored().autoHideLibraryChrome);

        // The bitrate saves on Enter only, and only a valid one.
        QQuickItem* bitrate = m_app->find(QStringLiteral("playback-transcoding-bitrate"));
        // The leading zero makes "0192k" a refused bitrate. " 320K " is accepted, trimmed and put
        // in lower case, so "320k" is what both checks below expect.
        m_app->typeInto(bitrate, QStringLiteral("0192k"));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        m_app->typeInto(bitrate, QStringLiteral(" 320K "));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        // The key is spelled out, so renaming it in the program fails here; a renamed key would no
        // longer find the value a user has saved.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getString(QStringLiteral("playback.transcoding.bitrate.v1")),
                                  std::optional(QStringLiteral("320k")), kRootSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(playbackTranscodingProvider).value()->bitrate,
                                  QStringLiteral("320k"), kRootSettingsWait);

        // Another start of the program reads them back.
        const PreferenceMap kept = m_app->preferences->storedValues();
        m_app.reset();
        start(kept);
        // Loading is not finished when start() returns, and stored() may not be called before it
        // is.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(playerPreferencesProvider).value().has_value(),
                                 kRootSettingsWait);
        QCOMPARE(stored().themeMode, ThemeMode::light);
        QVERIFY(stored().foldersBrowseEnabled);
        QVERIFY(stored().autoHideLibraryChrome);
        QVERIFY(stored().audiobookModeEnabled);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void theStorageCardChangesItsPreferencesAndKeepsThem()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kRootSettingsWait));
        QVERIFY(go(QStringLiteral("/settings")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("auto-download-playback")), kRootSettingsWait);
        QQuickItem* slider = nullptr;
        // The item is looked up again at each try, so the pointer is never one from an earlier
        // look. The null check comes first, and the wait ends only when the slider can be dragged.
        QTRY_VERIFY_WITH_TIMEOUT((slider = m_app->find(QStringLiteral("playback-cache-quota"))) && slider->isEnabled(),
                                 kRootSettingsWait);
        // Signed in with nothing cached: 1 GiB by default, nothing to clear.
        QCOMPARE(textOf("playback-cache-usage"), QStringLiteral("0 KB / 1.0 GB"));
        QCOMPARE(textOf("playback-cache-quota-label"), QStringLiteral("1.0 GB"));
        QVERIFY(!m_app->find(QStringLiteral("clear-playback-cache"))->isEnabled());

        m_app->click(m_app->find(QStringLiteral("auto-download-playback")));
        m_app->click(m_app->find(QStringLiteral("auto-cache-playback")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getBool(AutoDownloadPlaybackController::kKey), std::optional(true),
                                  kRootSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getBool(AutoCachePlaybackController::kKey), std::optional(true),
                                  kRootSettingsWait);

        // The label follows the thumb; the quota is written once, on release.
        dragQuota(0.1, 0.6, [&] {
            QCOMPARE(quotaWrites(), 0);
            QVERIFY(slider->property("pressed").toBool());
            QCOMPARE(textOf("playback-cache-quota-label"),
                     formatStorageBytes(qint64(slider->property("value").toDouble())));
            QCOMPARE(textOf("playback-cache-usage"), QStringLiteral("0 KB / 1.0 GB"));
        });
        QTRY_COMPARE_WITH_TIMEOUT(quotaWrites(), 1, kRootSettingsWait);
        // A missing key becomes 0, which the lower bound on the next line refuses. The exact quota
        // depends on the slider's width, so only its range and its being a whole multiple of the
        // minimum are checked.
        const qint64 quota = qint64(m_app->preferences->getInt(PlaybackCacheQuotaStore::kKey).value_or(0));
        QVERIFY2(quota > 4 * kMinCacheQuotaBytes && quota % kMinCacheQuotaBytes == 0, qPrintable(QString::number(quota)));
        QTRY_COMPARE_WITH_TIMEOUT(textOf("playback-cache-quota-label"), formatStorageBytes(quota), kRootSettingsWait);
        QCOMPARE(slider->property("value").toDouble(), double(quota));

        // A failed quota write: one message, the slider back at the stored quota.
        m_app->preferences->failWritesTo(PlaybackCacheQuotaStore::kKey, QStringLiteral("disk full"));
        // Starts at 0.6, where the first drag left the thumb.
        dragQuota(0.6, 0.2);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("message-bar-text")), kRootSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("message-bar-text"), QStringLiteral("保存歌词设置失败：disk full"),
                                  kRootSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), double(quota), kRootSettingsWait);
        QCOMPARE(textOf("playback-cache-quota-label"), formatStorageBytes(quota));
        // The controller's state must keep the old quota too, or the page and later caching would
        // go by a value that was never saved.
        QCOMPARE(m_app->container.read(playbackCacheProvider).value()->quotaBytes, quota);
        m_app->preferences->clearFailures();

        // Another start of the program reads them back.
        const PreferenceMap kept = m_app->preferences->storedValues();
        m_app.reset();
        start(kept);
        // False while the value is still loading as well as when the switch is off, so it can be
        // polled straight after a restart.
        const auto switchOn = [&](const auto& provider) {
            const auto value = m_app->container.read(provider);
            return value.value() && *value.value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(switchOn(autoDownloadPlaybackProvider), kRootSettingsWait);
        QTRY_VERIFY_WITH_TIMEOUT(switchOn(autoCachePlaybackProvider), kRootSettingsWait);
        QCOMPARE(m_app->container.read(playbackCacheQuotaStoreProvider)->read(), quota);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void theAppCardLeadsToAboutAndSupport()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kRootSettingsWait));
        QVERIFY(go(QStringLiteral("/settings")));
        // The marker shows because this start has no stored about_page_viewed. Opening the page
        // sets it, and the marker must then be gone.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("about-entry-unread-indicator")), kRootSettingsWait);
        m_app->click(m_app->find(QStringLiteral("about-settings-entry")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/about"), kRootSettingsWait);
        QCOMPARE(m_app->preferences->getBool(QStringLiteral("about_page_viewed")), std::optional(true));
        QVERIFY(go(QStringLiteral("/settings")));
        // Waits for the entry before looking for the marker: on a page not built yet the marker
        // would be missing in any case.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("about-settings-entry")), kRootSettingsWait);
        QVERIFY(!m_app->find(QStringLiteral("about-entry-unread-indicator")));
        m_app->click(m_app->find(QStringLiteral("support-author-settings-entry")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/support"), kRootSettingsWait);
        QVERIFY(m_app->find(QStringLiteral("support-author-image")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after it, hence the
// include that follows.
VELORUNE_TEST_CLASS(SettingsRootViewTest)
#include "settings_root_view_test.moc"
