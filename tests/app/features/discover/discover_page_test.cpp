// The discover page: what its rails show (the daily cut, library picks while
// discovery fails), where its search leads, the ranking's five rows, and the
// page itself against the stand-in server.

#include "core/network/dio_provider.h"
#include "core/routing/app_router.h"
#include "core/routing/app_routes.h"
#include "core/routing/router_provider.h"
#include "features/discover/domain/discovery_data.h"
#include "features/discover/presentation/discover_page_model.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QQmlProperty>
#include <QQuickItem>

using namespace velorune;
using testing::AppHarness;

namespace {

// Milliseconds, as an upper limit only: the QTRY macros return as soon as their condition holds.
constexpr int kWait = 10000;

// Ids count from 1, so the track at index i has id prefix + (i + 1): numbered("d", 45) runs from
// d1 to d45. The test can read a position straight from an id.
QList<Track> numbered(const QString& prefix, int count)
{
    QList<Track> tracks;
    for (int i = 1; i <= count; ++i) {
        Track track;
        track.id = prefix + QString::number(i);
        track.title = track.id;
        tracks.append(track);
    }
    return tracks;
}

// Reduces tracks to their ids in order, so one comparison checks both which tracks a rail holds
// and how they are sorted.
QStringList pageIdsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids << track.id;
    return ids;
}

} // namespace

// Checks the rules behind the rails and the search as plain functions, without a server or a QML
// page.
class DiscoverRailsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Of 45 daily tracks d1 to d45, the rail keeps d1 to d30. The three forYou tracks are shown as
    // they are and not topped up from the library.
    void dailyKeepsItsFirstThirty()
    {
        DiscoveryData data;
        data.daily = numbered(QStringLiteral("d"), 45);
        data.forYou = numbered(QStringLiteral("f"), 3);
        const ResolvedRecommendations rails = ResolvedRecommendations::from(data, numbered(QStringLiteral("l"), 30));
        QCOMPARE(rails.daily.size(), 30);
        QCOMPARE(rails.daily.last().id, QStringLiteral("d30"));
        QCOMPARE(pageIdsOf(rails.forYou), (QStringList{"f1", "f2", "f3"}));
        // recent and more were empty: library picks.
        QVERIFY(rails.showsFallback);
    }

    // With all sections empty, each rail takes its own window of l1 to l30: forYou l1 to l12,
    // daily all thirty, recent l4 to l15, more l7 to l22. The windows overlap, so a track may
    // appear in several rails.
    void emptySectionsTakeLibraryPicks()
    {
        const QList<Track> library = numbered(QStringLiteral("l"), 30);
        const ResolvedRecommendations rails = ResolvedRecommendations::from(DiscoveryData{}, library);
        QCOMPARE(pageIdsOf(rails.forYou), pageIdsOf(library.mid(0, 12)));
        QCOMPARE(pageIdsOf(rails.daily), pageIdsOf(library));
        QCOMPARE(pageIdsOf(rails.recent), pageIdsOf(library.mid(3, 12)));
        QCOMPARE(pageIdsOf(rails.more), pageIdsOf(library.mid(6, 16)));
        // The one section without a substitute: library picks are not passed off as recent
        // additions.
        QVERIFY(rails.recentlyAdded.isEmpty());
        QVERIFY(rails.showsFallback);

        // Nothing to fill from: nothing claims to show picks.
        QVERIFY(!ResolvedRecommendations::from(DiscoveryData{}, {}).showsFallback);
    }

    void searchLeadsToTheTracksPage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("location");
        QTest::newRow("trimmed") << "  tides  " << "/tracks?q=tides";
        // Nothing is left after trimming, so the query is dropped altogether instead of being sent
        // empty.
        QTest::newRow("blank") << "   " << "/tracks";
        // The ampersand must become %26; left bare, it would end the q parameter after "rock ".
        QTest::newRow("encoded") << "rock & roll" << "/tracks?q=rock%20%26%20roll";
    }
    void searchLeadsToTheTracksPage()
    {
        QFETCH(QString, text);
        QFETCH(QString, location);
        QCOMPARE(discoverSearchLocation(text), location);
    }
};

class DiscoverPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<AppHarness> m_harness;

    // Replaces two providers: the network client, and the router, whose guard gets a session that
    // is loaded and signed in. Returns null when the page fails to load, after printing the
    // harness error, so callers check the result first.
    QQuickItem* open()
    {
        testing::AppHarnessOptions options;
        options.overrides.push_back(dioProvider.overrideWithValue(m_library->client()));
        options.overrides.push_back(routerProvider.overrideWithValue(std::make_shared<AppRouter>(appRouteTable(), [] {
            RouteGuardState state;
            state.authLoading = false;
            state.signedIn = true;
            return state;
        })));
        // Kept in a member because the returned page belongs to the harness and is used after
        // open() returns.
        m_harness = std::make_unique<AppHarness>(std::move(options));
        QQuickItem* page = m_harness->loadPage(QStringLiteral("DiscoverPage"));
        if (!page)
            qWarning("%s", qPrintable(m_harness->error));
        return page;
    }

    DiscoverPageModel* model(QQuickItem* page) { return page->findChild<DiscoverPageModel*>(); }

