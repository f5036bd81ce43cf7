// The album and artist pages and the track details page as QML shows them,
// offscreen: groups named by their first spelling, a group page that finds
// its tracks in any case, every fact row, a passed track standing in for one
// the server no longer knows, and the track actions with their dialogs and
// messages on these pages.

#include "core/network/dio_provider.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/playback/application/player_controller.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "library_test_tracks.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using testing::AppHarness;
using testing::libraryTrack;

namespace {

// Upper limit in milliseconds for each wait. The waits end as soon as their condition holds, so
// only a failing test takes this long.
constexpr int kWait = 10000;

// The tests count on this mix. Tracks 1, 2 and 3 share one album spelled "Blue", " blue" and "BLUE
// ", differing in case and outer blanks; track 4 is alone in "Night" and track 5 has no album.
// Wren has tracks 1 and 3, Kite has 2, 4 and 5. Changing an entry shifts the expected groups,
// subtitles and queues below.
QList<Track> smallLibrary()
{
    return {libraryTrack("1", "Morning", "Wren", "Blue"), libraryTrack("2", "Noon", "Kite", " blue"),
            libraryTrack("3", "Dusk", "Wren", "BLUE "), libraryTrack("4", "Night", "Kite", "Night"),
            libraryTrack("5", "Loose", "Kite", nullptr)};
}

// Takes the overrides by value because it adds the router to them before moving them on. Tests
// therefore pass only what is special to them and can still read the location after a click.
std::unique_ptr<AppHarness> harnessWith(std::vector<Override> overrides)
{
    testing::AppHarnessOptions options;
    overrides.push_back(routerProvider.overrideWithValue(testing::signedInRouter()));
    options.overrides = std::move(overrides);
    return std::make_unique<AppHarness>(std::move(options));
}

// A missing item gives an empty string, so a comparison fails with a readable difference instead
// of crashing on null. An empty result can't tell a missing item from a blank one.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// Returns null once the wait runs out, so callers check the result or let the next step fail. The
// item is looked up again after the wait because the condition only reports that it was there.
QQuickItem* waitFor(AppHarness& harness, const QString& name)
{
    if (!QTest::qWaitFor([&] { return harness.find(name) != nullptr; }, kWait))
        return nullptr;
    return harness.find(name);
}

// Opens the menu of the item's track and chooses the entry.
void chooseFromMenu(AppHarness& harness, QQuickItem* owner, const QString& action)
{
    harness.click(AppHarness::findIn(owner, QStringLiteral("track-menu-button"), true));
    QQuickItem* entry = waitFor(harness, QStringLiteral("track-menu-") + action);
    // In a helper this check returns from the helper alone: the test is marked as failed, but the
    // caller runs on to its next line.
    QVERIFY2(entry, qPrintable(action));
    harness.click(entry);
}

// Chooses the entry as the menu's keyboard handling does, for a menu whose
// button is scrolled out of the window.
void chooseWithoutOpening(QQuickItem* owner, const QString& action)
{
    QQuickItem* button = AppHarness::findIn(owner, QStringLiteral("track-menu-button"), true);
    QVERIFY(button && button->parentItem());
    // The button's parent owns the function. Functions declared in QML take their untyped
    // arguments as QVariant, hence the wrapping, and invokeMethod returns false when the parent
    // has no matching function, which fails the check.
    QVERIFY(QMetaObject::invokeMethod(button->parentItem(), "choose", Q_ARG(QVariant, action)));
}

// Goes by the row's key first because the value item has the same name in every row. A missing row
// gives null, which textOf turns into an empty string and a wait treats as not there yet.
QQuickItem* factValue(AppHarness& harness, const QString& key)
{
    QQuickItem* row = harness.find(QStringLiteral("track-fact-") + key);
    return row ? AppHarness::findIn(row, QStringLiteral("track-fact-value"), true) : nullptr;
}

} // namespace

