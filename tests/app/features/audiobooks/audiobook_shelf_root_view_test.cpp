// The audiobook shelf in the running root view against the stand-in, in
// audiobook mode: it lists the server's books, searches them, narrows them
// to a library, sorts them, switches its views, opens a book's page, and
// keeps its view style (only that) across a restart.

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/presentation/audiobook_shelf_page_model.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QTest>

#include <algorithm>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kShelfWait = 30000;
// The stand-in's three fixed books and this many generated ones.
constexpr int kGeneratedBooks = 30;

} // namespace

class AudiobookShelfRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<AppHarness> app;

    // alice signed in with audiobooks offered, in audiobook mode (switched
    // to, unless the stored preferences already hold it), on the shelf.
    bool openShelf(PreferenceMap stored = {})
    {
        if (!server) {
            server = startLowPortStandin(
                standin::StandinOptions{.audiobooks = true, .audiobookBooks = kGeneratedBooks});
            server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        }
        AppHarnessOptions options;
        options.preferences = std::move(stored);
        options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        app = std::make_unique<AppHarness>(std::move(options));
        if (!app->loadRoot() || !signInThroughLoginPage(*app, server->port(), QStringLiteral("alice"), QStringLiteral("pw")))
            return false;
        if (!QTest::qWaitFor([&] { return app->container.read(audiobookModeAvailableProvider); }, kShelfWait))
            return false;
        ProviderContainer& c = app->container;
        if (c.read(effectivePlayerModeProvider) != PlayerMode::audiobook) {
            awaitTask(togglePlayerMode(PlayerModeSwitch{
                .available = c.read(audiobookModeAvailableProvider),
                .current = c.read(effectivePlayerModeProvider),
                .musicPlayer = c.read(playerControllerProvider.notifier()),
                .audiobookPlayer = c.read(audiobookPlayerProvider.notifier()),
                .preferences = c.read(playerPreferencesProvider.notifier()),
            }));
        }
        app->router()->go(QStringLiteral("/tracks"));
        return QTest::qWaitFor([&] { return shelf() && shelf()->rows().size() > 0; }, kShelfWait);
    }

    AudiobookShelfPageModel* shelf() const
    {
        QQuickItem* page = app->find(QStringLiteral("audiobook-shelf-page"));
        return page ? page->findChild<AudiobookShelfPageModel*>() : nullptr;
    }

    QStringList shownIds() const
    {
        QStringList ids;
        for (const AudiobookBookRow& row : shelf()->rows().rows())
            ids.append(row.summary().book.id);
        return ids;
    }

    QString countText() const
    {
        QQuickItem* count = app->find(QStringLiteral("audiobook-shelf-count"));
        return count ? count->property("text").toString() : QString();
    }

    // Opens a menu through its button and picks one of its items.
    void choose(const QString& button, const QString& item)
    {
        app->click(app->find(button));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(item), kShelfWait);
        app->click(app->find(item));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(item), kShelfWait);
    }

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        app.reset();
        server.reset();
    }

    void theShelfListsSearchesSortsAndSwitchesViews()
    {
        QVERIFY(openShelf());
        const int all = 3 + kGeneratedBooks;
        QTRY_COMPARE_WITH_TIMEOUT(countText(), QStringLiteral("%1 本有声书").arg(all), kShelfWait);
        // The grid shows covers of the first books, in title order (the
        // book without a title first, upper case before lower case).
        QVERIFY(app->find(QStringLiteral("audiobook-shelf-grid")));
        QVERIFY(!app->find(QStringLiteral("audiobook-shelf-rows")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-book-abg-1")), kShelfWait);
        QCOMPARE(shownIds().first(), QStringLiteral("shelf/vol 1"));
        QCOMPARE(shownIds().at(1), QStringLiteral("abg-1"));
        // The book without a title is shown and named by a stand-in title.
        QQuickItem* untitled = app->find(QStringLiteral("audiobook-book-shelf/vol 1"));
        QTRY_VERIFY_WITH_TIMEOUT(untitled && !untitled->childItems().isEmpty(), kShelfWait);
        QCOMPARE(AppHarness::accessibleName(untitled->childItems().constFirst()), QStringLiteral("未命名有声书"));
        // A cell's cover arrives from the server, rounded by the image
        // provider: no layer of its own.
        QQuickItem* cover = AppHarness::findIn(app->find(QStringLiteral("audiobook-book-abg-1")),
                                               QStringLiteral("audiobook-cover-artwork"), true);
        QVERIFY(cover);
        QTRY_VERIFY_WITH_TIMEOUT(cover->property("showsImage").toBool(), kShelfWait);
        for (QQuickItem* part : cover->childItems())
            QVERIFY(!part->property("layer").value<QObject*>()->property("enabled").toBool());
        QCOMPARE(shelf()->libraryLabels(), (QStringList{"全部有声书库", "有声书", "未命名书库"}));

        // A series title, typed in another case.
        app->typeInto(app->find(QStringLiteral("audiobook-search")), QStringLiteral("ROADS"));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(), QStringList{QStringLiteral("ab-shared")}, kShelfWait);
        QCOMPARE(countText(), QStringLiteral("1 本有声书"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-book-ab-shared")), kShelfWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-book-abg-1")), kShelfWait);
        app->typeInto(app->find(QStringLiteral("audiobook-search")), QStringLiteral("nothing like it"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-shelf-empty")), kShelfWait);
        QCOMPARE(countText(), QStringLiteral("0 本有声书"));
        app->click(app->find(QStringLiteral("audiobook-search-clear")));
        QTRY_COMPARE_WITH_TIMEOUT(countText(), QStringLiteral("%1 本有声书").arg(all), kShelfWait);

        // Sorted by chapters, most first: the book of 24.
        choose(QStringLiteral("audiobook-sort"), QStringLiteral("audiobook-sort-chapters"));
        QCOMPARE(app->find(QStringLiteral("audiobook-sort"))->property("text").toString(), QStringLiteral("排序：章节数"));
        choose(QStringLiteral("audiobook-sort"), QStringLiteral("audiobook-sort-descending"));
        QCOMPARE(shelf()->sort(), QStringLiteral("chapters"));
        QCOMPARE(shownIds().first(), QStringLiteral("ab-many"));
        choose(QStringLiteral("audiobook-sort"), QStringLiteral("audiobook-sort-title"));
        QCOMPARE(shelf()->direction(), QStringLiteral("descending"));
        QCOMPARE(shownIds().first(), QStringLiteral("ab-shared"));
        choose(QStringLiteral("audiobook-sort"), QStringLiteral("audiobook-sort-ascending"));

        // The library without a name: its books alone.
        choose(QStringLiteral("audiobook-library"), QStringLiteral("audiobook-library-2"));
        QTRY_COMPARE_WITH_TIMEOUT(countText(), QStringLiteral("%1 本有声书").arg(1 + kGeneratedBooks / 3), kShelfWait);
        QCOMPARE(app->find(QStringLiteral("audiobook-library"))->property("displayText").toString(),
                 QStringLiteral("未命名书库"));

        // The list and the detailed rows; the style is stored.
        choose(QStringLiteral("audiobook-view-menu"), QStringLiteral("audiobook-view-list"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-shelf-rows")), kShelfWait);
        QVERIFY(!app->find(QStringLiteral("audiobook-shelf-grid")));
        choose(QStringLiteral("audiobook-view-menu"), QStringLiteral("audiobook-view-detailed"));
        QCOMPARE(shelf()->view(), QStringLiteral("detailed"));
        QTRY_VERIFY_WITH_TIMEOUT(app->preferences->getString(AudiobookShelfPageModel::viewStyleKey)
                                     == std::optional(QStringLiteral("detailed")),
                                 kShelfWait);

        // Every control has a name; server text shows as plain text.
        for (const QString& name : {QStringLiteral("audiobook-search"), QStringLiteral("audiobook-sort"),
                                    QStringLiteral("audiobook-view-menu"), QStringLiteral("audiobook-library")})
            QVERIFY2(!AppHarness::accessibleName(app->find(name)).isEmpty(), qPrintable(name));

        // A book opens its page from the keyboard, the id one path segment.
        QQuickItem* first = app->find(QStringLiteral("audiobook-book-shelf/vol 1"));
        QVERIFY(first && !first->childItems().isEmpty());
        first->childItems().constFirst()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/audiobooks/books/shelf%2Fvol%201"), kShelfWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // The shelf asks for the covers of its first screen's books (four rows
    // of the grid) as the list arrives, before its cells are made; a cell
    // then shares that lookup: each cover is downloaded once, and a book
    // with no cell past the first screen is not asked for.
    void theFirstScreensCoversAreEachDownloadedOnce()
    {
        QVERIFY(openShelf());
        const QStringList ids = shownIds();
        const int firstScreen = std::min(int(ids.size()), shelf()->gridColumnCount() * 4);
        QVERIFY(firstScreen > shelf()->gridColumnCount());
        const auto coverRequests = [&](const QString& id) {
            return server->requestsTo(QStringLiteral("/api/v1/books/") + id + QStringLiteral("/cover")).size();
        };
        const auto firstScreenOnce = [&] {
            return std::all_of(ids.cbegin(), ids.cbegin() + firstScreen,
                               [&](const QString& id) { return coverRequests(id) == 1; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(firstScreenOnce(), kShelfWait);
        // The shown cells' covers arrive from those downloads.
        for (const QString& id : ids.mid(0, shelf()->gridColumnCount())) {
            QQuickItem* cover = AppHarness::findIn(app->find(QStringLiteral("audiobook-book-") + id),
                                                   QStringLiteral("audiobook-cover-artwork"), true);
            QVERIFY2(cover, qPrintable(id));
            QTRY_VERIFY_WITH_TIMEOUT(cover->property("showsImage").toBool(), kShelfWait);
        }
        for (int i = 0; i < ids.size(); ++i) {
            const bool hasCell = app->find(QStringLiteral("audiobook-book-") + ids.at(i)) != nullptr;
            QVERIFY2(coverRequests(ids.at(i)) <= 1, qPrintable(ids.at(i)));
            if (i >= firstScreen && !hasCell)
                QVERIFY2(coverRequests(ids.at(i)) == 0, qPrintable(ids.at(i)));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    void theViewStyleSurvivesARestart()
    {
        QVERIFY(openShelf());
        app->typeInto(app->find(QStringLiteral("audiobook-search")), QStringLiteral("generated"));
        choose(QStringLiteral("audiobook-sort"), QStringLiteral("audiobook-sort-author"));
        choose(QStringLiteral("audiobook-view-menu"), QStringLiteral("audiobook-view-list"));
        QTRY_VERIFY_WITH_TIMEOUT(app->preferences->storedValues().value(AudiobookShelfPageModel::viewStyleKey)
                                     == PreferenceValue(QStringLiteral("list")),
                                 kShelfWait);
        const PreferenceMap kept = app->preferences->storedValues();
        app.reset();

        QVERIFY(openShelf(kept));
        QCOMPARE(shelf()->view(), QStringLiteral("list"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-shelf-rows")), kShelfWait);
        // The search and the sort start afresh.
        QCOMPARE(shelf()->searchText(), QString());
        QCOMPARE(shelf()->sort(), QStringLiteral("title"));
        QTRY_COMPARE_WITH_TIMEOUT(countText(), QStringLiteral("%1 本有声书").arg(3 + kGeneratedBooks), kShelfWait);
        // A tap on a row opens its book.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-book-abg-1")), kShelfWait);
        app->click(app->find(QStringLiteral("audiobook-book-abg-1")));
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/audiobooks/books/abg-1"), kShelfWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }
};

VELORUNE_TEST_CLASS(AudiobookShelfRootViewTest)
#include "audiobook_shelf_root_view_test.moc"
