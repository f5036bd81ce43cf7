// The navigation stack: go, push, pop with a result, the pages a location
// brings, refresh, and the router as QML sees it.

#include "core/routing/app_router.h"
#include "core/routing/app_routes.h"
#include "routing_fixtures.h"
#include "support/await_task.h"
#include "support/qml_warning_guard.h"
#include "support/test_registry.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace velorune;
using velorune::testing::AuthFixture;

namespace {

// Turns the wait on an outcome into a task that awaitTask can run. The outcome is taken by value,
// so the coroutine keeps its own copy while it is suspended.
QCoro::Task<QVariant> resultOf(SharedOutcome<QVariant> outcome)
{
    const QVariant result = co_await outcome.wait();
    co_return result;
}

// Lists the stack from the bottom page to the top one, so the last string is the page on show.
QStringList locationsOf(const AppRouter& router)
{
    QStringList locations;
    for (const NavigationEntry& entry : router.entries())
        locations << entry.location;
    return locations;
}

} // namespace

// The tests share one guard state, m_state, which the routers read through a callback. A test
// changes the state and then navigates or calls refresh() to see what the router makes of it;
// init() puts the state back before each test.
class AppRouterTest : public QObject {
    Q_OBJECT

private:
    RouteGuardState m_state;
    int m_reads = 0;

    // The callback captures this and returns m_state as it is at the time of the call, so later
    // changes to the member reach a router that already exists.
    std::unique_ptr<AppRouter> makeRouter()
    {
        return std::make_unique<AppRouter>(appRouteTable(), [this] {
            ++m_reads;
            return m_state;
        });
    }

private slots:
    // Qt Test calls this before every test function, so a test that signs out or switches a
    // feature off does not affect the next one.
    void init()
    {
        m_state = velorune::testing::everythingOn();
        m_reads = 0;
    }

