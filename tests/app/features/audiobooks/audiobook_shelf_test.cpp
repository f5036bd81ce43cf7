// The shelf's view-model: libraries, filter and sort over a small shelf,
// rows changed in place as the query changes, the view style kept in the
// preferences, and the header's auto-hide rule as the shelf applies it.

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/presentation/audiobook_book_views.h"
#include "features/audiobooks/presentation/audiobook_shelf_page_model.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace velorune;

namespace {

// The first six parameters are all strings in a fixed order, so two swapped arguments still
// compile and only show up as wrong results. Fields that are not passed, such as the path, keep
// their defaults.
AudiobookSummary shelfBook(const QString& id, const QString& libraryId, const QString& libraryName,
                           const QString& title, const QString& author, const QString& narrator, qint64 chapters,
                           const QStringList& series = {})
{
    AudiobookSummary summary;
    summary.book.id = id;
    summary.book.libraryId = libraryId;
    summary.book.title = title;
    summary.book.author = author;
    summary.book.narrator = narrator;
    summary.book.chapterCount = chapters;
    // Each name becomes a series of its own, in the given order. With the default empty list the
    // book belongs to no series.
    for (const QString& name : series)
        summary.series.append(AudiobookSeries{name});
    summary.libraryName = libraryName;
    return summary;
}

// Upper case sorts before lower case; two books without an author; a series
// that only a search for it finds; a library without a name.
QList<AudiobookSummary> smallShelf()
{
    // The expectations below lean on single letters here. "ta" is found in Beta and Delta alone,
    // and "e" reaches b2 only through its author Zed, since alpha has none. After changing or
    // adding a book, work out every expected list again, and the row count that openShelf() waits
    // for.
    return {
        shelfBook(QStringLiteral("b1"), QStringLiteral("l1"), QStringLiteral("有声书"), QStringLiteral("Beta"), QString(),
                  QStringLiteral("Nia"), 3, {QStringLiteral("The DARK Tower")}),
        shelfBook(QStringLiteral("b2"), QStringLiteral("l1"), QStringLiteral("有声书"), QStringLiteral("alpha"),
                  QStringLiteral("Zed"), QString(), 10),
        shelfBook(QStringLiteral("b3"), QStringLiteral("l2"), QString(), QStringLiteral("Gamma"), QStringLiteral("Amy"),
                  QStringLiteral("Bob"), 1, {QStringLiteral("Moon Saga")}),
        shelfBook(QStringLiteral("b4"), QStringLiteral("l1"), QStringLiteral("有声书"), QStringLiteral("Delta"), QString(),
                  QString(), 5),
    };
}

// The index answers a query with positions into its own books(), not with books. They are resolved
// against that same index, in the order given, so the result shows the sort as well as the filter.
QStringList idsOf(const AudiobookShelfIndex& index, const std::vector<int>& kept)
{
    QStringList ids;
    for (const int source : kept)
        ids.append(index.books().at(source).book.id);
    return ids;
}

// Reads the ids from the model's current rows in display order, so one comparison checks both
// which books are kept and how they are sorted.
QStringList rowIds(const AudiobookShelfPageModel& model)
{
    QStringList ids;
    for (const AudiobookBookRow& row : model.rows().rows())
        ids.append(row.summary().book.id);
    return ids;
}

} // namespace

// Some tests drive the AudiobookShelfIndex or the free text and layout functions directly and need
// no set-up. The others call openShelf() first, and the three members are null until then.
// cleanup() runs after each data row too, so no row sees the query, sort or stored preferences of
// the one before.
class AudiobookShelfTest : public QObject {
    Q_OBJECT

    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::unique_ptr<ProviderContainer> container;
    // Attached to the container, so it must not outlive it. Being declared last, it is also the
    // first member destroyed with the test object.
    std::unique_ptr<AudiobookShelfPageModel> model;

    // The shelf page's view-model over the small shelf.
    void openShelf(PreferenceMap stored = {}, bool autoHide = true)
    {
        // The test keeps its own pointer to the store, so that it can read back what the model
        // writes.
        preferences = InMemorySharedPreferences::create(std::move(stored));
        // The overrides must be in place before the model attaches. The book list comes from a
        // coroutine returning the small shelf, so no server is involved, and the auto-hide setting
        // is fixed for the whole test.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            audiobookBooksProvider.overrideWith(
                [](Ref&) -> QCoro::Task<QList<AudiobookSummary>> { co_return smallShelf(); }),
            autoHideLibraryChromeProvider.overrideWithValue(autoHide),
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<SharedPreferences>(preferences)),
        });
        model = std::make_unique<AudiobookShelfPageModel>();
        model->attachTo(*container);
        // The list is delivered through an asynchronous provider, so the rows are waited for
        // rather than read at once. The cast gives both sides of the comparison the same type,
        // which QCOMPARE needs.
        QTRY_COMPARE(model->rows().size(), qsizetype(4));
    }

