// The audiobook REST client and the download client against the stand-in
// server on 127.0.0.1: what each operation sends (method, encoded path,
// query and body keys in order) and what it makes of the answers, the
// special statuses, and answers of the wrong shape.

#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/data/audiobook_download_api.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimeZone>

#include <time.h>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::Fault;
using velorune::standin::RecordedRequest;
using velorune::standin::StandinServer;

namespace {

// Runs two API clients over real HTTP against a local server and checks both ends of a call: the
// typed result the client returns and the request the server recorded. Each class starts one
// server in initTestCase and keeps it for all its tests, so saved progress, listening events and
// jobs outlive the test that made them. Faults replace a server answer for a set number of calls,
// which is how the malformed and refused cases are produced. One test needs no server and hands a
// hand-built response straight to the parser. The clock is fixed so that ids and times built from
// it can be compared exactly.
Instant fixedApiClock()
{
    return Instant::fromMicroseconds(1767225600123456); // 2026-01-01T00:00:00.123456Z
}

} // namespace

// Qt Test runs the slots in the order they are declared, and all of them share one server. State
// left by one slot is therefore visible to the next: specialStatuses needs "ab-many" to have no
// saved progress, and progressRulesAndBookmarks expects its own save to be the sole entry in the
// continue list.
class AudiobookApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> server;
    // Tokens are issued once for the run: the first for an ordinary account, the second for one
    // with the admin role.
    QString userToken;
    QString adminToken;

    // Makes a new HTTP client on each call with the token as its bearer header. The server must
    // already be started, as its base URL is read here.
    std::shared_ptr<HttpClient> client(const QString& token) const
    {
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        return std::make_shared<HttpClient>(std::move(options));
    }
    // An empty token stands for the ordinary user, so a test names a token just when it needs the
    // administrator. The fixed clock goes in here, which makes the times the client sends
    // predictable.
    DioAudiobookApi api(const QString& token = {}) const
    {
        return DioAudiobookApi(client(token.isEmpty() ? userToken : token), &fixedApiClock);
    }
    // The newest request the server has recorded, or a default one if there is none. A task has to
    // be awaited before this is read, or the result may still be an earlier request.
    RecordedRequest lastRequest() const
    {
        const QList<RecordedRequest> requests = server->requests();
        return requests.isEmpty() ? RecordedRequest{} : requests.last();
    }