// The pages get a fixed track list through tracksProvider, so the expected names and counts follow
// from smallLibrary. Each test owns its harness as a local, which goes away at the end of the
// test, also when a check returns early.
class LibraryGroupPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected texts below are the English ones, so the language is set before each test
    // builds its page.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void albumsPageShowsOneCardPerGroupAndOpensIt()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        QVERIFY2(harness->loadPage(QStringLiteral("AlbumsPage")), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("library-group-Blue")), kWait);
        QQuickItem* blue = harness->find(QStringLiteral("library-group-Blue"));
        QCOMPARE(AppHarness::accessibleName(blue), QStringLiteral("Blue"));
        // Artists are named once each, in the order of their first track: Wren from track 1, Kite
        // from track 2, and Wren again on track 3 adds nothing but the count.
        QCOMPARE(textOf(AppHarness::findIn(blue, QStringLiteral("library-group-subtitle"), true)),
                 QStringLiteral("Wren \u00B7 Kite \u00B7 3 tracks"));
        QVERIFY(harness->find(QStringLiteral("library-group-Night")));
        // The spelling of track 2 must not make a card of its own beside "Blue".
        QVERIFY(!harness->find(QStringLiteral("library-group-blue")));

        harness->click(blue);
        QTRY_COMPARE_WITH_TIMEOUT(harness->location(), QStringLiteral("/albums/Blue"), kWait);
    }

    void artistsPageWithoutArtistsShowsTheEmptyState()
    {
        // An artist of a single blank counts as none, so one track is in the library and still no
        // group comes out of it.
        auto harness = harnessWith({tracksProvider.overrideWithValue(
            TrackList{{libraryTrack("1", "Morning", " ", "Blue")}, 1})});
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistsPage")), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("library-groups-empty")), kWait);
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-title"))), QStringLiteral("Artists"));
    }

    void groupPageListsTheGroupInAnySpelling()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        // The page reads its name from a route map like the router's; this spelling matches none
        // of the three in the library.
        const QVariantMap route{{"pathParameters", QVariantMap{{"albumName", "bLuE"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("AlbumDetailPage"), {{"route", route}}), qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_3")), kWait);
        QVERIFY(harness->find(QStringLiteral("track_row_1")));
        QVERIFY(harness->find(QStringLiteral("track_row_2")));
        QVERIFY(!harness->find(QStringLiteral("track_row_4")));
        // The heading repeats the spelling asked for by the route, unlike the card on the albums
        // page, which shows the first track's spelling.
        QCOMPARE(textOf(harness->find(QStringLiteral("track-group-title"))), QStringLiteral("bLuE"));
        QCOMPARE(textOf(harness->find(QStringLiteral("track-group-subtitle"))),
                 QStringLiteral("Wren \u00B7 Kite \u00B7 3 tracks"));
        QCOMPARE(AppHarness::accessibleName(harness->find(QStringLiteral("track-group-play"))),
                 QStringLiteral("Play album"));
        // Each row shows its own track, and a screen reader reads its title.
        const QList<std::pair<QString, QString>> rows{{"1", "Morning"}, {"2", "Noon"}, {"3", "Dusk"}};
        // Compares title and spoken name row by row, so rows that all showed the same track would
        // fail even though their object names are right.
        for (const auto& [id, title] : rows) {
            QQuickItem* row = harness->find(QStringLiteral("track_row_") + id);
            QCOMPARE(textOf(AppHarness::findIn(row, QStringLiteral("track-card-title"), true)), title);
            QCOMPARE(AppHarness::accessibleName(row), title);
            QVERIFY(!textOf(AppHarness::findIn(row, QStringLiteral("track-card-artist"), true)).isEmpty());
        }
    }

    // A row plays the whole group from that track, then the player opens.
    void aRowPlaysTheGroupFromItsTrack()
    {
        // Shared with the player so that the test can still count what was opened after the click.
        auto backend = std::make_shared<testing::SilentAudioBackend>();
        auto harness = harnessWith(
            {tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5}), testing::silentPlayer(backend)});
        // Starts from a location other than the player's, so the wait for "/player" below sees a
        // real change.
        harness->router()->go(QStringLiteral("/tracks"));
        const QVariantMap route{{"pathParameters", QVariantMap{{"artistName", "wren"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistDetailPage"), {{"route", route}}),
                 qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track_row_3")), kWait);
        harness->click(harness->find(QStringLiteral("track_row_3")));
        QTRY_COMPARE_WITH_TIMEOUT(harness->location(), QStringLiteral("/player"), kWait);
        const PlaybackState state = harness->container.read(playerControllerProvider);
        // The queue is Wren's two tracks in library order. Clicking the second one moves the
        // current track, not the start of the queue.
        QCOMPARE(state.queueTrackIds, (QStringList{"1", "3"}));
        QVERIFY(state.currentTrack);
        QCOMPARE(state.currentTrack->id, QStringLiteral("3"));
        // Two tracks are queued but only one is opened, the clicked one.
        QCOMPARE(backend->opened.size(), 1);
    }

    void groupPageOfAnUnknownNameIsEmpty()
    {
        auto harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5})});
        const QVariantMap route{{"pathParameters", QVariantMap{{"artistName", "Nobody"}}}};
        QVERIFY2(harness->loadPage(QStringLiteral("ArtistDetailPage"), {{"route", route}}),
                 qPrintable(harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("track-group-empty")), kWait);
        // The name from the route is the heading even though no track has that artist.
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-title"))), QStringLiteral("Nobody"));
        QCOMPARE(textOf(harness->find(QStringLiteral("empty-state-message"))),
                 QStringLiteral("No playable tracks for this artist."));
        // The empty state takes the place of the list; the two don't show together.
        QVERIFY(!harness->find(QStringLiteral("track-group-list")));
    }
};