    void startsAtTheRootAsTheRedirectsResolveIt()
    {
        // The auth state has to be applied before makeRouter(), because the router resolves its
        // first location while it is constructed.
        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::loading));
        auto loading = makeRouter();
        QCOMPARE(locationsOf(*loading), QStringList{QStringLiteral("/auth/loading")});
        QCOMPARE(loading->entries().constFirst().page, AppRoutePages::authLoading);
        QVERIFY(!loading->entries().constFirst().inShell);

        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedIn));
        // A second router is built instead of refreshing the first, so this too checks the start
        // and not a move.
        auto signedIn = makeRouter();
        QCOMPARE(locationsOf(*signedIn), QStringList{QStringLiteral("/discover")});
        const NavigationEntry discover = signedIn->entries().constFirst();
        QCOMPARE(discover.routeName, AppRouteNames::discover);
        QCOMPARE(discover.page, QStringLiteral("DiscoverPage"));
        QVERIFY(discover.inShell);
        QVERIFY(discover.primary);
        QVERIFY(!signedIn->canPop());
    }

    void goToChildStacksItsParent()
    {
        auto router = makeRouter();
        QSignalSpy stackSpy(router.get(), &AppRouter::stackChanged);
        QSignalSpy locationSpy(router.get(), &AppRouter::locationChanged);

        // One call lays two pages, the parent "/collections" and the child above it.
        router->go(QStringLiteral("/collections/42"));
        QCOMPARE(locationsOf(*router), (QStringList{QStringLiteral("/collections"), QStringLiteral("/collections/42")}));
        QCOMPARE(router->location(), QStringLiteral("/collections/42"));
        QCOMPARE(router->entries().constLast().pathParameters.value(QStringLiteral("playlistId")), QStringLiteral("42"));
        QVERIFY(router->canPop());
        // Both pages arrive as a single change: listeners hear each signal once, not once per
        // page.
        QCOMPARE(stackSpy.count(), 1);
        QCOMPARE(locationSpy.count(), 1);

        // The parent was laid by go(), so popping the child uncovers it although it was never
        // visited by itself.
        QVERIFY(router->pop());
        QCOMPARE(router->location(), QStringLiteral("/collections"));
        QCOMPARE(router->entries().constFirst().page, QStringLiteral("CollectionsPage"));
        QVERIFY(!router->canPop());
    }

    void goReplacesTheStackWithNewKeys()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/albums/x"));
        // The key identifies one entry on the stack, not its location, which is the same before
        // and after the second go().
        const int oldTop = router->entries().constLast().key;
        router->go(QStringLiteral("/albums/x"));
        QCOMPARE(router->depth(), 2);
        QVERIFY(router->entries().constLast().key != oldTop);
    }

    // The shell's rows follow the stack by keys: pages that stay keep their
    // rows, the others are removed and the new ones appended, never a reset;
    // the rows are complete when stackChanged comes.
    void shellEntriesFollowTheStackByKeys()
    {
        auto router = makeRouter();
        ListModelBase* shell = router->shellEntries();
        // Watches the model for the whole test and reports any inconsistent row signal as a test
        // failure.
        QAbstractItemModelTester tester(shell, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(shell, &QAbstractItemModel::modelReset);
        const auto keysOf = [&] {
            QList<int> keys;
            for (int row = 0; row < shell->rowCount(); ++row)
                keys << shell->get(row).value(QStringLiteral("entryKey")).toInt();
            return keys;
        };
        // The expected rows, computed from the stack itself: entries outside the shell are left
        // out, the order is kept.
        const auto shellKeys = [&] {
            QList<int> keys;
            for (const NavigationEntry& entry : router->entries()) {
                if (entry.inShell)
                    keys << entry.key;
            }
            return keys;
        };
        // Takes the rows as they are while stackChanged is being delivered; rows updated only
        // after the signal would leave an outdated list here.
        QList<int> seenAtSignal;
        connect(router.get(), &AppRouter::stackChanged, this, [&] { seenAtSignal = keysOf(); });

        router->go(QStringLiteral("/albums/x"));
        QCOMPARE(shell->rowCount(), 2);
        QCOMPARE(keysOf(), shellKeys());
        QCOMPARE(seenAtSignal, shellKeys());
        QCOMPARE(shell->get(1).value(QStringLiteral("route")).toMap().value(QStringLiteral("location")).toString(),
                 QStringLiteral("/albums/x"));

        const int bottom = keysOf().constFirst();
        // Created after go(), which replaces the pages and so removes rows; from here on only the
        // push is measured.
        QSignalSpy removed(shell, &QAbstractItemModel::rowsRemoved);
        router->push(QStringLiteral("/artists/y"));
        QCOMPARE(shell->rowCount(), 3);
        // The push took the rows from 2 to 3 by appending alone.
        QCOMPARE(removed.count(), 0);
        QVERIFY(router->pop());
        QCOMPARE(keysOf(), shellKeys());
        QCOMPARE(keysOf().constFirst(), bottom);
        // This spy has been counting since before the first go(), so the whole sequence of go,
        // push and pop passed without a reset.
        QCOMPARE(resets.count(), 0);

        QVERIFY(router->top().value(QStringLiteral("location")).toString() == router->location());
    }

    void pushThenPopDeliversTheResult()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/tracks"));
        // The outcome stays unsettled as long as the pushed page is on the stack; pop() settles it
        // with its argument.
        const auto outcome = router->pushForResult(QStringLiteral("/settings"));
        QCOMPARE(locationsOf(*router), (QStringList{QStringLiteral("/tracks"), QStringLiteral("/settings")}));
        QVERIFY(!outcome.isSettled());

        QVERIFY(router->pop(QStringLiteral("http://127.0.0.1:9/scanned")));
        QCOMPARE(router->location(), QStringLiteral("/tracks"));
        // Kept in a named variable because awaitTask is given the task itself, not a temporary.
        auto result = resultOf(outcome);
        QCOMPARE(velorune::testing::awaitTask(result), QVariant(QStringLiteral("http://127.0.0.1:9/scanned")));
    }

    void pushedPageLeavingOtherwiseDeliversNothing()
    {
        auto router = makeRouter();
        // Two pushed pages lie on top of each other, each with its own waiting caller.
        const auto underneath = router->pushForResult(QStringLiteral("/settings"));
        const auto top = router->pushForResult(QStringLiteral("/about"));
        // go() replaces the whole stack, so both pages leave without a pop, and both callers must
        // still be released.
        router->go(QStringLiteral("/report"));
        QVERIFY(underneath.isSettled());
        QVERIFY(top.isSettled());
        auto topResult = resultOf(top);
        // An invalid QVariant is how a caller learns that the page left without a result.
        QVERIFY(!velorune::testing::awaitTask(topResult).isValid());
        auto underneathResult = resultOf(underneath);
        QVERIFY(!velorune::testing::awaitTask(underneathResult).isValid());
    }

    void pushLaysOnlyTheMatchedPage()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/tracks"));
        const QVariant track = QVariantMap{{QStringLiteral("id"), QStringLiteral("a b")}};
        // The redirect leads to "/player/lyrics/a%20b". Unlike go(), push() adds only that page
        // and none of its parents, so the stack grows from one entry to two.
        router->push(QStringLiteral("/tracks/a%20b/lyrics"), track);
        QCOMPARE(locationsOf(*router), (QStringList{QStringLiteral("/tracks"), QStringLiteral("/player/lyrics/a%20b")}));
        const NavigationEntry lyrics = router->entries().constLast();
        QCOMPARE(lyrics.page, QStringLiteral("LyricsPage"));
        QCOMPARE(lyrics.pageProperties.value(QStringLiteral("followCurrentTrack")), QVariant(true));
        // The parameter is decoded to "a b", while the location keeps the encoded "a%20b".
        QCOMPARE(lyrics.pathParameters.value(QStringLiteral("trackId")), QStringLiteral("a b"));
        // The extra value was given with the location before the redirect and must survive it.
        QCOMPARE(lyrics.extra, track);
    }

    void extraAndQueryBelongToTheMatchedPage()
    {
        auto router = makeRouter();
        // Lays a parent below the lyrics page, which gives an entry that must not receive the
        // query or the extra value.
        router->go(QStringLiteral("/player/lyrics/t1?from=bar"), QStringLiteral("extra"));
        const auto entries = router->entries();
        QCOMPARE(entries.size(), 2);
        QVERIFY(!entries[0].extra.isValid());
        QVERIFY(entries[0].queryParameters.isEmpty());
        QCOMPARE(entries[1].extra, QVariant(QStringLiteral("extra")));
        QCOMPARE(entries[1].queryParameters.value(QStringLiteral("from")), QStringLiteral("bar"));
        // The query stays part of the entry's location as well as being split into parameters.
        QCOMPARE(entries[1].location, QStringLiteral("/player/lyrics/t1?from=bar"));
    }

    void popOfTheLastPageIsRefused()
    {
        auto router = makeRouter();
        QSignalSpy stackSpy(router.get(), &AppRouter::stackChanged);
        // The last page stays, the result is dropped, and false tells the caller that nothing
        // happened; no signal may be sent either.
        QVERIFY(!router->pop(QStringLiteral("ignored")));
        QCOMPARE(router->location(), QStringLiteral("/discover"));
        QCOMPARE(stackSpy.count(), 0);
    }

    void navigationsReadTheStateAfresh()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/folders"));
        QCOMPARE(router->location(), QStringLiteral("/folders"));
        // Changes the state only. The router is not told, so the page stays until something makes
        // it read the state again.
        m_state.foldersBrowseEnabled = false;
        // Not moved by the switch alone...
        QCOMPARE(router->location(), QStringLiteral("/folders"));
        // ...but by the next navigation.
        router->push(QStringLiteral("/folders"));
        QCOMPARE(router->location(), QStringLiteral("/tracks"));
    }

    // A change of role shows the page the new role gets at once, in place:
    // the pages below and the caller waiting for the page stay.
    void managementPageFollowsTheRole()
    {
        // This role does not open the management page: the location is still "/management", but
        // the page shown there is the access denied one.
        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedInCapitalAdmin));
        auto router = makeRouter();
        router->go(QStringLiteral("/tracks"));
        const auto pushed = router->pushForResult(QStringLiteral("/management"));
        QCOMPARE(router->entries().constLast().page, AppRoutePages::managementAccessDenied);
        // Remembered to prove that refresh() leaves the entry below untouched instead of
        // rebuilding the stack.
        const int below = router->entries().constFirst().key;

        QSignalSpy stackSpy(router.get(), &AppRouter::stackChanged);
        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedInAdmin));
        router->refresh();
        QCOMPARE(router->entries().constLast().page, AppRoutePages::management);
        QCOMPARE(stackSpy.count(), 1);
        // The locations do not change although the page does, so comparing locations alone would
        // not reveal that a refresh is needed.
        QCOMPARE(locationsOf(*router), (QStringList{QStringLiteral("/tracks"), QStringLiteral("/management")}));
        QCOMPARE(router->entries().constFirst().key, below);
        // Swapping the page in place must not count as the page leaving, or the caller would get
        // its answer too early.
        QVERIFY(!pushed.isSettled());

        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedIn));
        router->refresh();
        QCOMPARE(router->entries().constLast().page, AppRoutePages::managementAccessDenied);
        // After two swaps the entry still belongs to the original push, so popping it settles that
        // caller.
        router->pop();
        QVERIFY(pushed.isSettled());
    }

    void unknownLocationGivesAnErrorPage()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/nowhere"));
        // The error page replaces the stack like any other go(), leaving one entry.
        QCOMPARE(router->depth(), 1);
        const NavigationEntry entry = router->entries().constFirst();
        QCOMPARE(entry.location, QStringLiteral("/nowhere"));
        // An error entry is recognised by its empty page and route name; the location and the
        // error text say what was asked for.
        QVERIFY(entry.page.isEmpty());
        QVERIFY(entry.routeName.isEmpty());
        QVERIFY2(entry.error.contains(QStringLiteral("/nowhere")), qPrintable(entry.error));
    }

    void refreshStaysWhenTheRedirectsDo()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/albums/x"));
        // A copy taken before the refresh, so the keys can be compared afterwards.
        const auto before = router->entries();
        QSignalSpy stackSpy(router.get(), &AppRouter::stackChanged);
        // The auth value changes, but the redirects still allow the album page, so refresh() must
        // neither signal nor replace entries.
        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::errorAfterSignedIn));
        router->refresh();
        QCOMPARE(stackSpy.count(), 0);
        QCOMPARE(router->entries().constLast().key, before.constLast().key);
    }

    void refreshMovesFromTheCurrentLocation()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/tracks"));
        const auto pushed = router->pushForResult(QStringLiteral("/settings"));
        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedOut));
        QSignalSpy locationSpy(router.get(), &AppRouter::locationChanged);
        router->refresh();
        // Both entries are gone, not just the top one: once signed out, no earlier page may remain
        // below the login page.
        QCOMPARE(locationsOf(*router), QStringList{QStringLiteral("/auth/login")});
        QCOMPARE(router->entries().constFirst().page, QStringLiteral("LoginPage"));
        QCOMPARE(locationSpy.count(), 1);
        // The settings page left with the old stack, so its caller is released without a pop.
        QVERIFY(pushed.isSettled());

        velorune::applyAuthState(m_state, velorune::testing::authValue(AuthFixture::signedIn));
        router->refresh();
        // The refresh starts from the login page, where the router is now, and therefore leads to
        // "/discover" and not back to "/tracks".
        QCOMPARE(locationsOf(*router), QStringList{QStringLiteral("/discover")});
    }

    void unreadableStateDropsTheNavigation()
    {
        auto router = makeRouter();
        router->go(QStringLiteral("/tracks"));
        // Throws on every read, including the one made while the router is constructed; the
        // constructor must still return, with an empty stack.
        auto failing = std::make_unique<AppRouter>(appRouteTable(), [] () -> RouteGuardState {
            throw StateError(QStringLiteral("The container was disposed."));
        });
        QCOMPARE(failing->depth(), 0);
        failing->go(QStringLiteral("/tracks"));
        const auto outcome = failing->pushForResult(QStringLiteral("/settings"));
        QCOMPARE(failing->depth(), 0);
        // The page was never laid, so no pop could ever settle this outcome; it has to be settled
        // at once or its caller would wait forever.
        QVERIFY(outcome.isSettled());
    }

    void namedLocationForQml()
    {
        auto router = makeRouter();
        // The slash inside the id becomes %2F, so the id stays one path segment and does not split
        // the route.
        QCOMPARE(router->namedLocation(AppRouteNames::trackDetails, {{QStringLiteral("trackId"), QStringLiteral("a/b")}}),
                 QStringLiteral("/tracks/a%2Fb/details"));
        // An unknown name gives an empty string rather than an exception, which QML code could not
        // catch as a C++ type.
        QCOMPARE(router->namedLocation(QStringLiteral("nope")), QString());
    }

    void qmlPushesAndReceivesTheResult()
    {
        auto router = makeRouter();
        // Declared after the router, so the engine and everything it created are destroyed first
        // and no binding outlives the router.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Installed before the component is loaded, so that warnings from loading count as well as
        // those from the bindings.
        velorune::testing::QmlWarningGuard guard(&engine);
        QQmlComponent component(&engine);
        // The probe uses the router as a page would: its bindings follow depth, canPop and top,
        // and open() pushes with a callback for the result. The text 'nothing yet' tells a
        // callback that never ran from one that received undefined.
        component.setData("import QtQml\n"
                          "import Velorune\n"
                          "QtObject {\n"
                          "    property AppRouter router\n"
                          "    property var received: 'nothing yet'\n"
                          "    readonly property int depth: router ? router.depth : 0\n"
                          "    readonly property bool canPop: router ? router.canPop : false\n"
                          "    readonly property string top: router && router.depth > 0 ? router.top.page : ''\n"
                          "    function open() {\n"
                          "        router.push(router.namedLocation('albumDetail', { albumName: 'Blue' }),\n"
                          "                    { title: 'Blue' }, function(result) { received = result })\n"
                          "    }\n"
                          "}\n",
                          QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("RouterProbe.qml"))));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Sets the router before the bindings are first evaluated, so depth is already 1 when the
        // object is ready.
        std::unique_ptr<QObject> probe(component.createWithInitialProperties(
            {{QStringLiteral("router"), QVariant::fromValue(router.get())}}));
        QVERIFY2(probe, qPrintable(component.errorString()));
        QCOMPARE(probe->property("depth").toInt(), 1);
        QCOMPARE(probe->property("canPop").toBool(), false);

        QVERIFY(QMetaObject::invokeMethod(probe.get(), "open"));
        QCOMPARE(router->location(), QStringLiteral("/albums/Blue"));
        // No event loop runs in between: the bindings must be updated by the router's change
        // signals during the push.
        QCOMPARE(probe->property("depth").toInt(), 2);
        QCOMPARE(probe->property("canPop").toBool(), true);
        QCOMPARE(probe->property("top").toString(), QStringLiteral("AlbumDetailPage"));
        QCOMPARE(router->entries().constLast().extra.toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Blue"));

        QVERIFY(router->pop(QVariantMap{{QStringLiteral("picked"), 3}}));
        // The callback has to run within pop() itself, as nothing here waits for it; the map
        // arrives in QML with its "picked" value intact.
        QCOMPARE(probe->property("received").toMap().value(QStringLiteral("picked")).toInt(), 3);
        QCOMPARE(probe->property("depth").toInt(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }
};

#include "app_router_test.moc"
VELORUNE_TEST_CLASS(AppRouterTest)
