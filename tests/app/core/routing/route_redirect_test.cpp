// Where each navigation ends: the sign-in rules, the switched-off areas, the
// routes' own redirects, path parameters and the redirect limit.

#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "routing_fixtures.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::AuthFixture;

namespace {

// Checks where a requested location ends up by resolving it and comparing the final location, the
// redirects passed, the match, or the error. Two route tables are used: the application's own,
// reached through resolveAppLocation and appRouteTable, and a small artificial one from
// chainTable, whose redirect lengths are known exactly. guardState turns an authentication fixture
// and a bit mask of these switches into the state the guards read, so a row can name any
// combination of areas. The data-driven tests come in pairs: the function ending in _data fills a
// table, and its partner fetches the columns by the same names.
enum Switch { Folders = 1, Plugins = 2, AudiobooksOn = 4, AudiobooksOffered = 8, AllSwitches = 15 };

// Builds the guard state in two steps: the authentication fixture is applied first, then the four
// switches are written from the mask. A non-zero bit becomes true. For example, the mask 12 (4 +
// 8) leaves folders and plug-ins off and turns both audiobook switches on.
RouteGuardState guardState(AuthFixture auth, int switches)
{
    RouteGuardState state;
    velorune::applyAuthState(state, velorune::testing::authValue(auth));
    state.foldersBrowseEnabled = switches & Folders;
    state.musicDownloadSearchEnabled = switches & Plugins;
    state.audiobookModeEnabled = switches & AudiobooksOn;
    state.audiobookModeAvailable = switches & AudiobooksOffered;
    return state;
}

// Makes a plain route that ends a navigation. The page name is derived from the route name, so
// "end" gets the page "endPage". No parent is set; a test that needs nesting fills that in itself.
RouteDefinition pageRoute(const QString& name, const QString& path)
{
    RouteDefinition route;
    route.name = name;
    route.path = path;
    route.page = name + QStringLiteral("Page");
    return route;
}

// Starts from pageRoute and then clears the page, which leaves a route that can do nothing but
// redirect. The target is fixed and does not depend on the match.
RouteDefinition redirectRoute(const QString& name, const QString& path, const QString& target)
{
    RouteDefinition route = pageRoute(name, path);
    route.page.clear();
    // The target is captured by value because the function object lives on in the table after this
    // call has returned. The return type is spelled out because a plain QString would otherwise be
    // deduced instead of the optional.
    route.redirect = [target](const RouteMatch&) -> std::optional<QString> { return target; };
    return route;
}

// "/r0" -> "/r1" -> ... -> "/r7" -> "/end", and "/a" -> "/b" -> "/a".
RouteTable chainTable()
{
    QList<RouteDefinition> routes;
    for (int i = 0; i < 8; ++i) {
        // The last link leaves the chain: for i = 7 the target is "/end", while i = 3 gives "/r4".
        // Starting at "/r3" therefore takes five redirects: r4, r5, r6, r7 and end. The rows of
        // redirectLimit_data depend on this arithmetic, so changing the length of the chain
        // changes their counts.
        const QString next = i == 7 ? QStringLiteral("/end") : QStringLiteral("/r%1").arg(i + 1);
        routes << redirectRoute(QStringLiteral("r%1").arg(i), QStringLiteral("/r%1").arg(i), next);
    }
    // Besides the end of the chain, the table gets a two-step loop and a route whose target
    // differs from its own path by just a trailing slash. They serve redirectLoopFails and
    // redirectToItselfStays.
    routes << pageRoute(QStringLiteral("end"), QStringLiteral("/end"))
           << redirectRoute(QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("/b"))
           << redirectRoute(QStringLiteral("b"), QStringLiteral("/b"), QStringLiteral("/a"))
           << redirectRoute(QStringLiteral("self"), QStringLiteral("/self"), QStringLiteral("/self/"));
    return RouteTable(routes);
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which it calls first to
// obtain the rows for the slot of the same name. A failed check returns from the slot, so the
// checks after it are skipped for that row while the remaining rows still run.
class RouteRedirectTest : public QObject {
    Q_OBJECT

private slots:
    // A row gives the location asked for, the authentication fixture, the switch mask and the
    // location where navigation must end. The enum values are wrapped in int() because Qt Test
    // requires the streamed type to equal the column type; expressions such as AllSwitches &
    // ~Folders are already int through promotion.
    void redirects_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<AuthFixture>("auth");
        QTest::addColumn<int>("switches");
        QTest::addColumn<QString>("expected");

        // Signed out: everything leads to the sign-in page.
        QTest::newRow("signed out, root") << "/" << AuthFixture::signedOut << int(AllSwitches) << "/auth/login";
        QTest::newRow("signed out, discover") << "/discover" << AuthFixture::signedOut << int(AllSwitches)
                                              << "/auth/login";
        QTest::newRow("signed out, on login") << "/auth/login" << AuthFixture::signedOut << int(AllSwitches)
                                              << "/auth/login";
        QTest::newRow("signed out, on loading") << "/auth/loading" << AuthFixture::signedOut << int(AllSwitches)
                                                << "/auth/login";
        // This page has a redirect of its own to "/settings", so two moves happen here. The order
        // of the two is checked in remoteAccessIsMovedBeforeTheSignInRule.
        QTest::newRow("signed out, remote access") << "/settings/remote-access" << AuthFixture::signedOut
                                                   << int(AllSwitches) << "/auth/login";
        // An unknown location does not produce an error while signed out, because the sign-in rule
        // sends it to an existing page. The signed-in counterpart, unknownLocationSignedIn,
        // expects the error.
        QTest::newRow("signed out, unknown") << "/nowhere" << AuthFixture::signedOut << int(AllSwitches)
                                             << "/auth/login";
        // A failed load that has no earlier session to fall back on counts as signed out.
        QTest::newRow("error without previous") << "/management" << AuthFixture::errorWithoutPrevious
                                                << int(AllSwitches) << "/auth/login";

        // Restoring the session: the loading page, whatever was asked for.
        QTest::newRow("loading, root") << "/" << AuthFixture::loading << int(AllSwitches) << "/auth/loading";
        QTest::newRow("loading, login") << "/auth/login" << AuthFixture::loading << int(AllSwitches)
                                        << "/auth/loading";
        QTest::newRow("loading, stays") << "/auth/loading" << AuthFixture::loading << int(AllSwitches)
                                        << "/auth/loading";
        // The fixture still carries the previous signed-in state, yet loading takes precedence
        // over it. The next row expects the same for a refresh, so a guard that looked at the kept
        // session first would fail both.
        QTest::newRow("reloading with previous") << "/tracks" << AuthFixture::reloadingSignedIn << int(AllSwitches)
                                                 << "/auth/loading";
        QTest::newRow("refreshing with previous") << "/settings" << AuthFixture::refreshingSignedIn
                                                  << int(AllSwitches) << "/auth/loading";

        // Signed in: off the sign-in pages.
        QTest::newRow("signed in, login") << "/auth/login" << AuthFixture::signedIn << 0 << "/discover";
        QTest::newRow("signed in, loading") << "/auth/loading" << AuthFixture::signedIn << 0 << "/discover";
        QTest::newRow("signed in, root") << "/" << AuthFixture::signedIn << 0 << "/discover";
        // The redirect replaces the whole location, so "?next=x" must not be carried over to
        // "/discover". Where no redirect applies, the query stays, as the "query kept" row shows.
        QTest::newRow("signed in, login with query") << "/auth/login?next=x" << AuthFixture::signedIn << 0
                                                     << "/discover";
        // Unlike the error without a previous value, this one keeps the earlier session, so the
        // user stays on the requested page.
        QTest::newRow("error keeps previous session") << "/tracks" << AuthFixture::errorAfterSignedIn << 0
                                                      << "/tracks";
        QTest::newRow("signed in, remote access") << "/settings/remote-access" << AuthFixture::signedIn << 0
                                                  << "/settings";
        QTest::newRow("query kept") << "/tracks?q=love" << AuthFixture::signedIn << 0 << "/tracks?q=love";

        // Switched-off areas.
        QTest::newRow("folders off") << "/folders" << AuthFixture::signedIn << int(AllSwitches & ~Folders)
                                     << "/tracks";
        QTest::newRow("folders on") << "/folders" << AuthFixture::signedIn << int(Folders) << "/folders";
        // The switch covers the pages below "/plugins" as well as the area's root. All other
        // switches are on, which shows that this one alone closes the area.
        QTest::newRow("plug-ins off, child") << "/plugins/airplay" << AuthFixture::signedIn
                                             << int(AllSwitches & ~Plugins) << "/tracks";
        // With plug-ins off the location must end at "/tracks", although its own target with
        // plug-ins on is "/plugins/downloads", as a later row shows. The outcome is the same
        // whether the old location or its target is the one refused.
        QTest::newRow("plug-ins off, music download") << "/music-download" << AuthFixture::signedIn << 0
                                                      << "/tracks";
        QTest::newRow("plug-ins on, child") << "/plugins/airplay" << AuthFixture::signedIn << int(Plugins)
                                            << "/plugins/airplay";
        QTest::newRow("plug-ins on, music download") << "/music-download" << AuthFixture::signedIn << int(Plugins)
                                                     << "/plugins/downloads";
        QTest::newRow("plug-ins on, market") << "/plugins/market" << AuthFixture::signedIn << int(Plugins)
                                             << "/plugins";
        // Audiobooks need both the user's switch and the offer. This row and the next set one bit
        // each, 4 and then 8, and both are turned away; the row after them sets both bits and gets
        // through.
        QTest::newRow("audiobooks on, not offered") << "/audiobooks/player" << AuthFixture::signedIn
                                                    << int(AudiobooksOn) << "/tracks";
        QTest::newRow("audiobooks offered, switched off") << "/audiobooks/player" << AuthFixture::signedIn
                                                          << int(AudiobooksOffered) << "/tracks";
        QTest::newRow("audiobooks on and offered") << "/audiobooks/books/b%201" << AuthFixture::signedIn
                                                   << int(AudiobooksOn | AudiobooksOffered)
                                                   << "/audiobooks/books/b%201";
        // Scraping asks for the administrator role on top of the two audiobook switches. The
        // following row has the same mask but an ordinary user, who lands on "/tracks".
        QTest::newRow("audiobook scraping, administrator")
            << "/audiobooks/plugins/scrape" << AuthFixture::signedInAdmin << int(AudiobooksOn | AudiobooksOffered)
            << "/audiobooks/plugins/scrape";
        QTest::newRow("audiobook scraping, user") << "/audiobooks/plugins/scrape" << AuthFixture::signedIn
                                                  << int(AudiobooksOn | AudiobooksOffered) << "/tracks";
        // While the session is loading there is no role to judge yet, so the loading rule must win
        // over a refusal to "/tracks".
        QTest::newRow("audiobook scraping, role unknown") << "/audiobooks/plugins/scrape" << AuthFixture::loading
                                                          << int(AudiobooksOn | AudiobooksOffered) << "/auth/loading";
        // The role restriction is limited to scraping here: an ordinary user may still open the
        // audiobook downloads.
        QTest::newRow("audiobook downloads, user") << "/audiobooks/downloads" << AuthFixture::signedIn
                                                   << int(AudiobooksOn | AudiobooksOffered) << "/audiobooks/downloads";

        // The routes' own redirects.
        QTest::newRow("track lyrics, blank") << "/tracks/a%20b/lyrics" << AuthFixture::signedIn << 0
                                             << "/player/lyrics/a%20b";
        // The identifier contains an encoded slash, which must be encoded again when it is put
        // into the new path. Written out plainly, "a/b" would become two path segments and the
        // lyrics route would receive a different location.
        QTest::newRow("track lyrics, slash") << "/tracks/a%2Fb/lyrics" << AuthFixture::signedIn << 0
                                             << "/player/lyrics/a%2Fb";
        // The location stays the same for a user without the role, because access is decided by
        // choosing another page and not by a redirect. The choice itself is tested in
        // managementPage.
        QTest::newRow("management for everyone") << "/management" << AuthFixture::signedIn << 0 << "/management";
    }

    void redirects()
    {
        QFETCH(QString, location);
        QFETCH(AuthFixture, auth);
        QFETCH(int, switches);
        QFETCH(QString, expected);

        const RouteResolution resolution = resolveAppLocation(location, guardState(auth, switches));
        // Checked before the location so that a failed resolution reports its own error text
        // instead of a less telling mismatch of locations.
        QVERIFY2(resolution.ok(), qPrintable(resolution.error));
        QCOMPARE(resolution.location, expected);
        QVERIFY(resolution.match.has_value());
    }

    // The list of redirects records the targets in the order they were taken, without the starting
    // location. The end alone would not reveal the order, since both possible orders finish on the
    // sign-in page.
    void remoteAccessIsMovedBeforeTheSignInRule()
    {
        const RouteResolution resolution =
            resolveAppLocation(QStringLiteral("/settings/remote-access"), guardState(AuthFixture::signedOut, 0));
        QCOMPARE(resolution.redirects, (QStringList{QStringLiteral("/settings"), QStringLiteral("/auth/login")}));
    }

    // With a session the sign-in rule no longer hides the unknown path. The resolution must then
    // have no match, keep the requested location unchanged and mention it in the error, so that an
    // error page has something to show.
    void unknownLocationSignedIn()
    {
        const RouteResolution resolution =
            resolveAppLocation(QStringLiteral("/nowhere/else"), guardState(AuthFixture::signedIn, AllSwitches));
        QVERIFY(!resolution.ok());
        QVERIFY(!resolution.match);
        QCOMPARE(resolution.location, QStringLiteral("/nowhere/else"));
        QVERIFY2(resolution.error.contains(QStringLiteral("/nowhere/else")), qPrintable(resolution.error));
    }

    // The role is compared exactly, so "Admin" with a capital is refused like an ordinary user.
    // The signed-out row is possible because the page is chosen directly here, without the
    // redirects that would otherwise lead to the sign-in page first.
    void managementPage_data()
    {
        QTest::addColumn<AuthFixture>("auth");
        QTest::addColumn<QString>("page");
        QTest::newRow("admin") << AuthFixture::signedInAdmin << AppRoutePages::management;
        QTest::newRow("Admin is refused") << AuthFixture::signedInCapitalAdmin << AppRoutePages::managementAccessDenied;
        QTest::newRow("user") << AuthFixture::signedIn << AppRoutePages::managementAccessDenied;
        QTest::newRow("signed out") << AuthFixture::signedOut << AppRoutePages::managementAccessDenied;
    }

    void managementPage()
    {
        QFETCH(AuthFixture, auth);
        QFETCH(QString, page);
        const RouteDefinition* management = appRouteTable()->route(AppRouteNames::management);
        // Both the route and its page chooser must exist before the chooser is called below; the
        // macro leaves the function if either is missing.
        QVERIFY(management && management->choosePage);
        RouteGuardState state;
        velorune::applyAuthState(state, velorune::testing::authValue(auth));
        QCOMPARE(management->choosePage(state), page);
    }

    // The near misses cover letter case, a leading blank and a longer word that begins with the
    // right one. A comparison that ignored case, trimmed the text or tested a prefix would let one
    // of them through.
    void canAccessManagementNeedsExactRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("Admin") << "Admin" << false;
        QTest::newRow("ADMIN") << "ADMIN" << false;
        QTest::newRow("padded") << " admin" << false;
        QTest::newRow("administrator") << "administrator" << false;
    }

    void canAccessManagementNeedsExactRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        const AuthState state = velorune::testing::signedInState(role);
        QCOMPARE(canAccessManagement(&state), allowed);
    }

    // Goes through the ways a role can be absent, from the outside in: no state at all, a state
    // without a session, and a session without a role. Each must mean no access and must not be
    // dereferenced blindly.
    void canAccessManagementWithoutSession()
    {
        QVERIFY(!canAccessManagement(nullptr));
        const AuthState signedOut;
        QVERIFY(!canAccessManagement(&signedOut));
        const AuthState noRole = velorune::testing::signedInState(std::nullopt);
        QVERIFY(!canAccessManagement(&noRole));
    }

    // The chain column lists the locations of the matched routes from the outermost parent to the
    // page itself. Chain locations keep their percent-encoding, while path parameters and query
    // values are expected decoded.
    void matching_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<QVariantMap>("query");

        const QVariantMap none;
        QTest::newRow("playlist") << "/collections/42" << AppRouteNames::playlistDetail
                                  << QStringList{"/collections", "/collections/42"}
                                  << QVariantMap{{"playlistId", "42"}} << none;
        QTest::newRow("album decoded") << "/albums/Abbey%20Road" << AppRouteNames::albumDetail
                                       << QStringList{"/albums", "/albums/Abbey%20Road"}
                                       << QVariantMap{{"albumName", "Abbey Road"}} << none;
        // The path must be split into segments before it is decoded. Decoding first would turn
        // "AC%2FDC" into two segments, and the parameter could no longer come out as "AC/DC".
        QTest::newRow("artist with slash") << "/artists/AC%2FDC" << AppRouteNames::artistDetail
                                           << QStringList{"/artists", "/artists/AC%2FDC"}
                                           << QVariantMap{{"artistName", "AC/DC"}} << none;
        QTest::newRow("artist in Chinese") << "/artists/%E5%91%A8%E6%9D%B0%E4%BC%A6" << AppRouteNames::artistDetail
                                           << QStringList{"/artists", "/artists/%E5%91%A8%E6%9D%B0%E4%BC%A6"}
                                           << QVariantMap{{"artistName", QString::fromUtf8("周杰伦")}} << none;
        QTest::newRow("player lyrics") << "/player/lyrics/t1" << AppRouteNames::playerLyrics
                                       << QStringList{"/player", "/player/lyrics/t1"}
                                       << QVariantMap{{"trackId", "t1"}} << none;
        // The chain has a single entry, so this route is not nested under the track list although
        // its path begins with "/tracks". The book route below is independent in the same way.
        QTest::newRow("track details") << "/tracks/t1/details" << AppRouteNames::trackDetails
                                       << QStringList{"/tracks/t1/details"} << QVariantMap{{"trackId", "t1"}}
                                       << none;
        QTest::newRow("book") << "/audiobooks/books/b1" << AppRouteNames::audiobookBook
                              << QStringList{"/audiobooks/books/b1"} << QVariantMap{{"bookId", "b1"}} << none;
        QTest::newRow("search text") << "/tracks?q=love" << AppRouteNames::tracks << QStringList{"/tracks?q=love"}
                                     << none << QVariantMap{{"q", "love"}};
        // In the query a plus sign stands for a blank and "%26" for a literal ampersand that does
        // not separate pairs. A key without an equals sign, here "x", is kept with an empty value.
        QTest::newRow("search text decoded") << "/tracks?q=rock+%26+roll&x" << AppRouteNames::tracks
                                             << QStringList{"/tracks?q=rock+%26+roll&x"} << none
                                             << QVariantMap{{"q", "rock & roll"}, {"x", ""}};
        // A trailing slash is ignored when matching, and the reported location is the form without
        // it.
        QTest::newRow("trailing slash") << "/collections/" << AppRouteNames::collections
                                        << QStringList{"/collections"} << none << none;
        QTest::newRow("fragment dropped") << "/about#top" << AppRouteNames::about << QStringList{"/about"} << none
                                          << none;
        QTest::newRow("plug-in child") << "/plugins/playlists/import" << AppRouteNames::playlistImport
                                       << QStringList{"/plugins", "/plugins/playlists/import"} << none << none;
    }

    void matching()
    {
        QFETCH(QString, location);
        QFETCH(QString, route);
        QFETCH(QStringList, chain);
        QFETCH(QVariantMap, parameters);
        QFETCH(QVariantMap, query);

        const auto match = appRouteTable()->match(location);
        QVERIFY(match.has_value());
        QCOMPARE(match->route().name, route);
        QStringList locations;
        // Asks for the location at each level of the match; for "/collections/42" index 0 gives
        // "/collections" and index 1 the full location.
        for (qsizetype i = 0; i < match->routes.size(); ++i)
            locations << match->locationOf(i);
        QCOMPARE(locations, chain);
        // The parameters are copied into a map of variants to have the same type as the expected
        // column, which lets one comparison cover missing, additional and wrong entries.
        QVariantMap actualParameters;
        for (auto it = match->pathParameters.cbegin(); it != match->pathParameters.cend(); ++it)
            actualParameters.insert(it.key(), it.value());
        QCOMPARE(actualParameters, parameters);
        QVariantMap actualQuery;
        for (auto it = match->location.queryParameters.cbegin(); it != match->location.queryParameters.cend(); ++it)
            actualQuery.insert(it.key(), it.value());
        QCOMPARE(actualQuery, query);
    }

    // Each row breaks one rule of matching: paths are case-sensitive, a parameter takes exactly
    // one non-empty segment, an escape needs two hexadecimal digits, and a location starts with a
    // slash.
    void noMatch_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("unknown") << "/nowhere";
        QTest::newRow("case differs") << "/Tracks";
        QTest::newRow("too deep") << "/collections/1/2";
        QTest::newRow("empty segment") << "/albums//x";
        QTest::newRow("bad escape") << "/albums/100%zz";
        QTest::newRow("relative") << "tracks";
    }

    void noMatch()
    {
        QFETCH(QString, location);
        QVERIFY(!appRouteTable()->match(location).has_value());
    }

    // Builds a location from decoded values and matches it again, which must return the same
    // values. Both the slash and the blank are chosen because they have to be encoded in a path
    // segment.
    void namedLocationRoundTrips()
    {
        const auto& table = *appRouteTable();
        const QString location =
            table.namedLocation(AppRouteNames::albumDetail, {{QStringLiteral("albumName"), QStringLiteral("a/b c")}},
                                {{QStringLiteral("q"), QStringLiteral("x y")}});
        // The blank is written as "%20" in the query too, although matching also accepts a plus
        // sign there.
        QCOMPARE(location, QStringLiteral("/albums/a%2Fb%20c?q=x%20y"));
        const auto match = table.match(location);
        QVERIFY(match.has_value());
        QCOMPARE(match->route().name, AppRouteNames::albumDetail);
        QCOMPARE(match->pathParameters.value(QStringLiteral("albumName")), QStringLiteral("a/b c"));
        QCOMPARE(match->location.queryParameters.value(QStringLiteral("q")), QStringLiteral("x y"));
    }

    // The refused cases are a name the table does not know, a required path parameter left out,
    // and one given but empty. An empty value would leave a path ending in "/albums/", which is
    // the album list and not an album.
    void namedLocationRefusesBadInput()
    {
        const auto& table = *appRouteTable();
        QVERIFY_THROWS_EXCEPTION(ArgumentError, table.namedLocation(QStringLiteral("nope")));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, table.namedLocation(AppRouteNames::albumDetail));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, table.namedLocation(AppRouteNames::albumDetail,
                                                                    {{QStringLiteral("albumName"), QString()}}));
    }

    // A child names its parent by route name, and its path must lie below the parent's path;
    // "/artists/:name" does not lie below "/albums". The second table lists the same definition
    // twice, which must be refused as well. Both errors are raised while the table is constructed.
    void tableRefusesMisplacedChild()
    {
        RouteDefinition parent = pageRoute(QStringLiteral("albums"), QStringLiteral("/albums"));
        RouteDefinition child = pageRoute(QStringLiteral("album"), QStringLiteral("/artists/:name"));
        child.parent = QStringLiteral("albums");
        QVERIFY_THROWS_EXCEPTION(ArgumentError, RouteTable({parent, child}));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, RouteTable({parent, parent}));
    }

    void redirectLimit_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("ok");
        // "/rN" is 8 - N redirects away from "/end".
        QTest::newRow("one") << "/r7" << 1 << true;
        QTest::newRow("five, the limit") << "/r3" << 5 << true;
        // From "/r2" the end is six redirects away. Five are followed and recorded, and the sixth
        // makes the resolution fail, so the expected count stays at 5 here and for the longer
        // chain from "/r0".
        QTest::newRow("six") << "/r2" << 5 << false;
        QTest::newRow("eight") << "/r0" << 5 << false;
    }

    void redirectLimit()
    {
        QFETCH(QString, start);
        QFETCH(int, redirects);
        QFETCH(bool, ok);
        const RouteTable table = chainTable();
        // The empty last argument means that no global redirect takes part, so the count comes
        // from the routes alone.
        const RouteResolution resolution = resolveRoute(table, start, {});
        QCOMPARE(resolution.ok(), ok);
        QCOMPARE(resolution.redirects.size(), redirects);
        if (ok) {
            QCOMPARE(resolution.location, QStringLiteral("/end"));
        } else {
            QVERIFY(!resolution.match);
            QVERIFY2(resolution.error.startsWith(QStringLiteral("Too many redirects")), qPrintable(resolution.error));
        }
    }

    // The loop takes two redirects, well below the limit of five, so it has to be recognised by
    // the repeated location. The error text spells out the path up to and including the
    // repetition.
    void redirectLoopFails()
    {
        const RouteTable table = chainTable();
        const RouteResolution resolution = resolveRoute(table, QStringLiteral("/a"), {});
        QVERIFY(!resolution.ok());
        QVERIFY(!resolution.match);
        QCOMPARE(resolution.error, QStringLiteral("Redirect loop: /a => /b => /a."));
    }

    // "/self/" and "/self" are the same location once the trailing slash is dropped. The redirect
    // therefore counts as staying in place: it is neither recorded nor reported as a loop.
    void redirectToItselfStays()
    {
        const RouteTable table = chainTable();
        const RouteResolution resolution = resolveRoute(table, QStringLiteral("/self"), {});
        QVERIFY2(resolution.ok(), qPrintable(resolution.error));
        QCOMPARE(resolution.location, QStringLiteral("/self"));
        QVERIFY(resolution.redirects.isEmpty());
    }

    void globalRedirectRunsBeforeRouteRedirects()
    {
        // The global redirect sends "/r7" away before its own redirect runs.
        const RouteTable table = chainTable();
        // Having no answer for "/r6" lets that route's own redirect to "/r7" run, and having none
        // for the final location lets the resolution finish there.
        const GlobalRedirect global = [](const QString& path) -> std::optional<QString> {
            if (path == QStringLiteral("/r7"))
                return QStringLiteral("/end?from=r7");
            return std::nullopt;
        };
        const RouteResolution resolution = resolveRoute(table, QStringLiteral("/r6"), global);
        // The query tells the two redirects of "/r7" apart: its own one would have led to plain
        // "/end".
        QCOMPARE(resolution.redirects, (QStringList{QStringLiteral("/r7"), QStringLiteral("/end?from=r7")}));
    }
};

#include "route_redirect_test.moc"
VELORUNE_TEST_CLASS(RouteRedirectTest)
