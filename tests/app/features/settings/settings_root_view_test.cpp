// The settings page in the running root view, signed in to the stand-in
// server on 127.0.0.1: every card with its keys, switches and a slider that
// change their preferences and read back after a restart, the audiobook
// switch that turns audiobook mode on, the App card's entries.

#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "features/playback/application/player_controller.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kRootSettingsWait = 15000;

} // namespace

class SettingsRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<AppHarness> m_app;

    void start(PreferenceMap preferences = {})
    {
        AppHarnessOptions options;
        options.preferences = std::move(preferences);
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null"))};
        options.windowSize = QSize(1100, 5000);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kRootSettingsWait)
            && QTest::qWaitFor([&] { return !m_app->pageTransitionRunning(); }, kRootSettingsWait);
    }

    PlayerPreferences stored() { return *m_app->container.read(playerPreferencesProvider).value(); }

private Q_SLOTS:
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::chinese);
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
    }

    void cleanup()
    {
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
            QTRY_VERIFY2_WITH_TIMEOUT(m_app->find(QString::fromLatin1(key)), key, kRootSettingsWait);
        }

        m_app->click(m_app->find(QStringLiteral("theme-mode-light")));
        m_app->click(m_app->find(QStringLiteral("folders-browse-enabled-switch")));
        m_app->click(m_app->find(QStringLiteral("auto-hide-library-chrome-switch")));
        m_app->click(m_app->find(QStringLiteral("audiobook-mode-enabled-switch")));
        QTRY_VERIFY_WITH_TIMEOUT(stored().audiobookModeEnabled, kRootSettingsWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(audiobookModeEnabledProvider), kRootSettingsWait);
        QCOMPARE(stored().themeMode, ThemeMode::light);
        QVERIFY(stored().foldersBrowseEnabled);
        QVERIFY(stored().autoHideLibraryChrome);

        // The bitrate saves on Enter only, and only a valid one.
        QQuickItem* bitrate = m_app->find(QStringLiteral("playback-transcoding-bitrate"));
        m_app->typeInto(bitrate, QStringLiteral("0192k"));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        m_app->typeInto(bitrate, QStringLiteral(" 320K "));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getString(QStringLiteral("playback.transcoding.bitrate.v1")),
                                  std::optional(QStringLiteral("320k")), kRootSettingsWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(playbackTranscodingProvider).value()->bitrate,
                                  QStringLiteral("320k"), kRootSettingsWait);

        // Another start of the program reads them back.
        const PreferenceMap kept = m_app->preferences->storedValues();
        m_app.reset();
        start(kept);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(playerPreferencesProvider).value().has_value(),
                                 kRootSettingsWait);
        QCOMPARE(stored().themeMode, ThemeMode::light);
        QVERIFY(stored().foldersBrowseEnabled);
        QVERIFY(stored().autoHideLibraryChrome);
        QVERIFY(stored().audiobookModeEnabled);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void theAppCardLeadsToAboutAndSupport()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kRootSettingsWait));
        QVERIFY(go(QStringLiteral("/settings")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("about-entry-unread-indicator")), kRootSettingsWait);
        m_app->click(m_app->find(QStringLiteral("about-settings-entry")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/about"), kRootSettingsWait);
        QCOMPARE(m_app->preferences->getBool(QStringLiteral("about_page_viewed")), std::optional(true));
        QVERIFY(go(QStringLiteral("/settings")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("about-settings-entry")), kRootSettingsWait);
        QVERIFY(!m_app->find(QStringLiteral("about-entry-unread-indicator")));
        m_app->click(m_app->find(QStringLiteral("support-author-settings-entry")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/support"), kRootSettingsWait);
        QVERIFY(m_app->find(QStringLiteral("support-author-image")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

VELORUNE_TEST_CLASS(SettingsRootViewTest)
#include "settings_root_view_test.moc"
