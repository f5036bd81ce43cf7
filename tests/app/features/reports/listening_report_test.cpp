// The yearly report as the server sends it, in its many spellings, and its
// client: a year that is not four digits is refused before any request.

#include "core/util/errors.h"
#include "features/reports/data/listening_report_api.h"
#include "features/reports/domain/listening_report.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QJsonDocument>

using namespace velorune;
using testing::awaitTask;

namespace {

// Text that does not parse ends up as an empty object, so a typing slip in a test body shows as
// default figures and not as a parse error.
QJsonValue reportBody(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// Keeps the report's own order, so comparing the lists checks the order of the days as well as
// their counts.
QStringList heatmapOf(const ListeningReport& report)
{
    QStringList days;
    for (const ListeningHeatmapEntry& entry : report.heatmap)
        days << entry.date.toString(Qt::ISODate) + QLatin1Char('=') + QString::number(entry.count);
    return days;
}

// One "id=count" text for each track, in the report's order.
QStringList rankingOf(const ListeningReport& report)
{
    QStringList ranked;
    for (const RankedTrack& entry : report.topTracks)
        ranked << entry.track.id + QLatin1Char('=') + QString::number(entry.playCount);
    return ranked;
}

} // namespace

// Runs JSON bodies through ListeningReport::fromJson without a server. The year passed along is
// 2024, so a 2024 in the expected figures of a body without a year is that fallback.
class ListeningReportReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEverySpelling_data()
    {
        QTest::addColumn<QByteArray>("body");
        // year, total seconds, plays, active days, songs, albums
        QTest::addColumn<QList<qint64>>("figures");
        QTest::addColumn<QStringList>("heatmap");
        QTest::addColumn<QStringList>("ranking");

