// What the scraping client sends and how it reads the server's answers:
// terms trimmed or left out, genres joined, confidence as a fraction, a
// percentage or a text, odd differences dropped alone, an apply answer
// without its track, and track ids kept inside their path segment.

#include "core/network/http/http_client.h"
#include "core/network/http/http_interceptor.h"
#include "features/scrape/data/scrape_api.h"
#include "features/scrape/domain/scrape_records.h"
#include "library_fixture.h"
#include "support/test_registry.h"
#include "support/url_recorder.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace velorune;
using testing::awaitTask;

namespace {

// Text that does not parse becomes an empty object, which the readers accept as an answer without
// fields. A broken literal therefore fails on the values expected and not here.
QJsonObject scrapeJson(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Maps the fields to their API names in the order given; several tests below depend on that order
// being kept.
QStringList fieldNames(const QList<ScrapeField>& fields)
{
    QStringList names;
    for (const ScrapeField field : fields)
        names << scrapeFieldApiName(field);
    return names;
}

} // namespace

// Covers the conversions between JSON and the records on their own, without a server. Most of the
// inputs are partly malformed, to pin down which piece is dropped and which is kept.
class ScrapeRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A term that is unset, empty or blank after trimming leaves out its key altogether, so the
    // server sees an empty object and not a key with an empty text.
    void queriesSendTrimmedTermsOnly_data()
    {
        QTest::addColumn<ScrapeSearchQuery>("query");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no terms") << ScrapeSearchQuery{} << QByteArray("{}");
        QTest::newRow("blank terms") << ScrapeSearchQuery{QStringLiteral("  "), QStringLiteral("\t"), QString()}
                                     << QByteArray("{}");
        // The album comes before the title because QJsonObject keeps its keys sorted; the compact
        // form then makes the comparison exact to the byte. The unset artist has no key.
        QTest::newRow("trimmed") << ScrapeSearchQuery{QStringLiteral("  Tides "), std::nullopt, QStringLiteral("Blue")}
                                 << QByteArray(R"({"album":"Blue","title":"Tides"})");
    }
    void queriesSendTrimmedTermsOnly()
    {
        QFETCH(ScrapeSearchQuery, query);
        QFETCH(QByteArray, json);
        QCOMPARE(QJsonDocument(query.toJson()).toJson(QJsonDocument::Compact), json);
    }