// The favourite, playlist and speaker actions of a group page go through the
// track workflow and show its dialogs and messages on the page.
class LibraryPageActionsTest : public QObject {
    Q_OBJECT

private:
    // A member, so that the helpers can reach it and cleanup releases it even when a failed check
    // leaves a test early.
    std::unique_ptr<AppHarness> m_harness;

    // Returns null on failure and logs the page's error, since the QVERIFY macros return without a
    // value and can't be used in a function that returns a pointer. Row 1 is waited for, so a
    // non-null result means that the list is on screen.
    QQuickItem* openBlue()
    {
        m_harness = harnessWith({tracksProvider.overrideWithValue(TrackList{smallLibrary(), 5}),
                                 testing::silentPlayer(std::make_shared<testing::SilentAudioBackend>())});
        const QVariantMap route{{"pathParameters", QVariantMap{{"albumName", "Blue"}}}};
        if (!m_harness->loadPage(QStringLiteral("AlbumDetailPage"), {{"route", route}})) {
            qWarning("%s", qPrintable(m_harness->error));
            return nullptr;
        }
        return waitFor(*m_harness, QStringLiteral("track_row_1"));
    }

    // Reads from the harness's own container, the one the page uses, so a change made here shows
    // on the page. It needs openBlue to have run first, as there is no harness before it.
    std::shared_ptr<CollectionsController> collections()
    {
        return m_harness->container.read(collectionsControllerProvider.notifier());
    }

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup() { m_harness.reset(); }

