// The album and artist pages and the track details page as QML shows them,
// offscreen: groups named by their first spelling, a group page that finds
// its tracks in any case, every fact row, and a passed track standing in
// for one the server no longer knows.

#include "core/network/dio_provider.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "features/player/application/player_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "library_test_tracks.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QQuickItem>

using namespace velorune;
using testing::AppHarness;
using testing::libraryTrack;

namespace {

constexpr int kWait = 10000;

QList<Track> smallLibrary()
{
    return {libraryTrack("1", "Morning", "Wren", "Blue"), libraryTrack("2", "Noon", "Kite", " blue"),
            libraryTrack("3", "Dusk", "Wren", "BLUE "), libraryTrack("4", "Night", "Kite", "Night"),
            libraryTrack("5", "Loose", "Kite", nullptr)};
}

std::unique_ptr<AppHarness> harnessWith(std::vector<Override> overrides)
{
    testing::AppHarnessOptions options;
    overrides.push_back(routerProvider.overrideWithValue(testing::signedInRouter()));
    options.overrides = std::move(overrides);
    return std::make_unique<AppHarness>(std::move(options));
}

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

QQuickItem* factValue(AppHarness& harness, const QString& key)
{
    QQuickItem* row = harness.find(QStringLiteral("track-fact-") + key);
    return row ? AppHarness::findIn(row, QStringLiteral("track-fact-value"), true) : nullptr;
}

} // namespace

class LibraryGroupPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void albumsPageShowsOneCardPerGroupAndOpensIt()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        QVERIFY2(harness->loadPage(QStringLiteral("AlbumsPage")), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("library-group-Blue")), kWait);
        QQuickItem* blue = harness->find(QStringLiteral("library-group-Blue"));
        QCOMPARE(AppHarness::accessibleName(blue), QStringLiteral("Blue"));
        QCOMPARE(textOf(AppHarness::findIn(blue, QStringLiteral("library-group-subtitle"), true)),
                 QStringLiteral("Wren \u00B7 Kite \u00B7 3 tracks"));
        QVERIFY(harness->find(QStringLiteral("library-group-Night")));
        QVERIFY(!harness->find(QStringLiteral("library-group-blue")));

        harness->click(blue);
        QTRY_COMPARE_WITH_TIMEOUT(harness->location(), QStringLiteral("/albums/Blue"), kWait);
    }

    void artistsPageWithoutArtistsShowsTheEmptyState()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(
            TrackList{{libraryTrack("1", "Morning", " ", "Blue")}, 1})});
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistsPage")), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("library-groups-empty")), kWait);
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-title"))), QStringLiteral("Artists"));
    }

    void groupPageListsTheGroupInAnySpelling()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        const QVariantMap route{{"pathParameters", QVariantMap{{"albumName", "bLuE"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("AlbumDetailPage"), {{"route", route}}), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_3")), kWait);
        QVERIFY(harness->find(QStringLiteral("track_row_1")));
        QVERIFY(harness->find(QStringLiteral("track_row_2")));
        QVERIFY(!harness->find(QStringLiteral("track_row_4")));
        QCOMPARE(textOf(harness->find(QStringLiteral("track-group-title"))), QStringLiteral("bLuE"));
        QCOMPARE(textOf(harness->find(QStringLiteral("track-group-subtitle"))),
                 QStringLiteral("Wren \u00B7 Kite \u00B7 3 tracks"));
        QCOMPARE(AppHarness::accessibleName(harness->find(QStringLiteral("track-group-play"))),
                 QStringLiteral("Play album"));
    }

    // A row plays the whole group from that track, then the player opens.
    void aRowPlaysTheGroupFromItsTrack()
    {
        auto backend = std::make_shared<testing::SilentAudioBackend>();
        auto harness = harnessWith(
            {tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5}), testing::silentPlayer(backend)});
        harness->router()->go(QStringLiteral("/tracks"));
        const QVariantMap route{{"pathParameters", QVariantMap{{"artistName", "wren"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistDetailPage"), {{"route", route}}),
                 qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_3")), kWait);
        harness->click(harness->find(QStringLiteral("track_row_3")));
        QTRY_COMPARE_WITH_TIMEOUT(harness->location(), QStringLiteral("/player"), kWait);
        const PlaybackState state = harness->container.read(playerControllerProvider);
        QCOMPARE(state.queueTrackIds, (QStringList{"1", "3"}));
        QVERIFY(state.currentTrack);
        QCOMPARE(state.currentTrack->id, QStringLiteral("3"));
        QCOMPARE(backend->opened.size(), 1);
    }

    void groupPageOfAnUnknownNameIsEmpty()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        const QVariantMap route{{"pathParameters", QVariantMap{{"artistName", "Nobody"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistDetailPage"), {{"route", route}}),
                 qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track-group-empty")), kWait);
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-title"))), QStringLiteral("Nobody"));
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-message"))),
                 QStringLiteral("No playable tracks for this artist."));
        QVERIFY(!harness->find(QStringLiteral("track-group-list")));
    }
};

class TrackDetailsPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<AppHarness> m_harness;

    QQuickItem* open(const QString& trackId, const QVariant& extra = {})
    {
        m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 20});
        m_harness = harnessWith({dioProvider.overrideWithValue(m_library->client())});
        const QVariantMap route{{"pathParameters", QVariantMap{{"trackId", trackId}}}, {"extra", extra}};
        QQuickItem* page = m_harness->loadPage(QStringLiteral("TrackDetailsPage"), {{"route", route}});
        if (!page)
            qWarning("%s", qPrintable(m_harness->error));
        return page;
    }

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        m_harness.reset();
        m_library.reset();
    }

    // The server's copy: every row, the id last; the artist row leads to
    // the artist's page.
    void showsEveryFactOfTheServersTrack()
    {
        QVERIFY(open(QStringLiteral("t1")));
        QTRY_VERIFY_WITH_TIMEOUT(factValue(*m_harness, QStringLiteral("identifier")), kWait);
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("identifier"))), QStringLiteral("t1"));
        const QString title = textOf(m_harness->find(QStringLiteral("track-details-title")));
        QVERIFY(!title.isEmpty());
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("title"))), title);
        for (const char* key : {"artist", "album", "genre", "duration", "fileType", "averageBitrate", "path"})
            QVERIFY2(!textOf(factValue(*m_harness, QString::fromLatin1(key))).isEmpty(), key);

        const QString artist = textOf(factValue(*m_harness, QStringLiteral("artist")));
        m_harness->click(m_harness->find(QStringLiteral("track-fact-artist")));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(),
                                  QStringLiteral("/artists/") + QString::fromUtf8(QUrl::toPercentEncoding(artist)),
                                  kWait);
    }

    // The server no longer knows the id: the passed track stays.
    void aPassedTrackStandsInForAFailedLookup()
    {
        Track passed = libraryTrack("gone", "Lost Song", "Wren", "Tides");
        passed.sampleRateHz = 48000;
        QVERIFY(open(QStringLiteral("gone"), QVariant::fromValue(passed)));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-details-title"))),
                                  QStringLiteral("Lost Song"), kWait);
        // The lookup has failed by now, and the passed track is still shown.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->container.read(trackByIdProvider(QStringLiteral("gone"))).hasError(),
                                 kWait);
        QCOMPARE(textOf(m_harness->find(QStringLiteral("track-details-title"))), QStringLiteral("Lost Song"));
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("sampleRate"))), QStringLiteral("48 kHz"));
        QVERIFY(!m_harness->find(QStringLiteral("async-value-error")));
    }

    void withoutAPassedTrackAFailedLookupShowsTheError()
    {
        QVERIFY(open(QStringLiteral("gone")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("async-value-error")), kWait);
        QCOMPARE(textOf(m_harness->find(QStringLiteral("error-state-message"))),
                 QStringLiteral("Track is no longer available."));
        QVERIFY(!m_harness->find(QStringLiteral("track-details-content")));
    }
};

VELORUNE_TEST_CLASS(LibraryGroupPagesTest)
VELORUNE_TEST_CLASS(TrackDetailsPageTest)
#include "library_pages_test.moc"
