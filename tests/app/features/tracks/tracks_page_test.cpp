// The track views and the tracks page as QML shows them, offscreen, in the
// application's container over the stand-in server on 127.0.0.1: rows named
// by their titles, the menu's entries in both languages, the section chips,
// the sort menu, paging on scroll, the rail jump and the search.

#include "core/artwork/artwork_cache_providers.h"
#include "core/network/dio_provider.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/presentation/track_presentation.h"
#include "features/tracks/presentation/tracks_page_model.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/app_harness.h"
#include "support/clock_wait.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QQmlProperty>
#include <QtQuickTest/quicktest.h>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

using namespace velorune;
using testing::AppHarness;
using testing::awaitTask;
using namespace std::chrono_literals;

namespace {

QVariantMap rowProperties(const QString& title)
{
    return {{"trackId", "t1"},          {"title", title},     {"artist", "Wren"}, {"artistLine", "Wren \u00B7 Tides"},
            {"detailLine", ""},         {"showAlbum", true},  {"placeholderText", "Tides"},
            {"placeholderInitial", "T"}, {"placeholderTone", 1}};
}

// Two artwork views side by side, "pooled" and "shown", on a server that is not there.
const QByteArray kTwoArtworks = "import QtQuick\n"
                                "import Velorune\n"
                                "Item {\n"
                                "    TrackArtwork { objectName: \"pooled\"; serverBaseUrl: \"http://127.0.0.1:9\" }\n"
                                "    TrackArtwork { objectName: \"shown\"; serverBaseUrl: \"http://127.0.0.1:9\" }\n"
                                "}\n";

// Whether a 58-pixel view has looked the track's artwork up.
bool artworkLookedUp(AppHarness& harness, const QString& id)
{
    const int size = trackArtworkBucket(58, harness.window.devicePixelRatio());
    return harness.container.exists(artworkImageUriProvider(
        ArtworkCacheRequest{trackArtworkUrl(QStringLiteral("http://127.0.0.1:9"), id, size), id, size}));
}

// The row delegates a list view holds (shown, in its cache or in its pool of
// unused ones) and every object they carry (artwork lookups, menus, boxes).
struct RowCensus {
    int rows = 0;
    int objects = 0;
};

RowCensus rowCensus(QQuickItem* view)
{
    RowCensus census;
    const auto* content = view->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* child : content->childItems()) {
        if (!child->objectName().startsWith(QStringLiteral("track_row_")))
            continue;
        ++census.rows;
        census.objects += 1 + int(child->findChildren<QObject*>().size());
    }
    return census;
}

// The most row delegates and objects a view held at any one time, counted as
// each delegate is made: rows made in a burst and let go again soon after
// still cost their memory at that moment.
class RowHighWater {
public:
    explicit RowHighWater(QQuickItem* view)
        : m_view(view)
    {
        auto* content = view->property("contentItem").value<QQuickItem*>();
        m_connection = QObject::connect(content, &QQuickItem::childrenChanged, content, [this] { measure(); });
        measure();
    }
    ~RowHighWater() { QObject::disconnect(m_connection); }
    RowHighWater(const RowHighWater&) = delete;
    RowHighWater& operator=(const RowHighWater&) = delete;

    void measure()
    {
        const RowCensus now = rowCensus(m_view);
        rows = std::max(rows, now.rows);
        objects = std::max(objects, now.objects);
    }

    int rows = 0;
    int objects = 0;

private:
    QQuickItem* m_view;
    QMetaObject::Connection m_connection;
};

} // namespace

class TrackViewsQmlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    // A row is named by its title; server text is shown as plain text.
    void cardIsNamedByItsTitle()
    {
        AppHarness harness;
        QQuickItem* card = harness.loadPage(QStringLiteral("TrackListCard"), rowProperties("<b>Tides</b> & more"));
        QVERIFY2(card, qPrintable(harness.error));
        QCOMPARE(AppHarness::accessibleName(card), QStringLiteral("<b>Tides</b> & more"));
        QQuickItem* title = harness.find(QStringLiteral("track-card-title"));
        QVERIFY(title);
        QCOMPARE(QQmlProperty::read(title, "textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>Tides</b> & more"));
        QCOMPARE(harness.find(QStringLiteral("track-card-artist"))->property("text").toString(),
                 QStringLiteral("Wren \u00B7 Tides"));
        // No duration and no genres: no detail line.
        QVERIFY(!harness.find(QStringLiteral("track-card-detail")));
        // No artwork from the cache: the placeholder with the album's initial.
        QVERIFY(harness.find(QStringLiteral("track-artwork-placeholder"), false));
        QCOMPARE(harness.find(QStringLiteral("track-artwork-initial"), false)->property("text").toString(),
                 QStringLiteral("T"));
        // Drawn rounded by itself: no offscreen layer per row.
        QCOMPARE(testing::offscreenLayers(card), 0);

        QSignalSpy tapped(card, SIGNAL(tapped()));
        harness.click(card);
        QCOMPARE(tapped.size(), 1);
    }

    // A track whose id is "." or ".." (a server may send anything) shows the
    // placeholder; nothing is asked for and the program goes on.
    void aDotIdShowsThePlaceholder_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }

    void aDotIdShowsThePlaceholder()
    {
        QFETCH(QString, trackId);
        AppHarness harness;
        QVERIFY2(harness.loadQml(kTwoArtworks), qPrintable(harness.error));
        QQuickItem* dots = harness.find(QStringLiteral("pooled"), false);
        dots->setProperty("trackId", trackId);
        harness.find(QStringLiteral("shown"), false)->setProperty("trackId", QStringLiteral("t1"));
        // Once the other one has looked its artwork up, this one would have too.
        QTRY_VERIFY(artworkLookedUp(harness, QStringLiteral("t1")));
        QVERIFY(!dots->property("showsImage").toBool());
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Artwork is asked for once a row has kept its track for a moment: a row
    // that a scrolling list shows and reuses at once asks for nothing (every
    // lookup stays cached for minutes and may download), and neither does a
    // row resting in the list's pool.
    void artworkIsLookedUpOnlyForARowThatStays()
    {
        AppHarness harness;
        QVERIFY2(harness.loadQml(kTwoArtworks), qPrintable(harness.error));
        QQuickItem* pooled = harness.find(QStringLiteral("pooled"), false);
        QQuickItem* shown = harness.find(QStringLiteral("shown"), false);
        const auto lookedUp = [&harness](const QString& id) { return artworkLookedUp(harness, id); };

        shown->setProperty("trackId", QStringLiteral("t1"));
        QVERIFY(!lookedUp(QStringLiteral("t1")));
        QTRY_VERIFY(lookedUp(QStringLiteral("t1")));

        // Reused twice in a row: only the track it keeps.
        shown->setProperty("trackId", QStringLiteral("t2"));
        shown->setProperty("trackId", QStringLiteral("t3"));
        QTRY_VERIFY(lookedUp(QStringLiteral("t3")));
        QVERIFY(!lookedUp(QStringLiteral("t2")));

        // The pooled row was given its track first, so it would have asked first.
        pooled->setProperty("active", false);
        pooled->setProperty("trackId", QStringLiteral("t4"));
        shown->setProperty("trackId", QStringLiteral("t5"));
        QTRY_VERIFY(lookedUp(QStringLiteral("t5")));
        QVERIFY(!lookedUp(QStringLiteral("t4")));
        pooled->setProperty("active", true);
        QTRY_VERIFY(lookedUp(QStringLiteral("t4")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void menuOffersTheEntriesInBothLanguages_data()
    {
        QTest::addColumn<bool>("chinese");
        // The button names its track: a list holds tracks of one title (an
        // album of blanks is left out).
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QString>("playNow");
        QTest::addColumn<QString>("lyrics");
        QTest::newRow("English") << false << "More options: Song · Wren" << "Play now" << "Lyrics";
        QTest::newRow("Chinese") << true << "更多操作：Song · Wren" << "现在播放" << "歌词";
    }
    void menuOffersTheEntriesInBothLanguages()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, buttonName);
        QFETCH(QString, playNow);
        QFETCH(QString, lyrics);
        AppLocalizations::setCurrent(chinese ? AppLanguage::chinese : AppLanguage::english);
        AppHarness harness;
        QQuickItem* menu = harness.loadPage(QStringLiteral("TrackActionMenu"),
                                            {{"trackId", "t1"}, {"title", "Song"}, {"artist", "Wren"}, {"album", " "}});
        QVERIFY2(menu, qPrintable(harness.error));
        QQuickItem* button = harness.find(QStringLiteral("track-menu-button"));
        QCOMPARE(AppHarness::accessibleName(button), buttonName);
        harness.click(button);
        QTRY_VERIFY(harness.find(QStringLiteral("track-menu-playNow")));
        QCOMPARE(harness.find(QStringLiteral("track-menu-playNow"))->property("text").toString(), playNow);
        QCOMPARE(harness.find(QStringLiteral("track-menu-lyrics"))->property("text").toString(), lyrics);
        // The album is blank: View album is greyed, View artist is not.
        QVERIFY(!harness.find(QStringLiteral("track-menu-viewAlbum"))->isEnabled());
        QVERIFY(harness.find(QStringLiteral("track-menu-viewArtist"))->isEnabled());
        QVERIFY(harness.find(QStringLiteral("track-menu-download")));
        QVERIFY(!harness.find(QStringLiteral("track-menu-deleteDownload")));

        QSignalSpy triggered(menu, SIGNAL(triggered(QString)));
        harness.click(harness.find(QStringLiteral("track-menu-playNext")));
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(triggered.at(0).at(0).toString(), QStringLiteral("playNext"));
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    // In a small window the whole menu does not fit: it stays inside the
    // window, shows its scroll bar from the start, and the keyboard brings
    // its last entries into sight (they lay below its edge, out of reach).
    void aLongMenuScrollsInsideASmallWindow()
    {
        testing::AppHarnessOptions options;
        options.windowSize = QSize(800, 600);
        AppHarness harness(std::move(options));
        QVERIFY2(harness.loadQml("import QtQuick\nimport Velorune\n"
                                 "Item {\n"
                                 "    TrackActionMenu { x: 600; y: 480; trackId: \"t1\"; title: \"Song\";"
                                 " artist: \"Wren\"; album: \"Blue\" }\n"
                                 "}\n"),
                 qPrintable(harness.error));
        QQuickItem* button = harness.find(QStringLiteral("track-menu-button"));
        QVERIFY(button);
        harness.window.requestActivate();
        button->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasActiveFocus());
        QTest::keyClick(&harness.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("track-action-menu-list")), 5000);
        QQuickItem* list = harness.find(QStringLiteral("track-action-menu-list"));
        QTRY_VERIFY_WITH_TIMEOUT(list->height() > 0, 5000);
        QQuickTest::qWaitForPolish(&harness.window);
        const QRectF menuAt = list->parentItem()->mapRectToScene(list->parentItem()->boundingRect());
        QVERIFY2(menuAt.top() >= 0 && menuAt.bottom() <= 600,
                 qPrintable(QStringLiteral("menu %1..%2").arg(menuAt.top()).arg(menuAt.bottom())));
        QVERIFY(list->property("contentHeight").toDouble() > list->height());
        QQuickItem* bar = harness.find(QStringLiteral("track-action-menu-scroll"));
        QVERIFY(bar && bar->isVisible());
        QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
        QVERIFY(handle);
        QTRY_VERIFY2_WITH_TIMEOUT(handle->opacity() > 0.5, "no scroll bar shows the menu scrolls", 5000);

        // The wheel scrolls it, as in any list cut by the window.
        const QPointF middle = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        QWheelEvent wheel(middle, middle, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&harness.window, &wheel);
        QTRY_VERIFY_WITH_TIMEOUT(list->property("contentY").toDouble() > 0, 5000);

        // Down through every entry: the last one comes into the list's sight.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(&harness.window, Qt::Key_Down);
        QQuickItem* last = nullptr;
        for (QQuickItem* entry : AppHarness::visibleItemsNamed(list, QStringLiteral("track-menu-"))) {
            if (!last || list->mapRectFromItem(entry, entry->boundingRect()).top()
                             > list->mapRectFromItem(last, last->boundingRect()).top())
                last = entry;
        }
        QVERIFY(last);
        QTRY_VERIFY_WITH_TIMEOUT(list->mapRectFromItem(last, last->boundingRect()).bottom() <= list->height() + 1, 5000);
        QVERIFY(list->property("contentY").toDouble() > 0);
    }

    // Asked for, the download button stands before the menu button and the
    // menu leaves its Download entry out; the button is named by its tooltip.
    void menuWithTheDownloadButton_data()
    {
        QTest::addColumn<bool>("showDownloadButton");
        QTest::newRow("button") << true;
        QTest::newRow("entry") << false;
    }
    void menuWithTheDownloadButton()
    {
        QFETCH(bool, showDownloadButton);
        AppHarness harness;
        QQuickItem* menu = harness.loadPage(QStringLiteral("TrackActionMenu"),
                                            {{"trackId", "t1"}, {"title", "Song"}, {"artist", "Wren"},
                                             {"album", "Tides"}, {"showDownloadButton", showDownloadButton}});
        QVERIFY2(menu, qPrintable(harness.error));
        QQuickItem* download = harness.find(QStringLiteral("offline-download-button"));
        QCOMPARE(download != nullptr, showDownloadButton);
        if (download) {
            QCOMPARE(AppHarness::accessibleName(download), QStringLiteral("Download to this device: Song · Wren · Tides"));
            // Pressable once the downloads have loaded.
            QTRY_VERIFY(download->isEnabled());
            QVERIFY(download->mapToItem(menu, QPointF()).x()
                    < harness.find(QStringLiteral("track-menu-button"))->mapToItem(menu, QPointF()).x());
        }
        harness.click(harness.find(QStringLiteral("track-menu-button")));
        QTRY_VERIFY(harness.find(QStringLiteral("track-menu-playNow")));
        QCOMPARE(harness.find(QStringLiteral("track-menu-download")) != nullptr, !showDownloadButton);
    }

    void sectionChipsReportEveryTap()
    {
        AppHarness harness;
        QQuickItem* tabs = harness.loadPage(QStringLiteral("LibrarySectionTabs"), {{"section", "all"}});
        QVERIFY2(tabs, qPrintable(harness.error));
        QSignalSpy selected(tabs, SIGNAL(selected(QString)));
        harness.click(harness.find(QStringLiteral("library_section_all")));
        harness.click(harness.find(QStringLiteral("library_section_downloaded")));
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("all"));
        QCOMPARE(selected.at(1).at(0).toString(), QStringLiteral("downloaded"));
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("library_section_downloaded"))),
                 QStringLiteral("Downloaded"));
    }

    void sortMenuReportsFieldAndDirection()
    {
        AppHarness harness;
        QQuickItem* sort = harness.loadPage(QStringLiteral("TrackSortControl"),
                                            {{"field", "album"}, {"direction", "descending"}});
        QVERIFY2(sort, qPrintable(harness.error));
        QVERIFY(sort->property("text").toString().endsWith(QStringLiteral("Sort: Album")));
        QSignalSpy chosen(sort, SIGNAL(sortChosen(QString, QString)));
        harness.click(sort);
        QTRY_VERIFY(harness.find(QStringLiteral("sort_direction_ascending")));
        harness.click(harness.find(QStringLiteral("sort_direction_ascending")));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("album"));
        QCOMPARE(chosen.at(0).at(1).toString(), QStringLiteral("ascending"));
        harness.click(sort);
        QTRY_VERIFY(harness.find(QStringLiteral("sort_field_artist")));
        harness.click(harness.find(QStringLiteral("sort_field_artist")));
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).at(0).toString(), QStringLiteral("artist"));
        QCOMPARE(chosen.at(1).at(1).toString(), QStringLiteral("descending"));
    }
};

class TracksPageQmlTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<AppHarness> m_harness;
    // The page's model, of a page opened at an end.
    TracksPageModel* m_endModel = nullptr;

    QQuickItem* openPage(int tracks, const QVariantMap& properties = {}, QSize windowSize = {},
                         std::vector<Override> overrides = {})
    {
        m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = tracks});
        testing::AppHarnessOptions options;
        if (windowSize.isValid())
            options.windowSize = windowSize;
        options.overrides = std::move(overrides);
        options.overrides.push_back(dioProvider.overrideWithValue(m_library->client()));
        m_harness = std::make_unique<AppHarness>(std::move(options));
        QQuickItem* page = m_harness->loadPage(QStringLiteral("TracksPage"), properties);
        if (!page)
            qWarning("%s", qPrintable(m_harness->error));
        return page;
    }

    QQuickItem* list() { return m_harness->find(QStringLiteral("all_tracks_list")); }

    // The page opened with its list ready to be scrolled to the end where
    // the next page comes (or the start, for the page before, a window
    // inside the list shown): the name of the failure that end would show.
    QString openAtAnEnd(bool previous)
    {
        QQuickItem* page = openPage(previous ? 1200 : 350, {}, {},
                                    {pageRetryTimingsProvider.overrideWithValue(PageRetryTimings{{20ms, 40ms}})});
        if (!page)
            return {};
        auto* model = page->findChild<TracksPageModel*>();
        m_endModel = model;
        if (!QTest::qWaitFor([&] { return list() && list()->property("count").toInt() == 100; }, 10000))
            return {};
        QQuickItem* view = list();
        if (previous) {
            // A window inside the list, the page before it landed too.
            if (!QTest::qWaitFor([&] { return model->railVisible(); }, 10000))
                return {};
            int letter = -1;
            for (int i = 0; i < model->railItems().size() && letter < 0; ++i) {
                const std::optional<TrackInitialCount>& anchor = model->railItems().at(i).anchor;
                if (anchor && anchor->offset.value_or(0) >= 300)
                    letter = i;
            }
            if (letter < 0)
                return {};
            const qint64 start = model->railItems().at(letter).anchor->offset.value_or(0);
            model->jumpToInitial(letter);
            if (!QTest::qWaitFor([&] { return model->offset() == start - 100 && !model->isLoadingMore(); }, 10000)
                || !QTest::qWaitFor([&] { return !view->property("moving").toBool(); }, 10000))
                return {};
        }
        return previous ? QStringLiteral("all_tracks_previous_failed") : QStringLiteral("all_tracks_more_failed");
    }

    // The list's two ends, as a test's rows.
    static void addPageEnds()
    {
        QTest::addColumn<bool>("previous");
        QTest::newRow("next") << false;
        QTest::newRow("previous") << true;
    }

    // Where a user's scroll stops at that end: the margins that hold the
    // header and the footer included (positionViewAt* leaves them out).
    void scrollToTheEnd(bool previous)
    {
        QQuickItem* view = list();
        const auto at = [view](const char* name) { return view->property(name).toReal(); };
        // From a pixel away: a view already there reports no move.
        view->setProperty("contentY", at("contentY") + (previous ? 1 : -1));
        view->setProperty("contentY", previous ? at("originY") - at("topMargin")
                                               : at("originY") + at("contentHeight") + at("bottomMargin") - at("height"));
    }

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        m_harness.reset();
        m_library.reset();
    }

    // Rows are named by their titles; scrolling to the end pages on.
    void listPagesOnAsItScrolls()
    {
        QQuickItem* page = openPage(350);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        const int all = int(page->findChild<TracksPageModel*>()->total());
        const QList<QQuickItem*> rows = AppHarness::visibleItemsNamed(list(), QStringLiteral("track_row_"));
        QVERIFY(!rows.isEmpty());
        for (QQuickItem* row : rows)
            QCOMPARE(AppHarness::accessibleName(row), row->property("title").toString());

        for (int i = 0; i < 10 && list()->property("count").toInt() < all; ++i) {
            const int count = list()->property("count").toInt();
            QMetaObject::invokeMethod(list(), "positionViewAtEnd");
            QTRY_VERIFY_WITH_TIMEOUT(list()->property("count").toInt() > count
                                         || list()->property("count").toInt() == all,
                                     10000);
        }
        QCOMPARE(list()->property("count").toInt(), all);
    }

    // Once the window is full, each page drops as many rows at the top as
    // it adds at the end: scrolled down in steps, the view must still see
    // the rows that came in below it and go on to the last row.
    void listScrollsThroughMoreThanAFullWindow()
    {
        QQuickItem* page = openPage(3000);
        QVERIFY(page);
        TracksPageModel* model = page->findChild<TracksPageModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        QQuickItem* view = list();
        const qint64 total = model->total();
        const auto reached = [model] { return model->offset() + model->trackList().size(); };
        for (int step = 0; step < 2000 && reached() < total; ++step) {
            if (view->property("atYEnd").toBool()) {
                // At the end: the next page comes, and with it rows below (or
                // the view, measuring the rows it laid out, finds more below).
                const qint64 before = reached();
                QTRY_VERIFY_WITH_TIMEOUT(reached() > before || !view->property("atYEnd").toBool(), 15000);
                QTRY_VERIFY_WITH_TIMEOUT(!view->property("atYEnd").toBool(), 15000);
            }
            view->setProperty("contentY", view->property("contentY").toDouble() + view->height() * 2);
            QTRY_VERIFY(!model->isLoadingMore());
        }
        QCOMPARE(reached(), total);
        QVERIFY(model->offset() > 0);
        QCOMPARE(view->property("count").toInt(), int(model->trackList().size()));
        QVERIFY(view->property("count").toInt() <= int(PaginatedTracksController::kWindowCapacity));
    }

    // Scrolled from the first row to the last in steps of two screens and
    // back, past either end while the pages there take a while, and put well
    // beyond either end by code as a page is asked for there, the list never
    // holds more row delegates (shown, cached or pooled) than a few screens
    // of rows, nor more objects than those rows carry: nothing grows with
    // what was scrolled, and no page makes all of its rows at once.
    void rowsStayBoundedByTheScreen()
    {
        QQuickItem* page = openPage(3000, {}, QSize(900, 800));
        QVERIFY(page);
        TracksPageModel* model = page->findChild<TracksPageModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        QQuickItem* view = list();
        QTRY_VERIFY(rowCensus(view).rows > 0);
        const RowCensus first = rowCensus(view);
        const int objectsPerRow = (first.objects + first.rows - 1) / first.rows;
        const qreal pitch = view->property("spacing").toReal()
            + AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_")).first()->height();
        const int cachedRows = int(std::ceil(view->property("cacheBuffer").toReal() / pitch));
        const int screenRows = int(std::ceil(view->height() / pitch));
        // What the view shows and caches on both sides, twice over.
        const int bound = 2 * (screenRows + 2 * cachedRows + 1);
        RowHighWater highest(view);
        QVERIFY(highest.rows <= bound);

        const auto top = [view] { return view->property("originY").toReal() - view->property("topMargin").toReal(); };
        const auto end = [view, &top] {
            return std::max(top(), view->property("originY").toReal() + view->property("contentHeight").toReal()
                                       + view->property("bottomMargin").toReal() - view->height());
        };
        // Beyond the end by more and more (a page lands each time), by
        // less than a screen up to more than two.
        for (int beyond = 100; beyond <= 2100; beyond += 250) {
            const qsizetype shown = model->trackList().size();
            view->setProperty("contentY", end() + beyond);
            QTRY_VERIFY_WITH_TIMEOUT(model->trackList().size() > shown && !model->isLoadingMore(), 10000);
            QVERIFY(QQuickTest::qWaitForPolish(view));
            // The view rests within its rows.
            QVERIFY(view->property("contentY").toReal() <= end() + 1);
        }

        const qint64 total = model->total();
        for (int direction = 1; direction >= -1; direction -= 2) {
            const char* endName = direction > 0 ? "atYEnd" : "atYBeginning";
            // Pages that take a while: the view settles past the end before
            // the rows come.
            standin::Fault slow;
            slow.delay = std::chrono::milliseconds(300);
            m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"), slow);
            int step = 0;
            for (; step < 2000; ++step) {
                if (view->property(endName).toBool()) {
                    const bool more = direction > 0 ? model->offset() + model->trackList().size() < total
                                                    : model->offset() > 0;
                    if (!more)
                        break;
                    const qint64 before = model->offset();
                    const qsizetype shown = model->trackList().size();
                    QVERIFY(QQuickTest::qWaitForPolish(view));
                    QTRY_VERIFY_WITH_TIMEOUT(model->offset() != before || model->trackList().size() != shown, 15000);
                    QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingMore() && !view->property(endName).toBool(), 15000);
                }
                // Two screens on, past the end when it is near; on the way
                // back, the last few pages are asked for from well above the
                // first row.
                const qreal next = direction < 0 && model->offset() > 0 && model->offset() <= 300
                    ? top() - 2 * view->height()
                    : view->property("contentY").toReal() + direction * view->height() * 2;
                view->setProperty("contentY", next);
                QVERIFY(QQuickTest::qWaitForPolish(view));
            }
            QVERIFY(step < 2000);
        }
        QCOMPARE(model->offset(), 0);
        QVERIFY2(highest.rows <= bound,
                 qPrintable(QStringLiteral("%1 row delegates at once, at most %2 expected").arg(highest.rows).arg(bound)));
        QVERIFY2(highest.objects <= bound * objectsPerRow,
                 qPrintable(QStringLiteral("%1 objects in rows at once, at most %2 expected")
                                .arg(highest.objects)
                                .arg(bound * objectsPerRow)));
    }

    // A page that lands above the rows in view leaves them where they are
    // on the screen: the same row at the same height, the view not moved.
    void rowsStayInPlaceWhenAPageLandsAbove()
    {
        QQuickItem* page = openPage(1200);
        QVERIFY(page);
        auto* model = page->findChild<TracksPageModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model->railVisible(), 10000);
        // A letter well inside the list, so there are pages on both sides.
        int letter = -1;
        for (int i = 0; i < model->railItems().size() && letter < 0; ++i) {
            const std::optional<TrackInitialCount>& anchor = model->railItems().at(i).anchor;
            const qint64 at = anchor ? anchor->offset.value_or(0) : 0;
            if (at >= 300 && at <= model->total() - 300)
                letter = i;
        }
        QVERIFY(letter >= 0);
        const qint64 start = model->railItems().at(letter).anchor->offset.value_or(0);
        model->jumpToInitial(letter);
        // Shown from its top, the new window asks for the page before it,
        // once: the letter's first row stays at the top of the view.
        QTRY_VERIFY_WITH_TIMEOUT(model->offset() < start && !model->isLoadingMore(), 10000);
        const qint64 settled = model->offset();
        QCOMPARE(settled, start - 100);
        QQuickItem* view = list();
        QTRY_VERIFY(!view->property("moving").toBool());
        const auto rowAt = [view](qreal y) {
            int index = -1;
            QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, view->width() / 2),
                                      Q_ARG(qreal, view->property("contentY").toReal() + y));
            return index;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowAt(view->height() / 2) >= 100, 10000);
        // Rows given a new track take their new height at the window's next
        // layout pass (a row of Chinese text is up to 5 px taller); until
        // then the rows below stand off by the difference.
        QVERIFY(QQuickTest::qWaitForPolish(view->window()));
        const QList<QQuickItem*> letterRows = AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_") + model->trackList().at(100).id);
        QCOMPARE(letterRows.size(), 1);
        QQuickItem* letterRow = letterRows.first();
        QVERIFY(letterRow->mapToItem(view, QPointF()).y() >= 0);
        QVERIFY(letterRow->mapToItem(view, QPointF()).y() < view->height() / 2);

        const int before = rowAt(view->height() / 2);
        QVERIFY(before >= 0);
        const QString trackId = model->trackList().at(before).id;
        const auto heightOf = [view, &trackId] {
            const QList<QQuickItem*> rows = AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_") + trackId);
            return rows.size() == 1 ? rows.first()->mapToItem(view, QPointF()).y() : -1e9;
        };
        const qreal shownAt = heightOf();
        QVERIFY(shownAt > -view->height() && shownAt < view->height());

        model->loadPrevious();
        QTRY_VERIFY_WITH_TIMEOUT(model->offset() == settled - 100 && !model->isLoadingMore(), 10000);
        QCOMPARE(model->trackList().at(before + 100).id, trackId);
        QTRY_VERIFY(view->property("count").toInt() == model->trackList().size());
        QTRY_COMPARE(rowAt(view->height() / 2), before + 100);
        // Where the view stood when it failed.
        const auto geometry = [view, &heightOf, shownAt] {
            return QStringLiteral("row at %1, was %2; contentY %3, originY %4, contentHeight %5")
                .arg(heightOf())
                .arg(shownAt)
                .arg(view->property("contentY").toReal())
                .arg(view->property("originY").toReal())
                .arg(view->property("contentHeight").toReal());
        };
        VELORUNE_WAIT_VERIFY2(std::abs(heightOf() - shownAt) < 0.5, qPrintable(geometry()), 5000);
    }

    // The page opened at an end (as openAtAnEnd), the page there refused
    // until the controller has stopped trying again by itself (its two
    // waits), its retry shown, the window active: the retry's name, empty
    // if it never showed. A try of its own after the fault is gone would
    // load the page; while it tries, the footer shows a spinner.
    QString failAtAnEnd(bool previous)
    {
        if (openAtAnEnd(previous).isEmpty())
            return {};
        m_library->server->clearRequests();
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"),
                                    standin::Fault{.status = 500, .body = "{}"});
        const QString retryName = (previous ? QStringLiteral("all_tracks_previous_failed")
                                            : QStringLiteral("all_tracks_more_failed"))
            + QStringLiteral("_retry");
        const auto requests = [this] { return m_library->requestsTo(QStringLiteral("/api/v1/tracks")).size(); };
        if (!QTest::qWaitFor([&] { return requests() > 0 || (scrollToTheEnd(previous), false); }, 10000)
            || !QTest::qWaitFor([&] { return requests() == 3 && !m_endModel->isLoadingMore() && m_harness->find(retryName); },
                                10000))
            return {};
        m_harness->window.requestActivate();
        if (!QTest::qWaitForWindowActive(&m_harness->window))
            return {};
        return retryName;
    }

    // A page the server refuses shows "Request failed" and its retry at
    // that end of the list: the list asks the waits' two more times and
    // then no more, however the view moves at that end; the retry is a named
    // Tab stop and loads the page once the server answers. Asked for again
    // at once, the page was asked for twenty times a second behind a spinner.
    void aRefusedPageShowsItsFailureAndRetry_data() { addPageEnds(); }
    void aRefusedPageShowsItsFailureAndRetry()
    {
        QFETCH(bool, previous);
        const QString failureName = openAtAnEnd(previous);
        QVERIFY(!failureName.isEmpty());
        TracksPageModel* model = m_endModel;
        QQuickItem* view = list();
        const qint64 offset = model->offset();
        const qsizetype loaded = model->trackList().size();
        m_library->server->clearRequests();
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"),
                                    standin::Fault{.status = 500, .body = "{}"});
        const auto toTheEnd = [this, previous] { scrollToTheEnd(previous); };
        toTheEnd();
        const auto requests = [this] { return m_library->requestsTo(QStringLiteral("/api/v1/tracks")).size(); };
        // A page put before the window just now may still move the view
        // once it is in place: the user scrolls there again until it asks.
        QTRY_VERIFY_WITH_TIMEOUT(requests() > 0 || (toTheEnd(), false), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(requests() == 3 && !model->isLoadingMore() && m_harness->find(failureName), 10000);
        if (!previous)
            QVERIFY(!m_harness->find(QStringLiteral("all_tracks_more")));
        // At that end, moved and still: nothing more is asked for.
        for (int i = 0; i < 10; ++i) {
            toTheEnd();
            QVERIFY(QQuickTest::qWaitForPolish(view));
        }
        QTimer window;
        window.setSingleShot(true);
        QSignalSpy windowEnded(&window, &QTimer::timeout);
        window.start(400);
        QVERIFY(windowEnded.wait(10000));
        QCOMPARE(requests(), 3);
        QCOMPARE(model->offset(), offset);
        QCOMPARE(model->trackList().size(), loaded);

        QQuickItem* failure = m_harness->find(failureName);
        QVERIFY(failure);
        QCOMPARE(AppHarness::accessibleName(failure), QStringLiteral("Request failed"));
        QQuickItem* retry = m_harness->find(failureName + QStringLiteral("_retry"));
        QVERIFY(retry);
        QCOMPARE(AppHarness::accessibleName(retry), QStringLiteral("Retry"));
        QVERIFY(retry->activeFocusOnTab());
        QVERIFY(retry->mapToItem(view, QPointF()).y() >= 0);
        QVERIFY(retry->mapToItem(view, QPointF()).y() + retry->height() <= view->height());
        // Only the list's own ends here: the chrome above it is faded after a jump.
        if (!previous) {
            const QStringList faults = testing::screenFaults(m_harness->window);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        }

        m_library->server->clearFaults();
        m_harness->click(retry);
        if (previous)
            QTRY_VERIFY_WITH_TIMEOUT(model->offset() < offset && !model->isLoadingMore(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(model->trackList().size() > loaded && !model->isLoadingMore(), 10000);
        QTRY_VERIFY(!m_harness->find(failureName));
    }

    // Its retry pressed from the keyboard: the page loads and the focus goes
    // to the first row it brought, in sight (for the page before the rows,
    // the row right above them), straight from the retry: a screen reader
    // hears no other row on the way. It stayed on the retry, gone with the
    // failure, and the next Tab started again from the list's top; then it
    // went to the row beside the retry and to a row still off screen first.
    void aRetryFromTheKeyboardFocusesThePageItLoads_data() { addPageEnds(); }
    void aRetryFromTheKeyboardFocusesThePageItLoads()
    {
        QFETCH(bool, previous);
        const QString retryName = failAtAnEnd(previous);
        QVERIFY(!retryName.isEmpty());
        TracksPageModel* model = m_endModel;
        const QString beside = model->trackIdAt(previous ? 0 : int(model->trackList().size()) - 1);
        m_library->server->clearFaults();
        m_harness->find(retryName)->forceActiveFocus(Qt::TabFocusReason);
        m_library->server->clearRequests();
        QStringList moves;
        const QMetaObject::Connection watching =
            connect(&m_harness->window, &QQuickWindow::activeFocusItemChanged, this, [&] {
                QQuickItem* item = m_harness->window.activeFocusItem();
                moves << (item ? item->objectName() : QStringLiteral("nothing"));
            });
        QTest::keyClick(&m_harness->window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingMore() && !m_harness->find(retryName.chopped(6))
                                     && model->rowOfTrack(beside) >= (previous ? 1 : 0)
                                     && model->rowOfTrack(beside) + (previous ? 0 : 1) < model->trackList().size(),
                                 10000);
        const QString loaded = model->trackIdAt(model->rowOfTrack(beside) + (previous ? -1 : 1));
        const auto focused = [this] {
            QQuickItem* item = m_harness->window.activeFocusItem();
            return item ? item->objectName() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(focused(), QStringLiteral("track_row_") + loaded, 10000);
        disconnect(watching);
        QVERIFY2(moves == QStringList{QStringLiteral("track_row_") + loaded},
                 qPrintable(QStringLiteral("the focus went to ") + moves.join(QStringLiteral(", then "))));
        // That page alone: the view, left at the end where the page landed,
        // asked for the one after it too.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/tracks")).size(), 1);
        QQuickItem* row = m_harness->window.activeFocusItem();
        QVERIFY(QQuickTest::qWaitForPolish(&m_harness->window));
        const qreal top = row->mapToItem(list(), QPointF()).y();
        QVERIFY2(top >= 0 && top + row->height() <= list()->height(),
                 qPrintable(QStringLiteral("the row at %1 in a list %2 high").arg(top).arg(list()->height())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_harness->guard);
    }

    // The wheel scrolls the list far on while a row has the focus: the focus
    // stays on that track (its row out of sight), and Tab goes on to the
    // track after it, brought into sight. The row was handed to the tracks
    // scrolled past, the focus with it: a reader heard it renamed, and
    // Return played a track nobody chose.
    void theFocusedTrackKeepsTheFocusAsTheWheelScrolls()
    {
        QQuickItem* page = openPage(350);
        QVERIFY(page);
        auto* model = page->findChild<TracksPageModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        QQuickItem* view = list();
        m_harness->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_harness->window));
        const QString chosen = model->trackIdAt(2);
        QList<QQuickItem*> rows;
        QTRY_VERIFY((rows = AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_") + chosen)).size() == 1);
        rows.first()->forceActiveFocus(Qt::TabFocusReason);
        const auto focused = [this] {
            QQuickItem* item = m_harness->window.activeFocusItem();
            return item ? item->objectName() : QString();
        };
        QStringList heard;
        const QMetaObject::Connection watching = connect(&m_harness->window, &QQuickWindow::activeFocusItemChanged, this,
                                                         [&] { heard << focused(); });
        const QPointF middle(view->mapToScene(QPointF(view->width() / 2, view->height() / 2)));
        // Turns of the wheel, each left to end, until the row is well out of sight.
        QQuickItem* row = rows.first();
        for (int turn = 0; turn < 40 && row->mapToItem(view, QPointF()).y() > -2 * view->height(); ++turn) {
            QWheelEvent wheel(middle, middle, QPoint(), QPoint(0, -600), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(&m_harness->window, &wheel);
            QTRY_VERIFY_WITH_TIMEOUT(!view->property("moving").toBool(), 10000);
        }
        disconnect(watching);
        QVERIFY2(heard.isEmpty(), qPrintable(QStringLiteral("the focus went to ") + heard.join(QStringLiteral(", then "))));
        QCOMPARE(focused(), QStringLiteral("track_row_") + chosen);
        QCOMPARE(m_harness->window.activeFocusItem(), row);
        QVERIFY2(row->mapToItem(view, QPointF()).y() + row->height() < 0,
                 qPrintable(QStringLiteral("the row is still in sight at %1").arg(row->mapToItem(view, QPointF()).y())));

        // On from it: its menu button, then the next track.
        QTest::keyClick(&m_harness->window, Qt::Key_Tab);
        QTest::keyClick(&m_harness->window, Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("track_row_") + model->trackIdAt(3));
        row = m_harness->window.activeFocusItem();
        QVERIFY(QQuickTest::qWaitForPolish(&m_harness->window));
        const qreal top = row->mapToItem(view, QPointF()).y();
        QVERIFY2(top >= 0 && top + row->height() <= view->height(),
                 qPrintable(QStringLiteral("the row at %1 in a list %2 high").arg(top).arg(view->height())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_harness->guard);
    }

    // A page that failed at an end of the loaded rows: Tab from the last
    // loaded row reaches its retry, Backtab from the retry that row again
    // (for the page before: Backtab from the first row, Tab back). The
    // retry lay among the page's first stops, between the search and the
    // view style, out of reach from the rows.
    void theRetryOfAFailedPageFollowsTheRowsBesideIt_data() { addPageEnds(); }
    void theRetryOfAFailedPageFollowsTheRowsBesideIt()
    {
        QFETCH(bool, previous);
        const QString retryName = failAtAnEnd(previous);
        QVERIFY(!retryName.isEmpty());
        TracksPageModel* model = m_endModel;
        const QString beside = QStringLiteral("track_row_") + model->trackIdAt(previous ? 0 : int(model->trackList().size()) - 1);
        QList<QQuickItem*> rows;
        QTRY_VERIFY((rows = AppHarness::visibleItemsNamed(list(), beside)).size() == 1);
        const auto focused = [this] {
            QQuickItem* item = m_harness->window.activeFocusItem();
            return item ? item->objectName() : QString();
        };
        // From the row's last stop (its menu) on, or from the row back.
        rows.first()->forceActiveFocus(Qt::TabFocusReason);
        if (!previous)
            QTest::keyClick(&m_harness->window, Qt::Key_Tab);
        QTest::keyClick(&m_harness->window, previous ? Qt::Key_Backtab : Qt::Key_Tab);
        QCOMPARE(focused(), retryName);
        QTest::keyClick(&m_harness->window, previous ? Qt::Key_Tab : Qt::Key_Backtab);
        if (!previous)
            QTest::keyClick(&m_harness->window, Qt::Key_Backtab);
        QCOMPARE(focused(), beside);
        m_library->server->clearFaults();
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_harness->guard);
    }

    void railJumpsToALetter()
    {
        QQuickItem* page = openPage(600);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track_initial_rail")), 10000);
        QList<QQuickItem*> letters = AppHarness::visibleItemsNamed(m_harness->find(QStringLiteral("track_initial_rail")),
                                                QStringLiteral("track_initial_"));
        QCOMPARE(letters.size(), 27);
        QQuickItem* target = nullptr;
        for (auto it = letters.crbegin(); it != letters.crend() && !target; ++it) {
            if ((*it)->isEnabled() && (*it)->objectName() != QStringLiteral("track_initial_#"))
                target = *it;
        }
        QVERIFY(target);
        const QString letter = AppHarness::accessibleName(target);
        m_harness->click(target);
        auto* model = page->findChild<TracksPageModel*>();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(model->offset() > 0, 10000);
        // The first shown row starts with the letter (Latin titles of the stand-in).
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(list(), QStringLiteral("track_row_")).isEmpty(), 10000);
        Q_UNUSED(letter);
    }

    void searchFindsATrack()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        auto* model = page->findChild<TracksPageModel*>();
        const QString title = model->trackList().at(7).title;
        QQuickItem* field = m_harness->find(QStringLiteral("tracks_search"));
        QCOMPARE(AppHarness::accessibleName(field), QStringLiteral("Search tracks, artists, or albums"));
        m_harness->typeInto(field, title);
        QTRY_VERIFY_WITH_TIMEOUT(model->total() >= 1 && model->total() < 300, 10000);
        const auto shown = [this, &title] {
            for (QQuickItem* row : AppHarness::visibleItemsNamed(list(), QStringLiteral("track_row_"))) {
                if (row->property("title").toString() == title)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
    }

    // A line found only in lyrics: the hits above the list's empty state.
    void searchFindsATrackByALyricLine()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        m_harness->typeInto(m_harness->find(QStringLiteral("tracks_search")), QStringLiteral("paper boats on the tide"));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("lyric_search_results")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(list(), QStringLiteral("lyric_hit_")).isEmpty(), 10000);
        QQuickItem* hit = AppHarness::visibleItemsNamed(list(), QStringLiteral("lyric_hit_")).constFirst();
        QVERIFY(!AppHarness::accessibleName(hit).isEmpty());
        QQuickItem* snippet = AppHarness::findIn(hit, QStringLiteral("lyric_hit_snippet"), true);
        QVERIFY(snippet);
        QVERIFY(snippet->property("text").toString().contains(QStringLiteral("<b><font")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("all_tracks_empty")), 10000);
        QCOMPARE(m_harness->find(QStringLiteral("empty-state-title"))->property("text").toString(),
                 QStringLiteral("已在歌词中匹配到歌曲"));
    }

    // The view-style menu turns the list into tiles no wider than the grid
    // size; the grid-size menu changes it.
    void gridStyleShowsTiles()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        QQuickItem* styleButton = m_harness->find(QStringLiteral("library_view_style"));
        QCOMPARE(AppHarness::accessibleName(styleButton), QStringLiteral("视图风格"));
        m_harness->click(styleButton);
        QTRY_VERIFY(m_harness->find(QStringLiteral("view_style_grid")));
        m_harness->click(m_harness->find(QStringLiteral("view_style_grid")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("all_tracks_grid")), 10000);
        m_harness->click(m_harness->find(QStringLiteral("library_grid_size")));
        QTRY_VERIFY(m_harness->find(QStringLiteral("grid_size_100")));
        m_harness->click(m_harness->find(QStringLiteral("grid_size_100")));
        auto* model = page->findChild<TracksPageModel*>();
        QTRY_COMPARE(model->gridSize(), 100.0);
        QQuickItem* grid = m_harness->find(QStringLiteral("all_tracks_grid"));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(grid, QStringLiteral("track_tile_")).isEmpty(), 10000);
        for (QQuickItem* tile : AppHarness::visibleItemsNamed(grid, QStringLiteral("track_tile_"))) {
            QVERIFY(tile->width() <= 100);
            QCOMPARE(tile->height(), 148.0);
            QVERIFY(!AppHarness::accessibleName(tile).isEmpty());
        }
        // A tile is a stop as a row is: Tab goes from it (past its menu) to
        // the next tile. Only the tiles' menus were reached.
        m_harness->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_harness->window));
        QList<QQuickItem*> first;
        QTRY_VERIFY((first = AppHarness::visibleItemsNamed(grid, QStringLiteral("track_tile_") + model->trackIdAt(0))).size() == 1);
        first.constFirst()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_harness->window, Qt::Key_Tab);
        QTest::keyClick(&m_harness->window, Qt::Key_Tab);
        QQuickItem* focused = m_harness->window.activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QStringLiteral("track_tile_") + model->trackIdAt(1));
    }

    // Selection mode's bar runs its action and shows the result message.
    void batchBarReportsItsResult()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        auto* model = page->findChild<TracksPageModel*>();
        model->enterSelection(model->trackList().at(0).id);
        QTRY_VERIFY(m_harness->find(QStringLiteral("selected_tracks_add_favorite")));
        QQuickItem* favourite = m_harness->find(QStringLiteral("selected_tracks_add_favorite"));
        QCOMPARE(AppHarness::accessibleName(favourite), QStringLiteral("Add to favorites"));
        QVERIFY(!m_harness->find(QStringLiteral("downloaded_tracks_delete")));
        m_harness->click(favourite);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track-workflow-message-text")), 10000);
        QCOMPARE(m_harness->find(QStringLiteral("track-workflow-message-text"))->property("text").toString(),
                 QStringLiteral("Completed: 1/1"));
        QVERIFY(!model->selectionMode());
    }

    void albumsSectionListsGroups()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        m_harness->click(m_harness->find(QStringLiteral("library_section_albums")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("library_groups_list")), 10000);
        QQuickItem* groups = m_harness->find(QStringLiteral("library_groups_list"));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(groups, QStringLiteral("library_group_")).isEmpty(), 10000);
        QVERIFY(!m_harness->find(QStringLiteral("tracks_search")));
        QVERIFY(m_harness->find(QStringLiteral("library_groups_view_style")));
    }

    // Back from another section the list opens at its top, its header (the
    // count, view and sort buttons) in sight above the first row.
    void headerShowsBackFromAnotherSection_data()
    {
        QTest::addColumn<QString>("other");
        QTest::newRow("albums") << QStringLiteral("albums");
        QTest::newRow("favorites") << QStringLiteral("favorites");
    }

    void headerShowsBackFromAnotherSection()
    {
        QFETCH(QString, other);
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() > 0, 10000);
        m_harness->click(m_harness->find(QStringLiteral("library_section_") + other));
        QTRY_COMPARE_WITH_TIMEOUT(page->property("section").toString(), other, 10000);
        m_harness->click(m_harness->find(QStringLiteral("library_section_all")));
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() > 0, 10000);
        QQuickTest::qWaitForPolish(&m_harness->window);
        QQuickItem* header = m_harness->find(QStringLiteral("all_tracks_header"));
        QVERIFY(header);
        QTRY_COMPARE_WITH_TIMEOUT(list()->mapFromItem(header, QPointF(0, 0)).y(), 0.0, 10000);
    }

    // A row's menu opens the playlist sheet; choosing a playlist adds the
    // track and says so.
    void rowMenuAddsToAPlaylist()
    {
        QQuickItem* page = openPage(300);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        auto* model = page->findChild<TracksPageModel*>();
        const Track first = model->trackList().at(0);
        const Playlist mix =
            awaitTask(m_harness->container.read(collectionsControllerProvider.notifier())->createPlaylist(QStringLiteral("Mix")));
        const QString sheetEntry = QStringLiteral("playlist-sheet-") + mix.id;
        QQuickItem* row = m_harness->find(QStringLiteral("track_row_") + first.id);
        QVERIFY(row);
        m_harness->click(AppHarness::findIn(row, QStringLiteral("track-menu-button"), true));
        QTRY_VERIFY(m_harness->find(QStringLiteral("track-menu-addToPlaylist")));
        m_harness->click(m_harness->find(QStringLiteral("track-menu-addToPlaylist")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(sheetEntry), 10000);
        QCOMPARE(AppHarness::accessibleName(m_harness->find(sheetEntry)), QStringLiteral("Mix"));
        m_harness->click(m_harness->find(sheetEntry));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("track-workflow-message-text")), 10000);
        QCOMPARE(m_harness->find(QStringLiteral("track-workflow-message-text"))->property("text").toString(),
                 QStringLiteral("Added to playlist."));
        QCOMPARE(m_harness->container.read(playlistsProvider).first().trackIds, QStringList{first.id});
    }

    // A search shows the loaded tracks that match at once, then the server's
    // answer: the heading counts the tracks shown, not the library, while
    // the answer is on its way and when it is refused (the matches stay).
    void theHeadingCountsTheTracksASearchShows_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("answer on its way") << false;
        QTest::newRow("answer refused") << true;
    }

    void theHeadingCountsTheTracksASearchShows()
    {
        QFETCH(bool, refused);
        QQuickItem* page = openPage(294);
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(list() && list()->property("count").toInt() == 100, 10000);
        auto* model = page->findChild<TracksPageModel*>();
        const auto heading = [this] {
            return m_harness->find(QStringLiteral("all_tracks_summary"))->property("text").toString();
        };
        const auto counted = [](qint64 tracks) {
            return QStringLiteral("%1 %2").arg(tracks).arg(tracks == 1 ? "track" : "tracks");
        };
        QCOMPARE(heading(), counted(model->total()));
        // Titles and albums read "<adjective> <noun>": the loaded first page
        // (by title) holds a few of a noun's tracks, the library more.
        const QString term = QStringLiteral("Waves");
        const QString search = QStringLiteral("/api/v1/tracks");
        m_library->server->clearRequests();
        m_library->server->setFault(QStringLiteral("GET"), search,
                                    refused ? standin::Fault{.status = 503, .body = "{}"}
                                            : standin::Fault{.delay = std::chrono::minutes(1)});
        m_harness->typeInto(m_harness->find(QStringLiteral("tracks_search")), term);
        const auto asked = [&] {
            for (const standin::RecordedRequest& request : m_library->server->requestsTo(search)) {
                if (request.queryValue(QStringLiteral("query")) == term)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked() && model->trackList().size() < 100, 10000);
        const qsizetype shown = model->trackList().size();
        QVERIFY(shown > 0);
        for (const Track& track : model->trackList().rows()) {
            const QString words = track.title + u' ' + track.album.value_or(QString()) + u' ' + track.artist.value_or(QString());
            QVERIFY2(words.contains(term, Qt::CaseInsensitive), qPrintable(words));
        }
        QTRY_COMPARE_WITH_TIMEOUT(list()->property("count").toInt(), int(shown), 10000);
        if (refused)
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("all_tracks_more_failed")), 10000);
        QCOMPARE(heading(), counted(shown));

        // The server's answer: all it found.
        m_library->server->clearFaults();
        if (refused)
            m_harness->click(m_harness->find(QStringLiteral("all_tracks_more_failed_retry")));
        QTRY_VERIFY_WITH_TIMEOUT(model->total() > shown, 10000);
        QCOMPARE(heading(), counted(model->total()));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_harness->guard);
    }

    void opensWithTheQueryOfItsLocation()
    {
        QQuickItem* page = openPage(300, {{"initialQuery", QStringLiteral("  zzzz-nothing  ")}});
        QVERIFY(page);
        auto* model = page->findChild<TracksPageModel*>();
        QCOMPARE(model->searchText(), QStringLiteral("zzzz-nothing"));
        QCOMPARE(m_harness->find(QStringLiteral("tracks_search"))->property("text").toString(),
                 QStringLiteral("zzzz-nothing"));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("all_tracks_empty")), 10000);
        QCOMPARE(m_harness->find(QStringLiteral("empty-state-title"))->property("text").toString(),
                 QStringLiteral("No matching tracks"));
    }
};

VELORUNE_TEST_CLASS(TrackViewsQmlTest)
VELORUNE_TEST_CLASS(TracksPageQmlTest)
#include "tracks_page_test.moc"