    // A heart shows the favourite ids as they change anywhere, is named by
    // what a press does and to which track (an artist's page can hold two
    // of one title), and toggles.
    void heartsFollowTheFavouritesAndToggleThem()
    {
        // Finds the heart anew on each call, so a repeated comparison sees the current item and
        // its current name.
        const auto nameOf = [this](const char* id) {
            return AppHarness::accessibleName(m_harness->find(QStringLiteral("track-favorite-") + QLatin1String(id)));
        };
        const QString add = QStringLiteral("Add to favorites: ");
        const QString remove = QStringLiteral("Remove from favorites: ");
        const QString morning = QStringLiteral("Morning · Wren · Blue");
        // The blank at the end of track 3's album is gone in the spoken name, while its capitals
        // stay.
        const QString dusk = QStringLiteral("Dusk · Wren · BLUE");
        QVERIFY(openBlue());
        // Goes round the page on purpose: the heart of track 3 has to follow a change that no
        // click on it caused.
        testing::awaitTask(collections()->addFavoriteTrack(QStringLiteral("3")));
        QTRY_COMPARE_WITH_TIMEOUT(nameOf("3"), remove + dusk, kWait);
        QCOMPARE(nameOf("1"), add + morning);

        // One click adds and the other removes. From {3} the set must end as {1}, which shows that
        // each heart acts on its own track and in its own direction.
        m_harness->click(m_harness->find(QStringLiteral("track-favorite-1")));
        m_harness->click(m_harness->find(QStringLiteral("track-favorite-3")));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->container.read(favoriteTrackIdsProvider), QSet<QString>{"1"}, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(nameOf("1"), remove + morning, kWait);
        QCOMPARE(nameOf("3"), add + dusk);
    }