        // The figures come from inside "data": plays are 3, and the 99 beside the wrapper is
        // ignored.
        QTest::newRow("data wrapper") << QByteArray(R"({"play_count": 99, "data": {"year": 2023, "total_seconds": 100, "total_plays": 3, "listening_days": 2, "track_count": 5, "unique_albums": 1}})")
                                      << QList<qint64>{2023, 100, 3, 2, 5, 1} << QStringList() << QStringList();
        // A body that is no object still gives a report, with the fallback year and zeros.
        QTest::newRow("array body") << QByteArray("[1, 2]") << QList<qint64>{2024, 0, 0, 0, 0, 0} << QStringList()
                                    << QStringList();
        // Milliseconds are cut to whole seconds, so 999 gives 0. The key was readable, so the 50
        // under "total_seconds" is not used in its place.
        QTest::newRow("999 ms") << QByteArray(R"({"total_listened_ms": 999, "total_seconds": 50})")
                                << QList<qint64>{2024, 0, 0, 0, 0, 0} << QStringList() << QStringList();
        // Digits in a text count as numbers, and a year in the body replaces the fallback.
        QTest::newRow("seconds as text") << QByteArray(R"({"total_seconds": "60", "year": "2022"})")
                                         << QList<qint64>{2022, 60, 0, 0, 0, 0} << QStringList() << QStringList();
        // Unreadable milliseconds pass the question on to the seconds keys, which give 42. The
        // figures in the next row differ: there an unreadable "active_days" gives 0, although
        // "listening_days" holds 4.
        QTest::newRow("ms not a number") << QByteArray(R"({"total_listened_ms": "soon", "listening_seconds": 42})")
                                         << QList<qint64>{2024, 42, 0, 0, 0, 0} << QStringList() << QStringList();
        // A null key is skipped; the first present one alone is read.
        QTest::newRow("key lists") << QByteArray(R"({"play_count": null, "total_plays": 7.9, "active_days": "x", "listening_days": 4, "song_count": " 12 ", "unique_albums": 3})")
                                   << QList<qint64>{2024, 0, 7, 0, 12, 3} << QStringList() << QStringList();
        // In the object form the keys are the dates. "yesterday", 30 February and the key written
        // with escapes are dropped, while a real day with an unreadable count stays with 0.
        QTest::newRow("heatmap object") << QByteArray(R"({"heatmap": {"2024-03-01": 4, "yesterday": 2, "2024-02-30": 1, "2024-03-02": "many", "\u0662\u0660\u0662\u0664-01-01": 1}})")
                                        << QList<qint64>{2024, 0, 0, 0, 0, 0}
                                        << QStringList{"2024-03-01=4", "2024-03-02=0"} << QStringList();
        // A null "heatmap" lets "daily_activity" be read. The date may sit under several keys and
        // is trimmed, and the text "3" counts as 3. Month 13, the bare 5, the unpadded "2024-1-4"
        // and the numeric date are dropped; a day without a count stays with 0.
        QTest::newRow("heatmap array") << QByteArray(R"({"heatmap": null, "daily_activity": [ {"day": "2024-13-01", "count": 1}, {"date": " 2024-01-02 ", "plays": "3"}, {"listened_at": "2024-01-03"}, 5, {"date": "2024-1-4", "count": 2}, {"date": 20240105, "value": 1}]})")
                                       << QList<qint64>{2024, 0, 0, 0, 0, 0}
                                       << QStringList{"2024-01-02=3", "2024-01-03=0"} << QStringList();
        // A numeric id becomes the text "42". The id may come from the nested track or, as for
        // "b", from the entry around it. Entries with no id, a blank id or no object at all are
        // dropped, and the others keep their order.
        QTest::newRow("ranked tracks") << QByteArray(R"({"top_tracks": [ {"track_id": 42, "plays": 7}, {"plays": 3}, {"track": {"id": "a", "title": "A"}, "play_count": "9"}, {"track": {"title": "B"}, "id": "b", "times": 2}, {"track": {"track_id": "c"}, "count": 1}, {"id": "   "}, "t9"]})")
                                       << QList<qint64>{2024, 0, 0, 0, 0, 0} << QStringList()
                                       << QStringList{"42=7", "a=9", "b=2", "c=1"};
        // A null list moves on to the next key, and a track without a play count is kept with 0.
        QTest::newRow("hot tracks") << QByteArray(R"({"top_tracks": null, "hot_tracks": [{"id": "z"}]})")
                                    << QList<qint64>{2024, 0, 0, 0, 0, 0} << QStringList() << QStringList{"z=0"};
        // Values of the wrong shape, an object for the ranking and a text for the calendar, read
        // as empty and not as an error.
        QTest::newRow("ranking not a list") << QByteArray(R"({"popular_tracks": {"id": "z"}, "calendar": "2024-01-01"})")
                                            << QList<qint64>{2024, 0, 0, 0, 0, 0} << QStringList() << QStringList();
    }
    void readsEverySpelling()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<qint64>, figures);
        QFETCH(QStringList, heatmap);
        QFETCH(QStringList, ranking);
        const ListeningReport report = ListeningReport::fromJson(reportBody(body), 2024);
        // The extra parentheses are needed: braces do not shield commas from the preprocessor,
        // which would split the list into several macro arguments.
        QCOMPARE((QList<qint64>{report.year, report.totalListeningSeconds, report.playCount, report.activeDays,
                                report.songCount, report.albumCount}),
                 figures);
        QCOMPARE(heatmapOf(report), heatmap);
        QCOMPARE(rankingOf(report), ranking);
    }

    // Checks the text fields, which the ranking rows above leave out: title and artist are taken
    // from the entry itself.
    void aRankedTrackWithoutTrackObjectIsReadFromTheEntry()
    {
        const ListeningReport report = ListeningReport::fromJson(
            reportBody(R"({"top_tracks": [{"track_id": 42, "title": "Answer", "artist": "Deep", "plays": 7}]})"), 2024);
        QCOMPARE(report.topTracks.size(), 1);
        QCOMPARE(report.topTracks.first().track.title, QStringLiteral("Answer"));
        QCOMPARE(report.topTracks.first().track.artist, std::optional<QString>(QStringLiteral("Deep")));
    }

    // Each true row holds just one sign of listening, so it shows that this sign is enough by
    // itself.
    void historyNeedsSomething_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("history");
        // Keys that are present but hold zero or nothing do not count as history.
        QTest::newRow("nothing") << QByteArray(R"({"play_count": 0, "heatmap": {}, "top_tracks": []})") << false;
        QTest::newRow("a play") << QByteArray(R"({"plays": 1})") << true;
        // 1000 ms is the smallest amount that survives the cut to whole seconds.
        QTest::newRow("a second") << QByteArray(R"({"total_listened_ms": 1000})") << true;
        // The day counts by being there, even though its count is 0.
        QTest::newRow("a day") << QByteArray(R"({"heatmap": {"2024-01-01": 0}})") << true;
        QTest::newRow("a track") << QByteArray(R"({"top_tracks": [{"id": "t1"}]})") << true;
    }
    void historyNeedsSomething()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, history);
        QCOMPARE(ListeningReport::fromJson(reportBody(body), 2024).hasListeningHistory(), history);
    }
};

