// The navigation chrome in the running root view: which form it takes by
// width and preference (rail and top bar, glass capsule and disc, classic
// bottom bar), the mini player under the pages, the administrator's entry,
// the brand's actions, and that choosing the shown destination stays put.

#include "core/routing/app_router.h"
#include "features/navigation/presentation/navigation_chrome_model.h"
#include "l10n/app_localizations.h"
#include "app/features/player/player_screens_fixture.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

// An upper limit in milliseconds, not a fixed delay: qWaitFor and the QTRY macros return as soon
// as their condition holds, so the generous value costs time only when a check is about to fail.
constexpr int kChromeWait = 8000;

// Loads the root view first, since the location is set through the router of the loaded app, and
// then waits until the harness reports exactly the requested string. A location that ended up
// elsewhere would time out and give false. A true result speaks for the location only, which is
// why the tests still wait for the bar, rail or page they look at.
bool openRoot(AppHarness& harness, const QString& location)
{
    if (!harness.loadRoot()) {
        qWarning().noquote() << harness.error;
        return false;
    }
    harness.router()->go(location);
    return QTest::qWaitFor([&] { return harness.location() == location; }, kChromeWait);
}

// A missing item and an item without area both count as not shown. The negated form is therefore
// weaker than comparing find() with nullptr: the tests use nullptr where the control must not be
// found, and !shown() where it may remain as an empty item.
bool shown(AppHarness& harness, const QString& name)
{
    QQuickItem* item = harness.find(name);
    return item && item->width() > 0 && item->height() > 0;
}

// Walks depth first, parent before children, so the names come back in child order and the caller
// can compare them with an ordered list. The starting item is dereferenced at once and must not be
// null.
QStringList childNamesWithPrefix(QQuickItem* under, const QString& prefix)
{
    QStringList names;
    // A std::function rather than a plain lambda, because the body has to call itself by name. It
    // captures locals by reference and must not outlive this function.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // Returning here prunes the whole subtree: in Qt Quick the children of an invisible item
        // are invisible too, so nothing visible is lost.
        if (!item->isVisible())
            return;
        if (item->objectName().startsWith(prefix))
            names << item->objectName();
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(under);
    return names;
}

// The navigation entries that exist though hidden: Qt 6.4 still hands
// them to the accessibility bridge, where a screen reader finds a second
// copy of every destination.
QStringList hiddenNavigationEntries(QQuickItem* root)
{
    QStringList names;
    // Unlike the walk above, this one goes on below hidden items, since those are the ones it
    // looks for. The flag carries a hidden ancestor down, so an entry counts as shown only if it
    // and everything above it is visible.
    std::function<void(QQuickItem*, bool)> walk = [&](QQuickItem* item, bool shown) {
        shown = shown && item->isVisible();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        // The null check on the interface comes first and also protects the text() call below,
        // because entry is false without an interface. The prefixes are matched from the start of
        // the name, so "navigation-" does not cover "player-navigation-tracks" and each family
        // needs its own line.
        const bool entry = iface
                           && (iface->role() == QAccessible::PageTab
                               || item->objectName().startsWith(QLatin1String("player-navigation-"))
                               || item->objectName().startsWith(QLatin1String("navigation-"))
                               || item->objectName().startsWith(QLatin1String("glass-navigation-")));
        // Restricting the result to buttons leaves out dividers, captions and containers that
        // carry the same prefixes. Name and accessible text are joined so that a failure tells
        // which copy was left behind.
        if (!shown && entry && item->inherits("QQuickAbstractButton"))
            names << item->objectName() + QLatin1Char(' ') + iface->text(QAccessible::Name);
        for (QQuickItem* child : item->childItems())
            walk(child, shown);
    };
    walk(root, true);
    return names;
}

} // namespace