    // The playlist sheet, then the name prompt: the track lands in the new
    // playlist, which opens.
    void aRowGoesToANewPlaylistThroughTheDialogs()
    {
        QQuickItem* row = openBlue();
        QVERIFY(row);
        // Uses the menu of track 2, while openBlue waited for row 1; the playlist must end up with
        // the track whose menu was used.
        chooseFromMenu(*m_harness, m_harness->find(QStringLiteral("track_row_2")), QStringLiteral("addToPlaylist"));
        m_harness->click(waitFor(*m_harness, QStringLiteral("playlist-sheet-new")));
        QQuickItem* name = waitFor(*m_harness, QStringLiteral("playlist-name-field"));
        QVERIFY(name);
        m_harness->typeInto(name, QStringLiteral("Road trip"));
        m_harness->click(m_harness->find(QStringLiteral("playlist-name-create")));

        QTRY_COMPARE_WITH_TIMEOUT(m_harness->container.read(playlistsProvider).size(), 1, kWait);
        const Playlist playlist = m_harness->container.read(playlistsProvider).first();
        QCOMPARE(playlist.name, QStringLiteral("Road trip"));
        // The track ids get a wait of their own, because the playlist may be listed before the
        // track is in it.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->container.read(playlistsProvider).first().trackIds, QStringList{"2"},
                                  kWait);
        // The id is made when the playlist is created, so the expected path is built from the
        // playlist read above.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/collections/") + playlist.id, kWait);
    }

    // No speaker bridge is set up: the failure shows with the way to it.
    void aSpeakerPushFailureShowsWithItsAction()
    {
        QVERIFY(openBlue());
        chooseFromMenu(*m_harness, m_harness->find(QStringLiteral("track_row_3")), QStringLiteral("pushToXiaoAi"));
        // Only the fixed beginning is compared; the reason after the colon is left open, so a
        // different wording of the cause doesn't break the test.
        QTRY_VERIFY_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-workflow-message-text")))
                                     .startsWith(QStringLiteral("推送到小爱音箱失败：")),
                                 kWait);
        QCOMPARE(AppHarness::accessibleName(m_harness->find(QStringLiteral("track-workflow-message-action"))),
                 QStringLiteral("检查配置"));
    }

    // Play next with nothing current starts the track; with it playing,
    // the page says that nothing changed.
    void queueButtonsStartPlaybackOrSayWhatChanged()
    {
        // No track list is given here: the page gets its track from the route's extra value, and
        // the silent backend stands behind the player.
        m_harness = harnessWith({testing::silentPlayer(std::make_shared<testing::SilentAudioBackend>())});
        m_harness->router()->go(QStringLiteral("/tracks"));
        const Track passed = libraryTrack("2", "Noon", "Kite", " blue");
        // The track travels as a QVariant beside the path parameter, and both carry the id "2".
        const QVariantMap route{{"pathParameters", QVariantMap{{"trackId", "2"}}}, {"extra", QVariant::fromValue(passed)}};
        QVERIFY2(m_harness->loadPage(QStringLiteral("TrackDetailsPage"), {{"route", route}}),
                 qPrintable(m_harness->error));
        QQuickItem* playNext = waitFor(*m_harness, QStringLiteral("track-details-play-next"));
        QVERIFY(playNext);
        m_harness->click(playNext);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->container.read(playerControllerProvider).currentTrack, kWait);
        QCOMPARE(m_harness->container.read(playerControllerProvider).currentTrack->id, QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(), QStringLiteral("/player"), kWait);
        // Starting playback is answer enough, so no message may show at this point; that also
        // makes the next message surely a new one.
        QVERIFY(!m_harness->find(QStringLiteral("track-workflow-message-text")));

        // The location has moved to the player, but the loaded page is still in the harness
        // window, so its buttons can be pressed again.
        m_harness->click(m_harness->find(QStringLiteral("track-details-add-to-queue")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-workflow-message-text"))),
                                  QStringLiteral("This track is already in the queue."), kWait);
        // The same button as in the first step, now with its track current: it must leave playback
        // alone and say so in the message text that the previous click filled.
        m_harness->click(playNext);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-workflow-message-text"))),
                                  QStringLiteral("This track is already playing."), kWait);
    }

    // A start outside the list plays its nearest end.
    void aListPlaysFromAClampedStart_data()
    {
        // Starts count from 0, ids from 1. With five tracks, 2 gives id "3", -3 is raised to 0 and
        // gives "1", and 99 is lowered to 4 and gives "5".
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("current");
        QTest::newRow("inside") << 2 << "3";
        QTest::newRow("before the first") << -3 << "1";
        QTest::newRow("past the last") << 99 << "5";
    }
    void aListPlaysFromAClampedStart()
    {
        QFETCH(int, start);
        QFETCH(QString, current);
        m_harness = harnessWith({testing::silentPlayer(std::make_shared<testing::SilentAudioBackend>())});
        // The workflow is attached straight to the container with no page loaded, so the start
        // index reaches it unchanged.
        LibraryTrackWorkflow actions;
        actions.attach(m_harness->container);
        actions.playTracks(smallLibrary(), start);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->container.read(playerControllerProvider).currentTrack, kWait);
        const PlaybackState state = m_harness->container.read(playerControllerProvider);
        QCOMPARE(state.currentTrack->id, current);
        // The start only chooses the current track; the queue holds the whole list from its first
        // entry in each row.
        QCOMPARE(state.queueTrackIds, (QStringList{"1", "2", "3", "4", "5"}));
    }
};

// These tests let the page look its track up through a client of the library fixture, so found and
// failed lookups both run through the real provider. Each test calls open first, which builds the
// server and the harness anew.
class TrackDetailsPageTest : public QObject {
    Q_OBJECT

private:
    // Declared before the harness and therefore destroyed after it, since the harness holds a
    // client that comes from this fixture.
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<AppHarness> m_harness;

