// The scraping workbench in the running root view against the stand-in
// server on 127.0.0.1: opened from a track's menu it searches at once
// without terms; a field the user unticked stays so through a new layout and
// a search again; two applied fields change the track everywhere; the same
// terms searched again are asked again; a server without the endpoints is
// named; 980 logical pixels give the two columns.

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/scrape/presentation/scrape_page_model.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for each wait. The waits poll and return as soon as their condition
// holds, so a large limit costs time on failure alone.
constexpr int kScrapeWait = 15000;
// The third track of the test server, which is why its entry is read at index 2 below.
const QString kScrapeTrack = QStringLiteral("t3");
// Has to name the same track as the constant above; the number of searches is counted by this
// exact path.
const QString kSearchPath = QStringLiteral("/api/v1/tracks/t3/scrape/search");

// Accepts null and gives an empty text, so a polling comparison can run while the item does not
// exist yet.
QString scrapeTextOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// Where `part` of a field row lies in the candidate detail holding the rows.
QRectF scrapePlaceOf(QQuickItem* part, QQuickItem* detail)
{
    // Brings items nested at different depths into one coordinate system; their own x and y are
    // relative to different parents and cannot be compared.
    return detail->mapRectFromItem(part, part->boundingRect());
}

// Used in the fault messages, so a failed run states the geometry it saw.
QString scrapeRectText(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What is wrong with the comparison shown: each row's present value and
// candidate value side by side with the arrow between them and over
// neither, the rows one below the other without gaps, and the apply button
// right below the last; empty when it holds.
QString scrapeComparisonFault(QQuickItem* page)
{
    // The lookup goes by prefix and also returns parts such as "scrape-field-current". The pattern
    // keeps the items that end in a row number.
    static const QRegularExpression rowName(QStringLiteral("^scrape-field-\\d+$"));
    QList<QQuickItem*> rows;
    for (QQuickItem* item : AppHarness::visibleItemsNamed(page, QStringLiteral("scrape-field-"))) {
        if (rowName.match(item->objectName()).hasMatch())
            rows << item;
    }
    QQuickItem* apply = AppHarness::findIn(page, QStringLiteral("scrape-apply"), true);
    if (rows.isEmpty() || !apply)
        return QStringLiteral("no rows or no apply button");
    // The parent shared by all rows is the coordinate system for everything measured below, the
    // apply button included.
    QQuickItem* detail = rows.first()->parentItem();
    // The lookup promises no order from top to bottom, while the gap check compares each row with
    // the one before it.
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    // The largest gap allowed between two neighbouring rows, and between the last row and the
    // apply button.
    constexpr qreal spacing = 10.5;
    // Stays null until the first row has passed, which exempts that row from the gap check.
    QRectF above;
    for (QQuickItem* row : std::as_const(rows)) {
        // Part names repeat in each row, so the search is confined to the row at hand.
        const auto part = [row](const char* name) { return AppHarness::findIn(row, QLatin1String(name), true); };
        QQuickItem* currentCaption = part("scrape-field-current-caption");
        QQuickItem* current = part("scrape-field-current");
        QQuickItem* arrow = part("scrape-field-arrow");
        QQuickItem* candidateCaption = part("scrape-field-candidate-caption");
        QQuickItem* candidate = part("scrape-field-candidate");
        const QString name = row->objectName() + QStringLiteral(": ");
        // Must come before the measuring, which dereferences each of these items.
        if (!currentCaption || !current || !arrow || !candidateCaption || !candidate)
            return name + QStringLiteral("a part is not shown (the arrow: %1)").arg(arrow != nullptr);
        // The order matters, as the checks below use the indices: 0 current caption, 1 current
        // value, 2 candidate caption, 3 candidate value.
        const QRectF texts[] = {scrapePlaceOf(currentCaption, detail), scrapePlaceOf(current, detail),
                                scrapePlaceOf(candidateCaption, detail), scrapePlaceOf(candidate, detail)};
        const QRectF arrowPlace = scrapePlaceOf(arrow, detail);
        // Side by side: each value starts above where the other ends.
        if (texts[2].top() >= texts[1].bottom() || texts[0].top() >= texts[3].bottom())
            return name + QStringLiteral("current %1 and candidate %2 stacked")
                              .arg(scrapeRectText(texts[0]), scrapeRectText(texts[2]));
        // From left to right: current value, arrow, candidate caption and value. Half a pixel of
        // overlap is tolerated for fractional positions: a value ending at 200.4 beside an arrow
        // starting at 200 still passes.
        if (texts[1].right() > arrowPlace.left() + 0.5 || arrowPlace.right() > texts[2].left() + 0.5
            || arrowPlace.right() > texts[3].left() + 0.5)
            return name + QStringLiteral("arrow %1 not between %2 and %3")
                              .arg(scrapeRectText(arrowPlace), scrapeRectText(texts[1]), scrapeRectText(texts[3]));
        // Covers the current caption too, which the left-to-right check above leaves out.
        for (const QRectF& text : texts) {
            if (arrowPlace.intersects(text))
                return name + QStringLiteral("arrow %1 over the text at %2")
                                  .arg(scrapeRectText(arrowPlace), scrapeRectText(text));
        }
        const QRectF place = scrapePlaceOf(row, detail);
        // The row is grown by half a pixel on each side before the test, the same tolerance as for
        // the arrow. Text that spills out further would run into a neighbouring row.
        for (const QRectF& text : texts) {
            if (!place.adjusted(-0.5, -0.5, 0.5, 0.5).contains(text))
                return name + QStringLiteral("text %1 outside its row %2").arg(scrapeRectText(text), scrapeRectText(place));
        }
        // The tick box may be absent without this being a fault, unlike the five parts above; it
        // then adds 0 and the texts alone decide.
        QQuickItem* tick = part("scrape-field-check");
        // The y axis points down, so the largest bottom edge is the lowest content. A row reaching
        // more than half a pixel beyond it has kept height it no longer needs, for instance from a
        // longer text shown before.
        const qreal lowest = std::max({texts[0].bottom(), texts[1].bottom(), texts[2].bottom(), texts[3].bottom(),
                                       tick ? scrapePlaceOf(tick, detail).bottom() : 0.0});
        if (place.bottom() - lowest > 0.5)
            return name + QStringLiteral("row %1 ends %2 below its content").arg(scrapeRectText(place)).arg(place.bottom() - lowest);
        // Rejects an overlap of more than half a pixel as well as a gap that is too wide. If the
        // row above ends at 100, this one may start anywhere from 99.5 to 110.5.
        if (!above.isNull() && (place.top() < above.bottom() - 0.5 || place.top() - above.bottom() > spacing))
            return name + QStringLiteral("row %1 after the one above at %2").arg(scrapeRectText(place), scrapeRectText(above));
        above = place;
    }
    // The button is held to the same limits as one more row.
    const QRectF applyPlace = scrapePlaceOf(apply, detail);
    if (applyPlace.top() < above.bottom() - 0.5 || applyPlace.top() - above.bottom() > spacing)
        return QStringLiteral("apply %1 after the last row at %2").arg(scrapeRectText(applyPlace), scrapeRectText(above));
    return {};
}

} // namespace