private Q_SLOTS:
    // The order matters: the server starts before accounts are added, and an account exists before
    // a token is issued for it. QVERIFY2 in initTestCase stops the whole class on failure, so no
    // test runs against a server that did not start.
    void initTestCase()
    {
        standin::StandinOptions options;
        options.audiobooks = true;
        server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        QVERIFY(server->addUser(QStringLiteral("listener"), QStringLiteral("secret")));
        QVERIFY(server->addUser(QStringLiteral("boss"), QStringLiteral("secret"), QStringLiteral("admin")));
        userToken = server->issueToken(QStringLiteral("listener"));
        adminToken = server->issueToken(QStringLiteral("boss"));
    }
    // Runs after each test and each data row, so a fault left unused by a test that ended early
    // cannot answer a request of the next one.
    void cleanup() { server->clearFaults(); }
    void cleanupTestCase() { server.reset(); }

    void booksAndDetails()
    {
        DioAudiobookApi books = api();
        auto status = books.status();
        const AudiobookAvailability availability = awaitTask(status);
        QVERIFY(availability.enabled && availability.available && availability.seekStream);
        // The switch lives in the shared server, so it is turned back on below for the tests that
        // follow.
        server->setAudiobookSeekStream(false);
        auto again = books.status();
        QVERIFY(!awaitTask(again).seekStream);
        server->setAudiobookSeekStream(true);

        auto listing = books.books();
        const QList<AudiobookSummary> summaries = awaitTask(listing);
        QCOMPARE(summaries.size(), 3);
        QCOMPARE(summaries.at(0).libraryName, QStringLiteral("有声书"));
        // The third book has neither a library name nor a title, and both read as empty text
        // instead of failing the whole list. QString compares null and empty as equal, so this
        // does not tell the two apart.
        QCOMPARE(summaries.at(2).libraryName, QString());
        QCOMPARE(summaries.at(2).book.title, QString());

        auto reading = books.book(QStringLiteral("shelf/vol 1"));
        const AudiobookDetail odd = awaitTask(reading);
        // The raw path shows that the id was encoded as a single segment: "shelf/vol 1" becomes
        // "shelf%2Fvol%201". An unencoded slash would address a different resource.
        QCOMPARE(lastRequest().rawPath, QStringLiteral("/api/v1/books/shelf%2Fvol%201"));
        QCOMPARE(odd.chapters.size(), 1);
        QVERIFY(odd.chapters.at(0).isStrm());
        QCOMPARE(odd.chapters.at(0).trackId, QStringLiteral("abt/odd 1"));

        auto shared = books.book(QStringLiteral("ab-shared"));
        const AudiobookDetail detail = awaitTask(shared);
        QCOMPARE(detail.chapters.size(), 4);
        // Chapter 1 lasts 3000 ms. The progress test builds on this same book: 4500 ms into the
        // track is 1500 ms into that chapter.
        QCOMPARE(detail.chapterDurationMsAt(1), 3000);
        // The last chapter starts at 0 in its media although three chapters come before it, so a
        // media start is not simply the sum of the earlier durations.
        QCOMPARE(detail.mediaStartMsAt(3), 0);
        QCOMPARE(detail.chapters.at(3).sampleRateHz, std::optional<qint64>(8000));
    }

    // Sets apart the wrong shapes that count as "nothing there" and give an empty list from those
    // that raise TypeError. Each fault serves one call, so it must be set again before the next.
    void wrongShapesOfAnswers()
    {
        DioAudiobookApi books = api();
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/books"),
                         Fault{.body = QByteArray("[]"), .times = 1});
        auto arrayBody = books.books();
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(arrayBody));
        // A null list is read as empty, whereas the top-level array above is an error because the
        // answer has to be an object.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/books"),
                         Fault{.body = QByteArray(R"({"books": null})"), .times = 1});
        auto nullBooks = books.books();
        QVERIFY(awaitTask(nullBooks).isEmpty());
        // An object wrapping an empty list gives an empty result here, not a TypeError.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/books/continue"),
                         Fault{.body = QByteArray(R"({"items": []})"), .times = 1});
        auto objectList = books.continueListening();
        QVERIFY(awaitTask(objectList).isEmpty());
        // The duration is the text "9", not the number 9. It is not converted, and the error
        // reaches the caller although the value sits deep inside a chapter's track.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/books/ab-many"),
                         Fault{.body = QByteArray(R"({"chapters": [{"track": {"duration_ms": "9"}}]})"), .times = 1});
        auto numericText = books.book(QStringLiteral("ab-many"));
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(numericText));
        // Encoding leaves dots as they are, and a path ending in "/books/.." can be resolved to
        // its parent, so such an id is refused with an ApiError. The lambda covers both the call
        // and the await, so the check holds whichever of them throws.
        QVERIFY_THROWS_EXCEPTION(ApiError, [&] {
            auto refused = books.book(QStringLiteral(".."));
            awaitTask(refused);
        }());
    }

    // Checks which failures become an ordinary empty result and which stay exceptions. A caller
    // can then take nullopt as "nothing saved" without hiding a broken server.
    void specialStatuses()
    {
        DioAudiobookApi books = api();
        auto noRules = books.playbackRules(QStringLiteral("ab-many"));
        QCOMPARE(awaitTask(noRules), std::nullopt);
        // A server error must not look like a book without rules: the same call that gave nullopt
        // above now throws.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/books/ab-many/rules"),
                         Fault{.status = 500, .times = 1});
        auto broken = books.playbackRules(QStringLiteral("ab-many"));
        QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(broken));

        auto noProgress = books.progress(QStringLiteral("ab-many"));
        QCOMPARE(awaitTask(noProgress), std::nullopt);
        // A known book without progress gives nullopt, but an unknown book throws, so the two
        // cases stay distinct for the caller.
        auto unknownBook = books.progress(QStringLiteral("nope"));
        QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(unknownBook));

        // Both statuses give an empty bookmark list instead of an exception. The fault is set
        // inside the loop because each one is used up by a single call.
        for (const int status : {404, 405}) {
            server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/audiobook/bookmarks"),
                             Fault{.status = status, .times = 1});
            auto missing = books.userBookmarks();
            QVERIFY(awaitTask(missing).isEmpty());
        }
        // A 401 on the same path must still throw, otherwise a refused login would look like a
        // user without bookmarks.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/audiobook/bookmarks"),
                         Fault{.status = 401, .times = 1});
        auto refused = books.userBookmarks();
        // A plain try block is used because the status has to be read from the exception, while
        // QVERIFY_THROWS_EXCEPTION checks just its type. QFAIL returns from the test, so a call
        // that does not throw cannot pass.
        try {
            awaitTask(refused);
            QFAIL("a 401 passed");
        } catch (const HttpException& error) {
            QCOMPARE(error.status(), std::optional<int>(401));
        }
    }

    // Works through one book from save to read back: each later answer depends on what an earlier
    // call stored on the server.
    void progressRulesAndBookmarks()
    {
        DioAudiobookApi books = api();
        auto saving = books.saveProgress(QStringLiteral("ab-shared"), QStringLiteral("abt-shared"), 4500, 9000);
        awaitTask(saving);
        QCOMPARE(lastRequest().method, QStringLiteral("PUT"));
        // The body is compared as bytes, so the order of the keys counts as well as their values.
        // The call passes no finished flag, yet the body carries is_finished as false.
        QCOMPARE(lastRequest().body,
                 QByteArray(R"({"current_track_id":"abt-shared","position_ms":4500,"duration_ms":9000,)"
                            R"("is_finished":false})"));
        auto reading = books.progress(QStringLiteral("ab-shared"));
        const std::optional<AudiobookProgress> progress = awaitTask(reading);
        QVERIFY(progress && progress->updatedAt);
        QCOMPARE(progress->positionMs, 4500);
        auto continuing = books.continueListening();
        const QList<AudiobookContinueItem> items = awaitTask(continuing);
        QCOMPARE(items.size(), 1);
        // The saved position is turned into a chapter and an offset within it: 4500 ms lies in
        // chapter 1, which begins at 3000, so 1500 ms remain.
        QCOMPARE(items.at(0).currentChapterIndex, 1);
        QCOMPARE(items.at(0).chapterPositionMs, 1500);

        // The arguments are the intro skip, whether to keep the first intro, then the outro skip.
        // The body has the two skips first, so swapped values would show up in the comparison
        // below.
        auto updating = books.updatePlaybackRules(QStringLiteral("ab-shared"), 1200, true, 800);
        const BookPlaybackRules rules = awaitTask(updating);
        QCOMPARE(lastRequest().body, QByteArray(R"({"intro_skip_ms":1200,"outro_skip_ms":800,"keep_first_intro":true})"));
        QCOMPARE(rules.bookId, QStringLiteral("ab-shared"));
        QVERIFY(rules.keepFirstIntro);

        auto marking = books.createBookmark(QStringLiteral("ab-shared"), QStringLiteral("abt-shared"), 7000);
        const AudiobookBookmark mark = awaitTask(marking);
        // No note is given, and the key is still sent with an empty text.
        QCOMPARE(lastRequest().body, QByteArray(R"({"track_id":"abt-shared","position_ms":7000,"note":""})"));
        // Position 7000 is past the end of chapter 1 at 6000, so the mark falls in the chapter
        // with index 2, whose title is "Chapter 3".
        QCOMPARE(mark.chapterTitle, QStringLiteral("Chapter 3"));
        auto all = books.userBookmarks();
        QCOMPARE(awaitTask(all).at(0).chapterIndex, 2);
        // The id comes from the answer to the create call, so this also shows that the returned id
        // is one the server knows.
        auto removing = books.deleteBookmark(QStringLiteral("ab-shared"), mark.id);
        awaitTask(removing);
        QCOMPARE(lastRequest().method, QStringLiteral("DELETE"));
        auto none = books.bookmarks(QStringLiteral("ab-shared"));
        QVERIFY(awaitTask(none).isEmpty());
    }

    // The answer's "Date" is UTC, whatever this device's zone: an hour that
    // summer time skips in the local zone is no gap there. The obsolete RFC
    // 850 and asctime forms read as well (a recipient must accept them).
    void theAnswersDateIsUtcInEveryZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QDateTime>("answered"); // invalid: no time read
        // On this day clocks in Berlin go from 02:00 to 03:00, so 02:30 does not exist as a local
        // time there. Code that read the header as local time and converted it afterwards would
        // get a shifted or invalid result.
        const QDateTime gap(QDate(2024, 3, 31), QTime(2, 30), QTimeZone::utc());
        QTest::newRow("Berlin, in its summer-time gap") << QByteArray("Europe/Berlin")
                                                        << QStringLiteral("Sun, 31 Mar 2024 02:30:00 GMT") << gap;
        QTest::newRow("New York, in its summer-time gap")
            << QByteArray("America/New_York") << QStringLiteral("Sun, 10 Mar 2024 02:30:00 GMT")
            << QDateTime(QDate(2024, 3, 10), QTime(2, 30), QTimeZone::utc());
        // The same instant in a zone without a gap: if this row fails too, the fault is in the
        // parsing and not in the zone handling.
        QTest::newRow("UTC") << QByteArray("UTC") << QStringLiteral("Sun, 31 Mar 2024 02:30:00 GMT") << gap;
        QTest::newRow("RFC 850, in Berlin's gap") << QByteArray("Europe/Berlin")
                                                  << QStringLiteral("Sunday, 31-Mar-24 02:30:00 GMT") << gap;
        QTest::newRow("asctime, in Berlin's gap") << QByteArray("Europe/Berlin")
                                                  << QStringLiteral("Sun Mar 31 02:30:00 2024") << gap;
        // The asctime form pads a one-digit day with a space, hence the two spaces before the 4.
        QTest::newRow("asctime, a day of one digit")
            << QByteArray("UTC") << QStringLiteral("Fri Dec  4 13:42:34 2026")
            << QDateTime(QDate(2026, 12, 4), QTime(13, 42, 34), QTimeZone::utc());
        // A two-digit year needs a century: 94 reads as 1994, as 2094 would lie too far ahead,
        // while 24 in the row above reads as 2024.
        QTest::newRow("RFC 850, a year that would be ahead is a century back")
            << QByteArray("UTC") << QStringLiteral("Sunday, 06-Nov-94 08:49:37 GMT")
            << QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
        QTest::newRow("not a date") << QByteArray("Europe/Berlin") << QStringLiteral("Sun, 31 Foo 2024 02:30:00 GMT")
                                    << QDateTime();
        // The long weekday and the dashes belong to the RFC 850 form, which has a two-digit year;
        // a mix of the forms gives no time.
        QTest::newRow("RFC 850 with a four-digit year") << QByteArray("UTC")
                                                        << QStringLiteral("Sunday, 31-Mar-2024 02:30:00 GMT")
                                                        << QDateTime();
        QTest::newRow("asctime, a day that does not exist") << QByteArray("UTC")
                                                            << QStringLiteral("Sat Feb 30 02:30:00 2024") << QDateTime();
        // Another zone name is rejected, not converted and not taken for GMT, which would be an
        // hour off.
        QTest::newRow("another zone than GMT") << QByteArray("UTC") << QStringLiteral("Sun, 31 Mar 2024 02:30:00 CET")
                                               << QDateTime();
    }
    // Runs once for each row with the process's time zone changed, and feeds the parser a response
    // built by hand, so the server's own Date header plays no part.
    void theAnswersDateIsUtcInEveryZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, date);
        QFETCH(QDateTime, answered);
        const QByteArray before = qgetenv("TZ");
        // Kept apart from the value because an unset TZ and an empty one mean different things to
        // the C library, so each has to be restored as it was.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // Makes the C library take up the new TZ value; changing the environment alone need not
        // affect conversions that already read the old one.
        tzset();
        // The check macros return from the function on failure, so the restore sits in a scope
        // guard. Without it a failing row would leave its zone set for the tests after it.
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", before);
            else
                qunsetenv("TZ");
            tzset();
        });
        HttpResponse response;
        response.status = 200;
        response.headers.set(QStringLiteral("Date"), date);
        response.data = QJsonValue(QJsonObject{{QStringLiteral("current_track_id"), QStringLiteral("t1")},
                                               {QStringLiteral("position_ms"), 1000}});
        const std::optional<AudiobookProgress> progress = audiobookProgressAnswer(response);
        QVERIFY(progress);
        // A header that cannot be read costs just the answer time: the progress itself must still
        // be there, as checked above for each row.
        QCOMPARE(progress->answeredAt.has_value(), answered.isValid());
        if (answered.isValid())
            QCOMPARE(progress->answeredAt->toUTC(), answered);
    }

    void listeningEventAndReport()
    {
        DioAudiobookApi books = api();
        auto recording = books.recordListening(QStringLiteral("ab-many"), 2, 12000, QStringLiteral("abt-many-3"));
        awaitTask(recording);
        QCOMPARE(lastRequest().path, AudiobookApiPaths::listeningEvents);
        // The event id joins the book id, the track id and the clock's microseconds, and played_at
        // is the same instant as text. With the fixed clock both can be written out here in full.
        QCOMPARE(lastRequest().body,
                 QByteArray(R"({"events":[{"event_id":"ab-many_abt-many-3_1767225600123456","book_id":"ab-many",)"
                            R"("track_id":"abt-many-3","chapter_index":2,"listened_ms":12000,)"
                            R"("played_at":"2026-01-01T00:00:00.123456Z"}]})"));
        // The same event again (a resend) is counted once.
        auto resending = books.recordListening(QStringLiteral("ab-many"), 2, 12000, QStringLiteral("abt-many-3"));
        awaitTask(resending);
        auto reporting = books.report(2026);
        const AudiobookReport report = awaitTask(reporting);
        QCOMPARE(lastRequest().query, (QList<QPair<QString, QString>>{{"year", "2026"}}));
        // Both sends carry the same event id because the clock stands still. Had the resend been
        // counted, the total would be 24000.
        QCOMPARE(report.totalListenedMs, 12000);
        QCOMPARE(report.topBooks.at(0).title, QStringLiteral("Many Small Hours"));
        QVERIFY(report.hasHistory());
    }

    // The same listing is refused for the ordinary user and answered for the administrator, so the
    // refusal comes from the role and not from the request.
    void administrators()
    {
        DioAudiobookApi user = api();
        auto refused = user.providers();
        QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(refused));

        DioAudiobookApi admin = api(adminToken);
        auto listing = admin.providers();
        const QList<AudiobookProvider> providers = awaitTask(listing);
        QCOMPARE(providers.size(), 2);
        QCOMPARE(providers.at(1).adapter, QStringLiteral("other"));

        // The author is just spaces and is left out of the query, while the search text keeps its
        // plus signs and ampersand through encoding and decoding. The slash in the provider id is
        // encoded to stay within one path segment.
        auto searching = admin.searchProvider(QStringLiteral("meta/two"), QStringLiteral("  "), QStringLiteral("C++ & co"));
        const QList<AudiobookSearchMatch> matches = awaitTask(searching);
        QCOMPARE(lastRequest().rawPath, QStringLiteral("/api/v1/admin/audiobook/providers/meta%2Ftwo/search"));
        QCOMPARE(lastRequest().query, (QList<QPair<QString, QString>>{{"query", "C++ & co"}}));
        QCOMPARE(matches.size(), 3);
        QCOMPARE(matches.at(0).confidence, 0.9);
        QCOMPARE(matches.at(2).confidence, 0.4);
        auto withAuthor = admin.searchProvider(QStringLiteral("meta-one"), QStringLiteral(" Ann "), QStringLiteral("x"));
        awaitTask(withAuthor);
        // Spaces decide whether an author counts as blank, but one that is not blank is sent
        // untrimmed. The author comes before the text in the call and after it in the query.
        QCOMPARE(lastRequest().query, (QList<QPair<QString, QString>>{{"query", "x"}, {"author", " Ann "}}));

        auto testing = admin.testProvider(QStringLiteral("meta-one"));
        QCOMPARE(awaitTask(testing).value(QStringLiteral("ok")).toBool(), true);
        QVERIFY(lastRequest().body.isEmpty());

        auto applying = admin.applyScrape(QStringLiteral("ab-many"), matches.at(0));
        const Audiobook scraped = awaitTask(applying);
        QCOMPARE(scraped.title, matches.at(0).title);
        QVERIFY(lastRequest().body.startsWith("{\"title\":\""));
        // An answer with the book's fields at its top level must be read as well, so the fault
        // supplies one in that form.
        server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/admin/books/ab-many/metadata/scrape"),
                         Fault{.body = QByteArray(R"({"id":"ab-many","title":"Bare"})"), .times = 1});
        auto bare = admin.applyScrape(QStringLiteral("ab-many"), matches.at(0));
        QCOMPARE(awaitTask(bare).title, QStringLiteral("Bare"));
    }
};

