// A candidate against the track: which field rows it shows, which start
// ticked, the order the chosen fields are sent in, and when the choice
// survives the workbench building the detail again.

#include "features/scrape/presentation/scrape_candidate_detail.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <QCoro/QCoroTimer>
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// A literal that does not parse yields a null document and therefore an empty object, so a typo in
// the JSON shows up as a candidate without rows and not as a parse error.
ScrapeCandidate detailCandidate(const char* json)
{
    return ScrapeCandidate::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// The track the candidates are compared with. Year, genre and lyrics stay unset, which is why rows
// for those fields read "Not set" unless a server difference brings its own current value.
Track detailTrack()
{
    Track track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Tides");
    track.artist = QStringLiteral("Wren");
    track.album = QStringLiteral("Blue");
    return track;
}

// Turns the enum values into their API names and keeps their order, so a failed comparison prints
// names and a wrong send order is visible.
QStringList detailFieldNames(const QList<ScrapeField>& fields)
{
    QStringList names;
    for (const ScrapeField field : fields)
        names << scrapeFieldApiName(field);
    return names;
}

// Flattens each row to "label|current|candidate|changed or same|ticked or unticked", for example
// "Year|Not set|2020|changed|ticked". A test can then compare the whole table, its order included,
// in one QCOMPARE.
QStringList rowTexts(ScrapeCandidateDetailModel& detail)
{
    QStringList rows;
    for (int i = 0; i < detail.rows()->count(); ++i) {
        const QVariantMap row = detail.rows()->get(i);
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(row.value("label").toString(), row.value("currentText").toString(),
                         row.value("candidateText").toString(),
                         row.value("changed").toBool() ? QStringLiteral("changed") : QStringLiteral("same"),
                         row.value("checked").toBool() ? QStringLiteral("ticked") : QStringLiteral("unticked"));
    }
    return rows;
}

} // namespace