private Q_SLOTS:
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 200});
    }
    // The harness goes first, since its network override holds the library fixture's client.
    void cleanup()
    {
        m_harness.reset();
        m_library.reset();
    }

    void showsRailsDailyAndRanking()
    {
        QQuickItem* page = open();
        QVERIFY(page);
        // The page fills asynchronously; the counts below mean something only once the content is
        // there.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover-content")), kWait);
        DiscoverPageModel* discover = model(page);
        QCOMPARE(discover->daily()->count(), 30);
        QVERIFY(discover->forYou()->count() > 0);
        QVERIFY(!m_harness->find(QStringLiteral("discover-fallback-notice")));

        // The first daily tile is numbered 01.
        QQuickItem* firstTile =
            m_harness->find(QStringLiteral("discover-daily-") + discover->daily()->get(0).value("trackId").toString());
        QVERIFY(firstTile);
        // The position is shown with two digits, so the first tile reads 01 rather than 1.
        QCOMPARE(AppHarness::findIn(firstTile, QStringLiteral("discover-daily-position"), true)->property("text"),
                 QVariant(QStringLiteral("01")));

        // The stand-in ranks 8 tracks: five rows, the first three highlighted,
        // dividers after the first four only.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover-rank-5")), kWait);
        // Checked only after the fifth row has appeared; earlier, a missing sixth row would prove
        // nothing.
        QVERIFY(!m_harness->find(QStringLiteral("discover-rank-6")));
        for (int rank = 1; rank <= 5; ++rank) {
            QQuickItem* row = m_harness->find(QStringLiteral("discover-rank-%1").arg(rank));
            const QColor colour =
                AppHarness::findIn(row, QStringLiteral("discover-rank-number"), true)->property("color").value<QColor>();
            // Ranks 1 to 3 must have the highlight colour, and ranks 4 and 5 must not.
            QCOMPARE(colour == QColor(QStringLiteral("#D5C8FF")), rank <= 3);
            // The fifth row closes the list, so looking for its divider must give null.
            QCOMPARE(AppHarness::findIn(row, QStringLiteral("discover-rank-divider"), true) != nullptr, rank < 5);
        }
        QCOMPARE(AppHarness::accessibleName(m_harness->find(QStringLiteral("discover-daily-play"))),
                 QStringLiteral("Play"));
    }

    // Only the discovery request fails; the library still answers and supplies the picks.
    void aFailedDiscoveryShowsLibraryPicksWithTheNotice()
    {
        standin::Fault fault;
        fault.status = 500;
        // Set before open(), because loading the page already sends the request.
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/discovery"), fault);
        QQuickItem* page = open();
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover-fallback-notice")), kWait);
        DiscoverPageModel* discover = model(page);
        QCOMPARE(discover->daily()->count(), DiscoverPageModel::fallbackTracks);
        // The same window of 12 that emptySectionsTakeLibraryPicks checks, here with 200 tracks to
        // pick from.
        QCOMPARE(discover->forYou()->count(), 12);
        QCOMPARE(discover->recentlyAdded()->count(), 0);

        // Discovery answers again: the notice goes with the refresh.
        m_library->server->clearFaults();
        // The faults are cleared first, otherwise this refresh would meet the same 500.
        discover->refresh();
        // Waiting for the loading state first matters: content still on screen from before the
        // refresh could satisfy the next wait at once, and the notice would be checked too early.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover-loading")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover-content")), kWait);
        QVERIFY(!m_harness->find(QStringLiteral("discover-fallback-notice")));
        QVERIFY(discover->recentlyAdded()->count() > 0);
    }

    // Follows the search from the field through the arrow to the router; the location has the form
    // that discoverSearchLocation gives.
    void searchOpensTheTracksPageWithTheText()
    {
        QVERIFY(open());
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("discover_search")), kWait);
        QQuickItem* field = m_harness->find(QStringLiteral("discover_search"));
        QCOMPARE(AppHarness::accessibleName(field), QStringLiteral("Search tracks, artists, or albums"));
        // The arrow is named by what it does, not only where it leads.
        QQuickItem* go = m_harness->find(QStringLiteral("discover_search_go"));
        QCOMPARE(AppHarness::accessibleName(go), QStringLiteral("Search in Tracks"));
        // The surrounding spaces are typed on purpose: the location expected below holds only
        // "tides".
        m_harness->typeInto(field, QStringLiteral("  tides "));
        m_harness->click(go);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/tracks?q=tides"), kWait);
    }
};

VELORUNE_TEST_CLASS(DiscoverRailsTest)
VELORUNE_TEST_CLASS(DiscoverPageTest)
#include "discover_page_test.moc"