// Each test builds its own harness with its own window size and preferences, so no state passes
// from one test to the next. The usual order is language, harness, openRoot(), then a published
// player state, and only then the waits: the mini player has nothing to show before a state is
// published. Functions ending in _data fill the table for the test of the same name.
class NavigationChromeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wideWindowsHaveTheRailAndTheBar()
    {
        // Declared before the harness so that it is destroyed after it; the language stays in
        // force for the harness's whole life.
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(1440, 900)}));
        QVERIFY(openRoot(harness, QStringLiteral("/discover")));
        scriptedPlayer(harness)->publish(playingState());

        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("player-side-navigation")), kChromeWait);
        // The full rail is 236 wide; with compactMode the same item is 78, as
        // compactRailShowsIconsWithTooltips() checks.
        QCOMPARE(harness.find(QStringLiteral("player-side-navigation"))->width(), 236.0);
        QVERIFY(harness.find(QStringLiteral("player-navigation-divider")));
        // Rail and top bar offer the same destinations side by side, so both have to mark the
        // current one. The tracks chip is checked as well, since a chip that was marked regardless
        // of the location would pass the first two lines.
        QVERIFY(harness.find(QStringLiteral("player-navigation-discover"))->property("selected").toBool());
        QVERIFY(harness.find(QStringLiteral("navigation-chip-discover"))->property("selected").toBool());
        QVERIFY(!harness.find(QStringLiteral("navigation-chip-tracks"))->property("selected").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("navigation-player-bar")), kChromeWait);
        QCOMPARE(textOf(harness, QStringLiteral("player-bar-title")), QStringLiteral("Blue in Green"));
        QVERIFY(harness.find(QStringLiteral("player-bar-artwork")));
        QVERIFY(!shown(harness, QStringLiteral("glass-bottom-navigation")));
        QVERIFY(harness.find(QStringLiteral("navigation-bottom-bar")) == nullptr);
        QCOMPARE(textOf(harness, QStringLiteral("player-navigation-caption")), QStringLiteral("Velorune"));

        // The bar plays on the player.
        harness.click(harness.find(QStringLiteral("player-bar-play")));
        // The published state is a playing one, so the button has to ask for a pause. The whole
        // call list is compared: a second command, or one sent merely by showing the bar, would
        // fail here too.
        QTRY_COMPARE_WITH_TIMEOUT(scriptedPlayer(harness)->calls, QStringList{QStringLiteral("pause")}, kChromeWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Whatever form the navigation takes, its other forms (and the entries a
    // user may not use) leave no hidden entries behind, in the shell and on
    // the player page with its own rail.
    void hiddenFormsLeaveNoEntriesBehind_data()
    {
        // The rows cross the window width with the glass preference, since the two together choose
        // the form: 1440 gives the rail, 800 the glass capsule or, without glass, the bottom bar.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<QString>("location");
        QTest::newRow("rail") << QSize(1440, 900) << true << QStringLiteral("/discover");
        QTest::newRow("glass") << QSize(800, 600) << true << QStringLiteral("/discover");
        QTest::newRow("bottom bar") << QSize(800, 600) << false << QStringLiteral("/discover");
        QTest::newRow("player page") << QSize(1440, 900) << true << QStringLiteral("/player");
        QTest::newRow("narrow player page") << QSize(800, 600) << true << QStringLiteral("/player");
    }

    void hiddenFormsLeaveNoEntriesBehind()
    {
        QFETCH(QSize, window);
        QFETCH(bool, glass);
        QFETCH(QString, location);
        AppHarness harness(screensHarness({.window = window, .glass = glass}));
        // The player page on its own, with the rail it draws itself.
        if (location == QLatin1String("/player"))
            QVERIFY2(harness.loadPage(QStringLiteral("PlayerPage")), qPrintable(harness.error));
        else
            QVERIFY(openRoot(harness, location));
        // The state is published after loading in both branches, so the mini player's controls are
        // part of the tree that is searched below.
        scriptedPlayer(harness)->publish(playingState());
        const QString page = location == QLatin1String("/player") ? QStringLiteral("player-page")
                                                                   : QStringLiteral("discover-page");
        // loadPage() goes through no location, so waiting for the page's own item is the one
        // condition that suits both branches.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(page), kChromeWait);
        // Positioners and layouts do their work in the polish step. Waiting for it keeps the walk
        // from judging a tree that is still being arranged.
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        // The walk starts at the window's content item rather than at the navigation, so leftovers
        // are found wherever in the scene they sit.
        const QStringList hidden = hiddenNavigationEntries(harness.window.contentItem());
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1Char('\n'))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void compactRailShowsIconsWithTooltips()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(1440, 900), .compactMode = true}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("player-side-navigation")), kChromeWait);
        QCOMPARE(harness.find(QStringLiteral("player-side-navigation"))->width(), 78.0);
        // The caption has to be gone, not just squeezed to nothing; a null result is stricter than
        // !shown().
        QVERIFY(harness.find(QStringLiteral("player-navigation-caption")) == nullptr);
        // With no caption beside the icons, the accessible name is what still tells the entries
        // apart, so the compact rail must keep it.
        QQuickItem* tracks = harness.find(QStringLiteral("player-navigation-tracks"));
        QCOMPARE(AppHarness::accessibleName(tracks), QStringLiteral("Tracks"));
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("player-navigation-settings"))),
                 QStringLiteral("Server settings"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void narrowWindowsFloatTheGlassCapsuleAndTheDisc_data()
    {
        QTest::addColumn<bool>("plugins");
        QTest::addColumn<qreal>("capsule");
        // The widths follow from the 56 wide entries checked below: three make 168 and four make
        // 224, and the capsule adds 18 around them, giving 186 and 242. Changing the entry width
        // or the padding means changing both rows, and the 298 in the next test.
        QTest::newRow("three destinations") << false << 186.0;
        QTest::newRow("four destinations") << true << 242.0;
    }

    void narrowWindowsFloatTheGlassCapsuleAndTheDisc()
    {
        QFETCH(bool, plugins);
        QFETCH(qreal, capsule);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(900, 800), .plugins = plugins}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("glass-bottom-navigation")), kChromeWait);
        QVERIFY(harness.find(QStringLiteral("player-side-navigation")) == nullptr);
        QVERIFY(harness.find(QStringLiteral("navigation-chip-tracks")) == nullptr);
        QVERIFY(harness.find(QStringLiteral("navigation-compact-logo")));
        QVERIFY(harness.find(QStringLiteral("glass-navigation-clip")));
        QVERIFY(harness.find(QStringLiteral("glass-navigation-blur"), false));

        QQuickItem* tracks = harness.find(QStringLiteral("glass-navigation-Tracks"));
        QVERIFY(tracks);
        QVERIFY(tracks->property("selected").toBool());
        QCOMPARE(tracks->width(), 56.0);
        QQuickItem* row = harness.find(QStringLiteral("glass-navigation-row"));
        // Nothing plays: the capsule alone, centred.
        QTRY_COMPARE_WITH_TIMEOUT(row->width(), capsule, kChromeWait);
        // Centring in the 900 wide window puts the row at x = 357 for the 186 capsule and at x =
        // 329 for the 242 one.
        QCOMPARE(row->x(), (900 - capsule) / 2);

        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("glass-mini-player-disc")), kChromeWait);
        // The row grows by the disc of 56 and a gap of 10, so 186 becomes 252 and 242 becomes 308.
        // The width is polled because the row changes only after the player state has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(row->width(), 56 + 10 + capsule, kChromeWait);
        // The disc takes the bar's place.
        QVERIFY(!shown(harness, QStringLiteral("navigation-player-bar")));
        QVERIFY(harness.find(QStringLiteral("navigation-bottom-bar")) == nullptr);
        // The floating row sits 12 above the bottom edge.
        QCOMPARE(row->mapToScene(QPointF(0, row->height())).y(), 800.0 - 12.0);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void aTooNarrowWindowShrinksDiscAndCapsuleTogether()
    {
        // Folders and plug-ins together give five destinations, the widest capsule: 5 × 56 + 18 =
        // 298. With disc and gap the row needs 364, more than the 250 the window has.
        AppHarness harness(screensHarness({.window = QSize(250, 700), .folders = true, .plugins = true}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("glass-mini-player-disc")), kChromeWait);
        QQuickItem* row = harness.find(QStringLiteral("glass-navigation-row"));
        // The row keeps its full layout width of 364, because scale does not change width(). It is
        // drawn at 250 / 364, about 0.69, so disc and capsule shrink by the same factor and their
        // proportions stay as they are.
        QTRY_COMPARE_WITH_TIMEOUT(row->width(), 56 + 10 + 298.0, kChromeWait);
        QCOMPARE(row->scale(), 250.0 / (56 + 10 + 298.0));
    }

    // The object names of the glass entries are built from the visible label, so the same
    // destination has a different key in each language and mode. The audiobook row expects the
    // Chinese label under English as well.
    void glassKeysFollowTheLabels_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("key");
        QTest::newRow("English music") << false << int(PlayerMode::music) << "glass-navigation-Tracks";
        QTest::newRow("Chinese music") << true << int(PlayerMode::music) << "glass-navigation-曲库";
        QTest::newRow("English audiobooks") << false << int(PlayerMode::audiobook) << "glass-navigation-书架";
    }

    void glassKeysFollowTheLabels()
    {
        QFETCH(bool, chinese);
        QFETCH(int, mode);
        QFETCH(QString, key);
        const ScopedAppLanguage language(chinese ? AppLanguage::chinese : AppLanguage::english);
        // The mode travels through the table as an int and is turned back into a PlayerMode here.
        AppHarness harness(screensHarness({.window = QSize(800, 700), .mode = PlayerMode(mode)}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(key) != nullptr, kChromeWait);
        // Cutting the prefix off the key leaves the label itself, for example "Tracks", which must
        // also be what a screen reader hears.
        QCOMPARE(AppHarness::accessibleName(harness.find(key)), key.mid(QStringLiteral("glass-navigation-").size()));
    }

    // The two preferences act independently, which is why all four combinations are listed:
    // compactUi takes the height from 80 to 60 and the icon from 24 to 20, while compactMode only
    // removes the labels.
    void classicBottomBarWithoutGlass_data()
    {
        QTest::addColumn<bool>("compactMode");
        QTest::addColumn<bool>("compactUi");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("iconSize");
        QTest::addColumn<bool>("labels");
        QTest::newRow("standard") << false << false << 80.0 << 24.0 << true;
        QTest::newRow("compact mode") << true << false << 80.0 << 24.0 << false;
        QTest::newRow("compact UI") << false << true << 60.0 << 20.0 << true;
        QTest::newRow("both") << true << true << 60.0 << 20.0 << false;
    }

    void classicBottomBarWithoutGlass()
    {
        QFETCH(bool, compactMode);
        QFETCH(bool, compactUi);
        QFETCH(qreal, height);
        QFETCH(qreal, iconSize);
        QFETCH(bool, labels);
        AppHarness harness(screensHarness(
            {.window = QSize(900, 800), .glass = false, .compactMode = compactMode, .compactUi = compactUi}));
        QVERIFY(openRoot(harness, QStringLiteral("/report")));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("navigation-bottom-bar")), kChromeWait);
        QQuickItem* bar = harness.find(QStringLiteral("navigation-bottom-bar"));
        QCOMPARE(bar->height(), height);
        QCOMPARE(harness.find(QStringLiteral("navigation-tab-icon"))->width(), iconSize);
        // Compares presence with the expected flag, so one line covers both cases: a label must be
        // found when labels are on and must not be found when they are off.
        QCOMPARE(harness.find(QStringLiteral("navigation-tab-label")) != nullptr, labels);
        QVERIFY(harness.find(QStringLiteral("navigation-tab-report"))->property("selected").toBool());
        QVERIFY(harness.find(QStringLiteral("glass-bottom-navigation")) == nullptr);
        // The mini player bar sits right above the bottom bar.
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("navigation-player-bar")), kChromeWait);
        QQuickItem* playerBar = harness.find(QStringLiteral("navigation-player-bar"));
        // The two bars need not share a parent, so their edges are compared in scene coordinates:
        // the lower edge of the player bar against the upper edge of the bottom bar.
        QCOMPARE(playerBar->mapToScene(QPointF(0, playerBar->height())).y(), bar->mapToScene(QPointF(0, 0)).y());
    }

    void administratorsSeeTheLibraryEntry_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("utilities");
        QTest::newRow("user") << "user" << QStringList{"player-navigation-downloads", "player-navigation-settings"};
        QTest::newRow("admin") << "admin"
                               << QStringList{"player-navigation-downloads", "player-navigation-management",
                                              "player-navigation-settings"};
        // The role has to match "admin" exactly. A different capital letter gives the entries of
        // an ordinary user.
        QTest::newRow("role is case-sensitive") << "Admin"
                                                << QStringList{"player-navigation-downloads", "player-navigation-settings"};
    }

    void administratorsSeeTheLibraryEntry()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, utilities);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(1440, 900), .role = role}));
        QVERIFY(openRoot(harness, QStringLiteral("/discover")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("player-side-navigation")), kChromeWait);
        QStringList rail;
        for (const QString& name : childNamesWithPrefix(harness.find(QStringLiteral("player-side-navigation")),
                                                        QStringLiteral("player-navigation-"))) {
            // The prefix also matches the destinations and other parts of the rail, so only the
            // three utility entries are kept. Their order is kept too, and the comparison below
            // depends on it: management sits between downloads and settings.
            if (name.endsWith(QStringLiteral("downloads")) || name.endsWith(QStringLiteral("management"))
                || name.endsWith(QStringLiteral("settings")))
                rail << name;
        }
        QCOMPARE(rail, utilities);
        // The top bar has the same entries.
        QCOMPARE(harness.find(QStringLiteral("navigation-management")) != nullptr, utilities.size() == 3);

        // Without a handler of its own the rail pushes the page.
        const int depth = harness.router()->depth();
        // The depth is read before the click because downloads is pushed on top of the current
        // page and must add exactly one level. Choosing a destination replaces the page instead,
        // as choosingTheShownDestinationStaysPut() shows.
        harness.click(harness.find(QStringLiteral("player-navigation-downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/downloads"), kChromeWait);
        QCOMPARE(harness.router()->depth(), depth + 1);
    }

    void choosingTheShownDestinationStaysPut()
    {
        AppHarness harness(screensHarness({.window = QSize(1440, 900)}));
        QVERIFY(openRoot(harness, QStringLiteral("/report")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("navigation-chip-report")), kChromeWait);
        // Created only after the root has opened, so the navigation to /report is not counted and
        // the expected count is zero.
        QSignalSpy stack(harness.router().get(), &AppRouter::stackChanged);
        harness.click(harness.find(QStringLiteral("navigation-chip-report")));
        harness.click(harness.find(QStringLiteral("player-navigation-report")));
        // A fixed wait is needed here: a polling check for zero would pass at once, before a late
        // change of the stack had a chance to arrive.
        QTest::qWait(50);
        QCOMPARE(stack.count(), 0);
        harness.click(harness.find(QStringLiteral("navigation-chip-tracks")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/tracks"), kChromeWait);
        // Replaced, not pushed.
        QCOMPARE(harness.router()->depth(), 1);
    }

    void theBarHidesOnThePlayerAndOnSettings()
    {
        AppHarness harness(screensHarness({.window = QSize(1440, 900)}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("navigation-player-bar")), kChromeWait);
        // A shown bar casts its shadow.
        QVERIFY(offscreenLayers(harness.find(QStringLiteral("navigation-player-bar"))) > 0);

        // A detail page has a bar item of its own, separate from the one under the primary pages.
        // From here on both have to be looked at.
        harness.router()->push(QStringLiteral("/collections"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("shell-detail-player-bar")), kChromeWait);
        harness.router()->push(QStringLiteral("/player"));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/player"), kChromeWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(harness, QStringLiteral("shell-detail-player-bar")), kChromeWait);
        // Opening the player over a detail page must not bring the primary pages' bar back in
        // place of the one that just went away.
        QVERIFY(!shown(harness, QStringLiteral("navigation-player-bar")));
        // Hidden bars keep no shadow layers, and the player's backdrop draws without one.
        QCOMPARE(offscreenLayers(harness.find(QStringLiteral("navigation-player-bar"))), 0);
        QCOMPARE(offscreenLayers(harness.find(QStringLiteral("shell-detail-player-bar"))), 0);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-backdrop")) != nullptr, kChromeWait);
        QCOMPARE(offscreenLayers(harness.find(QStringLiteral("player-backdrop"))), 0);
        harness.router()->go(QStringLiteral("/settings"));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/settings"), kChromeWait);
        // The check that follows expects something not to appear, so it gives a late bar 50 ms to
        // show itself instead of passing on the first look.
        QTest::qWait(50);
        QVERIFY(!shown(harness, QStringLiteral("shell-detail-player-bar")));
    }

    void theBrandCollapsesExpandsOrSwitchesTheMode()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(1440, 900), .compactMode = true}));
        QVERIFY(openRoot(harness, QStringLiteral("/player")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("player-side-navigation")), kChromeWait);
        // On the player nothing is marked and the compact rail's brand collapses it.
        QVERIFY(!harness.find(QStringLiteral("player-navigation-tracks"))->property("selected").toBool());
        QQuickItem* logo = harness.find(QStringLiteral("player-navigation-logo"));
        // The brand's accessible name tells its current action, here to collapse the rail. It is
        // the Chinese text although the test runs in English.
        QCOMPARE(AppHarness::accessibleName(logo), QStringLiteral("收起导航栏"));
        harness.click(logo);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-side-navigation")) == nullptr, kChromeWait);
        QQuickItem* overlay = harness.find(QStringLiteral("player-navigation-brand-overlay"));
        QVERIFY(overlay);
        QCOMPARE(overlay->position(), QPointF(10, 18));
        // The overlay's button has the same object name as the one in the rail, so the search is
        // limited to the overlay.
        harness.click(AppHarness::findIn(overlay, QStringLiteral("player-navigation-logo"), true));
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, QStringLiteral("player-side-navigation")), kChromeWait);

        // On a primary page the brand has no collapse: without audiobooks it is inert.
        harness.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-navigation-tracks"))->property("selected").toBool(), kChromeWait);
        // Looked up again because the earlier pointer belongs to the rail that was folded away in
        // between.
        logo = harness.find(QStringLiteral("player-navigation-logo"));
        QCOMPARE(AppHarness::accessibleName(logo), QStringLiteral("Velorune"));
        QVERIFY(!logo->isEnabled());
    }

    // The rail's brand and the narrow top bar's logo say what they do
    // (the narrow one once read as the brand's name alone).
    void withAudiobooksTheBrandSwitchesTheMode_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("logoName");
        QTest::newRow("rail") << QSize(1440, 900) << QStringLiteral("player-navigation-logo");
        QTest::newRow("narrow top bar") << QSize(900, 800) << QStringLiteral("navigation-compact-logo");
    }
    void withAudiobooksTheBrandSwitchesTheMode()
    {
        QFETCH(QSize, window);
        QFETCH(QString, logoName);
        AppHarness harness(screensHarness({.window = window, .audiobookAvailable = true}));
        QVERIFY(openRoot(harness, QStringLiteral("/tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(logoName), kChromeWait);
        QQuickItem* logo = harness.find(logoName);
        // The item can exist before the brand has become clickable, so finding it is not enough;
        // the enabled state is awaited separately.
        QTRY_VERIFY_WITH_TIMEOUT(logo->isEnabled(), kChromeWait);
        QCOMPARE(AppHarness::accessibleName(logo), QStringLiteral("切换音乐与听书模式"));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(logo);
        QVERIFY(read);
        // A name alone would leave a screen reader presenting the logo as a picture or text; the
        // role is what announces that it can be pressed.
        QCOMPARE(read->role(), QAccessible::Button);
    }

    void everyChromeControlIsNamed_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("glass");
        QTest::newRow("wide") << QSize(1440, 900) << true;
        QTest::newRow("glass") << QSize(900, 800) << true;
        QTest::newRow("classic") << QSize(900, 800) << false;
    }

    void everyChromeControlIsNamed()
    {
        QFETCH(QSize, window);
        QFETCH(bool, glass);
        // The administrator's role brings in the management entry, so its name is covered as well.
        AppHarness harness(screensHarness({.window = window, .role = QStringLiteral("admin"), .glass = glass}));
        QVERIFY(openRoot(harness, QStringLiteral("/discover")));
        scriptedPlayer(harness)->publish(playingState());
        // The item to wait for depends on the form: glass below 960 shows the disc, the other
        // cases the bar's play button. At 900 that means the disc with glass and the button
        // without it.
        const QString playing = glass && window.width() < 960 ? QStringLiteral("glass-mini-player-disc")
                                                              : QStringLiteral("player-bar-play");
        QTRY_VERIFY_WITH_TIMEOUT(shown(harness, playing), kChromeWait);
        QStringList unnamed;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // The discover page is skipped with everything in it, because its buttons are content
            // rather than chrome.
            if (!item->isVisible() || item->objectName() == QStringLiteral("primary-page-music/discover"))
                return;
            const bool control = item->inherits("QQuickAbstractButton");
            // Disabled buttons may go without a name, and a name of blanks counts as none. A
            // button without an object name is reported by its class, so the failure still points
            // somewhere.
            if (control && item->isEnabled() && AppHarness::accessibleName(item).trimmed().isEmpty())
                unnamed << (item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className())
                                                         : item->objectName());
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(harness.root.get());
        QCOMPARE(unnamed, QStringList());
    }
};

#include "navigation_chrome_test.moc"
VELORUNE_TEST_CLASS(NavigationChromeTest)
