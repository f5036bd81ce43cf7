// The navigation shell: which locations are primary pages, which detail
// pages get the mini player bar, and, in the running root view, that the
// primary pages it has built stay alive while detail pages come and go.

#include "features/navigation/presentation/navigation_shell_model.h"
#include "features/navigation/domain/primary_navigation.h"
#include "core/state/state_provider.h"
#include "l10n/app_localizations.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "app/core/routing/routing_fixtures.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::AppHarness;
using velorune::testing::AppHarnessOptions;

namespace {

// The longest a condition is polled, in milliseconds; a condition that is met earlier ends the
// wait at once.
constexpr int kWait = 8000;

// The player mode in force, set by the test.
inline const auto testPlayerModeProvider =
    StateProvider<PlayerMode>(QStringLiteral("testPlayerModeProvider"), [](Ref&) { return PlayerMode::music; });

// The options shared by the shell tests: a signed-in session as ready data, download search
// switched on, and the effective player mode tied to testPlayerModeProvider. That last override
// watches the provider instead of reading it once, so a test can change the mode while the app
// runs. The default width of 1280 lies above the 960 from which the rail appears.
AppHarnessOptions signedIn(QSize window = {1280, 720})
{
    return AppHarnessOptions{
        .windowSize = window,
        .overrides = {
            overrideWithValue(routerAuthStateProvider, AsyncValue<AuthState>::data(velorune::testing::signedInState())),
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            overrideWith(effectivePlayerModeProvider, [](Ref& ref) { return ref.watch(testPlayerModeProvider); }),
        }};
}

} // namespace

class NavigationShellTest : public QObject {
    Q_OBJECT

private:
    // Returns as soon as the shell item exists, without waiting for the location or the page.
    // Callers therefore poll for what they need next.
    bool openShell(AppHarness& harness, const QString& location)
    {
        if (!harness.loadRoot()) {
            qWarning().noquote() << harness.error;
            return false;
        }
        harness.router()->go(location);
        return QTest::qWaitFor([&] { return harness.find(QStringLiteral("router-shell")) != nullptr; }, kWait);
    }

    // The page shown for a visited (mode, destination), whether on stage or not.
    QObject* primaryPage(AppHarness& harness, const QString& key)
    {
        // The key is mode and destination, so "music/tracks" looks for
        // "primary-page-music/tracks". The false lets the search reach pages that are kept but
        // hidden. The result is null both when the destination has not been visited and while its
        // loader has no item yet, which is why first uses are polled.
        QQuickItem* loader = harness.find(QStringLiteral("primary-page-") + key, false);
        return loader ? loader->property("item").value<QObject*>() : nullptr;
    }

    // Reaches the model through the loaded shell item and gives null while either step is missing.
    // Tests wait for a page or for the model itself before they dereference it.
    NavigationShellModel* shellModel(AppHarness& harness)
    {
        QQuickItem* shell = harness.find(QStringLiteral("router-shell"));
        QObject* item = shell ? shell->property("item").value<QObject*>() : nullptr;
        return item ? item->property("model").value<NavigationShellModel*>() : nullptr;
    }

private Q_SLOTS:
    void primaryDestinations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folders");
        QTest::addColumn<bool>("plugins");
        QTest::addColumn<QString>("destination");