// Runs the client against a library fixture. The fixture is built anew for each test, so the
// request counts below start from zero.
class ListeningReportApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

private Q_SLOTS:
    void init() { m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 20}); }
    // QtTest calls this after a failed test too, so no fixture is carried into the next one.
    void cleanup() { m_library.reset(); }

    // 999 and 10000 are the nearest neighbours of the four-digit range on either side.
    void aYearOfOtherThanFourDigitsIsRefusedWithoutARequest_data()
    {
        QTest::addColumn<int>("year");
        QTest::newRow("999") << 999;
        QTest::newRow("10000") << 10000;
    }
    void aYearOfOtherThanFourDigitsIsRefusedWithoutARequest()
    {
        QFETCH(int, year);
        ListeningReportApi api(m_library->client());
        // The call stands outside the macro, so the error is expected from awaiting the task and
        // not from the call itself.
        auto fetching = api.fetchReport(year);
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(fetching));
        // Without this the test would also pass if the year were refused only after the server had
        // been asked.
        QVERIFY(m_library->requestsTo(QStringLiteral("/api/v1/listening/report")).isEmpty());
    }

    void theYearIsAskedForAndTheAnswerRead()
    {
        // The body names no year, so the 2021 checked below has to come from the year asked for.
        // 61000 ms gives 61 seconds.
        QVERIFY(m_library->server->setListeningReport(
            QStringLiteral("listener"), 2021, R"({"data": {"total_listened_ms": 61000, "top_tracks": [{"id": "t2"}]}})"));
        ListeningReportApi api(m_library->client());
        auto fetching = api.fetchReport(2021);
        const ListeningReport report = awaitTask(fetching);
        QCOMPARE(report.year, 2021);
        QCOMPARE(report.totalListeningSeconds, 61);
        QCOMPARE(rankingOf(report), QStringList{"t2=0"});
        const auto requests = m_library->requestsTo(QStringLiteral("/api/v1/listening/report"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().queryValue(QStringLiteral("year")), QStringLiteral("2021"));
    }

    // A track whose title is not a text cannot be read: the fetch fails
    // rather than showing a made-up title.
    void anUnreadableTrackFailsTheFetch()
    {
        // The title 5 is a number. Unlike a ranked entry without an id, which is just dropped,
        // this one makes the whole report fail.
        QVERIFY(m_library->server->setListeningReport(QStringLiteral("listener"), 2021,
                                                      R"({"top_tracks": [{"track": {"id": "t1", "title": 5}}]})"));
        ListeningReportApi api(m_library->client());
        QVERIFY(testing::apiErrorOf(api.fetchReport(2021)).has_value());
    }

    // The provider is keyed by year, and the number of requests at the server shows whether an
    // answer was reused.
    void eachYearIsFetchedOnceUntilInvalidated()
    {
        ProviderContainer& container = *m_library->container;
        const ListeningReport first = awaitTask(container.read(listeningReportProvider(2022).future()));
        const ListeningReport again = awaitTask(container.read(listeningReportProvider(2022).future()));
        QCOMPARE(first.year, 2022);
        QCOMPARE(again.topTracks.size(), first.topTracks.size());
        // Two reads, one request: the second was answered from the container.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/listening/report")).size(), 1);
        // Invalidating must lead to a new request, so the count rises to 2 once the next read has
        // finished.
        container.invalidate(listeningReportProvider(2022));
        awaitTask(container.read(listeningReportProvider(2022).future()));
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/listening/report")).size(), 2);
    }
};

// The moc include below has to follow the class definitions, because classes with Q_OBJECT in a
// .cpp file are completed by the moc code compiled into that same file.
VELORUNE_TEST_CLASS(ListeningReportReaderTest)
VELORUNE_TEST_CLASS(ListeningReportApiTest)
#include "listening_report_test.moc"