private Q_SLOTS:
    void cleanup()
    {
        // The model goes before the container it is attached to. Tests that never opened the shelf
        // get here with null pointers, for which reset() does nothing.
        model.reset();
        container.reset();
        preferences.reset();
    }

    // Qt Test pairs this with filterAndSort() by the _data suffix, so the two must be renamed
    // together. The values of a row follow the order of the columns, and plain literals are stored
    // as QString, matching the columns' type.
    void filterAndSort_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QStringList>("expected");

        // An empty library column stands for all the libraries; the test turns it into no library
        // id.
        const QString all;
        // Capitals have lower code units than small letters, so Beta, Delta and Gamma come before
        // alpha. A comparison ignoring case would put b2 first.
        QTest::newRow("titles by code unit: upper case first")
            << all << QString() << "title" << "ascending" << QStringList{"b1", "b4", "b3", "b2"};
        QTest::newRow("a query of blanks keeps every book")
            << all << QStringLiteral("   ") << "title" << "ascending" << QStringList{"b1", "b4", "b3", "b2"};
        QTest::newRow("a series title in any case")
            << all << QStringLiteral("dark tow") << "title" << "ascending" << QStringList{"b1"};
        QTest::newRow("an upper-case query is lowered")
            << all << QStringLiteral(" MOON ") << "title" << "ascending" << QStringList{"b3"};
        QTest::newRow("a narrator") << all << QStringLiteral("nia") << "title" << "ascending" << QStringList{"b1"};
        // No single field holds "amy bob": Amy is b3's author and Bob its narrator, so the match
        // has to run from one field into the next.
        QTest::newRow("words run across fields")
            << all << QStringLiteral("amy bob") << "title" << "ascending" << QStringList{"b3"};
        QTest::newRow("nothing matches") << all << QStringLiteral("zzz") << "title" << "ascending" << QStringList{};
        // b1 and b4 both lack an author and tie. b1 stays ahead of b4 here and in the descending
        // row below, so turning the direction round must not turn ties round with it.
        QTest::newRow("empty authors first ascending")
            << all << QString() << "author" << "ascending" << QStringList{"b1", "b4", "b3", "b2"};
        QTest::newRow("empty authors last descending")
            << all << QString() << "author" << "descending" << QStringList{"b2", "b3", "b1", "b4"};
        // The counts are 10, 5, 3 and 1. Compared as text, "10" would fall below "3" and "5", and
        // b2 would come third instead of first.
        QTest::newRow("chapters as numbers, descending")
            << all << QString() << "chapters" << "descending" << QStringList{"b2", "b4", "b1", "b3"};
        // Gamma contains an "a" as well, but b3 is in l2, so the library and the query must both
        // hold for a book to be kept.
        QTest::newRow("one library and a query")
            << QStringLiteral("l1") << QStringLiteral("a") << "title" << "ascending" << QStringList{"b1", "b4", "b2"};
        QTest::newRow("the library without a name")
            << QStringLiteral("l2") << QStringLiteral("  ") << "title" << "ascending" << QStringList{"b3"};
    }

    void filterAndSort()
    {
        QFETCH(QString, library);
        QFETCH(QString, query);
        QFETCH(QString, sort);
        QFETCH(QString, direction);
        QFETCH(QStringList, expected);

        AudiobookShelfIndex index;
        index.setBooks(smallShelf());
        // Both lookups are dereferenced without a check, so a data row may use only sort and
        // direction names that these functions know.
        index.setSort(*audiobookBookSortFromName(sort), *audiobookBookSortDirectionFromName(direction));
        const std::optional<QString> libraryId = library.isEmpty() ? std::nullopt : std::optional(library);
        QCOMPARE(idsOf(index, index.kept(libraryId, query)), expected);
    }

    // The searched texts come from the thread pool after the list shows: a
    // query before them finds its books all the same, and texts made for
    // another list (a reload meanwhile) are not taken for this one's.
    void aQueryBeforeTheSearchedTextsFindsItsBooks()
    {
        AudiobookShelfIndex index;
        index.setBooks(smallShelf());
        // The same four books in reverse, so a text taken by position would belong to the wrong
        // book: "moon" is at position 1 of this list, where the first list has b2. Expecting b3
        // below shows that these texts were not used.
        QList<AudiobookSummary> reloaded = smallShelf();
        std::reverse(reloaded.begin(), reloaded.end());
        index.setSearched(reloaded, AudiobookShelfIndex::searchedTexts(reloaded));
        QVERIFY(!index.hasSearched());
        QCOMPARE(idsOf(index, index.kept(std::nullopt, QStringLiteral("moon"))), QStringList{QStringLiteral("b3")});
        // Now the texts are made from the index's own list, so they belong to it. The query after
        // this one must find b1 by its narrator.
        index.setSearched(index.books(), AudiobookShelfIndex::searchedTexts(index.books()));
        QCOMPARE(idsOf(index, index.kept(std::nullopt, QStringLiteral("nia"))), QStringList{QStringLiteral("b1")});

        // The shelf's own texts arrive; a query then changes the rows.
        openShelf();
        // Set as soon as the rows are there, without waiting for the searched texts, and compared
        // at once: the rows must be right when setSearchText() returns.
        model->setSearchText(QStringLiteral("MOON"));
        QCOMPARE(rowIds(*model), QStringList{QStringLiteral("b3")});
    }

    void librariesKeepTheirFirstPlaceAndLastLabel()
    {
        // In this list l1 comes first and l2 third, with no name. The unnamed library is still
        // listed, under a placeholder label.
        QList<AudiobookSummary> books = smallShelf();
        QCOMPARE(audiobookShelfLibraries(books),
                 (QList<AudiobookShelfLibrary>{{QStringLiteral("l1"), QStringLiteral("有声书")},
                                               {QStringLiteral("l2"), QStringLiteral("未命名书库")}}));
        // A later book names l1 otherwise and l2 at last.
        books.append(shelfBook(QStringLiteral("b5"), QStringLiteral("l1"), QStringLiteral("Stories"), QStringLiteral("E"),
                               QString(), QString(), 1));
        // Both libraries keep their places while their labels change: l1 goes from its first name
        // to Stories, and l2 from the placeholder to Talks.
        books.append(shelfBook(QStringLiteral("b6"), QStringLiteral("l2"), QStringLiteral("Talks"), QStringLiteral("F"),
                               QString(), QString(), 1));
        QCOMPARE(audiobookShelfLibraries(books),
                 (QList<AudiobookShelfLibrary>{{QStringLiteral("l1"), QStringLiteral("Stories")},
                                               {QStringLiteral("l2"), QStringLiteral("Talks")}}));
        QVERIFY(audiobookShelfLibraries({}).isEmpty());
    }

    void cardLines_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("narrator");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("detailed");
        QTest::addColumn<QString>("list");

        QTest::newRow("both") << "Ann" << "Ned" << "Ann · Ned" << "Ann · Ned" << "Ann · Ned";
        QTest::newRow("narrator only") << "" << "Ned" << "Ned" << "Ned" << "Ned";
        // With neither name the three views differ: the grid gives a single blank, the detailed
        // view an unknown-author text, and the list an empty string.
        QTest::newRow("none") << "" << "" << " " << "未知作者" << "";
        // A blank name counts on the list tile alone.
        QTest::newRow("blank author") << "  " << "Ned" << "Ned" << "Ned" << "   · Ned";
    }

    void cardLines()
    {
        QFETCH(QString, author);
        QFETCH(QString, narrator);
        QFETCH(QString, grid);
        QFETCH(QString, detailed);
        QFETCH(QString, list);

        Audiobook book;
        book.author = author;
        book.narrator = narrator;
        book.chapterCount = 12;
        QCOMPARE(audiobookGridCredit(book), grid);
        QCOMPARE(audiobookDetailedCredit(book), detailed);
        // The list credit joins the names untrimmed. An author of two blanks and the narrator Ned
        // give two blanks, then " · ", then Ned, while the other two credits drop the blank name.
        QCOMPARE(audiobookListCredit(book), list);
        QCOMPARE(audiobookChapterText(book), QStringLiteral("12 章"));
        AudiobookSummary summary{book, {AudiobookSeries{QStringLiteral("A")}, AudiobookSeries{QStringLiteral("B")}}, {}};
        // The chapter text leads and the series follow in their order. Once they are cleared, no
        // separator may be left at the end.
        QCOMPARE(audiobookDetailedLine(summary), QStringLiteral("12 章 · A · B"));
        summary.series.clear();
        QCOMPARE(audiobookDetailedLine(summary), QStringLiteral("12 章"));
    }

    void gridColumnsFollowTheWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << 400.0 << 3;
        // The width is compared as a fraction, not rounded: 699.9 still gives three columns, and
        // exactly 700 gives four.
        QTest::newRow("699.9") << 699.9 << 3;
        QTest::newRow("700") << 700.0 << 4;
        QTest::newRow("999") << 999.0 << 4;
        QTest::newRow("1000") << 1000.0 << 5;
        QTest::newRow("1320") << 1320.0 << 6;
        QTest::newRow("1599") << 1599.0 << 6;
        QTest::newRow("1600") << 1600.0 << 7;
    }

    void gridColumnsFollowTheWidth()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(audiobookShelfGridColumns(width), columns);
    }

    // Typing narrows the rows without a reset (the views keep their
    // delegates and place); clearing brings them back in order.
    void aQueryChangesTheRowsInPlace()
    {
        openShelf();
        QCOMPARE(model->libraryLabels(), (QStringList{"全部有声书库", "有声书", "未命名书库"}));
        // The spies are made after openShelf(), so the first filling of the rows is not counted.
        QSignalSpy resets(model->books(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(model->books(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model->books(), &QAbstractItemModel::rowsInserted);

        model->setSearchText(QStringLiteral("a"));
        // All four books have an "a" somewhere, so this first query keeps every row. The next one
        // drops b3 and b2.
        QCOMPARE(rowIds(*model), (QStringList{"b1", "b4", "b3", "b2"}));
        model->setSearchText(QStringLiteral("ta"));
        QCOMPARE(rowIds(*model), (QStringList{"b1", "b4"}));
        model->setSearchText(QStringLiteral("ta "));
        QCOMPARE(rowIds(*model), (QStringList{"b1", "b4"}));
        // Positions follow the labels checked above: 0 is all the libraries and 2 the one without
        // a name. Its only book, b3, has no "ta", so the query still in force leaves no rows.
        model->selectLibrary(2);
        QVERIFY(rowIds(*model).isEmpty());
        model->selectLibrary(0);
        model->setSearchText(QString());
        QCOMPARE(rowIds(*model), (QStringList{"b1", "b4", "b3", "b2"}));
        // Checked before the sort is changed below, so the promise of no reset covers queries and
        // library choices only.
        QCOMPARE(resets.count(), 0);
        QVERIFY(removed.count() > 0);
        QVERIFY(inserted.count() > 0);

        // Another order is a new list; the query stays applied.
        model->setSearchText(QStringLiteral("e"));
        // "e" keeps b2, b4 and b1 with 10, 5 and 3 chapters, and leaves out b3. Four rows here
        // would mean that the sort had dropped the query.
        model->chooseSort(QStringLiteral("chapters"), QStringLiteral("descending"));
        QCOMPARE(rowIds(*model), (QStringList{"b2", "b4", "b1"}));
        QCOMPARE(model->sort(), QStringLiteral("chapters"));
        QCOMPARE(model->direction(), QStringLiteral("descending"));
        model->chooseSort(QStringLiteral("chapters"), QStringLiteral("ascending"));
        QCOMPARE(rowIds(*model), (QStringList{"b1", "b4", "b2"}));
    }

    void theViewStyleIsKept_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QString() << "grid";
        QTest::newRow("list") << "list" << "list";
        QTest::newRow("detailed") << "detailed" << "detailed";
        // A stored value that names no view gives the grid, just as when nothing is stored.
        QTest::newRow("not a view") << "Grid" << "grid";
    }

    void theViewStyleIsKept()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        PreferenceMap values;
        // An empty column leaves the key out altogether, so that row tests a missing preference
        // and not an empty one.
        if (!stored.isEmpty())
            values.insert(AudiobookShelfPageModel::viewStyleKey, stored);
        openShelf(values);
        QCOMPARE(model->view(), shown);

        model->chooseView(QStringLiteral("detailed"));
        QCOMPARE(model->view(), QStringLiteral("detailed"));
        // The view changes at once, but the write to the store may land later, so it is waited
        // for.
        QTRY_VERIFY(preferences->storedValues().value(AudiobookShelfPageModel::viewStyleKey)
                    == PreferenceValue(QStringLiteral("detailed")));
        // An unknown name chosen at run time is ignored and the current view stays, unlike an
        // unknown stored name, which falls back to the grid.
        model->chooseView(QStringLiteral("tiles"));
        QCOMPARE(model->view(), QStringLiteral("detailed"));
    }

    // Steps of one scroll: offset from the top, change, whether a drag made
    // it, the time in ms; then whether the header shows.
    void theHeaderHidesWhileDragging_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::addColumn<QList<QList<double>>>("steps");
        QTest::addColumn<bool>("shown");

        // Forty steps of 2 px make 80 px, far beyond the 24 that hide the header below. It still
        // shows, so steps this small must not be added up.
        QList<QList<double>> twoPixelSteps;
        for (int i = 1; i <= 40; ++i)
            twoPixelSteps.append({2.0 * i, 2, 1, 10.0 * i});
        QTest::newRow("2 px steps never hide") << true << twoPixelSteps << true;
        QTest::newRow("24 px in steps of 3 hide")
            << true << QList<QList<double>>{{3, 3, 1, 0}, {6, 3, 1, 1}, {9, 3, 1, 2}, {12, 3, 1, 3},
                                            {15, 3, 1, 4}, {18, 3, 1, 5}, {21, 3, 1, 6}, {24, 3, 1, 7}}
            << false;
        QTest::newRow("21 px do not") << true
                                      << QList<QList<double>>{{10, 10, 1, 0}, {20, 10, 1, 1}, {21, 1, 1, 2}} << true;
        QTest::newRow("flings and wheels do not count")
            << true << QList<QList<double>>{{100, 50, 0, 0}, {200, 100, 0, 1}} << true;
        QTest::newRow("auto-hide off") << false << QList<QList<double>>{{50, 50, 1, 0}} << true;
        // Counted across the turn, the drag would come to 40 px, or 35 net, and hide the header.
        // Starting again at the turn leaves 20, which is too little.
        QTest::newRow("a turn starts the sum again")
            << true << QList<QList<double>>{{20, 20, 1, 0}, {15, -5, 1, 1}, {35, 20, 1, 2}} << true;
        // Hidden at 1000, the header is locked until 1220. The -40 at 1219 would be enough to show
        // it but falls inside the lock, and an offset of 0.5 does not yet count as the top.
        QTest::newRow("locked for 220 ms after hiding")
            << true << QList<QList<double>>{{30, 30, 1, 1000}, {0.5, -40, 1, 1219}, {50, 10, 1, 1219}} << false;
        // The step at 1220 is already outside the lock, so -20 and -16 add up to the -36 needed.
        // The offsets are not the running sum of the changes; they are kept large here so that the
        // rule for the top plays no part.
        QTest::newRow("-36 shows once the lock ends")
            << true << QList<QList<double>>{{30, 30, 1, 1000}, {200, -20, 1, 1220}, {180, -16, 1, 1221}} << true;
        QTest::newRow("-35 does not")
            << true << QList<QList<double>>{{30, 30, 1, 1000}, {200, -20, 1, 1220}, {180, -15, 1, 1221}} << false;
        // Only 1 ms into the lock, and not made by a drag: reaching offset 0 overrides both
        // conditions.
        QTest::newRow("the top shows it, locked or not")
            << true << QList<QList<double>>{{30, 30, 1, 1000}, {0, -30, 0, 1001}} << true;
    }

    void theHeaderHidesWhileDragging()
    {
        QFETCH(bool, autoHide);
        QFETCH(QList<QList<double>>, steps);
        QFETCH(bool, shown);
        openShelf({}, autoHide);
        // Made once the shelf is open, so only signals caused by the steps are counted.
        QSignalSpy changes(model.get(), &AudiobookShelfPageModel::chromeChanged);
        // The time of each step is passed in, so the 220 ms lock is tested without waiting. The
        // numbers of a step are all doubles, hence the conversions of the drag flag and the time.
        for (const QList<double>& step : std::as_const(steps))
            model->scrolledAt(step[0], step[1], step[2] != 0, qint64(step[3]));
        QCOMPARE(model->chromeShown(), shown);
        // Only a header that ends hidden must have signalled. One that ends shown may never have
        // changed, or may have been hidden and shown again.
        if (!shown)
            QVERIFY(!changes.isEmpty());
    }
};

// The moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file.
VELORUNE_TEST_CLASS(AudiobookShelfTest)
#include "audiobook_shelf_test.moc"