// Runs the whole application window against a test server and operates it by clicks, typing and
// routes. Most checks poll, because answers, route changes and layout arrive through the event
// loop. Items are looked up by object name, and again after a step that may rebuild them.
class ScrapeRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server and so destroyed before it, the same order as in cleanup().
    std::unique_ptr<AppHarness> m_app;

    // Returns null when the time runs out, so callers have to check. The item is looked up once
    // more after the wait, which makes the pointer the current one.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kScrapeWait))
            return nullptr;
        return m_app->find(name);
    }

    // Waits until the router reports the location. That says nothing about the page's data, so the
    // tests go on to wait for an item of the page.
    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kScrapeWait);
    }

    // The window width that gives the page `pageWidth` logical pixels.
    void resizePageTo(int pageWidth)
    {
        QQuickItem* page = m_app->find(QStringLiteral("scrape-page"));
        // Lets pending layout finish, or the width read next could be an outdated one.
        QQuickTest::qWaitForPolish(&m_app->window);
        // What the window holds beside the page is taken as constant through the resize. With a
        // window of 1400 and a page of 1200 it is 200, so a page of 980 needs a window of 1180.
        const int chrome = m_app->window.width() - int(page->width());
        m_app->window.resize(pageWidth + chrome, m_app->window.height());
        // The page is looked up on each poll, since the resize may swap the layout. A failure here
        // returns from this helper alone; the calling test goes on and ends as failed.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_app->find(QStringLiteral("scrape-page"))->width()), pageWidth, kScrapeWait);
    }

    // Finds the tick box by the position of its row, counted from 0, and does so anew on each
    // call. Its pointer should not be kept across a resize, a search or an apply, which can
    // rebuild the rows.
    QQuickItem* fieldCheck(int row)
    {
        return AppHarness::findIn(waitFor(QStringLiteral("scrape-field-%1").arg(row)), QStringLiteral("scrape-field-check"),
                                  true);
    }

    // Counts what reached the server, which tells a repeated request from an answer the app
    // already had.
    qsizetype searches() const { return m_server->requestsTo(kSearchPath).size(); }