// Covers the download client with a server and an account of its own, so nothing from the class
// above reaches it. The jobs test depends on the server's job list, which its own calls move
// along.
class AudiobookDownloadApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> server;
    std::unique_ptr<AudiobookDownloadApi> downloads;

    // Needs at least one recorded request, as last() must not be called on an empty list.
    RecordedRequest lastRequest() const { return server->requests().last(); }

private Q_SLOTS:
    void initTestCase()
    {
        server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        QVERIFY(server->addUser(QStringLiteral("listener"), QStringLiteral("secret")));
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"),
                            QStringLiteral("Bearer ") + server->issueToken(QStringLiteral("listener")));
        downloads = std::make_unique<AudiobookDownloadApi>(std::make_shared<HttpClient>(std::move(options)));
    }
    void cleanup() { server->clearFaults(); }
    void cleanupTestCase()
    {
        // The client goes first, while the server it talks to still exists.
        downloads.reset();
        server.reset();
    }

    void searchChaptersAndEnqueue()
    {
        auto listing = downloads->providers();
        const QList<AudiobookDownloadProvider> providers = awaitTask(listing);
        QCOMPARE(providers.at(1).name, QStringLiteral("mirror"));

        // An empty provider is left out of the query instead of being sent blank. The page and its
        // size are sent although the call does not name them.
        auto searching = downloads->search(QStringLiteral("a+b"), QString());
        const QList<AudiobookDownloadBook> books = awaitTask(searching);
        QCOMPARE(lastRequest().query,
                 (QList<QPair<QString, QString>>{{"q", "a+b"}, {"page", "1"}, {"page_size", "20"}}));
        auto withProvider = downloads->search(QStringLiteral("x"), QStringLiteral("dl-one"));
        awaitTask(withProvider);
        QCOMPARE(lastRequest().query, (QList<QPair<QString, QString>>{
                                          {"q", "x"}, {"provider", "dl-one"}, {"page", "1"}, {"page_size", "20"}}));
        const AudiobookDownloadBook& book = books.at(1);
        // The text view of the payload turns the number 7 into "7" and a null into the word
        // "null". The enqueue check further down shows that the values sent back keep their JSON
        // types.
        QCOMPARE(book.payloadTexts().value(QStringLiteral("provider_plugin_id")), QStringLiteral("7"));
        QCOMPARE(book.payloadTexts().value(QStringLiteral("token")), QStringLiteral("null"));

        // With neither provider nor source the query is empty. The book id "found/a+b 2" has its
        // slash, plus and space encoded in the path.
        auto bare = downloads->chapters(book.id, QString(), QString());
        awaitTask(bare);
        QVERIFY(lastRequest().query.isEmpty());
        QVERIFY(lastRequest().rawPath.contains(QStringLiteral("/books/found%2Fa%2Bb%202/chapters")));
        auto listed = downloads->chapters(book.id, QStringLiteral("dl-one"), book.source);
        const QList<AudiobookDownloadChapter> chapters = awaitTask(listed);
        QCOMPARE(lastRequest().query, (QList<QPair<QString, QString>>{{"provider", "dl-one"}, {"source", "mirror-a"}}));
        QCOMPARE(chapters.at(0).qualities, QStringList({"64k", "128"}));

        auto queuing = downloads->enqueue(book, chapters.mid(0, 2), QStringLiteral("dl-one"), QStringLiteral("64k"));
        QCOMPARE(awaitTask(queuing), 2);
        const QJsonObject sent = QJsonDocument::fromJson(lastRequest().body).object();
        // The order of the keys is checked on the raw bytes, because a parsed QJsonObject sorts
        // its keys and no longer shows it.
        QVERIFY(lastRequest().body.startsWith("{\"provider_id\":\"dl-one\",\"book_id\":\"found/a+b 2\",\"book_title\":"));
        QCOMPARE(sent.value(QStringLiteral("author")).toString(), QStringLiteral("Found Reader"));
        const QJsonObject payload =
            sent.value(QStringLiteral("chapters")).toArray().at(0).toObject().value(QStringLiteral("payload")).toObject();
        // The plug-in's data goes back as it came: a number, a null, a nested object.
        QCOMPARE(payload, chapters.at(0).payload);
        QCOMPARE(payload.value(QStringLiteral("provider_plugin_id")), QJsonValue(7));
        QVERIFY(payload.value(QStringLiteral("token")).isNull());
        QCOMPARE(payload.value(QStringLiteral("hints")).toObject().value(QStringLiteral("ratio")), QJsonValue(0.5));

        // An answer without a count falls back to the number of chapters sent, here 3.
        server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/audiobooks/download/jobs"),
                         Fault{.body = QByteArray("{}"), .times = 1});
        auto unsaid = downloads->enqueue(book, chapters, QStringLiteral("dl-one"), QStringLiteral("64k"));
        QCOMPARE(awaitTask(unsaid), 3);
        // A count of 0 that is really in the answer is kept and does not trigger the fallback, so
        // "nothing queued" stays visible to the caller.
        server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/audiobooks/download/jobs"),
                         Fault{.body = QByteArray(R"({"enqueued":0})"), .times = 1});
        auto none = downloads->enqueue(book, chapters, QStringLiteral("dl-one"), QStringLiteral("64k"));
        QCOMPARE(awaitTask(none), 0);
    }

    void jobsMoveOnAndEnd()
    {
        auto listing = downloads->jobs();
        const QList<AudiobookDownloadJob> first = awaitTask(listing);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0).status, QStringLiteral("queued"));
        QVERIFY(first.at(0).isRunning());
        QCOMPARE(first.at(0).title, QStringLiteral("Found chapter 1 (job)"));
        // These three listings just advance the server; their results are not looked at. With the
        // one before and the one after, the fifth listing is the one that finds the job done.
        for (int i = 0; i < 3; ++i) {
            auto again = downloads->jobs();
            awaitTask(again);
        }
        auto indexing = downloads->jobs();
        const QList<AudiobookDownloadJob> later = awaitTask(indexing);
        QCOMPARE(later.at(0).status, QStringLiteral("done"));
        QVERIFY(!later.at(0).isRunning());
        // The track's title wins over the job's own.
        QCOMPARE(later.at(0).title, QStringLiteral("Found chapter 1"));

        // The second job's id is "job/2", and its slash must be encoded or the path would gain a
        // segment before "cancel".
        auto cancelling = downloads->cancel(first.at(1).id);
        awaitTask(cancelling);
        QCOMPARE(lastRequest().rawPath, QStringLiteral("/api/v1/audiobooks/download/jobs/job%2F2/cancel"));
        auto removing = downloads->remove(first.at(0).id);
        awaitTask(removing);
        auto left = downloads->jobs();
        const QList<AudiobookDownloadJob> remaining = awaitTask(left);
        // A removed job leaves the list, while a cancelled one stays in it with its new status.
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(remaining.at(0).status, QStringLiteral("cancelled"));

        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/audiobooks/download/jobs"),
                         Fault{.body = QByteArray(R"({"jobs":[{"id":"j","progress_bytes":"5"}]})"), .times = 1});
        auto numericText = downloads->jobs();
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(numericText));
        // The opposite mismatch to the one above: a number where text is expected is not converted
        // either.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/audiobooks/download/providers"),
                         Fault{.body = QByteArray(R"({"providers":[{"id":5}]})"), .times = 1});
        auto numericId = downloads->providers();
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(numericId));
    }
};

// Q_OBJECT is used inside a .cpp here, so moc's output has to be included in this same file for
// the classes' meta-objects to be defined.
VELORUNE_TEST_CLASS(AudiobookApiTest)
VELORUNE_TEST_CLASS(AudiobookDownloadApiTest)
#include "audiobook_api_test.moc"
