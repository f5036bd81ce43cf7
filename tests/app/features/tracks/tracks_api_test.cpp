// The tracks API against the stand-in server on 127.0.0.1.

#include "features/tracks/data/tracks_api.h"
#include "features/tracks/domain/track_sorting.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QSet>

using namespace velorune;
using testing::apiErrorOf;
using testing::awaitTask;
using testing::logLines;
using Query = QList<QPair<QString, QString>>;

namespace {

const QString kTracks = QStringLiteral("/api/v1/tracks");

// Keeps order and duplicates, so comparing two of these lists also checks the order.
QStringList apiIdsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

// With times at -1 the answer stays until the faults are cleared; with 1 it is used once and the
// next request reaches the real handler.
standin::Fault answerWith(int status, const QByteArray& body = "{\"error\":\"scripted\"}", int times = -1)
{
    return standin::Fault{.status = status, .body = body, .times = times};
}

// The fields a search is expected to cover: title, artist and album, without regard to case. A
// missing artist or album counts as no match.
bool matches(const Track& track, const QString& needle)
{
    const auto has = [&needle](const std::optional<QString>& text) {
        return text && text->contains(needle, Qt::CaseInsensitive);
    };
    return track.title.contains(needle, Qt::CaseInsensitive) || has(track.artist) || has(track.album);
}

} // namespace