        QTest::newRow("tracks") << "/tracks" << false << false << "tracks";
        QTest::newRow("discover") << "/discover" << false << false << "discover";
        QTest::newRow("report") << "/report" << false << false << "report";
        QTest::newRow("folders on") << "/folders" << true << false << "folders";
        // The other switch is on in this row, and likewise in the plug-ins row below, so a path
        // that looked at the wrong flag would be caught.
        QTest::newRow("folders off") << "/folders" << false << true << "";
        QTest::newRow("plug-ins on") << "/plugins" << false << true << "plugins";
        QTest::newRow("plug-ins off") << "/plugins" << true << false << "";
        // Both switches are on here and in the rows below, so the empty result comes from the path
        // and not from a feature being off.
        QTest::newRow("a plug-in page is a detail") << "/plugins/downloads" << true << true << "";
        QTest::newRow("exact paths only") << "/tracks/t1/details" << true << true << "";
        QTest::newRow("settings") << "/settings" << true << true << "";
    }

    void primaryDestinations()
    {
        QFETCH(QString, path);
        QFETCH(bool, folders);
        QFETCH(bool, plugins);
        QFETCH(QString, destination);
        // The result is empty for a path that is no primary page; the table writes that as an
        // empty destination name.
        const auto found = primaryDestinationFor(path, folders, plugins);
        QCOMPARE(found ? toName(*found) : QString(), destination);
    }

    void detailPlayerBar_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shown");
        QTest::newRow("settings") << "/settings" << false;
        QTest::newRow("account settings") << "/settings/account" << false;
        QTest::newRow("about") << "/about" << false;
        QTest::newRow("support") << "/support" << false;
        QTest::newRow("player") << "/player" << false;
        // Deeper paths are listed beside their parents because the bar has to stay away below them
        // too: /player/lyrics/t1 behaves like /player, and /settings/account like /settings.
        QTest::newRow("lyrics of the player") << "/player/lyrics/t1" << false;
        QTest::newRow("audiobook book") << "/audiobooks/books/b1" << false;
        QTest::newRow("collections") << "/collections" << true;
        QTest::newRow("album") << "/albums/Abbey%20Road" << true;
        QTest::newRow("downloads") << "/downloads" << true;
    }

    void detailPlayerBar()
    {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QCOMPARE(shouldShowDetailPlayerBar(path), shown);
    }

    void labelsFollowTheModeAndLanguage()
    {
        const AppLocalizations& en = AppLocalizations::forLanguage(AppLanguage::english);
        const AppLocalizations& zh = AppLocalizations::forLanguage(AppLanguage::chinese);
        QCOMPARE(labelOf(PlayerNavigationDestination::tracks, PlayerMode::music, en), QStringLiteral("Tracks"));
        QCOMPARE(labelOf(PlayerNavigationDestination::tracks, PlayerMode::music, zh), QStringLiteral("曲库"));
        // The plug-in entry has the same Chinese label in both languages.
        QCOMPARE(labelOf(PlayerNavigationDestination::plugins, PlayerMode::music, en), QStringLiteral("插件中心"));
        // The English texts are passed in, yet the audiobook labels are expected in Chinese: in
        // that mode the language does not change them.
        const QStringList audiobook{labelOf(PlayerNavigationDestination::tracks, PlayerMode::audiobook, en),
                                    labelOf(PlayerNavigationDestination::discover, PlayerMode::audiobook, en),
                                    labelOf(PlayerNavigationDestination::report, PlayerMode::audiobook, en),
                                    labelOf(PlayerNavigationDestination::folders, PlayerMode::audiobook, en),
                                    labelOf(PlayerNavigationDestination::plugins, PlayerMode::audiobook, en)};
        QCOMPARE(audiobook, (QStringList{"书架", "继续收听", "听书报告", "按目录浏览", "插件中心"}));
        // With folders off and plug-ins on, folders is left out and the rest keep their order. The
        // comparison is of ordered lists, so a reordering fails as well.
        QCOMPARE(visibleDestinations(false, true),
                 (QList<PlayerNavigationDestination>{PlayerNavigationDestination::tracks,
                                                     PlayerNavigationDestination::discover,
                                                     PlayerNavigationDestination::report,
                                                     PlayerNavigationDestination::plugins}));
    }

    void switchingDestinationsKeepsThePagesAlive()
    {
        AppHarness harness(signedIn());
        QVERIFY(openShell(harness, QStringLiteral("/discover")));
        QTRY_VERIFY_WITH_TIMEOUT(primaryPage(harness, QStringLiteral("music/discover")) != nullptr, kWait);
        // The pointer is kept for comparison later: finding a page under the same key would not
        // prove that it is the same page.
        QObject* discover = primaryPage(harness, QStringLiteral("music/discover"));
        // No other page is built in advance.
        QVERIFY(primaryPage(harness, QStringLiteral("music/tracks")) == nullptr);

        // The query is no part of the page's identity: the page is stored under "music/tracks"
        // while "love" reaches it as its initial query.
        harness.router()->go(QStringLiteral("/tracks?q=love"));
        QTRY_VERIFY_WITH_TIMEOUT(primaryPage(harness, QStringLiteral("music/tracks")) != nullptr, kWait);
        QObject* tracks = primaryPage(harness, QStringLiteral("music/tracks"));
        QCOMPARE(tracks->property("initialQuery").toString(), QStringLiteral("love"));
        // Leaving the page hides it without destroying it, so its state is there on the way back.
        QVERIFY(!qobject_cast<QQuickItem*>(discover)->isVisible());

        harness.router()->go(QStringLiteral("/discover"));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QQuickItem*>(discover)->isVisible(), kWait);
        // Equal addresses show that both pages are the objects built on the first visit.
        QCOMPARE(primaryPage(harness, QStringLiteral("music/discover")), discover);
        QCOMPARE(primaryPage(harness, QStringLiteral("music/tracks")), tracks);
        // Keys stand in order of first visit, and coming back to discover adds no second entry:
        // three navigations leave two keys.
        QCOMPARE(shellModel(harness)->visitedKeys(), (QStringList{"music/discover", "music/tracks"}));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Uses a path below a primary one on purpose: /plugins/downloads must open as a detail page
    // above /plugins and not as a change of destination.
    void detailPagesLieOverTheKeptPrimaryLayer()
    {
        AppHarness harness(signedIn());
        QVERIFY(openShell(harness, QStringLiteral("/plugins")));
        QTRY_VERIFY_WITH_TIMEOUT(primaryPage(harness, QStringLiteral("music/plugins")) != nullptr, kWait);
        QObject* plugins = primaryPage(harness, QStringLiteral("music/plugins"));

        harness.router()->push(QStringLiteral("/plugins/downloads"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("shell-detail-layer")) != nullptr, kWait);
        // The default search no longer finds the primary layer under the detail page, although its
        // pages are kept; the pointer comparison after pop() proves that they are.
        QVERIFY(harness.find(QStringLiteral("shell-primary-layer")) == nullptr);
        QVERIFY(shellModel(harness)->detailPlayerBar());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("music-download-page")) != nullptr, kWait);

        QVERIFY(harness.router()->pop());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("shell-primary-layer")) != nullptr, kWait);
        // The same object has to come back on stage; a page rebuilt on return would have lost what
        // the user had done in it.
        QCOMPARE(primaryPage(harness, QStringLiteral("music/plugins")), plugins);
        QVERIFY(qobject_cast<QQuickItem*>(plugins)->isVisible());
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // No primary page has been visited here, so the shell falls back to discover as the last
    // destination and already lists it as visited. That gives it a primary page to show once the
    // detail page is left.
    void aShellOpenedOnADetailPageKeepsDiscoverReady()
    {
        AppHarness harness(signedIn());
        QVERIFY(openShell(harness, QStringLiteral("/collections")));
        QTRY_VERIFY_WITH_TIMEOUT(shellModel(harness) != nullptr, kWait);
        QCOMPARE(shellModel(harness)->lastDestination(), PlayerNavigationDestination::discover);
        QCOMPARE(shellModel(harness)->visitedKeys(), QStringList{QStringLiteral("music/discover")});
        QVERIFY(harness.find(QStringLiteral("shell-detail-layer")) != nullptr);
    }

    void theDesktopFrameOnlyAroundPrimaryPagesAndPlayers_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("rail");

        QTest::newRow("wide, primary") << 1200 << "/tracks" << true;
        QTest::newRow("wide, player") << 1200 << "/player" << true;
        QTest::newRow("wide, settings") << 1200 << "/settings" << false;
        // The limit is inclusive: a window of exactly 960 still gets the rail, while the rows at
        // 800 do not.
        QTest::newRow("exactly 960") << 960 << "/discover" << true;
        QTest::newRow("narrow, player") << 800 << "/player" << false;
        QTest::newRow("narrow, primary") << 800 << "/discover" << false;
    }

    void theDesktopFrameOnlyAroundPrimaryPagesAndPlayers()
    {
        QFETCH(int, width);
        QFETCH(QString, location);
        QFETCH(bool, rail);
        AppHarness harness(signedIn(QSize(width, 720)));
        QVERIFY(openShell(harness, location));
        // openShell() does not wait for the location, so this comes before the rail is judged;
        // otherwise the frame of the start page could be examined instead.
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), location, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(harness.find(QStringLiteral("player-side-navigation")) != nullptr, rail, kWait);
        // Narrow windows offer the destinations at the bottom instead.
        if (!rail && !shellModel(harness)->isDetail())
            QVERIFY(harness.find(QStringLiteral("glass-bottom-navigation")) != nullptr);
    }

    void onThePlayerTheRailSelectsNothingAndFolds()
    {
        AppHarness harness(signedIn(QSize(1200, 720)));
        QVERIFY(openShell(harness, QStringLiteral("/player")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-side-navigation")) != nullptr, kWait);
        QQuickItem* tracksEntry = harness.find(QStringLiteral("player-navigation-tracks"));
        QVERIFY(tracksEntry);
        QVERIFY(!tracksEntry->property("selected").toBool());
        QQuickItem* brand = harness.find(QStringLiteral("player-navigation-logo"));
        QCOMPARE(AppHarness::accessibleName(brand), QStringLiteral("收起导航栏"));

        harness.click(brand);
        // The model changes first and the view follows, so the two are awaited one after the
        // other. A failure then tells whether the click or the display went wrong.
        QTRY_VERIFY_WITH_TIMEOUT(shellModel(harness)->collapsed(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-side-navigation")) == nullptr, kWait);
        QQuickItem* overlay = harness.find(QStringLiteral("player-navigation-brand-overlay"));
        QVERIFY(overlay);
        QVERIFY(harness.find(QStringLiteral("player-navigation-divider")) == nullptr);
        // Searched inside the overlay because the rail's brand uses the same object name. Its
        // accessible name has changed from collapsing to expanding.
        QQuickItem* expand = AppHarness::findIn(overlay, QStringLiteral("player-navigation-logo"), true);
        QVERIFY(expand);
        QCOMPARE(AppHarness::accessibleName(expand), QStringLiteral("展开导航栏"));

        // Leaving the player for a primary page unfolds the rail again.
        harness.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-side-navigation")) != nullptr, kWait);
        QVERIFY(harness.find(QStringLiteral("player-navigation-tracks"))->property("selected").toBool());
        // The fold belongs to the player page only: going to a primary page resets the flag in the
        // model as well, not just the display.
        QVERIFY(!shellModel(harness)->collapsed());
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void switchingThePlayerModeShowsTheOtherModesPage()
    {
        AppHarness harness(signedIn());
        QVERIFY(openShell(harness, QStringLiteral("/tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(primaryPage(harness, QStringLiteral("music/tracks")) != nullptr, kWait);
        QObject* tracks = primaryPage(harness, QStringLiteral("music/tracks"));

        // Only the mode changes; no navigation takes place. The location stays /tracks while the
        // page on stage becomes the one stored under "audiobook/tracks".
        harness.container.read(testPlayerModeProvider.notifier())->setState(PlayerMode::audiobook);
        QTRY_VERIFY_WITH_TIMEOUT(primaryPage(harness, QStringLiteral("audiobook/tracks")) != nullptr, kWait);
        QCOMPARE(primaryPage(harness, QStringLiteral("audiobook/tracks"))->objectName(),
                 QStringLiteral("audiobook-shelf-page"));
        // The chip keeps its object name, which comes from the destination, and changes its label
        // with the mode.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(harness.find(QStringLiteral("navigation-chip-tracks"))),
                                  QStringLiteral("书架"), kWait);

        harness.container.read(testPlayerModeProvider.notifier())->setState(PlayerMode::music);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QQuickItem*>(tracks)->isVisible(), kWait);
        // The music page was kept while the other mode was shown, so switching back returns the
        // same object.
        QCOMPARE(primaryPage(harness, QStringLiteral("music/tracks")), tracks);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void choosingADestinationNavigates()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(signedIn());
        QVERIFY(openShell(harness, QStringLiteral("/discover")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-navigation-report")) != nullptr, kWait);
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("player-navigation-report"))),
                 QStringLiteral("Listening report"));
        harness.click(harness.find(QStringLiteral("player-navigation-report")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/report"), kWait);

        // Taken after the report has opened, so the difference measures the settings page alone,
        // which is pushed and adds one level.
        const int depth = harness.router()->depth();
        harness.click(harness.find(QStringLiteral("navigation-settings")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/settings"), kWait);
        QCOMPARE(harness.router()->depth(), depth + 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

#include "navigation_shell_test.moc"
VELORUNE_TEST_CLASS(NavigationShellTest)
