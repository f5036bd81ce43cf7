// The paged all-tracks list against the stand-in server on 127.0.0.1.

#include "features/management/application/library_events.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QSet>
#include <QSignalSpy>
#include <QTimer>

using namespace velorune;
using testing::awaitTask;
using testing::logLines;
using State = PaginatedTracksState;
using namespace std::chrono_literals;

namespace {

const QString kPagedTracks = QStringLiteral("/api/v1/tracks");

QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

bool pageMatches(const Track& track, const QString& needle)
{
    const auto has = [&needle](const std::optional<QString>& text) {
        return text && text->contains(needle, Qt::CaseInsensitive);
    };
    return track.title.contains(needle, Qt::CaseInsensitive) || has(track.artist) || has(track.album);
}

standin::Fault delayed(std::chrono::milliseconds delay)
{
    return standin::Fault{.delay = delay, .times = 1};
}

} // namespace

class PaginatedTracksTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    QList<AsyncValue<State>> m_states;
    std::optional<ProviderSubscription> m_watch;

    ProviderContainer& container() { return *m_library->container; }
    standin::StandinServer& server() { return *m_library->server; }
    std::shared_ptr<PaginatedTracksController> controller()
    {
        return container().read(paginatedTracksProvider.notifier());
    }

    // Keeps the list alive and records what it publishes.
    void watch()
    {
        m_states.clear();
        m_watch.emplace(container().listen(paginatedTracksProvider,
                                           [this](const AsyncValue<State>*, const AsyncValue<State>& next) {
                                               m_states.append(next);
                                           }));
    }

    State loaded() { return awaitTask(container().read(paginatedTracksProvider.future())); }
    AsyncValue<State> current() { return container().read(paginatedTracksProvider); }

    QStringList serverIds(const QString& query = {}, const QString& library = QStringLiteral("all"),
                          const QString& sort = QStringLiteral("title"), const QString& order = QStringLiteral("asc"))
    {
        const auto api = container().read(tracksApiProvider);
        return awaitTask(api->fetchTrackIds(library, query, sort, order));
    }

    // A jump target at a position of the server's list.
    TrackInitialCount anchorAt(const QStringList& ids, qint64 offset, const QString& letter = QStringLiteral("?"))
    {
        return TrackInitialCount{letter, 1, offset, ids.at(offset)};
    }

    // The event loop runs for `window`, as long as a user watching the list
    // would: what the list asks for meanwhile it asks for by itself.
    void runFor(std::chrono::milliseconds window)
    {
        QTimer timer;
        timer.setSingleShot(true);
        QSignalSpy ended(&timer, &QTimer::timeout);
        timer.start(window);
        QVERIFY(ended.wait(int(window.count()) + 10000));
    }

    // Two automatic attempts after a failure, soon.
    static std::vector<Override> shortRetries()
    {
        return {pageRetryTimingsProvider.overrideWithValue(PageRetryTimings{{20ms, 40ms}})};
    }

    qsizetype pageRequests() const { return m_library->requestsTo(kPagedTracks).size(); }

    void useLibrary(testing::LibraryServerOptions options, std::vector<Override> overrides = {})
    {
        m_watch.reset();
        m_library = std::make_unique<testing::LibraryFixture>(options);
        m_library->reset(std::move(overrides));
        DiagLog::clear();
    }

