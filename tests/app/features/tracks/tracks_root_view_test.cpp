// The tracks list in the running root view against the stand-in server: after
// scrolling, leaving for other pages at a small window size and coming back,
// every row built shows, and plays, the track at its index, under the list's
// header; a row's menu closing leaves the keys to the control focused meanwhile.

#include "app/core/routing/routing_fixtures.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/routing/app_routes.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/presentation/track_workflow_ui.h"
#include "features/tracks/presentation/tracks_page_model.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>
#include <QStyleHints>
#include <QSignalSpy>
#include <QtQuickTest/quicktest.h>
#include <QUrl>
#include <QTest>

using namespace velorune;
using testing::AppHarness;

namespace {

constexpr int kWait = 15000;

} // namespace

class TracksRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::shared_ptr<HttpClient> m_client;

    static QQuickItem* shownList(AppHarness& app)
    {
        QQuickItem* list = app.find(QStringLiteral("all_tracks_list"));
        return list && list->isVisible() && list->property("count").toInt() > 0 ? list : nullptr;
    }

    // Rows of the list that are visible and in its viewport.
    static QList<QQuickItem*> rowsInView(QQuickItem* list)
    {
        QList<QQuickItem*> rows;
        const double top = list->property("contentY").toDouble();
        for (QQuickItem* row : AppHarness::visibleItemsNamed(list, QStringLiteral("track_row_"))) {
            if (row->y() + row->height() > top && row->y() < top + list->height())
                rows << row;
        }
        return rows;
    }

    // Each row a screen reader finds: one the view shows at its index, named
    // by the title of the track there.
    static QStringList mismatches(QQuickItem* list)
    {
        QStringList wrong;
        QObject* model = list->property("model").value<QObject*>();
        for (QQuickItem* row : AppHarness::visibleItemsNamed(list, QStringLiteral("track_row_"))) {
            const int index = row->property("index").toInt();
            QVariantMap values;
            QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, values), Q_ARG(int, index));
            QQuickItem* there = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, there), Q_ARG(int, index));
            if (there != row)
                wrong << QStringLiteral("%1: pooled row at y %2 still reads %3").arg(index).arg(row->y()).arg(AppHarness::accessibleName(row));
            const QString shown = AppHarness::accessibleName(row);
            if (shown != values.value(QStringLiteral("title")).toString())
                wrong << QStringLiteral("%1: %2 shown, %3 there").arg(index).arg(shown, values.value(QStringLiteral("title")).toString());
        }
        return wrong;
    }

    std::unique_ptr<AppHarness> signedIn()
    {
        testing::AppHarnessOptions options;
        options.windowSize = QSize(1440, 900);
        options.overrides = {
            dioProvider.overrideWithValue(m_client),
            routerAuthStateProvider.overrideWithValue(AsyncValue<AuthState>::data(testing::signedInState())),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        auto app = std::make_unique<AppHarness>(std::move(options));
        if (!app->loadRoot())
            qWarning("%s", qPrintable(app->error));
        return app;
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        standin::StandinOptions options;
        options.libraryTracks = 300;
        m_server = std::make_unique<standin::StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(QStringLiteral("listener"), QStringLiteral("listener pass")));
        m_client = testing::standinClientFor(*m_server, QStringLiteral("listener"));
    }

    void cleanupTestCase() { m_server.reset(); }

    void rowsShowAndPlayTheirTrackAfterAWalkAround()
    {
        const std::unique_ptr<AppHarness> harness = signedIn();
        AppHarness& app = *harness;
        QVERIFY(app.root);

        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);
        QQuickItem* list = shownList(app);
        // Rows scrolled by go to the pool; back at the top, new ones show.
        list->setProperty("contentY", list->property("contentY").toDouble() + 2500);
        QTRY_VERIFY_WITH_TIMEOUT(!rowsInView(list).isEmpty(), kWait);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY_WITH_TIMEOUT(!rowsInView(list).isEmpty(), kWait);
        QVERIFY2(mismatches(list).isEmpty(), qPrintable(mismatches(list).join(u'\n')));

        app.window.resize(800, 600);
        QString album;
        QVariantMap first;
        QMetaObject::invokeMethod(list->property("model").value<QObject*>(), "get", Q_RETURN_ARG(QVariantMap, first),
                                  Q_ARG(int, 0));
        album = first.value(QStringLiteral("album")).toString();
        const QStringList walk{QStringLiteral("/discover"), QStringLiteral("/report"), QStringLiteral("/albums"),
                               QStringLiteral("/albums/") + QString::fromLatin1(QUrl::toPercentEncoding(album)),
                               QStringLiteral("/player")};
        for (const QString& location : walk) {
            app.router()->go(location);
            QTRY_COMPARE_WITH_TIMEOUT(app.location(), location, kWait);
        }
        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);
        app.window.resize(1440, 900);
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);
        list = shownList(app);

        QQuickItem* header = app.find(QStringLiteral("all_tracks_header"));
        QVERIFY(header && header->isVisible());
        QCOMPARE(header->parentItem(), list->property("contentItem").value<QQuickItem*>());
        QVERIFY2(mismatches(list).isEmpty(), qPrintable(mismatches(list).join(u'\n')));

        // The row shown plays the track it names.
        QQuickItem* row = rowsInView(list).constFirst();
        QVariantMap there;
        QMetaObject::invokeMethod(list->property("model").value<QObject*>(), "get", Q_RETURN_ARG(QVariantMap, there),
                                  Q_ARG(int, row->property("index").toInt()));
        const QString trackId = there.value(QStringLiteral("trackId")).toString();
        QObject* workflow = app.find(QStringLiteral("tracks-page"))->findChild<TracksPageModel*>()->workflowUi();
        QSignalSpy opened(workflow, SIGNAL(opened(QString)));
        QQuickTest::qWaitForPolish(&app.window);
        QTest::mouseDClick(&app.window, Qt::LeftButton, Qt::NoModifier,
                           row->mapToScene(QPointF(row->width() / 3, row->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(app.container.read(playerControllerProvider).currentTrack, kWait);
        QCOMPARE(app.container.read(playerControllerProvider).currentTrack->id, trackId);
        // Playing from the list ends on the player page, once: each click
        // of the double-click played, and the second pushed a second
        // player page over the first (two slides, a second Escape to leave).
        // The second play may end after the Escape below, and then leaves
        // the person where they went.
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/player"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWait);
        QCOMPARE(app.router()->depth(), 2);
        QTest::keyClick(&app.window, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/tracks"), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app.guard);
    }

    // Enter presses the focused button; Escape closes a sheet, and leaves
    // the player page; Tab walks through the rows, each shown as it comes.
    void keyboardPressesClosesAndLeaves()
    {
        const std::unique_ptr<AppHarness> harness = signedIn();
        AppHarness& app = *harness;
        QVERIFY(app.root);
        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);

        QQuickItem* chip = app.find(QStringLiteral("library_section_favorites"));
        QVERIFY(chip);
        chip->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&app.window, Qt::Key_Return);
        QTRY_COMPARE(app.find(QStringLiteral("tracks-page"))->property("section").toString(), QStringLiteral("favorites"));
        app.find(QStringLiteral("library_section_all"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&app.window, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(app.find(QStringLiteral("tracks-page"))->property("section").toString(), QStringLiteral("all"));
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);

        QQuickItem* row = rowsInView(shownList(app)).constFirst();
        app.click(AppHarness::findIn(row, QStringLiteral("track-menu-button"), true));
        QTRY_VERIFY(app.find(QStringLiteral("track-menu-addToPlaylist")));
        app.click(app.find(QStringLiteral("track-menu-addToPlaylist")));
        // The sheet's "new playlist" button shows while it is open.
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("playlist-sheet-new")), kWait);
        QTest::keyClick(&app.window, Qt::Key_Escape);
        QTRY_VERIFY(!app.find(QStringLiteral("playlist-sheet-new")));

        // Rows are stops of the Tab chain; the list scrolls to the one
        // focused, and Enter plays it.
        QQuickItem* list = shownList(app);
        rowsInView(list).constFirst()->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem* focusedRow = nullptr;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(&app.window, Qt::Key_Tab);
            QQuickItem* focused = app.window.activeFocusItem();
            if (!focused || !focused->objectName().startsWith(QStringLiteral("track_row_")))
                continue;
            focusedRow = focused;
            QVERIFY2(rowsInView(list).contains(focused), qPrintable(AppHarness::accessibleName(focused)));
            const double top = list->property("contentY").toDouble();
            QVERIFY(focused->y() >= top - 1 && focused->y() + focused->height() <= top + list->height() + 1);
        }
        QVERIFY(focusedRow);
        QVERIFY(focusedRow->property("index").toInt() > rowsInView(list).size());
        const QString focusedId = focusedRow->property("trackId").toString();
        QTest::keyClick(&app.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(app.container.read(playerControllerProvider).currentTrack
                                     && app.container.read(playerControllerProvider).currentTrack->id == focusedId,
                                 kWait);

        // Playing from the list ends on the player page.
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/player"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("player-page")), kWait);
        QTest::keyClick(&app.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.location() != QStringLiteral("/player"), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app.guard);
    }

    // A menu closed with Escape fades out a moment: meanwhile the entry
    // under the pointer takes no hover and no focus, and a control focused
    // at once gets its Space, keeping the focus once the menu has gone.
    void aClosingMenuLeavesTheKeysToWhatTookTheFocus()
    {
        // Controls follow the pointer as on a desktop (offscreen, they do not).
        QStyleHints* hints = QGuiApplication::styleHints();
        const bool hoverBefore = hints->useHoverEffects();
        hints->setUseHoverEffects(true);
        const auto restore = qScopeGuard([&] { hints->setUseHoverEffects(hoverBefore); });
        const std::unique_ptr<AppHarness> harness = signedIn();
        AppHarness& app = *harness;
        QVERIFY(app.root);
        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(shownList(app) && !rowsInView(shownList(app)).isEmpty(), kWait);
        const QPointer<QQuickItem> page = app.find(QStringLiteral("tracks-page"));
        QVERIFY(page);
        QQuickItem* button = AppHarness::findIn(rowsInView(shownList(app)).constFirst(), QStringLiteral("track-menu-button"), true);
        QVERIFY(button);
        app.click(button);
        // The other section's rows replace the row and its menu.
        const QPointer<QObject> menu = button->parentItem()->property("menu").value<QObject*>();
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), kWait);
        QQuickItem* entry = app.find(QStringLiteral("track-menu-addToPlaylist"));
        QVERIFY(entry);
        QVERIFY(!entry->property("hovered").toBool());

        QTest::keyClick(&app.window, Qt::Key_Escape);
        QVERIFY(menu->property("visible").toBool());
        QQuickItem* chip = app.find(QStringLiteral("library_section_favorites"));
        QVERIFY(chip);
        chip->forceActiveFocus(Qt::TabFocusReason);
        // The pointer comes over an entry as the menu fades.
        QTest::mouseMove(&app.window, entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
        QVERIFY(menu->property("visible").toBool());
        QVERIFY(!entry->property("hovered").toBool());
        QCOMPARE(app.window.activeFocusItem(), chip);
        QTest::keyClick(&app.window, Qt::Key_Space);
        QTRY_COMPARE(page->property("section").toString(), QStringLiteral("favorites"));
        QTRY_VERIFY_WITH_TIMEOUT(!menu || !menu->property("visible").toBool(), kWait);
        QVERIFY(!app.find(QStringLiteral("playlist-sheet-new")));
        QCOMPARE(app.location(), QStringLiteral("/tracks"));
        QTRY_COMPARE(app.window.activeFocusItem(), chip);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app.guard);
    }
};

VELORUNE_TEST_CLASS(TracksRootViewTest)
#include "tracks_root_view_test.moc"