    void queriesAreEqualAsTyped()
    {
        const ScrapeSearchRequest a{QStringLiteral("t1"), {QStringLiteral("x"), std::nullopt, std::nullopt}};
        const ScrapeSearchRequest b{QStringLiteral("t1"), {QStringLiteral("x"), std::nullopt, std::nullopt}};
        // Sending would trim "x " to "x" and give the same body, but requests are compared by what
        // was typed, so these two stay distinct. Whatever is keyed by a request therefore keeps
        // them apart.
        const ScrapeSearchRequest spaced{QStringLiteral("t1"), {QStringLiteral("x "), std::nullopt, std::nullopt}};
        QVERIFY(a == b);
        // Equal requests have to hash alike, or a hash container would miss an entry that is
        // there.
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == spaced));
        QVERIFY(!(a == ScrapeSearchRequest{QStringLiteral("t2"), a.query}));
    }

    void fieldNamesAreExact_data()
    {
        // The expected field travels as an int, so that -1 can stand for a name that is not
        // recognised.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("field");   // -1: none
        QTest::newRow("album_artist") << "album_artist" << int(ScrapeField::albumArtist);
        // Both the plural and the singular are read as the one genre field; on the way out its API
        // name is the singular, as the apply results below show.
        QTest::newRow("genres") << "genres" << int(ScrapeField::genre);
        QTest::newRow("genre") << "genre" << int(ScrapeField::genre);
        QTest::newRow("case matters") << "Title" << -1;
        QTest::newRow("unknown") << "mood" << -1;
    }
    void fieldNamesAreExact()
    {
        QFETCH(QString, name);
        QFETCH(int, field);
        const std::optional<ScrapeField> read = scrapeFieldFromApiName(name);
        // Folds the empty optional into -1 to match the data column.
        QCOMPARE(read ? int(*read) : -1, field);
    }

    void candidateValues()
    {
        // Three of the five keys survive: genres, year and title. The empty album list counts as
        // no value, and "mood" is no known field.
        const ScrapeCandidate candidate = ScrapeCandidate::fromJson(scrapeJson(
            R"({"metadata": {"genres": [" Rock", " ", null, "Pop"], "year": 2020, "album": [], "mood": "calm", "title": " "}})"));
        // Entries are trimmed, the blank and the null one are dropped, and the rest are joined
        // with a comma: " Rock" and "Pop" remain.
        QCOMPARE(candidate.valueText(ScrapeField::genre), std::optional<QString>(QStringLiteral("Rock, Pop")));
        // The stored value stays a number; the text is made on demand. This keeps the JSON type
        // available for comparisons with other JSON values.
        QVERIFY(candidate.values.at(ScrapeField::year).isDouble());
        QCOMPARE(candidate.valueText(ScrapeField::year), std::optional<QString>(QStringLiteral("2020")));
        QVERIFY(!candidate.valueText(ScrapeField::album));
        // A blank title is kept as it is, unlike the blank entry in the genre list, which is
        // dropped.
        QCOMPARE(candidate.valueText(ScrapeField::title), std::optional<QString>(QStringLiteral(" ")));
        QCOMPARE(candidate.values.size(), std::size_t(3));
        // Defaults when the keys are absent: the provider gets a name, the id stays empty and the
        // confidence is zero.
        QCOMPARE(candidate.provider, QStringLiteral("unknown"));
        QVERIFY(candidate.id.isEmpty());
        QCOMPARE(candidate.confidence, 0.0);

        // "fields" when there is no "metadata".
        const ScrapeCandidate fields = ScrapeCandidate::fromJson(scrapeJson(R"({"fields": {"title": "T"}})"));
        QCOMPARE(fields.valueText(ScrapeField::title), std::optional<QString>(QStringLiteral("T")));
    }

    // Values up to 1 are taken as fractions and larger ones as percentages, then the result is
    // held between 0 and 1. So 1 means certain and not one percent, 87 becomes 0.87, and 150
    // becomes 1.5 and is cut to 1.
    void confidenceBecomesAFraction_data()
    {
        QTest::addColumn<QByteArray>("candidate");
        QTest::addColumn<double>("confidence");
        QTest::newRow("fraction") << QByteArray(R"({"confidence": 0.42})") << 0.42;
        QTest::newRow("one") << QByteArray(R"({"confidence": 1})") << 1.0;
        QTest::newRow("percentage") << QByteArray(R"({"confidence": 87})") << 0.87;
        QTest::newRow("above 100") << QByteArray(R"({"confidence": 150})") << 1.0;
        QTest::newRow("negative") << QByteArray(R"({"confidence": -0.2})") << 0.0;
        // A number written as text is read like a number.
        QTest::newRow("text") << QByteArray(R"({"confidence": "0.5"})") << 0.5;
        QTest::newRow("missing") << QByteArray("{}") << 0.0;
        // Not a number: that candidate counts as 0, the others stay.
        QTest::newRow("word") << QByteArray(R"({"confidence": "high"})") << 0.0;
        // NaN compares false with every bound, so a plain clamp would let it through; it has to be
        // turned into 0 on its own. Infinity counts as 0 too, and not as the upper bound.
        QTest::newRow("NaN") << QByteArray(R"({"confidence": "NaN"})") << 0.0;
        QTest::newRow("infinity") << QByteArray(R"({"confidence": "Infinity"})") << 0.0;
    }
    void confidenceBecomesAFraction()
    {
        QFETCH(QByteArray, candidate);
        QFETCH(double, confidence);
        // QCOMPARE compares doubles approximately, so 87 turned into a fraction need not match
        // 0.87 to the last bit.
        QCOMPARE(ScrapeCandidate::fromJson(scrapeJson(candidate.constData())).confidence, confidence);
    }

    void differences()
    {
        const ScrapeCandidate candidate = ScrapeCandidate::fromJson(scrapeJson(
            R"({"differences": [{"field": "title", "current": "A", "candidate": "B"}, {"field": "mood", "current": "x"}, {"field": "artist", "before": "Same", "after": "Same", "changed": "yes"}, {"field": "album", "before": "Old", "after": "New", "changed": "yes"}, {"field": "genre", "current": "X", "candidate": "X", "changed": true}, 7, {"field": "year"}]})"));
        // Seven entries go in and five come out: the unknown field "mood" and the bare number 7
        // are dropped, and the others close up as title, artist, album, genre, year.
        QCOMPARE(candidate.differences.size(), 5);
        QCOMPARE(candidate.differences.at(0).field, ScrapeField::title);
        // Without a "changed" key the two values decide: A and B differ.
        QVERIFY(candidate.differences.at(0).changed);
        QCOMPARE(candidate.differences.at(1).field, ScrapeField::artist);
        // The text "yes" is no boolean and is ignored, so the equal values decide. The "before"
        // and "after" keys are read in place of "current" and "candidate".
        QVERIFY(!candidate.differences.at(1).changed);
        QCOMPARE(candidate.differences.at(1).current, std::optional<QJsonValue>(QJsonValue(QStringLiteral("Same"))));
        // The same "yes" on the album, with Old and New: the values decide again, this time for
        // changed.
        QVERIFY(candidate.differences.at(2).changed);
        // A real boolean wins over the values: both are X, yet the genre counts as changed.
        QVERIFY(candidate.differences.at(3).changed);
        // Two missing values are equal.
        QCOMPARE(candidate.differences.at(4).field, ScrapeField::year);
        QVERIFY(!candidate.differences.at(4).changed);
        // Reading a single difference of an unknown field throws; it is the candidate's reader
        // that turns this into a dropped entry, so one odd difference does not cost the candidate.
        QVERIFY_THROWS_EXCEPTION(FormatError, ScrapeFieldDifference::fromJson(scrapeJson(R"({"field": "mood"})")));
    }

    void idsAndProviders_data()
    {
        QTest::addColumn<QByteArray>("candidate");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("provider");
        QTest::newRow("id") << QByteArray(R"({"id": "a", "candidate_id": "b", "provider": "mb"})") << "a" << "mb";
        // A null id counts as absent and the next key is tried.
        QTest::newRow("candidate_id") << QByteArray(R"({"id": null, "candidate_id": "b"})") << "b" << "unknown";
        QTest::newRow("candidateId") << QByteArray(R"({"candidateId": "c", "provider": 5})") << "c" << "unknown";
        // An id that is present but no text ends the search: the result is empty, and
        // "candidate_id" is not consulted. Compare the null above, which does fall through.
        QTest::newRow("an id that is no text") << QByteArray(R"({"id": 5, "candidate_id": "b"})") << "" << "unknown";
    }
    void idsAndProviders()
    {
        QFETCH(QByteArray, candidate);
        QFETCH(QString, id);
        QFETCH(QString, provider);
        const ScrapeCandidate read = ScrapeCandidate::fromJson(scrapeJson(candidate.constData()));
        QCOMPARE(read.id, id);
        QCOMPARE(read.provider, provider);
    }

    void searchResults()
    {
        const ScrapeSearchResult results = ScrapeSearchResult::fromJson(
            QStringLiteral("t1"), scrapeJson(R"({"results": [{"id": "a", "source_url": " "}, 4, {"id": "b", "sourceUrl": "x.invalid/source"}]})"));
        // The bare 4 still takes a place as an empty candidate, so the positions in the list match
        // those in the answer.
        QCOMPARE(results.candidates.size(), 3);
        // A blank address counts as none.
        QVERIFY(!results.candidates.at(0).sourceUrl);
        QVERIFY(results.candidates.at(1).id.isEmpty());
        QCOMPARE(results.candidates.at(2).sourceUrl, std::optional<QString>(QStringLiteral("x.invalid/source")));
        // An object where the list belongs, or an answer that is an array itself, gives an empty
        // result and no exception.
        QVERIFY(ScrapeSearchResult::fromJson(QStringLiteral("t1"), scrapeJson(R"({"candidates": {}})")).candidates.isEmpty());
        QVERIFY(ScrapeSearchResult::fromJson(QStringLiteral("t1"), QJsonValue(QJsonArray{1})).candidates.isEmpty());
    }

    void applyResults()
    {
        // The order differs from the row order on purpose, so that the fallback is seen to keep
        // the caller's order.
        const QList<ScrapeField> asked{ScrapeField::artist, ScrapeField::title};
        const ScrapeApplyResult bare =
            ScrapeApplyResult::fromJson(scrapeJson(R"({"track": {}})"), QStringLiteral("mb"), asked, QStringLiteral("t7"));
        // An empty track in the answer takes the id that was asked for and the placeholder title;
        // fields and provider fall back to what was sent.
        QCOMPARE(bare.track.id, QStringLiteral("t7"));
        QCOMPARE(bare.track.title, QStringLiteral("Untitled track"));
        QVERIFY(bare.track.genres.isEmpty());
        QCOMPARE(fieldNames(bare.fields), (QStringList{"artist", "title"}));
        QCOMPARE(bare.provider, QStringLiteral("mb"));

        const ScrapeApplyResult answered = ScrapeApplyResult::fromJson(
            scrapeJson(R"({"track": {"id": "t7", "title": "New"}, "appliedFields": ["title", "mood", "genres"], "provider": "it"})"),
            QStringLiteral("mb"), asked, QStringLiteral("t7"));
        QCOMPARE(answered.track.title, QStringLiteral("New"));
        // The server's list replaces the asked one: "mood" is dropped, "genres" becomes genre, and
        // the artist, asked for but not reported, is absent.
        QCOMPARE(fieldNames(answered.fields), (QStringList{"title", "genre"}));
        QCOMPARE(answered.provider, QStringLiteral("it"));
    }

    void applyRequestKeepsTheOrderGiven()
    {
        // The object's keys come out sorted, but the array keeps the order given, so the user's
        // ticking order reaches the server.
        const QJsonObject body = scrapeApplyRequestJson(QStringLiteral("c1"), QStringLiteral("mb"),
                                                        {ScrapeField::year, ScrapeField::albumArtist, ScrapeField::title});
        QCOMPARE(QJsonDocument(body).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"candidate_id":"c1","fields":["year","album_artist","title"],"provider":"mb"})"));
    }
};