private Q_SLOTS:
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_server = startLowPortStandin();
        // The account has to exist before the sign-in at the end of init().
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarnessOptions options;
        // Wide enough for the page to open in two columns, which the first test expects.
        options.windowSize = QSize(1400, 900);
        // Both stores live in memory, so a run neither reads nor changes the settings and
        // credentials of the machine, and each test starts signed out.
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider,
                              std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        };
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        // Goes through the real login page, so each test starts from a signed-in root view with
        // its router running.
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"), kScrapeWait));
    }

    void cleanup()
    {
        // The application goes first, while the server it talks to still exists.
        m_app.reset();
        m_server.reset();
    }

    void matchingAppliesChosenFieldsToTheTrack()
    {
        QVERIFY(go(QStringLiteral("/tracks")));
        QQuickItem* row = waitFor(QStringLiteral("track_row_") + kScrapeTrack);
        QVERIFY(row);
        // Read before anything is applied, since the apply below changes this track on the server;
        // the copy is the title all later texts are built from.
        const QString title = m_server->tracks().at(2).title;
        m_app->click(AppHarness::findIn(row, QStringLiteral("track-menu-button"), true));
        QQuickItem* entry = waitFor(QStringLiteral("track-menu-scrape"));
        QVERIFY(entry);
        QCOMPARE(scrapeTextOf(entry), QStringLiteral("Match metadata"));
        m_app->click(entry);
        // Opening the page from the track's menu hands over the track, which is why the summary
        // and the search field show its title below.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/tracks/t3/scrape"), kScrapeWait);

        // At once, without terms; the fields hold the track's names.
        QVERIFY(waitFor(QStringLiteral("scrape-candidate-0")));
        // Exactly one search: opening the page must not send a second one while its parts are
        // being built.
        QCOMPARE(searches(), 1);
        QCOMPARE(m_server->requestsTo(kSearchPath).first().body, QByteArray("{}"));
        // Marks a search that was run without terms of the user's own.
        QVERIFY(m_app->find(QStringLiteral("scrape-query-saved")));
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))), title);
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-search-title"))), title);
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-search-title"))), QStringLiteral("Title"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-refresh"))), QStringLiteral("Search again"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-candidate-0"))),
                 title + QStringLiteral(" (Remastered), 92% confidence"));
        // The third candidate has no title. In the list it gets the placeholder, and its
        // confidence is rounded to a whole percentage.
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-candidate-2"))),
                 QStringLiteral("Untitled track, 50% confidence"));
        QVERIFY(m_app->find(QStringLiteral("scrape-desktop")));

        // Rows: title, artist, album, year, genre; the changed ones ticked.
        // Each box names its field with the value and the candidate's, which
        // Tab passes as texts.
        QCOMPARE(AppHarness::accessibleName(fieldCheck(0)),
                 QStringLiteral("Title: %1 \u2192 %1 (Remastered)").arg(title));
        // The track has no year, so the arrow starts from the placeholder.
        QCOMPARE(AppHarness::accessibleName(fieldCheck(3)), QStringLiteral("Year: Not set \u2192 2020"));
        // The track's present genre comes from the server's data, so just the two ends of the name
        // are compared.
        QVERIFY2(AppHarness::accessibleName(fieldCheck(4)).startsWith(QStringLiteral("Genre: ")),
                 qPrintable(AppHarness::accessibleName(fieldCheck(4))));
        QVERIFY(AppHarness::accessibleName(fieldCheck(4)).endsWith(QStringLiteral(" \u2192 Synthwave, Dream Pop")));
        QVERIFY(fieldCheck(0)->property("checked").toBool());
        // The artist equals the track's and so starts unticked, while title, year and genre start
        // ticked.
        QVERIFY(!fieldCheck(1)->property("checked").toBool());
        QVERIFY(fieldCheck(4)->property("checked").toBool());
        // Unticks the genre, leaving title and year. This choice differs from the first ticks, so
        // the steps that follow can tell whether it was kept or made anew.
        m_app->click(fieldCheck(4));
        QTRY_VERIFY(!fieldCheck(4)->property("checked").toBool());
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-selected-count"))), QStringLiteral("2 fields selected"));

        // Unticked it stays: through the narrow layout and back, and a search
        // again that brings the same candidate back.
        resizePageTo(979);
        // The page is at 979 now, one pixel below the width at which the two columns begin;
        // together with the 980 further down this pins the limit from both sides.
        QVERIFY(waitFor(QStringLiteral("scrape-narrow")));
        QVERIFY(!m_app->find(QStringLiteral("scrape-desktop")));
        // The tick box belongs to the narrow layout now, so its state has to come from something
        // both layouts share.
        QVERIFY(!fieldCheck(4)->property("checked").toBool());
        resizePageTo(980);
        QVERIFY(waitFor(QStringLiteral("scrape-desktop")));
        QVERIFY(!m_app->find(QStringLiteral("scrape-narrow")));
        QVERIFY(!fieldCheck(4)->property("checked").toBool());

        // While a search runs the workbench waits; it keeps the choice.
        m_server->setScrapeDelay(600ms);
        // The answer is held back by 600 ms, long enough to observe the searching state, which
        // would otherwise pass too quickly.
        m_app->click(m_app->find(QStringLiteral("scrape-refresh")));
        QVERIFY(waitFor(QStringLiteral("scrape-searching")));
        // Neither another search nor new terms may be entered while one is running.
        QVERIFY(!m_app->find(QStringLiteral("scrape-refresh"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("scrape-search-title"))->isEnabled());
        // The controls coming back marks the end of the search; the delay is lifted after that,
        // and the count is then final.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-refresh"))->isEnabled(), kScrapeWait);
        m_server->setScrapeDelay(0ms);
        QCOMPARE(searches(), 2);
        // The genre stays unticked and the year ticked: the choice was kept as a whole, and not
        // cleared or set back to the first ticks.
        QVERIFY(!fieldCheck(4)->property("checked").toBool());
        QVERIFY(fieldCheck(3)->property("checked").toBool());

        // Two fields applied: the note, the message, the summary.
        m_app->click(m_app->find(QStringLiteral("scrape-apply")));
        const QString applied = QStringLiteral("Applied 2 fields from musicbrainz.");
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("scrape-applied-text"))), applied, kScrapeWait);
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))), title + QStringLiteral(" (Remastered)"));
        // The search field follows the new title here because the user has typed nothing into it.
        // The test with an apply landing late covers the other case.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-search-title"))), title + QStringLiteral(" (Remastered)"));
        const auto applies = m_server->requestsTo(QStringLiteral("/api/v1/tracks/t3/scrape/apply"));
        QCOMPARE(applies.size(), 1);
        // The unticked genre is absent from the request, and the two fields go in the order of
        // their ticks.
        QCOMPARE(QJsonDocument::fromJson(applies.first().body).object().value(QStringLiteral("fields")).toVariant().toStringList(),
                 (QStringList{"title", "year"}));

        // The same terms twice: asked twice; the active search shows them.
        m_app->click(m_app->find(QStringLiteral("scrape-search-button")));
        QTRY_COMPARE_WITH_TIMEOUT(searches(), 3, kScrapeWait);
        // A click on a disabled button would be lost, so the previous search has to end before the
        // next click.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-search-button"))->isEnabled(), kScrapeWait);
        // The note about the applied fields belongs to the search it was made in and goes when a
        // new one starts.
        QVERIFY(!m_app->find(QStringLiteral("scrape-applied")));
        m_app->click(m_app->find(QStringLiteral("scrape-search-button")));
        QTRY_COMPARE_WITH_TIMEOUT(searches(), 4, kScrapeWait);
        // Indices 2 and 3 are the two searches by button; the first two, by opening and by
        // refreshing, had no terms. Equal bodies that both arrived show that the second was not
        // answered from memory.
        QCOMPARE(m_server->requestsTo(kSearchPath).at(2).body, m_server->requestsTo(kSearchPath).at(3).body);
        // The terms sent are those of the field, which took over the new title after the apply.
        QVERIFY(m_server->requestsTo(kSearchPath).at(3).body.contains("(Remastered)"));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-query-chip-0")), kScrapeWait);
        // The chip names the field along with the term, so the active search can be read without
        // looking at the input fields.
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-query-chip-0"))),
                 QStringLiteral("Title: ") + title + QStringLiteral(" (Remastered)"));

        // A server without the endpoints.
        m_server->setScrapeEndpoints(false);
        // The fourth search may still be running, and the refresh button takes no click until it
        // ends.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-refresh"))->isEnabled(), kScrapeWait);
        m_app->click(m_app->find(QStringLiteral("scrape-refresh")));
        // The server answers 404 now, which the page words as a lacking feature and not as a
        // general failure.
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("scrape-error-message"))),
                                  QStringLiteral("This server does not provide the metadata scraping endpoints yet."),
                                  kScrapeWait);

        // The all-tracks list shows the new title.
        QVERIFY(go(QStringLiteral("/tracks")));
        // The null check comes first because the row may not exist yet while the list is loading.
        // The list was visited before the apply, so it has to show the change and not the title it
        // had then.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_app->find(QStringLiteral("track_row_") + kScrapeTrack)
                && AppHarness::accessibleName(m_app->find(QStringLiteral("track_row_") + kScrapeTrack))
                       .contains(QStringLiteral("(Remastered)")),
            kScrapeWait);
        // Comes last, so a warning from any step above makes the test fail.
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // Every changed field applied: the panel says so once (no message
    // beside it), and the rows, all holding the candidate's values now,
    // are not offered again.
    void anApplyOfEveryChangeLeavesNothingToApply()
    {
        QVERIFY(go(QStringLiteral("/tracks/t3/scrape")));
        QVERIFY(waitFor(QStringLiteral("scrape-candidate-0")));
        // The button becomes usable once the candidate's first ticks are in place, so clicking now
        // sends all changed fields.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-apply"))->isEnabled(), kScrapeWait);
        m_app->click(m_app->find(QStringLiteral("scrape-apply")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-applied"))
                                     && m_app->find(QStringLiteral("scrape-applied"))->isVisible(),
                                 kScrapeWait);
        // The selection empties after the answer arrives. With nothing ticked, the button has to
        // stay disabled, or the same values could be sent again.
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("scrape-selected-count"))),
                                  QStringLiteral("0 fields selected"), kScrapeWait);
        QVERIFY(!m_app->find(QStringLiteral("scrape-apply"))->isEnabled());
        // The first candidate has five rows: title, artist, album, year and genre. The artist and
        // the album were equal from the start, the other three are equal now; all five have to be
        // unticked.
        for (int row = 0; row < 5; ++row)
            QVERIFY2(!fieldCheck(row)->property("checked").toBool(), qPrintable(QString::number(row)));
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-toggle-all"))), QStringLiteral("Select all"));
        // With false the search includes items that are not shown: the message bar exists, which
        // keeps the next check from passing merely because its name has changed.
        QVERIFY(m_app->find(QStringLiteral("message-bar"), false));
        // Without that argument a hidden item is not found. Should the bar be showing, its text is
        // printed with the failure.
        QVERIFY2(!m_app->find(QStringLiteral("message-bar")),
                 qPrintable(scrapeTextOf(m_app->find(QStringLiteral("message-bar-text"), false))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // Each candidate in turn and the first again, in both layouts: the
    // comparison keeps its rows (present and candidate value side by side,
    // the arrow between), and the apply button comes back to where it was.
    void theComparisonHoldsItsLayoutForEveryCandidate_data()
    {
        // Page widths on either side of the 980 limit, one for each layout.
        QTest::addColumn<int>("pageWidth");
        QTest::newRow("two columns") << 1200;
        QTest::newRow("one column") << 760;
    }

    void theComparisonHoldsItsLayoutForEveryCandidate()
    {
        QFETCH(int, pageWidth);
        QVERIFY(go(QStringLiteral("/tracks/t3/scrape")));
        // Waits for the last of the three candidates, since each of them is clicked below.
        QVERIFY(waitFor(QStringLiteral("scrape-candidate-2")));
        resizePageTo(pageWidth);
        QQuickItem* page = m_app->find(QStringLiteral("scrape-page"));
        // Kept outside the lambda, so the failure message can name the last fault found.
        QString fault;
        const auto holds = [&] {
            // Each poll finishes the pending layout first; measuring halfway through one would
            // report faults that are gone a moment later.
            QQuickTest::qWaitForPolish(&m_app->window);
            fault = scrapeComparisonFault(page);
            return fault.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(holds(), qPrintable(QStringLiteral("opened: ") + fault), kScrapeWait);
        // The position with the first candidate shown, to be compared when that candidate is shown
        // again.
        const qreal applyAt = m_app->find(QStringLiteral("scrape-apply"))->y();
        // Ends with the first candidate. The others may have fewer or more rows and put the button
        // elsewhere, so its position can be compared after the return alone.
        for (const int index : {1, 2, 0}) {
            QQuickItem* candidate = m_app->find(QStringLiteral("scrape-candidate-%1").arg(index));
            QVERIFY(candidate);
            m_app->click(candidate);
            // The selection has to have moved before the layout is measured, or the previous
            // candidate's comparison would be the one that passes.
            QTRY_VERIFY_WITH_TIMEOUT(candidate->property("checked").toBool(), kScrapeWait);
            QTRY_VERIFY2_WITH_TIMEOUT(holds(), qPrintable(QStringLiteral("candidate %1: ").arg(index) + fault),
                                      kScrapeWait);
        }
        // Going through candidates with other row counts must leave no height behind.
        QCOMPARE(m_app->find(QStringLiteral("scrape-apply"))->y(), applyAt);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // The page's track is the route's only when it is the track of the
    // route's id: a candidate without a title is headed with it, and a track
    // of another id heads nothing (it headed such a candidate with another
    // track's title).
    void aCandidateWithoutATitleIsHeadedByThePagesOwnTrack_data()
    {
        QTest::addColumn<QString>("routeTrackId");
        QTest::addColumn<bool>("itsOwn");
        QTest::newRow("the route's track") << QStringLiteral("t3") << true;
        QTest::newRow("a track of another id") << QStringLiteral("t2") << false;
    }
    void aCandidateWithoutATitleIsHeadedByThePagesOwnTrack()
    {
        QFETCH(QString, routeTrackId);
        QFETCH(bool, itsOwn);
        // Neither title the page could show by mistake equals this one, so it can only have come
        // with the route.
        Track routeTrack;
        routeTrack.id = routeTrackId;
        routeTrack.title = QStringLiteral("Route title");
        // Hands the track over with the route, which go() in the other tests does not do. The path
        // says t3 in both data sets; just the id inside the track varies.
        m_app->router()->push(QStringLiteral("/tracks/t3/scrape"), QVariant::fromValue(routeTrack));
        QQuickItem* untitled = waitFor(QStringLiteral("scrape-candidate-2"));
        QVERIFY(untitled);
        // The list shows the placeholder in both cases: the page's track serves as a heading for
        // the detail, not as a name in the list.
        QCOMPARE(AppHarness::accessibleName(untitled), QStringLiteral("Untitled track, 50% confidence"));
        m_app->click(untitled);
        QTRY_VERIFY_WITH_TIMEOUT(untitled->property("checked").toBool(), kScrapeWait);
        // A track of the id t2 is ignored on the page of t3, so the detail falls back to the
        // placeholder.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-detail-title"))),
                 itsOwn ? QStringLiteral("Route title") : QStringLiteral("Untitled track"));
        // The summary follows the same rule, with its own text for a page without a track.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))),
                 itsOwn ? QStringLiteral("Route title") : QStringLiteral("Track details are unavailable"));
    }

    // Two candidates of one id from two providers: the one picked is the one
    // shown, marked and sent with its provider; the comparison then shows
    // what was written; an answer whose track has no id names no track.
    void candidatesAreToldApartByTheirRow()
    {
        // Replaces the server's answer to the search with a fixed one. Both candidates have the id
        // "x", so a selection kept by id alone could not tell them apart.
        m_server->setFault(QStringLiteral("POST"), kSearchPath,
                           standin::Fault{.body = QByteArray(
                                              R"({"candidates":[)"
                                              R"({"id":"x","provider":"alpha","confidence":0.9,"metadata":{"title":"Alpha take"}},)"
                                              R"({"id":"x","provider":"beta","confidence":0.8,"metadata":{"title":"Beta take","year":2001}}]})")});
        QVERIFY(go(QStringLiteral("/tracks/t3/scrape")));
        QQuickItem* first = waitFor(QStringLiteral("scrape-candidate-0"));
        // No wait is needed for the second one, since both rows come from the same answer.
        QQuickItem* second = m_app->find(QStringLiteral("scrape-candidate-1"));
        QVERIFY(first && second);
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-detail-title"))), QStringLiteral("Alpha take"));
        QVERIFY(first->property("checkable").toBool());
        // The first candidate is picked without a click, and its mark can be read by assistive
        // tools as a checked state.
        QVERIFY(first->property("checked").toBool());
        QVERIFY(!second->property("checked").toBool());

        m_app->click(second);
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("scrape-detail-title"))),
                                  QStringLiteral("Beta take"), kScrapeWait);
        QVERIFY(second->property("checked").toBool());
        // Checked along with the second: matching by id would mark both rows.
        QVERIFY(!first->property("checked").toBool());

        // The id in this answer is blank, so the answer confirms the fields but gives no track the
        // page could show.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/tracks/t3/scrape/apply"),
                           standin::Fault{.body = QByteArray(R"({"track":{"id":" "},"provider":"beta","applied_fields":["title"]})")});
        // Rows: title, year; only the title goes.
        QVERIFY(fieldCheck(1)->property("checked").toBool());
        // Unticks the year, so one field is sent and the year's row stays different from the
        // track.
        m_app->click(fieldCheck(1));
        QTRY_VERIFY(!fieldCheck(1)->property("checked").toBool());
        m_app->click(m_app->find(QStringLiteral("scrape-apply")));
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("scrape-applied-text"))),
                                  QStringLiteral("Applied 1 fields from beta."), kScrapeWait);
        const QJsonObject sent =
            QJsonDocument::fromJson(m_server->requestsTo(QStringLiteral("/api/v1/tracks/t3/scrape/apply")).first().body)
                .object();
        // The id fits both candidates, so the provider is what tells the server which one was
        // meant.
        QCOMPARE(sent.value(QStringLiteral("provider")).toString(), QStringLiteral("beta"));
        QCOMPARE(sent.value(QStringLiteral("candidate_id")).toString(), QStringLiteral("x"));
        // A blank id must not be taken for a track; the summary stays as it was for a page opened
        // without one.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))),
                 QStringLiteral("Track details are unavailable"));
        // The title now holds the candidate's: not changed, not ticked.
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(AppHarness::findIn(waitFor(QStringLiteral("scrape-field-0")),
                                                                  QStringLiteral("scrape-field-current"), true)),
                                  QStringLiteral("Beta take"), kScrapeWait);
        // With no track to compare with, the row relies on what was written: the title sent is now
        // its current value, equal to the candidate's, and is not offered again.
        QVERIFY(!fieldCheck(0)->property("checked").toBool());
        // The apply must not move the mark back to the first candidate of the same id.
        QVERIFY(second->property("checked").toBool());
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // The user started a search with other terms while an apply was on its
    // way: its answer changes the track, not the terms or the new page.
    void anApplyLandingAfterANewSearchLeavesTheTypedTerms()
    {
        QVERIFY(go(QStringLiteral("/tracks/t3/scrape")));
        QVERIFY(waitFor(QStringLiteral("scrape-candidate-0")));
        // The answer to the apply is held back by 1.5 seconds, which leaves time to type and to
        // start a search before it lands.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/tracks/t3/scrape/apply"),
                           standin::Fault{.body = QByteArray(R"({"track":{"id":"t3","title":"Server title"},)"
                                                             R"("provider":"musicbrainz","applied_fields":["title"]})"),
                                          .delay = 1500ms});
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scrape-apply"))->isEnabled(), kScrapeWait);
        m_app->click(m_app->find(QStringLiteral("scrape-apply")));
        // Waits until the server has the request, so the order is certain: first the apply, then
        // the new search.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/tracks/t3/scrape/apply")).isEmpty(),
                                 kScrapeWait);
        const QString typed = QStringLiteral("My own words");
        // Typing and searching have to be possible while an apply is under way.
        m_app->typeInto(m_app->find(QStringLiteral("scrape-search-title")), typed);
        m_app->click(m_app->find(QStringLiteral("scrape-search-button")));
        // The message bar reports the result this time, because the page the apply was started
        // from has been replaced by the new search.
        QTRY_COMPARE_WITH_TIMEOUT(scrapeTextOf(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("Applied 1 fields from musicbrainz."), kScrapeWait);
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))), QStringLiteral("Server title"));
        // In the first test the field took over the new title after the apply. Here the user has
        // typed into it, and those words have to stay.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-search-title"))), typed);
        // The note in the panel would speak of the search before, so it must not appear beside the
        // new results.
        QVERIFY(!m_app->find(QStringLiteral("scrape-applied")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void withoutATrackItsIdShowsAndServerTextStaysPlain()
    {
        QVERIFY(go(QStringLiteral("/tracks/t5/scrape")));
        QVERIFY(waitFor(QStringLiteral("scrape-candidate-0")));
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-title"))),
                 QStringLiteral("Track details are unavailable"));
        // Without a track the id from the route is the one thing known about it, and is shown so
        // that the page can still be told apart.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-summary-id"))), QStringLiteral("t5"));
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-search-title"))), QString());
        // Nothing chosen: nothing sent.
        QCOMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-toggle-all"))), QStringLiteral("Select all"));
        // The button reads "Select all" until all rows are ticked. The first click fills the
        // selection and the second empties it, which gives an empty choice whatever the first
        // ticks were.
        m_app->click(m_app->find(QStringLiteral("scrape-toggle-all")));
        QTRY_COMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-toggle-all"))), QStringLiteral("Clear selection"));
        m_app->click(m_app->find(QStringLiteral("scrape-toggle-all")));
        QTRY_COMPARE(scrapeTextOf(m_app->find(QStringLiteral("scrape-toggle-all"))), QStringLiteral("Select all"));
        // With nothing ticked the apply cannot be started, so no request without fields goes out.
        QVERIFY(!m_app->find(QStringLiteral("scrape-apply"))->isEnabled());

        // What the server answers is shown as it is, never read as markup.
        const QString marked = QStringLiteral("<b>Tides</b>");
        // The test server puts the searched title into its first candidate, so the tags typed here
        // come back as text from the server.
        m_app->typeInto(m_app->find(QStringLiteral("scrape-search-title")), marked);
        m_app->click(m_app->find(QStringLiteral("scrape-search-button")));
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(m_app->find(QStringLiteral("scrape-candidate-0"))),
                                  marked + QStringLiteral(", 92% confidence"), kScrapeWait);
        // The tags have to be in the text property unchanged; the accessible name above is put
        // together separately and is no proof for the label.
        QCOMPARE(scrapeTextOf(AppHarness::findIn(m_app->find(QStringLiteral("scrape-candidate-0")),
                                                 QStringLiteral("scrape-candidate-title"), true)),
                 marked);
        // The text property reads the same whether or not a label renders tags. This looks for
        // items that would show the text as markup, and the list has to be empty.
        QCOMPARE(m_app->markupShowing({marked}), QStringList());
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

VELORUNE_TEST_CLASS(ScrapeRootViewTest)
#include "scrape_root_view_test.moc"