    // Loads the page without waiting for the lookup, so each test waits for the state it is about.
    // Leaving out the extra value means that no track was passed along. On failure it logs the
    // error and returns null for the caller's check.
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
        // The harness goes first because its overrides hold the fixture's client; the other order
        // would take the server away under a page that is still alive.
        m_harness.reset();
        m_library.reset();
    }

    // The server's copy: every row, the id last; the artist row leads to
    // the artist's page.
    void showsEveryFactOfTheServersTrack()
    {
        QVERIFY(open(QStringLiteral("t1")));
        // The id is the last row, so its presence tells that the server's copy has arrived and the
        // rows can be read without further waits.
        QTRY_VERIFY_WITH_TIMEOUT(factValue(*m_harness, QStringLiteral("identifier")), kWait);
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("identifier"))), QStringLiteral("t1"));
        const QString title = textOf(m_harness->find(QStringLiteral("track-details-title")));
        QVERIFY(!title.isEmpty());
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("title"))), title);
        // Only checks that each value is filled in, as the exact values belong to the fixture. The
        // key doubles as the failure message and names the row that was empty.
        for (const char* key : {"artist", "album", "genre", "duration", "fileType", "averageBitrate", "path"})
            QVERIFY2(!textOf(factValue(*m_harness, QString::fromLatin1(key))).isEmpty(), key);

        const QString artist = textOf(factValue(*m_harness, QStringLiteral("artist")));
        m_harness->click(m_harness->find(QStringLiteral("track-fact-artist")));
        // The name is percent-encoded in the path, a blank as %20 for example, so the expected
        // location has to be encoded the same way.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness->location(),
                                  QStringLiteral("/artists/") + QString::fromUtf8(QUrl::toPercentEncoding(artist)),
                                  kWait);
    }

    // On a wide window the content keeps its reading width in the middle,
    // not in the left half.
    void theContentStandsInTheMiddleOfAWideWindow()
    {
        QVERIFY(open(QStringLiteral("t1")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track-details-summary")), kWait);
        QQuickItem* content = m_harness->find(QStringLiteral("track-details-content"));
        QQuickItem* summary = m_harness->find(QStringLiteral("track-details-summary"));
        // Makes sure the window is wide enough for the next check to mean something: the content
        // must be more than 4/3 of the summary's width, so a summary of 900 needs over 1200. A
        // summary that filled the content would be centred whatever the layout did.
        QVERIFY(content->width() > 2 * summary->width() / 1.5);
        // The summary may be nested in other items, so its box is mapped into the content's
        // coordinates before the centres are compared.
        const QRectF box = content->mapRectFromItem(summary, summary->boundingRect());
        // One pixel either way is allowed for rounding when the widths don't halve evenly.
        QVERIFY2(qAbs(box.center().x() - content->width() / 2) <= 1,
                 qPrintable(QStringLiteral("centre at %1 of %2").arg(box.center().x()).arg(content->width())));
    }

    // The server no longer knows the id: the passed track stays.
    void aPassedTrackStandsInForAFailedLookup()
    {
        Track passed = libraryTrack("gone", "Lost Song", "Wren", "Tides");
        // The rate is set on the passed track alone, so seeing it on the page proves that the
        // facts come from that track too and not just the heading.
        passed.sampleRateHz = 48000;
        QVERIFY(open(QStringLiteral("gone"), QVariant::fromValue(passed)));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-details-title"))),
                                  QStringLiteral("Lost Song"), kWait);
        // The lookup has failed by now, and the passed track is still shown.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->container.read(trackByIdProvider(QStringLiteral("gone"))).hasError(),
                                 kWait);
        QCOMPARE(textOf(m_harness->find(QStringLiteral("track-details-title"))), QStringLiteral("Lost Song"));
        // 48000 Hz is shown in thousands, without decimals for a whole number.
        QCOMPARE(textOf(factValue(*m_harness, QStringLiteral("sampleRate"))), QStringLiteral("48 kHz"));
        // The provider does hold an error by now, but the page must not show it while it has a
        // track to show.
        QVERIFY(!m_harness->find(QStringLiteral("async-value-error")));
    }

    void withoutAPassedTrackAFailedLookupShowsTheError()
    {
        // The same unknown id as in the test before, but with nothing passed along, so the error
        // has nothing to hide behind and the content must be absent.
        QVERIFY(open(QStringLiteral("gone")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("async-value-error")), kWait);
        QCOMPARE(textOf(m_harness->find(QStringLiteral("error-state-message"))),
                 QStringLiteral("Track is no longer available."));
        QVERIFY(!m_harness->find(QStringLiteral("track-details-content")));
    }
    // The editor starts from the shown track; saving sends the edited title.
    void editingMetadataSendsTheFieldsAndSaysSo()
    {
        QVERIFY(open(QStringLiteral("t1")));
        QTRY_VERIFY_WITH_TIMEOUT(factValue(*m_harness, QStringLiteral("identifier")), kWait);
        // Read after the server's copy is in, because the editor is expected to start from this
        // very title.
        const QString title = textOf(m_harness->find(QStringLiteral("track-details-title")));
        chooseWithoutOpening(m_harness->find(QStringLiteral("track-details-content")), QStringLiteral("editMetadata"));
        QQuickItem* field = waitFor(*m_harness, QStringLiteral("metadata-title"));
        QVERIFY(field);
        QCOMPARE(textOf(field), title);
        // The typed text has to replace the title already in the field, as the request below is
        // compared with "Renamed" alone.
        m_harness->typeInto(field, QStringLiteral("Renamed"));
        m_harness->click(m_harness->find(QStringLiteral("metadata-save")));

        // The message is waited for before the requests are read, so the save has run its course
        // when they are counted.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(m_harness->find(QStringLiteral("track-workflow-message-text"))),
                                  QStringLiteral("歌曲信息已保存"), kWait);
        const QList<standin::RecordedRequest> sent = m_library->requestsTo(QStringLiteral("/api/v1/tracks/t1/metadata"));
        // One press of save sends exactly one request; a second one would fail here even if its
        // body were right.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Renamed"));
    }

    void theFavouriteButtonSaysWhatItWillDo()
    {
        QVERIFY(open(QStringLiteral("t2")));
        // The server's copy builds the page again: wait for it, then scroll to
        // the end (the button is below the fold) until the button is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(factValue(*m_harness, QStringLiteral("identifier")), kWait);
        QQuickItem* favorite = waitFor(*m_harness, QStringLiteral("track-details-favorite"));
        QVERIFY(favorite);
        QQuickItem* content = m_harness->find(QStringLiteral("track-details-content"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Lets pending layout work finish first, so that the height read next is up to
                // date.
                QQuickTest::qWaitForPolish(&m_harness->window);
                const qreal end = content->property("contentHeight").toReal() - content->height();
                // The end is the content's height less the visible height: 1500 in a view of 800
                // scrolls to 700. Content of 500 would give -300, which is held at 0.
                content->setProperty("contentY", std::max<qreal>(0, end));
                // A second pass, so that the button's position is read after the scroll has taken
                // effect.
                QQuickTest::qWaitForPolish(&m_harness->window);
                const qreal y = m_harness->centreOf(favorite).y();
                // The click lands on the button's centre, so the centre itself has to be inside
                // the window; a visible edge would not be enough.
                return y > 0 && y < m_harness->window.height();
            }(),
            kWait);
        // No track is named here, unlike the hearts in a list, because the page shows a single
        // track.
        QCOMPARE(AppHarness::accessibleName(favorite), QStringLiteral("Add to favorites"));
        m_harness->click(favorite);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(favorite), QStringLiteral("Remove from favorites"), kWait);
        // The stored ids are checked as well, so a button that only changed its own label would
        // fail.
        QVERIFY(m_harness->container.read(favoriteTrackIdsProvider).contains(QStringLiteral("t2")));
        m_harness->click(favorite);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(favorite), QStringLiteral("Add to favorites"), kWait);
    }
};

// The moc include that closes the file belongs to these classes: they use Q_OBJECT inside a source
// file, so their generated code has to be compiled in after the declarations.
VELORUNE_TEST_CLASS(LibraryGroupPagesTest)
VELORUNE_TEST_CLASS(LibraryPageActionsTest)
VELORUNE_TEST_CLASS(TrackDetailsPageTest)
#include "library_pages_test.moc"