// Drives the detail model directly, without QML or a server. Each test builds its own model, so no
// selection leaks from one test to the next. The class is declared in a .cpp file, so the moc
// output has to be included at the end.
class ScrapeDetailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Labels and placeholders such as "Not set" are compared as text, so the language is fixed
    // before each test function and each data row.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    // The first ticks follow one rule here: if at least one row changed, the changed rows are
    // ticked and the rest are not; if no row changed, all of them are ticked, so there is
    // something to apply in either case.
    void rowsAndTheirFirstTicks_data()
    {
        QTest::addColumn<QByteArray>("candidate");
        QTest::addColumn<QStringList>("rows");
        // The title stands in both the metadata and the differences but gives a single row. The
        // year has a metadata value alone and is compared with the track's unset year, which makes
        // it changed.
        QTest::newRow("a server difference and a value") << QByteArray(
            R"({"metadata": {"title": "Tides II", "year": 2020}, "differences": [{"field": "title", "current": "Tides", "candidate": "Tides II", "changed": true}]})")
            << QStringList{"Title|Tides|Tides II|changed|ticked", "Year|Not set|2020|changed|ticked"};
        // The keys stand in another order than the rows expected: rows follow the model's field
        // order, title before artist before album.
        QTest::newRow("values equal to the track") << QByteArray(
            R"({"metadata": {"album": "Blue", "artist": "Wren", "title": "Tides"}})")
            << QStringList{"Title|Tides|Tides|same|ticked", "Artist|Wren|Wren|same|ticked",
                           "Album|Blue|Blue|same|ticked"};
        // A difference is enough for a row, even without metadata. The lyrics entry carries no
        // values at all and still shows, with "Not set" on both sides.
        QTest::newRow("nothing changed by the server") << QByteArray(
            R"({"differences": [{"field": "genre", "current": "Pop", "candidate": "Pop", "changed": false}, {"field": "lyrics", "changed": false}]})")
            << QStringList{"Genre|Pop|Pop|same|ticked", "Lyrics|Not set|Not set|same|ticked"};
        QTest::newRow("only what changed") << QByteArray(
            R"({"metadata": {"artist": "Wren", "album": "Green"}})")
            << QStringList{"Artist|Wren|Wren|same|unticked", "Album|Blue|Green|changed|ticked"};
        // The second year entry (3 and 3) replaces the first (1 and 2), so the year counts as the
        // same. The title shows the difference's own "a" and not the track's "Tides", and its
        // explicit false outweighs the differing values a and b.
        QTest::newRow("a later difference wins, fields in order") << QByteArray(
            R"({"metadata": {"lyrics": "la"}, "differences": [{"field": "year", "current": 1, "candidate": 2}, {"field": "title", "current": "a", "candidate": "b", "changed": false}, {"field": "year", "current": 3, "candidate": 3}]})")
            << QStringList{"Title|a|b|same|unticked", "Year|3|3|same|unticked", "Lyrics|Not set|la|changed|ticked"};
        QTest::newRow("genres joined") << QByteArray(R"({"metadata": {"genres": ["Rock", "Pop"]}})")
                                       << QStringList{"Genre|Not set|Rock, Pop|changed|ticked"};
    }
    void rowsAndTheirFirstTicks()
    {
        QFETCH(QByteArray, candidate);
        QFETCH(QStringList, rows);
        ScrapeCandidateDetailModel detail;
        detail.show(detailCandidate(candidate.constData()), detailTrack());
        QCOMPARE(rowTexts(detail), rows);
        // Holds for the data sets without a change too: rows that are all the same still count as
        // something to show.
        QVERIFY(detail.hasDifferences());
        QVERIFY(detail.canApply());
    }

    void aCandidateWithoutFieldsCannotBeApplied()
    {
        ScrapeCandidateDetailModel detail;
        // A candidate with an id alone has neither metadata nor differences, so it produces no
        // rows and there is nothing to tick.
        detail.show(detailCandidate(R"({"id": "x"})"), detailTrack());
        QVERIFY(!detail.hasDifferences());
        QVERIFY(!detail.canApply());
        QCOMPARE(detail.selectedCountText(), QStringLiteral("0 fields selected"));
        // Without a track the title is the placeholder.
        detail.show(detailCandidate(R"({"id": "x"})"), std::nullopt);
        QCOMPARE(detail.title(), QStringLiteral("Untitled track"));
        // The candidate is the same as in the call before; the heading has to follow the track
        // regardless.
        detail.show(detailCandidate(R"({"id": "x"})"), detailTrack());
        QCOMPARE(detail.title(), QStringLiteral("Tides"));
    }

    void clearingAndSelectingAll()
    {
        ScrapeCandidateDetailModel detail;
        detail.show(detailCandidate(R"({"metadata": {"artist": "Wren", "album": "Green"}})"), detailTrack());
        // At first the changed album alone is ticked, since the artist equals the track's.
        QVERIFY(!detail.allSelected());
        detail.toggleAll();
        QVERIFY(detail.allSelected());
        // The album keeps its earlier place and the newly ticked artist goes behind it, although
        // the artist's row stands above. The selection is in ticking order, not in row order.
        QCOMPARE(detailFieldNames(detail.selectedFields()), (QStringList{"album", "artist"}));
        QCOMPARE(detail.selectedCountText(), QStringLiteral("2 fields selected"));
        // With all rows ticked the same call clears them, and an empty selection blocks the apply.
        detail.toggleAll();
        QVERIFY(detail.selectedFields().isEmpty());
        QVERIFY(!detail.canApply());
        QVERIFY(!detail.allSelected());
    }

    void aReTickedFieldIsSentLast()
    {
        ScrapeCandidateDetailModel detail;
        QList<ScrapeField> sent;
        // The operation only records the fields it receives. It writes to a local through a
        // reference, which is why the test waits for applying to end before that local goes out of
        // scope.
        detail.setApplyOperation([&sent](ScrapeCandidate, QList<ScrapeField> fields) -> QCoro::Task<void> {
            sent = fields;
            co_return;
        });
        detail.show(detailCandidate(R"({"metadata": {"title": "A", "artist": "B", "album": "C"}})"), detailTrack());
        QCOMPARE(detailFieldNames(detail.selectedFields()), (QStringList{"title", "artist", "album"}));
        // Row 1 is the artist. Unticking takes it out, leaving title, album; ticking again appends
        // it, giving title, album, artist. The row itself stays in second place on the page.
        detail.toggle(1);
        detail.toggle(1);
        QCOMPARE(rowTexts(detail).at(1), QStringLiteral("Artist|Wren|B|changed|ticked"));
        detail.apply();
        QTRY_COMPARE(detailFieldNames(sent), (QStringList{"title", "album", "artist"}));
        QTRY_VERIFY(!detail.applying());
    }

    void appliesBlockTheControlsUntilTheyEnd()
    {
        ScrapeCandidateDetailModel detail;
        bool finish = false;
        // Holds the apply open until the test sets the flag. Sleeping through the event loop lets
        // the test body go on meanwhile. The reference belongs to the lambda object and not to the
        // coroutine frame, so the coroutine has to end before the test returns.
        detail.setApplyOperation([&finish](ScrapeCandidate, QList<ScrapeField>) -> QCoro::Task<void> {
            while (!finish)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        detail.show(detailCandidate(R"({"id": "a", "metadata": {"title": "A", "artist": "B"}})"), detailTrack());
        detail.apply();
        // Checked without waiting: the model has to report the apply as soon as apply() returns,
        // or a second one could be started in between.
        QVERIFY(detail.applying());
        QVERIFY(!detail.canApply());
        detail.toggle(0);
        detail.toggleAll();
        QCOMPARE(detail.selectedFields().size(), 2);
        finish = true;
        QTRY_VERIFY(!detail.applying());
        QVERIFY(detail.canApply());
    }

    // The workbench builds the detail anew (a search again, a resize): the
    // user's choice stays while the candidate and its differences do.
    void theChoiceSurvivesEqualDifferencesOnly()
    {
        const char* json = R"({"id": "a", "metadata": {"title": "A", "artist": "B"}})";
        ScrapeCandidateDetailModel detail;
        detail.show(detailCandidate(json), detailTrack());
        // Leaves the artist as the sole choice, which differs from the first ticks (title and
        // artist) and so tells a kept choice from a fresh one.
        detail.toggle(0);
        QCOMPARE(detailFieldNames(detail.selectedFields()), QStringList{"artist"});
        detail.show(detailCandidate(json), detailTrack());
        QCOMPARE(detailFieldNames(detail.selectedFields()), QStringList{"artist"});

        // The track changed (an apply): other differences, the first choice again.
        Track applied = detailTrack();
        applied.title = QStringLiteral("A");
        detail.show(detailCandidate(json), applied);
        QCOMPARE(detailFieldNames(detail.selectedFields()), QStringList{"artist"});
        // The empty selection is the marker for the next step: were it carried over, the show with
        // the first track would come out empty instead of with title and artist.
        detail.toggle(1);
        QVERIFY(detail.selectedFields().isEmpty());
        detail.show(detailCandidate(json), detailTrack());
        QCOMPARE(detailFieldNames(detail.selectedFields()), (QStringList{"title", "artist"}));

        // Once the page wrote fields, values equal to the track's are not
        // offered again: nothing is ticked.
        detail.show(detailCandidate(json), applied,
                    {}, {{ScrapeField::title, QJsonValue(QStringLiteral("A"))},
                         {ScrapeField::artist, QJsonValue(QStringLiteral("B"))}});
        // The track passed in still has the artist "Wren", yet the row shows "B": a written value
        // takes precedence over the track's. Without written fields, rows that are all equal would
        // start ticked.
        QCOMPARE(rowTexts(detail), (QStringList{"Title|A|A|same|unticked", "Artist|B|B|same|unticked"}));
        QVERIFY(!detail.canApply());

        // Another candidate with the same fields starts afresh.
        detail.toggle(0);
        detail.show(detailCandidate(R"({"id": "b", "metadata": {"title": "A", "artist": "B"}})"), detailTrack());
        QCOMPARE(detailFieldNames(detail.selectedFields()), (QStringList{"title", "artist"}));
    }

    // A confidence of 0.875 is exact in binary, so 87.5 is a true half and has to become 88, while
    // 87.4 goes down to 87. Zero still gets a text.
    void confidenceRoundsHalvesUp_data()
    {
        QTest::addColumn<double>("confidence");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("0.874") << 0.874 << "87% confidence" << "置信度 87%";
        QTest::newRow("0.875") << 0.875 << "88% confidence" << "置信度 88%";
        QTest::newRow("none") << 0.0 << "0% confidence" << "置信度 0%";
    }
    void confidenceRoundsHalvesUp()
    {
        QFETCH(double, confidence);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // Both languages are passed in explicitly, so the current language set in init() has no
        // part in the result.
        QCOMPARE(confidenceText(confidence, AppLocalizations::forLanguage(AppLanguage::english)), english);
        QCOMPARE(confidenceText(confidence, AppLocalizations::forLanguage(AppLanguage::chinese)), chinese);
    }
};

VELORUNE_TEST_CLASS(ScrapeDetailTest)
#include "scrape_detail_test.moc"