// Sends real requests through the client to a test server with 20 tracks and looks at both ends:
// the body the server received and the records read from its answer.
class ScrapeApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

private Q_SLOTS:
    // A fresh server per test function and data row keeps recorded requests, applied changes and
    // switched-off endpoints from reaching the next test.
    void init() { m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 20}); }
    void cleanup() { m_library.reset(); }

    void searchSendsTheQueryAndReadsTheCandidates()
    {
        DioScrapeApi api(m_library->client());
        const ScrapeSearchResult result = awaitTask(api.search(QStringLiteral("t1"), ScrapeSearchQuery{}));
        const auto sent = m_library->requestsTo(QStringLiteral("/api/v1/tracks/t1/scrape/search"));
        QCOMPARE(sent.size(), 1);
        // A query without terms still sends a JSON object as its body and not an empty body.
        QCOMPARE(sent.first().body, QByteArray("{}"));
        // The stand-in's three forms of confidence and of ids.
        QCOMPARE(result.candidates.size(), 3);
        QCOMPARE(result.candidates.at(0).confidence, 0.92);
        QCOMPARE(result.candidates.at(1).confidence, 0.87);
        QCOMPARE(result.candidates.at(1).id, QStringLiteral("it-t1"));
        QCOMPARE(result.candidates.at(2).confidence, 0.5);
        QCOMPARE(result.candidates.at(2).id, QStringLiteral("dg-t1"));
        QCOMPARE(result.candidates.at(0).valueText(ScrapeField::genre),
                 std::optional<QString>(QStringLiteral("Synthwave, Dream Pop")));
        // Its difference of an unknown field went, the others stayed.
        QCOMPARE(result.candidates.at(0).differences.size(), 2);

        const ScrapeSearchResult termed =
            awaitTask(api.search(QStringLiteral("t1"), ScrapeSearchQuery{QStringLiteral(" Tides "), std::nullopt, std::nullopt}));
        // The surrounding spaces are gone on the wire, and the first candidate's title shows that
        // the server searched with the trimmed term.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/tracks/t1/scrape/search")).last().body,
                 QByteArray(R"({"title":"Tides"})"));
        QCOMPARE(termed.candidates.at(0).valueText(ScrapeField::title), std::optional<QString>(QStringLiteral("Tides")));
    }

    void applyChangesTheTrack()
    {
        DioScrapeApi api(m_library->client());
        awaitTask(api.search(QStringLiteral("t3"), ScrapeSearchQuery{}));
        const ScrapeApplyResult applied = awaitTask(
            api.apply(QStringLiteral("mb-t3"), {ScrapeField::year, ScrapeField::title}, QStringLiteral("musicbrainz"),
                      QStringLiteral("t3")));
        // The original title is not known here, so the suffix the test server adds is what proves
        // the change.
        QVERIFY(applied.track.title.endsWith(QLatin1String(" (Remastered)")));
        QCOMPARE(applied.provider, QStringLiteral("musicbrainz"));
        // Year before title is the order asked for, the reverse of the row order; the body below
        // has to carry it the same way.
        QCOMPARE(fieldNames(applied.fields), (QStringList{"year", "title"}));
        const auto sent = m_library->requestsTo(QStringLiteral("/api/v1/tracks/t3/scrape/apply"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value(QStringLiteral("fields")).toArray(),
                 (QJsonArray{QStringLiteral("year"), QStringLiteral("title")}));
    }

    void failuresAreApiErrorsWithTheirStatus()
    {
        m_library->server->setScrapeEndpoints(false);
        DioScrapeApi api(m_library->client());
        // The call has to end in an ApiError that carries the HTTP status; the page tells a server
        // without these endpoints from other failures, as the root view test shows.
        const std::optional<ApiError> failure = testing::apiErrorOf(api.search(QStringLiteral("t1"), {}));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional<int>(404));
        // The failure also has to leave an entry in the log under the "scrape" category.
        QVERIFY(!testing::logLines(QStringLiteral("scrape"), QStringLiteral("operation_failed")).isEmpty());
    }

    // Unescaped, "a/b" would add a path segment and address another route, and "a?b" would end the
    // path and start a query.
    void trackIdsStayInsideTheirSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << "a/b" << "/api/v1/tracks/a%2Fb/scrape/search";
        QTest::newRow("space") << "a b" << "/api/v1/tracks/a%20b/scrape/search";
        QTest::newRow("question") << "a?b" << "/api/v1/tracks/a%3Fb/scrape/search";
    }
    void trackIdsStayInsideTheirSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        const std::shared_ptr<HttpClient> client = m_library->client();
        const auto recorder = std::make_shared<testing::UrlRecorder>();
        // The interceptor sees the URL as the client sends it, before a server could decode %2F
        // back to a slash.
        client->addInterceptor(recorder);
        DioScrapeApi api(client);
        // The outcome of the call does not matter here; what is compared is the one URL recorded.
        testing::apiErrorOf(api.search(id, {}));
        QCOMPARE(recorder->urls.size(), 1);
        QVERIFY2(recorder->urls.first().endsWith(path), qPrintable(recorder->urls.first()));
    }

    // Percent-encoding cannot help with these ids: the dot is an unreserved character, and URL
    // normalisation resolves dot segments. An id of ".." would turn
    // /api/v1/tracks/../scrape/search into /api/v1/scrape/search, so the client has to refuse it
    // up front.
    void dotSegmentsAreRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }
    void dotSegmentsAreRefusedBeforeAnyRequest()
    {
        QFETCH(QString, id);
        // Requests recorded up to here must not count, or the check for an empty list at the end
        // would fail for reasons of its own.
        m_library->server->clearRequests();
        DioScrapeApi api(m_library->client());
        QVERIFY(testing::apiErrorOf(api.search(id, {})));
        // Search and apply build their paths separately, so both have to refuse the id.
        QVERIFY(testing::apiErrorOf(api.apply(QStringLiteral("c"), {ScrapeField::title}, QStringLiteral("p"), id)));
        QVERIFY(m_library->server->requests().isEmpty());
    }
};

VELORUNE_TEST_CLASS(ScrapeRecordsTest)
VELORUNE_TEST_CLASS(ScrapeApiTest)
#include "scrape_records_test.moc"