private Q_SLOTS:
    void cleanup()
    {
        m_watch.reset();
        m_library.reset();
    }

    void pagesOfAHundredGrowInBothDirections()
    {
        useLibrary({});
        watch();
        const State first = loaded();
        const QStringList ids = serverIds();
        QCOMPARE(first.offset, 0);
        QCOMPARE(idsOf(first.tracks), ids.mid(0, 100));
        QCOMPARE(first.total, ids.size());
        QCOMPARE(first.sort, QStringLiteral("title"));
        QCOMPARE(first.order, QStringLiteral("asc"));
        QCOMPARE(first.libraryId, QStringLiteral("all"));

        awaitTask(controller()->loadMore());
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(0, 200));
        awaitTask(controller()->loadMore());
        QCOMPARE(idsOf(current().value()->tracks), ids);
        server().clearRequests();
        awaitTask(controller()->loadMore());   // nothing left
        QVERIFY(m_library->requestsTo(kPagedTracks).isEmpty());
        QCOMPARE(current().value()->tracks.size(), ids.size());

        // Backwards from a window at offset 250 ...
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(anchorAt(ids, 250))), std::optional(ids.at(250)));
        QCOMPARE(current().value()->offset, 250);
        QVERIFY(awaitTask(controller()->loadPrevious()));
        QCOMPARE(current().value()->offset, 150);
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(150));
        // ... and from offset 40 the previous page starts at 0, without repeats.
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(TrackInitialCount{"?", 1, 40, std::nullopt})),
                 std::optional(ids.at(40)));
        QVERIFY(awaitTask(controller()->loadPrevious()));
        QCOMPARE(current().value()->offset, 0);
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(0, 140));
        QVERIFY(!awaitTask(controller()->loadPrevious()));   // already at the start
        for (const AsyncValue<State>& state : m_states)
            QVERIFY(!state.hasError());
    }

    void twentyFivePagesLeaveTwentyFourCached()
    {
        useLibrary({.tracks = 2700});
        watch();
        loaded();
        for (int page = 1; page < 25; ++page)
            awaitTask(controller()->loadMore());
        QCOMPARE(m_library->requestsTo(kPagedTracks).size(), 25);
        const QStringList ids = serverIds();
        // The window keeps the last 24 pages' worth of tracks.
        const State walked = *current().value();
        QCOMPARE(walked.tracks.size(), PaginatedTracksController::kWindowCapacity);
        QCOMPARE(walked.offset, 100);
        QCOMPARE(idsOf(walked.tracks), ids.mid(100, 2400));

        server().clearRequests();
        for (const qint64 offset : {100, 1200, 2400})   // cached: no request
            QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(anchorAt(ids, offset))), std::optional(ids.at(offset)));
        QVERIFY(m_library->requestsTo(kPagedTracks).isEmpty());
        // The first page was the oldest and is gone.
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(anchorAt(ids, 0))), std::optional(ids.at(0)));
        const auto requests = m_library->requestsTo(kPagedTracks);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().queryValue(QStringLiteral("offset")), QStringLiteral("0"));

        // Walking back from the end loads the dropped pages again, a window at a time.
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(anchorAt(ids, 2500))), std::optional(ids.at(2500)));
        while (current().value()->offset > 0)
            QVERIFY(awaitTask(controller()->loadPrevious()));
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(0, 2400));
    }

    // A short last page past a full window: the window drops whole pages at
    // its front, so paging back asks for offsets on the page grid, and the
    // pages dropped at the end come back from the cache.
    void pagingBackAfterAShortLastPageStaysOnThePageGrid()
    {
        useLibrary({.tracks = 2537});
        watch();
        loaded();
        const QStringList ids = serverIds();
        const qint64 total = ids.size();
        QVERIFY(total > PaginatedTracksController::kWindowCapacity);
        QVERIFY(total % PaginatedTracksController::kPageSize != 0);
        const auto end = [this] { return current().value()->offset + current().value()->tracks.size(); };
        while (end() < total)
            awaitTask(controller()->loadMore());
        const State last = *current().value();
        QCOMPARE(last.offset % PaginatedTracksController::kPageSize, 0);
        QVERIFY(last.tracks.size() <= PaginatedTracksController::kWindowCapacity);
        QCOMPARE(idsOf(last.tracks), ids.mid(last.offset));

        server().clearRequests();
        QVERIFY(awaitTask(controller()->loadPrevious()));
        QCOMPARE(current().value()->offset, last.offset - PaginatedTracksController::kPageSize);
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(current().value()->offset, 2400));
        // Forwards again: the short page is still cached.
        server().clearRequests();
        while (end() < total)
            awaitTask(controller()->loadMore());
        QVERIFY(m_library->requestsTo(kPagedTracks).isEmpty());
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(last.offset));

        server().clearRequests();
        while (current().value()->offset > 0)
            QVERIFY(awaitTask(controller()->loadPrevious()));
        QCOMPARE(idsOf(current().value()->tracks), ids.mid(0, 2400));
        for (const standin::RecordedRequest& request : m_library->requestsTo(kPagedTracks))
            QCOMPARE(request.queryValue(QStringLiteral("offset")).toLongLong() % PaginatedTracksController::kPageSize, 0);
    }

    void newerQueryOvertakesAnOlderOne()
    {
        useLibrary({});
        watch();
        loaded();
        server().setFault(QStringLiteral("GET"), kPagedTracks, delayed(400ms));
        auto older = controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc"));
        auto newer = controller()->updateQuery(QStringLiteral("harbor"), QStringLiteral("artist"), QStringLiteral("desc"));
        awaitTask(newer);
        awaitTask(older);
        const State shown = *current().value();
        QCOMPARE(shown.query, QStringLiteral("harbor"));
        QCOMPARE(shown.sort, QStringLiteral("artist"));
        QCOMPARE(idsOf(shown.tracks), serverIds(QStringLiteral("harbor"), QStringLiteral("all"), QStringLiteral("artist"),
                                                QStringLiteral("desc")).mid(0, 100));
        // After the newer preview nothing of the older query was published.
        qsizetype newerAt = -1;
        for (qsizetype i = 0; i < m_states.size(); ++i) {
            if (m_states.at(i).value() && m_states.at(i).value()->query == QLatin1String("harbor") && newerAt < 0)
                newerAt = i;
        }
        QVERIFY(newerAt >= 0);
        for (qsizetype i = newerAt; i < m_states.size(); ++i)
            QCOMPARE(m_states.at(i).value()->query, QStringLiteral("harbor"));
        // The preview showed only loaded tracks that match.
        for (const Track& track : m_states.at(newerAt).value()->tracks)
            QVERIFY(pageMatches(track, QStringLiteral("harbor")));
        // The same query again does nothing.
        server().clearRequests();
        const int published = int(m_states.size());
        awaitTask(controller()->updateQuery(QStringLiteral("harbor"), QStringLiteral("artist"), QStringLiteral("desc")));
        QVERIFY(m_library->requestsTo(kPagedTracks).isEmpty());
        QCOMPARE(m_states.size(), published);
    }

    // While a search's first page is on its way, its preview counts the
    // tracks it shows, not the library, and has nothing after them to load:
    // a load at its end overtook the first page, which then never showed.
    void aSearchPreviewCountsWhatItShows()
    {
        useLibrary({});
        watch();
        const State first = loaded();
        server().setFault(QStringLiteral("GET"), kPagedTracks, delayed(400ms));
        auto searching = controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc"));
        const State preview = *current().value();
        QCOMPARE(preview.query, QStringLiteral("rain"));
        QVERIFY(!preview.tracks.isEmpty());
        QVERIFY(preview.tracks.size() < first.total);
        QCOMPARE(preview.total, qint64(preview.tracks.size()));
        awaitTask(controller()->loadMore());
        awaitTask(searching);
        const QStringList found = serverIds(QStringLiteral("rain"));
        QCOMPARE(idsOf(current().value()->tracks), found.mid(0, 100));
        QCOMPARE(current().value()->total, qint64(found.size()));
        // Another order of the same search is the same tracks: the count stays.
        server().setFault(QStringLiteral("GET"), kPagedTracks, delayed(400ms));
        auto sorting = controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("artist"), QStringLiteral("asc"));
        QCOMPARE(current().value()->total, qint64(found.size()));
        awaitTask(sorting);
    }

    void librarySwitchNeverShowsTheOldLibrary()
    {
        useLibrary({});
        watch();
        auto selection = container().read(currentLibraryIdProvider.notifier());
        awaitTask(selection->select(QStringLiteral("1")));
        QTRY_VERIFY_WITH_TIMEOUT(current().value() && current().value()->libraryId == QLatin1String("1")
                                     && !current().isLoading(), 5000);
        // A page of library 1 is on its way when the library changes.
        server().setFault(QStringLiteral("GET"), kPagedTracks, delayed(400ms));
        auto more = controller()->loadMore();
        const qsizetype switchedAt = m_states.size();
        awaitTask(selection->select(QStringLiteral(" 2 ")));
        awaitTask(more);
        QTRY_VERIFY_WITH_TIMEOUT(current().value() && current().value()->libraryId == QLatin1String("2")
                                     && !current().isLoading(), 5000);
        QVERIFY(m_states.size() > switchedAt);
        for (qsizetype i = switchedAt; i < m_states.size(); ++i) {
            const AsyncValue<State>& state = m_states.at(i);
            if (!state.value())
                continue;
            QCOMPARE(state.value()->libraryId, QStringLiteral("2"));
            for (const Track& track : state.value()->tracks)
                QVERIFY2(track.path->startsWith(QLatin1String("/classical/")), qPrintable(*track.path));
        }
        QCOMPARE(idsOf(current().value()->tracks), serverIds({}, QStringLiteral("2")).mid(0, 100));
        QCOMPARE(m_library->preferences->getString(CurrentLibraryController::storageKey), std::optional<QString>("2"));
    }

    void jumpLandsOnItsInitialsOffset()
    {
        useLibrary({});
        watch();
        loaded();
        const TrackInitialsRequest key{QString(), QStringLiteral("title"), QStringLiteral("asc"), QStringLiteral("all")};
        const TrackInitialsResponse initials = awaitTask(container().read(trackInitialsProvider(key).future()));
        QVERIFY(initials.ready);
        const QList<TrackInitialCount> anchors = resolveTrackInitialAnchors(initials.initials, false);
        QVERIFY(anchors.size() > 5);
        const TrackInitialCount target = anchors.at(anchors.size() / 2);
        const QStringList ids = serverIds();
        server().clearRequests();

        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(target)), target.trackId);
        const State jumped = *current().value();
        QCOMPARE(jumped.offset, *target.offset);
        QCOMPARE(jumped.tracks.first().id, *target.trackId);
        QCOMPARE(idsOf(jumped.tracks), ids.mid(*target.offset, 100));
        QVERIFY(!jumped.isLoadingMore);
        QVERIFY(m_library->requestsTo(QStringLiteral("/api/v1/tracks/initials")).isEmpty());

        // Initials read before the library changed: the jump asks again and lands right.
        TrackInitialCount stale = target;
        stale.offset = *target.offset + 3;
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(stale)), target.trackId);
        QCOMPARE(current().value()->offset, *target.offset);
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/tracks/initials")).size(), 1);

        // A letter the fresh initials no longer list changes nothing.
        const State before = *current().value();
        TrackInitialCount gone{QStringLiteral("Ω"), 1, 0, QStringLiteral("no-such-track")};
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(gone)), std::nullopt);
        QCOMPARE(idsOf(current().value()->tracks), idsOf(before.tracks));
        QCOMPARE(current().value()->offset, before.offset);
        QVERIFY(!current().value()->isLoadingMore);
    }

    void rebuildShowsTheServersCurrentTracksForTheSameQuery()
    {
        useLibrary({});
        watch();
        loaded();
        awaitTask(controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("desc")));
        const State searched = *current().value();
        QVERIFY(searched.tracks.size() > 2);
        const QString hidden = searched.tracks.at(1).id;
        const auto api = container().read(tracksApiProvider);
        awaitTask(api->hideTrack(hidden));

        // Hiding invalidates the list: it shows the same search without the track.
        container().invalidate(paginatedTracksProvider);
        const State rebuilt = loaded();
        QCOMPARE(rebuilt.query, QStringLiteral("rain"));
        QCOMPARE(rebuilt.order, QStringLiteral("desc"));
        QVERIFY(!idsOf(rebuilt.tracks).contains(hidden));
        QCOMPARE(rebuilt.tracks.size(), searched.tracks.size() - 1);

        // A refresh shows loading without the old list, then the same search.
        awaitTask(api->restoreHiddenTrack(hidden));
        m_states.clear();
        awaitTask(controller()->refresh());
        QVERIFY(m_states.first().isLoading());
        QVERIFY(!m_states.first().hasValue());
        QCOMPARE(current().value()->query, QStringLiteral("rain"));
        QCOMPARE(idsOf(current().value()->tracks), idsOf(searched.tracks));
    }

    void libraryEventRefreshesTheList()
    {
        useLibrary({}, {libraryEventRefreshDelayProvider.overrideWithValue(5ms)});
        watch();
        auto refresher = container().listen(libraryEventRefreshProvider, [](const int*, const int&) {});
        const State first = loaded();
        const QString hidden = first.tracks.at(0).id;
        awaitTask(container().read(tracksApiProvider)->hideTrack(hidden));
        const auto events = container().read(libraryEventsProvider);
        Q_EMIT events->eventReceived(
            LibraryEvent{QStringLiteral("library.updated"), {{QStringLiteral("reason"), QStringLiteral("scan")}}});
        QTRY_VERIFY_WITH_TIMEOUT(current().value() && !current().isLoading()
                                     && current().value()->tracks.first().id != hidden, 5000);
    }

    void serverWithoutPaging()
    {
        useLibrary({.tracks = 300, .paging = false});
        watch();
        const State whole = loaded();
        QVERIFY(whole.isFallback);
        QCOMPARE(whole.tracks.size(), whole.total);
        QVERIFY(whole.total > 250);

        server().clearRequests();
        awaitTask(controller()->loadMore());
        QVERIFY(!awaitTask(controller()->loadPrevious()));
        QCOMPARE(awaitTask(controller()->loadAtInitialAnchor(TrackInitialCount{"A", 3, 10, std::nullopt})), std::nullopt);
        QVERIFY(server().requests().isEmpty());

        // A search shows only its matches, sorted as asked; the list is asked for every time.
        awaitTask(controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc")));
        const State searched = *current().value();
        QVERIFY(searched.isFallback);
        QVERIFY(!searched.tracks.isEmpty() && searched.tracks.size() < whole.tracks.size());
        for (const Track& track : searched.tracks)
            QVERIFY(pageMatches(track, QStringLiteral("rain")));
        QCOMPARE(searched.total, searched.tracks.size());
        awaitTask(controller()->updateQuery(QString(), QStringLiteral("title"), QStringLiteral("asc")));
        awaitTask(controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc")));
        QCOMPARE(m_library->requestsTo(kPagedTracks).size(), 6);   // a paged request and the fallback, three times
    }

    void failuresKeepTheLastList()
    {
        useLibrary({});
        watch();
        const State first = loaded();
        server().setFault(QStringLiteral("GET"), kPagedTracks, standin::Fault{.status = 500, .body = "{}", .times = 1});
        awaitTask(controller()->loadMore());
        QCOMPARE(idsOf(current().value()->tracks), idsOf(first.tracks));
        QVERIFY(!current().value()->isLoadingMore);
        QCOMPARE(logLines("tracks", "fallback_after_error").size(), 1);

        server().setFault(QStringLiteral("GET"), kPagedTracks, standin::Fault{.status = 500, .body = "{}", .times = 1});
        awaitTask(controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc")));
        QCOMPARE(current().value()->query, QStringLiteral("rain"));   // the preview stays
        QCOMPARE(logLines("tracks", "page_fetch_failed").size(), 1);
        QCOMPARE(logLines("tracks", "fallback_after_error").size(), 2);

        server().setFault(QStringLiteral("GET"), kPagedTracks, standin::Fault{.status = 500, .body = "{}", .times = 1});
        awaitTask(controller()->refresh());
        QVERIFY(current().hasError());
        QCOMPARE(current().kind(), AsyncValue<State>::Kind::Error);
    }

    // A page the server keeps refusing is asked for again only after the
    // retry waits, and then no more however often the list is scrolled to
    // that end; the failure stays shown until the user's retry, which loads
    // it once the server answers. Asked for again at once, it was asked for
    // twenty times a second for as long as the page stayed open.
    void aRefusedPageBacksOffAndStops_data()
    {
        QTest::addColumn<bool>("previous");
        QTest::newRow("next") << false;
        QTest::newRow("previous") << true;
    }
    void aRefusedPageBacksOffAndStops()
    {
        QFETCH(bool, previous);
        useLibrary({}, shortRetries());
        watch();
        loaded();
        const QStringList ids = serverIds();
        if (previous)
            awaitTask(controller()->loadAtInitialAnchor(anchorAt(ids, 200)));
        const State before = *current().value();
        server().clearRequests();
        DiagLog::clear();
        server().setFault(QStringLiteral("GET"), kPagedTracks, standin::Fault{.status = 500, .body = "{}"});
        const auto scroll = [this, previous] {
            if (previous)
                QVERIFY(!awaitTask(controller()->loadPrevious()));
            else
                awaitTask(controller()->loadMore());
        };
        const auto failed = [this, previous] {
            const State shown = *current().value();
            return !shown.isLoadingMore && (previous ? shown.previousPageFailed : shown.nextPageFailed);
        };
        scroll();
        QVERIFY(failed());
        // The view at that end asks on every change it sees.
        for (int i = 0; i < 20; ++i)
            scroll();
        QCOMPARE(pageRequests(), 1);
        // The two attempts of the waits, then nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(pageRequests() == 3 && failed(), 10000);
        runFor(400ms);
        for (int i = 0; i < 20; ++i)
            scroll();
        QCOMPARE(pageRequests(), 3);
        QCOMPARE(idsOf(current().value()->tracks), idsOf(before.tracks));
        QCOMPARE(logLines("tracks", previous ? "load_previous_failed" : "fallback_after_error").size(), 3);

        // The user's retry while the server still refuses: one request, and
        // the waits start over.
        if (previous)
            QVERIFY(!awaitTask(controller()->retryPrevious()));
        else
            awaitTask(controller()->retryNext());
        QCOMPARE(pageRequests(), 4);
        QVERIFY(failed());
        QTRY_VERIFY_WITH_TIMEOUT(pageRequests() == 6 && failed(), 10000);

        server().clearFaults();
        if (previous) {
            QVERIFY(awaitTask(controller()->retryPrevious()));
            QCOMPARE(idsOf(current().value()->tracks), ids.mid(100, 200));
        } else {
            awaitTask(controller()->retryNext());
            QCOMPARE(idsOf(current().value()->tracks), ids.mid(0, 200));
        }
        QVERIFY(!current().value()->nextPageFailed && !current().value()->previousPageFailed);
        // Scrolling goes on from there.
        if (previous)
            QVERIFY(awaitTask(controller()->loadPrevious()));
        else
            awaitTask(controller()->loadMore());
        QCOMPARE(idsOf(current().value()->tracks), ids);
    }

    // A search whose first page fails keeps its preview and marks it failed:
    // the preview is not a page of the server's result, so nothing after it
    // is asked for; the waits' attempts and the user's retry ask for the
    // search's first page again.
    void aRefusedSearchBacksOffAndStops()
    {
        useLibrary({}, shortRetries());
        watch();
        loaded();
        server().clearRequests();
        server().setFault(QStringLiteral("GET"), kPagedTracks, standin::Fault{.status = 409, .body = "{}"});
        awaitTask(controller()->updateQuery(QStringLiteral("rain"), QStringLiteral("title"), QStringLiteral("asc")));
        const auto failed = [this] {
            const State shown = *current().value();
            return shown.query == QLatin1String("rain") && shown.firstPageFailed && !shown.isLoadingMore;
        };
        QVERIFY(failed());
        const QList<Track> preview = current().value()->tracks;
        for (int i = 0; i < 20; ++i)
            awaitTask(controller()->loadMore());
        QTRY_VERIFY_WITH_TIMEOUT(pageRequests() == 3 && failed(), 10000);
        runFor(400ms);
        QCOMPARE(pageRequests(), 3);
        for (const standin::RecordedRequest& request : m_library->requestsTo(kPagedTracks)) {
            QCOMPARE(request.queryValue(QStringLiteral("query")), QStringLiteral("rain"));
            QCOMPARE(request.queryValue(QStringLiteral("offset")), QStringLiteral("0"));
        }
        QCOMPARE(idsOf(current().value()->tracks), idsOf(preview));

        server().clearFaults();
        awaitTask(controller()->retryNext());
        const State searched = *current().value();
        QVERIFY(!searched.firstPageFailed);
        QCOMPARE(idsOf(searched.tracks), serverIds(QStringLiteral("rain")).mid(0, 100));
    }
};

VELORUNE_TEST_CLASS(PaginatedTracksTest)
#include "paginated_tracks_test.moc"
