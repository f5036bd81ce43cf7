// Batch scraping of audiobooks: the candidate lines, and the page in the
// running root view against the stand-in on 127.0.0.1 — an administrator
// ticks two books, searches (the best candidate chosen for each), picks
// another, unticks a book (then not applied), and applies; a refusal on the
// second book is reported and the first book's new title is listed; a
// failed search is reported and keeps the candidates found before. A user
// who is not an administrator never reaches the page.

#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/presentation/audiobook_scrape_page_model.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds, for steps that wait on the server or on the app's start. The QTRY checks without
// it use Qt Test's default of 5 seconds.
constexpr int kScrapeWait = 30000;

// A missing item yields a marker text instead of a null access. A retried comparison can then go
// on polling until the item appears, and a failed one shows what was wrong.
QString scrapeText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class AudiobookScrapePageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server and therefore destroyed before it, the same order cleanup() uses.
    std::unique_ptr<AppHarness> m_app;

    // Waits for an item by name and looks it up afresh once it is there. The result is null after
    // the timeout, so callers check it before use.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kScrapeWait))
            return nullptr;
        return m_app->find(name);
    }

    // Builds a fresh server and app for the calling test. "root" gets the admin role and "bob"
    // does not, which is what the two page tests differ in. The conditions run left to right and
    // stop at the first failure: the root view loads, the sign-in goes through, then audiobooks
    // become available. The "null" audio output lets the player run without a sound device.
    bool signIn(const QString& user)
    {
        m_server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
        m_server->addUser(QStringLiteral("root"), QStringLiteral("pw"), QStringLiteral("admin"));
        m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        AppHarnessOptions options;
        options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        options.windowSize = QSize(1280, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        return m_app->loadRoot() && signInThroughLoginPage(*m_app, m_server->port(), user, QStringLiteral("pw"), kScrapeWait)
               && QTest::qWaitFor([&] { return m_app->container.read(audiobookModeAvailableProvider); }, kScrapeWait);
    }

    // Reads the title from the app's book list, not from the page, so a match proves that the
    // shared list was updated. While the list has no value, or lacks the book, the text is empty
    // and a retried comparison keeps waiting.
    QString bookTitle(const QString& id)
    {
        const AsyncValue<QList<AudiobookSummary>> books = m_app->container.read(audiobookBooksProvider);
        if (books.value()) {
            for (const AudiobookSummary& summary : *books.value()) {
                if (summary.book.id == id)
                    return summary.book.title;
            }
        }
        return {};
    }

private Q_SLOTS:
    // Qt Test calls this after each test and each data row, failed ones included. The app goes
    // first because it is the server's client.
    void cleanup()
    {
        m_app.reset();
        m_server.reset();
    }

    // The confidence is shown as a rounded percentage: 0.875 is 87.5 and gives 88%, 0.874 is 87.4
    // and gives 87%. The detail line joins author, narrator and reasons, and an empty part takes
    // its separator with it, so "A · N" becomes "N" without an author.
    void candidateLines_data()
    {
        QTest::addColumn<double>("confidence");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("half rounds up") << 0.875 << "A" << QStringList{} << "T · 88%" << "A · N";
        QTest::newRow("below half rounds down") << 0.874 << "" << QStringList{"title", "author"} << "T · 87%"
                                                << "N · title、author";
        QTest::newRow("certain") << 1.0 << "" << QStringList{} << "T · 100%" << "N";
    }

    void candidateLines()
    {
        QFETCH(double, confidence);
        QFETCH(QString, author);
        QFETCH(QStringList, reasons);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        AudiobookSearchMatch match;
        match.title = QStringLiteral("T");
        match.author = author;
        match.narrator = QStringLiteral("N");
        match.confidence = confidence;
        match.reasons = reasons;
        QCOMPARE(audiobookScrapeMatchTitle(match), title);
        QCOMPARE(audiobookScrapeMatchDetail(match), detail);
        match.narrator.clear();
        match.author.clear();
        match.reasons.clear();
        QCOMPARE(audiobookScrapeMatchDetail(match), QString());
    }

    void searchChooseAndApply()
    {
        QVERIFY(signIn(QStringLiteral("root")));
        m_app->router()->push(QStringLiteral("/audiobooks/plugins/scrape"));
        QVERIFY(waitFor(QStringLiteral("audiobook-scrape-book-1")));
        // Clicks go to positions in the window, so the page has to be at rest before the first
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kScrapeWait);
        QCOMPARE(scrapeText(m_app->find(QStringLiteral("audiobook-scrape-book-0"))), QStringLiteral("The Long Road"));
        // Nothing is ticked yet; the search becomes available once the two books are.
        QVERIFY(!m_app->find(QStringLiteral("audiobook-scrape-search"))->isEnabled());
        // Only the enabled plug-in is offered, and chosen.
        QCOMPARE(m_app->find(QStringLiteral("audiobook-scrape-plugin"))->property("displayText").toString(),
                 QStringLiteral("Meta One"));

        // Rows are named by their position in the list, candidates by the book's id: row 0 is
        // "ab-shared" and row 1 is "ab-many".
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-book-0")));
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-book-1")));
        QTRY_VERIFY(m_app->find(QStringLiteral("audiobook-scrape-search"))->isEnabled());
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-search")));

        // Best first, and chosen.
        QQuickItem* best = waitFor(QStringLiteral("audiobook-scrape-candidate-ab-many-0"));
        QVERIFY(best);
        QCOMPARE(scrapeText(m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-shared-0"))),
                 QStringLiteral("The Long Road (2) · 90%"));
        QVERIFY(m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-shared-0"))->property("checked").toBool());
        const QList<standin::RecordedRequest> searches =
            m_server->requestsTo(QStringLiteral("/api/v1/admin/audiobook/providers/meta-one/search"));
        // One request goes out per ticked book, and the book's author is sent along with it.
        QCOMPARE(searches.size(), 2);
        QCOMPARE(searches.first().queryValue(QStringLiteral("author")), QStringLiteral("Ann Author"));
        QQuickItem* apply = m_app->find(QStringLiteral("audiobook-scrape-apply"));
        QTRY_COMPARE(scrapeText(apply), QStringLiteral("批量应用 2 项"));

        // Another candidate for the first book.
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-shared-1")));
        // The choice is exclusive within a book: ticking the second candidate has to clear the
        // first.
        QTRY_VERIFY(m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-shared-1"))->property("checked").toBool());
        QVERIFY(!m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-shared-0"))->property("checked").toBool());

        // An unticked book leaves the page's sections and the apply.
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-book-1")));
        QTRY_VERIFY(!m_app->find(QStringLiteral("audiobook-scrape-heading-ab-many")));
        QCOMPARE(scrapeText(apply), QStringLiteral("批量应用 1 项"));
        // Ticking the book again brings the count back to 2 without a new search, so its
        // candidates and its choice were kept while it was unticked.
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-book-1")));
        QTRY_COMPARE(scrapeText(apply), QStringLiteral("批量应用 2 项"));

        // The second book is refused: said, and the first one's change listed.
        standin::Fault refusal;
        // The fault covers the POST for "ab-many" alone, so the apply for "ab-shared" still goes
        // through. The body of the answer is what the message shows after its prefix.
        refusal.status = 500;
        refusal.body = QByteArray("metadata store locked");
        refusal.contentType = "text/plain";
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/admin/books/ab-many/metadata/scrape"), refusal);
        m_app->click(apply);
        QTRY_COMPARE_WITH_TIMEOUT(scrapeText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("刮削失败：metadata store locked"), kScrapeWait);
        // "(3)" belongs to the second candidate, since the first one was listed as "(2)": the
        // changed choice was applied, not the best match. It also shows that a failure on a later
        // book does not take back an earlier one or keep the list from being refreshed.
        QTRY_COMPARE_WITH_TIMEOUT(bookTitle(QStringLiteral("ab-shared")), QStringLiteral("The Long Road (3)"),
                                  kScrapeWait);
        QTRY_COMPARE_WITH_TIMEOUT(scrapeText(m_app->find(QStringLiteral("audiobook-scrape-book-0"))),
                                  QStringLiteral("The Long Road (3)"), kScrapeWait);
        QCOMPARE(bookTitle(QStringLiteral("ab-many")), QStringLiteral("Many Small Hours"));
        // The button must be usable again after a failure, and the next click needs it enabled.
        QTRY_VERIFY(apply->isEnabled());

        // Nothing refused: applied, and said so.
        m_server->clearFaults();
        m_app->click(apply);
        QTRY_COMPARE_WITH_TIMEOUT(scrapeText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("批量刮削已应用"), kScrapeWait);
        // "ab-many" kept its first candidate all along, hence "(2)" here against the "(3)" of the
        // other book.
        QTRY_COMPARE_WITH_TIMEOUT(bookTitle(QStringLiteral("ab-many")), QStringLiteral("Many Small Hours (2)"),
                                  kScrapeWait);

        // A failed search stops, says why and keeps what was found before.
        standin::Fault searchRefused;
        searchRefused.status = 502;
        searchRefused.body = QByteArray("plug-in offline");
        searchRefused.contentType = "text/plain";
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/admin/audiobook/providers/meta-one/search"),
                           searchRefused);
        // The search button may still be disabled while the apply finishes, and a click on it then
        // would do nothing.
        QTRY_VERIFY(m_app->find(QStringLiteral("audiobook-scrape-search"))->isEnabled());
        m_app->click(m_app->find(QStringLiteral("audiobook-scrape-search")));
        QTRY_COMPARE_WITH_TIMEOUT(scrapeText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("刮削失败：plug-in offline"), kScrapeWait);
        QTRY_VERIFY(m_app->find(QStringLiteral("audiobook-scrape-search"))->isEnabled());
        // The third candidate can only stem from the earlier search, as this one returned none.
        QVERIFY(m_app->find(QStringLiteral("audiobook-scrape-candidate-ab-many-2")));
    }

    void aUserLandsOnTheTracks()
    {
        QVERIFY(signIn(QStringLiteral("bob")));
        // The address is opened directly, so the route itself has to turn the user away, not just
        // a hidden entry in a menu. The empty request list below shows that the page did not ask
        // for the providers before the redirect.
        m_app->router()->go(QStringLiteral("/audiobooks/plugins/scrape"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/tracks"), kScrapeWait);
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/admin/audiobook/providers")).isEmpty());
    }
};

VELORUNE_TEST_CLASS(AudiobookScrapePageTest)
#include "audiobook_scrape_page_test.moc"