// One fixture serves these tests. The test of a server without paging builds a second one, so the
// missing feature does not reach the others.
class TracksApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

    // Read from the current container at each use, so a reset() in between is followed.
    std::shared_ptr<TracksApi> api() { return m_library->container->read(tracksApiProvider); }
    standin::StandinServer& server() { return *m_library->server; }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(); }

    // Clearing the log is what allows the tests below to expect exact numbers of entries.
    void init()
    {
        server().clearFaults();
        server().clearRequests();
        DiagLog::clear();
        m_library->reset();
    }

    void cleanupTestCase() { m_library.reset(); }

    void pageRequestParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<QString>>("sort");
        QTest::addColumn<std::optional<QString>>("order");
        QTest::addColumn<std::optional<QString>>("library");
        // A list of pairs, not a map, so the order of the parameters is compared too.
        QTest::addColumn<Query>("sent");
        // The offset is set by the test; the limit is not, so 100 is the default of the request.
        const Query paging{{"limit", "100"}, {"offset", "200"}};
        using Opt = std::optional<QString>;
        QTest::newRow("defaults") << QString() << Opt() << Opt() << Opt() << paging;
        // A blank query and an empty sort are left out, but the order is sent even without a sort.
        // "all" means no library filter.
        QTest::newRow("blank query and sort") << "   " << Opt("") << Opt("asc") << Opt("all")
                                             << (paging + Query{{"order", "asc"}});
        // A query with content keeps its outer blanks, in contrast to the library id further down,
        // which is trimmed. "ALL" shows that the word is matched in any case.
        QTest::newRow("query untrimmed") << " rain " << Opt("artist") << Opt("desc") << Opt("ALL")
                                        << (paging + Query{{"query", " rain "}, {"sort", "artist"}, {"order", "desc"}});
        QTest::newRow("__all__") << "" << Opt() << Opt() << Opt("__all__") << paging;
        QTest::newRow("asterisk") << "" << Opt() << Opt() << Opt(" * ") << paging;
        QTest::newRow("blank library") << "" << Opt() << Opt() << Opt("  ") << paging;
        QTest::newRow("library trimmed") << "" << Opt() << Opt() << Opt(" 2 ") << (paging + Query{{"library_id", "2"}});
    }

    void pageRequestParameters()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<QString>, sort);
        QFETCH(std::optional<QString>, order);
        QFETCH(std::optional<QString>, library);
        QFETCH(Query, sent);
        TrackPageRequest request;
        request.offset = 200;
        request.query = query;
        request.sort = sort;
        request.order = order;
        request.libraryId = library;
        // The parameters are compared twice: as the request builds them, and below as they arrived
        // at the server.
        QCOMPARE(request.queryParameters(), sent);
        awaitTask(api()->fetchTracksPage(request));
        const auto requests = m_library->requestsTo(kTracks);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query, sent);
    }

    void pagesFollowTheServersOrder()
    {
        TrackPageRequest first;
        first.sort = QStringLiteral("title");
        first.order = QStringLiteral("asc");
        const TracksPageResult page = awaitTask(api()->fetchTracksPage(first));
        QVERIFY(!page.isFallback);
        QCOMPARE(page.list.tracks.size(), 100);
        QVERIFY(page.list.total > 250 && page.list.total < 300);   // some tracks are hidden
        TrackPageRequest second = first;
        second.offset = 100;
        const TracksPageResult next = awaitTask(api()->fetchTracksPage(second));
        QCOMPARE(next.list.total, page.list.total);
        const QStringList firstList = apiIdsOf(page.list.tracks);
        // No track of the second page may appear in the first, which catches an offset that is
        // ignored or off by one.
        const QSet<QString> firstIds(firstList.cbegin(), firstList.cend());
        for (const Track& track : next.list.tracks)
            QVERIFY2(!firstIds.contains(track.id), qPrintable(track.id));
        // The same order as the ordered id list.
        const QStringList ids = awaitTask(api()->fetchTrackIds(std::nullopt, QString(), QStringLiteral("title"),
                                                               QStringLiteral("asc")));
        QCOMPARE(ids.size(), page.list.total);
        // Two pages of 100 put together have to equal the first 200 entries of the ordered id
        // list.
        QCOMPARE(apiIdsOf(page.list.tracks + next.list.tracks), ids.mid(0, 200));
    }

    void noPagingAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fallbackFails");
        // Holds the status expected in the error. Statuses 404, 400, 501 and 405 are read as a
        // server without paging and lead to a second, plain request; 500 and 403 are passed on at
        // once.
        QTest::addColumn<int>("errorStatus");   // 0: the fallback list
        QTest::newRow("404") << 404 << false << 0;
        QTest::newRow("400") << 400 << false << 0;
        QTest::newRow("501") << 501 << false << 0;
        QTest::newRow("405, fallback fails") << 405 << true << 405;
        QTest::newRow("500 is an error") << 500 << false << 500;
        QTest::newRow("403 is an error") << 403 << false << 403;
    }

    void noPagingAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, fallbackFails);
        QFETCH(int, errorStatus);
        // Used once, the fault hits the paged request and the plain one succeeds. Without a limit
        // it hits both, which is the row where the fallback fails.
        server().setFault(QStringLiteral("GET"), kTracks, answerWith(status, "{\"error\":\"scripted\"}",
                                                                     fallbackFails ? -1 : 1));
        TrackPageRequest request;
        request.sort = QStringLiteral("title");
        request.libraryId = QStringLiteral("2");
        if (errorStatus != 0) {
            const auto error = apiErrorOf(api()->fetchTracksPage(request));
            QVERIFY(error);
            QCOMPARE(error->statusCode(), std::optional(errorStatus));
            QCOMPARE(error->message(), QStringLiteral("scripted"));
            // Two requests when the fallback was tried, one when the first status was already
            // final.
            QCOMPARE(m_library->requestsTo(kTracks).size(), fallbackFails ? 2 : 1);
            // Only the failed fallback request is logged.
            QCOMPARE(logLines("tracks", "operation_failed").size(), fallbackFails ? 1 : 0);
            return;
        }
        const TracksPageResult result = awaitTask(api()->fetchTracksPage(request));
        QVERIFY(result.isFallback);
        const auto requests = m_library->requestsTo(kTracks);
        QCOMPARE(requests.size(), 2);
        // The fallback drops paging and sort but keeps the library, so the list still belongs to
        // the selected one.
        QCOMPARE(requests.last().query, (Query{{"library_id", "2"}}));
        // The fallback list is complete, so its total is simply its length.
        QCOMPARE(result.list.tracks.size(), result.list.total);
        QVERIFY(result.list.total > 50);   // the whole second library
        QVERIFY(logLines("tracks", "operation_failed").isEmpty());
    }

    void serverWithoutPagingStillFiltersASearch()
    {
        testing::LibraryFixture old({.tracks = 300, .paging = false});
        const auto oldApi = old.container->read(tracksApiProvider);
        TrackPageRequest request;
        request.query = QStringLiteral("RAIN");
        request.sort = QStringLiteral("title");
        request.order = QStringLiteral("desc");
        // This server cannot page, so searching and sorting have to happen on the client, on the
        // full list.
        const TracksPageResult result = awaitTask(oldApi->fetchTracksPage(request));
        QVERIFY(result.isFallback);
        QVERIFY(!result.list.tracks.isEmpty());
        for (const Track& track : result.list.tracks)
            QVERIFY2(matches(track, QStringLiteral("rain")), qPrintable(track.title));
        QCOMPARE(result.list.total, result.list.tracks.size());
        // Sorting the result once more must change nothing, which shows that it already came in
        // descending order of title.
        QCOMPARE(apiIdsOf(result.list.tracks),
                 apiIdsOf(sortTracks(result.list.tracks, TrackSortField::title, TrackSortDirection::descending)));
        // Every match of the library, no more.
        const QStringList serverMatches = awaitTask(oldApi->fetchTrackIds(std::nullopt, QStringLiteral("rain")));
        const QStringList shown = apiIdsOf(result.list.tracks);
        // Compared as sets, because the id list was requested without a sort. The different case
        // of "RAIN" and "rain" must not matter.
        QCOMPARE(QSet<QString>(serverMatches.cbegin(), serverMatches.cend()), QSet<QString>(shown.cbegin(), shown.cend()));
        // The paged request went out first; the fallback asked for the whole library.
        const auto requests = old.requestsTo(kTracks);
        QCOMPARE(requests.size(), 2);
        // Neither the search nor the order was sent with the second request.
        QVERIFY(requests.last().query.isEmpty());
    }

    void idsAreFetchedInBatchesOfFifty()
    {
        QStringList ids;
        for (int i = 1; i <= 120; ++i)
            ids.append(QStringLiteral(" t%1 ").arg(i));
        // A blank entry near the front. If it were counted, the first batch would end one id early
        // and the batch starts checked below would shift.
        ids.insert(3, QStringLiteral("   "));
        const QList<Track> tracks = awaitTask(api()->fetchTracksByIds(ids));
        QCOMPARE(tracks.size(), 120);
        const auto requests = m_library->requestsTo(kTracks);
        QCOMPARE(requests.size(), 3);
        // 121 entries go in, the blank one is dropped, and the 120 left are split into 50, 50 and
        // 20.
        const QList<int> sizes{50, 50, 20};
        for (int i = 0; i < 3; ++i) {
            const QStringList sent = requests.at(i).queryValue(QStringLiteral("ids")).split(QLatin1Char(','));
            QCOMPARE(sent.size(), sizes.at(i));
            // The batches start at t1, t51 and t101, already trimmed.
            QCOMPARE(sent.first(), QStringLiteral("t%1").arg(i * 50 + 1));
        }
        QCOMPARE(tracks.last().id, QStringLiteral("t120"));

        server().clearRequests();
        // With nothing left after trimming, the call returns an empty list without asking the
        // server.
        QVERIFY(awaitTask(api()->fetchTracksByIds({QStringLiteral(" "), QString()})).isEmpty());
        QVERIFY(m_library->requestsTo(kTracks).isEmpty());
        // Duplicates stay for the plain fetch.
        QCOMPARE(apiIdsOf(awaitTask(api()->fetchTracksByIds({"t2", "t2"}))), (QStringList{"t2", "t2"}));
    }

    // Unlike the plain fetch, this one removes repeated ids, and the tracks come back in the order
    // in which the ids were first given.
    void orderedFetchSkipsUnknownAndRepeatedIds()
    {
        const QList<Track> tracks = awaitTask(api()->fetchAllTracksByIds({"t2", "t1", " t2", "nope"}));
        QCOMPARE(apiIdsOf(tracks), (QStringList{"t2", "t1"}));
        // " t2" is trimmed before it is compared, so it counts as a repeat and is dropped before
        // sending. The unknown id is sent, as only the server can tell that it has no track.
        QCOMPARE(m_library->requestsTo(kTracks).first().queryValue(QStringLiteral("ids")), QStringLiteral("t2,t1,nope"));
    }

    void wholeLibraryCountsEveryListedId()
    {
        // Six entries of mixed kinds: the number 5 is read as the id "5", while the blank text and
        // the null are dropped. Four ids remain.
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/ids"),
                          answerWith(200, R"({"track_ids": ["t1", "t2", "gone", 5, "  ", null]})"));
        const TrackList list = awaitTask(api()->fetchAllTracks(QStringLiteral("all")));
        QCOMPARE(apiIdsOf(list.tracks), (QStringList{"t1", "t2"}));
        QCOMPARE(list.total, 4);   // "5" and "gone" have no track
        // The fault has no limit, so this second call gets the same scripted answer and shows the
        // ids behind the total of 4.
        const QStringList ids = awaitTask(api()->fetchTrackIds(std::nullopt));
        QCOMPARE(ids, (QStringList{"t1", "t2", "gone", "5"}));
    }

    void wholeLibraryOfTheSelectedLibrary()
    {
        const TrackList second = awaitTask(api()->fetchAllTracks(QStringLiteral("2")));
        QVERIFY(!second.tracks.isEmpty());
        QCOMPARE(second.tracks.size(), second.total);
        for (const Track& track : second.tracks)
            QVERIFY(track.path->startsWith(QLatin1String("/classical/")));
        const auto idRequests = m_library->requestsTo(QStringLiteral("/api/v1/tracks/ids"));
        QCOMPARE(idRequests.first().query, (Query{{"library_id", "2"}}));
        // Rounds up to full batches of fifty: 50 tracks need (50 + 49) / 50 = 1 request, 51 need
        // 100 / 50 = 2. The length may stand for the number of ids because it equals the total.
        QCOMPARE(m_library->requestsTo(kTracks).size(), int((second.tracks.size() + 49) / 50));
    }

    void initials()
    {
        // The arguments run library, order, query, sort, which differs from fetchTrackIds. "all"
        // and the blank query are not sent, as the request compared at the end shows.
        const TrackInitialsResponse response =
            awaitTask(api()->fetchTrackInitials(QStringLiteral("all"), QStringLiteral("asc"), QStringLiteral(" "),
                                                QStringLiteral("title")));
        QVERIFY(response.ready);
        QStringList letters;
        for (const TrackInitialCount& count : response.initials)
            letters.append(count.initial);
        // Latin, Chinese (by pinyin) and other initials, in rail order.
        QVERIFY(letters.contains(QStringLiteral("A")));
        QVERIFY(letters.contains(QStringLiteral("Y")));
        // The sign for other initials closes the list, after the letters.
        QCOMPARE(letters.last(), QStringLiteral("#"));
        const auto sent = m_library->requestsTo(QStringLiteral("/api/v1/tracks/initials")).first().query;
        QCOMPARE(sent, (Query{{"sort", "title"}, {"order", "asc"}}));
    }

    void initialsAnswerShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QStringList>("letters");
        // Marks answers that make the whole call fail, in contrast to those where single entries
        // are dropped.
        QTest::addColumn<bool>("fails");
        // Without the flag the answer counts as not ready, but its initials are still read.
        QTest::newRow("without ready") << QByteArray(R"({"initials": [{"initial": "A", "count": 2}]})") << false
                                       << QStringList{"A"} << false;
        // An empty initial, a count of zero and an entry that is not an object are each skipped.
        // For C the fractions are cut off, 2.7 to 2 and 4.2 to 4, and the number 9 becomes the
        // track id "9".
        QTest::newRow("dropped entries")
            << QByteArray(R"({"ready": true, "initials": [{"initial": "", "count": 3}, {"initial": "B", "count": 0},
                         {"initial": "C", "count": 2.7, "offset": 4.2, "track_id": 9}, "x"]})")
            << true << QStringList{"C"} << false;
        // Text in place of the flag reads as not ready and raises no error, whereas text in place
        // of a count or an offset rejects the answer.
        QTest::newRow("ready as text") << QByteArray(R"({"ready": "true", "initials": []})") << false << QStringList{}
                                       << false;
        QTest::newRow("count as text") << QByteArray(R"({"ready": true, "initials": [{"initial": "A", "count": "2"}]})")
                                       << false << QStringList{} << true;
        QTest::newRow("offset as text")
            << QByteArray(R"({"ready": true, "initials": [{"initial": "A", "count": 2, "offset": "1"}]})") << false
            << QStringList{} << true;
    }

    void initialsAnswerShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ready);
        QFETCH(QStringList, letters);
        QFETCH(bool, fails);
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/initials"), answerWith(200, body));
        // Not awaited yet, because the row decides whether the task goes to apiErrorOf or to
        // awaitTask.
        auto task = api()->fetchTrackInitials(std::nullopt, QStringLiteral("asc"), QString(), QStringLiteral("title"));
        if (fails) {
            QVERIFY(apiErrorOf(std::move(task)));
            // An answer that arrived but could not be read is logged once. A plain HTTP error is
            // not, as the next test checks.
            QCOMPARE(logLines("tracks", "initials_failed").size(), 1);
            return;
        }
        const TrackInitialsResponse response = awaitTask(task);
        QCOMPARE(response.ready, ready);
        QStringList read;
        for (const TrackInitialCount& count : response.initials)
            read.append(count.initial);
        QCOMPARE(read, letters);
        // Just the row with the dropped entries has this list, so the converted numbers are
        // checked there.
        if (letters == QStringList{"C"}) {
            QCOMPARE(response.initials.first().count, 2);
            QCOMPARE(response.initials.first().offset, std::optional<qint64>(4));
            QCOMPARE(response.initials.first().trackId, std::optional<QString>(QStringLiteral("9")));
        }
    }

    // The caller still gets the status through the error; what is missing is the log line that an
    // unreadable answer would leave.
    void initialsHttpFailureIsNotLogged()
    {
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/initials"), answerWith(500));
        const auto error = apiErrorOf(
            api()->fetchTrackInitials(std::nullopt, QStringLiteral("asc"), QString(), QStringLiteral("title")));
        QVERIFY(error);
        QCOMPARE(error->statusCode(), std::optional(500));
        QVERIFY(logLines("tracks", "initials_failed").isEmpty());
    }

    void lyricSearch()
    {
        // Two characters between blanks are too short to ask.
        QVERIFY(awaitTask(api()->searchLyrics(std::nullopt, QStringLiteral("  月光  "))).isEmpty());
        QVERIFY(m_library->requestsTo(QStringLiteral("/api/v1/lyrics/search")).isEmpty());

        // Three characters after trimming are enough to ask. The blanks are gone from the query
        // the server received, unlike in the paged request.
        const QList<LyricSearchResult> hits = awaitTask(api()->searchLyrics(QStringLiteral("1"), QStringLiteral(" 月光洒 ")));
        const auto requests = m_library->requestsTo(QStringLiteral("/api/v1/lyrics/search"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query, (Query{{"query", QStringLiteral("月光洒")}, {"library_id", "1"}}));
        QVERIFY(!hits.isEmpty());
        for (const LyricSearchResult& hit : hits) {
            QVERIFY2(hit.snippet.contains(QStringLiteral("<mark>月光洒</mark>")), qPrintable(hit.snippet));
            QVERIFY2(hit.track.path->startsWith(QLatin1String("/music/")), qPrintable(*hit.track.path));   // library 1
        }
    }

    void lyricSearchAnswerShapes()
    {
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/lyrics/search"),
                          answerWith(200, R"({"results": [{"track": {"id": "a"}}, {"track": "b"}, 3,
                                              {"track": {"title": "no id"}, "snippet": "x"},
                                              {"track": {"id": "c"}, "snippet": "la <mark>la</mark>"}]})"));
        const QList<LyricSearchResult> hits = awaitTask(api()->searchLyrics(std::nullopt, QStringLiteral("la la")));
        // Five entries give two hits. Dropped are the track that is plain text, the bare number,
        // and the track without an id.
        QCOMPARE(hits.size(), 2);
        // A hit without a snippet is kept and gets an empty one.
        QCOMPARE(hits.at(0).snippet, QString());
        QCOMPARE(hits.at(1).track.id, QStringLiteral("c"));

        // A hit whose track does not read is passed on as it is.
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/lyrics/search"),
                          answerWith(200, R"({"results": [{"track": {"id": "a", "artist": 5}}]})"));
        // The artist is a number here. The hit has an id, so it is not skipped; instead the whole
        // call throws, and with TypeError rather than an API error.
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(api()->searchLyrics(std::nullopt, QStringLiteral("la la"))));
    }

    void metadataEdit()
    {
        const QJsonObject fields{{"title", QStringLiteral("Renamed 改名")}, {"artist", "Someone"},
                                 {"album", "Else"}, {"genre", "Jazz"}};
        const Track edited = awaitTask(api()->updateMetadata(QStringLiteral("t7"), fields));
        QCOMPARE(edited.id, QStringLiteral("t7"));
        QCOMPARE(edited.title, QStringLiteral("Renamed 改名"));
        // The genre goes out as one text and comes back as a list, here with a single entry.
        QCOMPARE(edited.genres, QStringList{"Jazz"});
        const auto puts = m_library->requestsTo(QStringLiteral("/api/v1/tracks/t7/metadata"));
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().method, QStringLiteral("PUT"));
        // The fields reach the server exactly as they were given; trimming and leaving out an
        // empty title are up to the caller.
        QCOMPARE(QJsonDocument::fromJson(puts.first().body).object(), fields);
        // Fetched afresh, so the new title comes from the server and not from the answer to the
        // edit.
        QCOMPARE(awaitTask(api()->fetchTracksByIds({"t7"})).first().title, QStringLiteral("Renamed 改名"));

        const auto missing = apiErrorOf(api()->updateMetadata(QStringLiteral("nope"), fields));
        QVERIFY(missing);
        QCOMPARE(missing->statusCode(), std::optional(404));
        // A success status with a body that holds no track counts as a failure too.
        server().setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/tracks/t7/metadata"), answerWith(200, "{}"));
        QVERIFY(apiErrorOf(api()->updateMetadata(QStringLiteral("t7"), fields)));
        // One entry for the unknown track and one for the unreadable answer; the edit that worked
        // logged nothing.
        QCOMPARE(logLines("tracks", "operation_failed").size(), 2);
    }

    void hiddenTracksHideAndRestore()
    {
        const QStringList before = awaitTask(api()->fetchHiddenTrackIds());
        QVERIFY(!before.isEmpty());   // the library hides a few at first
        // t12 has to be visible at first, or restoring it would not lead back to the list stored
        // in before.
        QVERIFY(!before.contains(QStringLiteral("t12")));
        awaitTask(api()->hideTrack(QStringLiteral("t12")));
        QVERIFY(awaitTask(api()->fetchHiddenTrackIds()).contains(QStringLiteral("t12")));
        // The ids and the tracks of the hidden list come from separate calls, and both must know
        // about the change.
        QVERIFY(apiIdsOf(awaitTask(api()->fetchHiddenTracks())).contains(QStringLiteral("t12")));
        QVERIFY(!awaitTask(api()->fetchTrackIds(std::nullopt)).contains(QStringLiteral("t12")));

        awaitTask(api()->restoreHiddenTrack(QStringLiteral("t12")));
        QCOMPARE(awaitTask(api()->fetchHiddenTrackIds()), before);
        QVERIFY(awaitTask(api()->fetchTrackIds(std::nullopt)).contains(QStringLiteral("t12")));
        // The first request to this path was the hiding, a PUT; restoring sends a DELETE to the
        // same path.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/me/tracks/t12/hidden")).first().method,
                 QStringLiteral("PUT"));
    }

    void restoreAllStopsAtTheFirstFailure()
    {
        const QStringList hidden = awaitTask(api()->fetchHiddenTrackIds());
        // Three are needed to see the stop: one that is restored, one that fails and one that must
        // not be tried.
        QVERIFY(hidden.size() >= 3);
        // Just the second id fails, so the loop has made some progress before it ends.
        server().setFault(QStringLiteral("DELETE"), QStringLiteral("/api/v1/me/tracks/%1/hidden").arg(hidden.at(1)),
                          answerWith(500));
        DiagLog::clear();
        const auto error = apiErrorOf(api()->restoreAllHiddenTracks());
        QVERIFY(error);
        QCOMPARE(error->statusCode(), std::optional(500));
        // The first id is restored and stays so; the failed one and those behind it are still
        // hidden, in their old order.
        QCOMPARE(awaitTask(api()->fetchHiddenTrackIds()), hidden.mid(1));
        // The failure is logged at two levels, once for the single track and once for the whole
        // run.
        QCOMPARE(logLines("tracks", "restore_hidden_track_failed").size(), 1);
        QCOMPARE(logLines("tracks", "restore_hidden_tracks_failed").size(), 1);

        // With the fault gone, a second run picks up the ids that are left and finishes.
        server().clearFaults();
        awaitTask(api()->restoreAllHiddenTracks());
        QVERIFY(awaitTask(api()->fetchHiddenTrackIds()).isEmpty());
        for (const QString& id : hidden)
            awaitTask(api()->hideTrack(id));   // as the other tests expect
    }

    void hiddenIdAnswerShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        // The number 4 becomes "4", "x " is trimmed, and the object without an id is skipped.
        QTest::newRow("objects with id only") << QByteArray(R"([{"id": 4}, {"id": "x "}, {"name": "n"}])")
                                              << QStringList{"4", "x"};
        QTest::newRow("hidden_track_ids") << QByteArray(R"({"hidden_track_ids": ["a", " ", null, 2]})")
                                          << QStringList{"a", "2"};
        // When an entry has both keys, track_id wins over id.
        QTest::newRow("tracks with track_id") << QByteArray(R"({"tracks": [{"track_id": "b", "id": "no"}]})")
                                              << QStringList{"b"};
        // Text where a list belongs gives an empty result, not an error.
        QTest::newRow("not a list") << QByteArray(R"({"track_ids": "a"})") << QStringList{};
    }

    void hiddenIdAnswerShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        server().setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/hidden-tracks"), answerWith(200, body));
        QCOMPARE(awaitTask(api()->fetchHiddenTrackIds()), ids);
    }

    void idsStayInsideTheirPathSegment_data()
    {
        QTest::addColumn<QString>("id");
        // False means that the id is refused before a request is made.
        QTest::addColumn<bool>("sent");
        // Slashes, question marks and hashes can be percent-encoded, so such ids are sent as one
        // segment.
        QTest::newRow("slash") << "t1/../../tracks" << true;
        QTest::newRow("question mark") << "t1?x=1" << true;
        QTest::newRow("hash") << "t1#x" << true;
        // Encoding does not help here: URL rules treat an encoded dot like a plain one, so a dot
        // segment would still change the path.
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("empty") << "" << false;
    }

    void idsStayInsideTheirPathSegment()
    {
        QFETCH(QString, id);
        QFETCH(bool, sent);
        const auto error = apiErrorOf(api()->hideTrack(id));
        QVERIFY(error);
        if (!sent) {
            QVERIFY(server().requests().isEmpty());
            QVERIFY(error->message().startsWith(QLatin1String("Invalid path segment")));
        } else {
            // The route took the whole id as the track's: no other endpoint was reached.
            QCOMPARE(error->statusCode(), std::optional(404));
            // This answer comes from the hide route itself, which looked up the whole id and found
            // no such track.
            QCOMPARE(error->message(), QStringLiteral("track not found"));
            QCOMPARE(server().requests().size(), 1);
        }
        // Refused or answered with 404, the failed hiding is logged once either way.
        QCOMPARE(logLines("tracks", "hide_track_failed").size(), 1);
        // The metadata path puts the id into a segment as well, so it has to fail for the same
        // ids.
        QVERIFY(apiErrorOf(api()->updateMetadata(id, QJsonObject{{"title", "x"}})));
    }
};

// As Q_OBJECT is used in a .cpp file, the moc output has to follow the class definition.
VELORUNE_TEST_CLASS(TracksApiTest)
#include "tracks_api_test.moc"
